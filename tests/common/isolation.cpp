/*
 * Enters a namespace through the functions of namespaces.h and turns a refusal into a stored
 * reason that the test macros read to skip.
 */
#include "isolation.h"

#include "namespaces.h"

namespace tarvelo::test {

namespace {

// Empty means no problem so far, so a stored reason must never be empty.
std::string Problem;

} // namespace

bool Isolate(Isolation kind) {
    std::string why;
    switch (kind) {
    case Isolation::Network:
        if (EnterNetworkNamespace(why))
            return true;
        NoteIsolationProblem("no private network namespace: " + why);
        return false;
    case Isolation::Mount:
        if (EnterMountNamespace(why))
            return true;
        NoteIsolationProblem("no private mount namespace: " + why);
        return false;
    }
    return false;
}

// IPv4 is written first; if that fails, the IPv6 setting is left untouched.
bool KernelEchoOff(bool off, std::string& why) {
    const std::string value = off ? "1" : "0";
    return WriteIpv4Sysctl("icmp_echo_ignore_all", value, why) &&
           WriteIpv6Sysctl("icmp/echo_ignore_all", value, why);
}

const std::string& IsolationProblem() {
    return Problem;
}

void NoteIsolationProblem(const std::string& why) {
    if (Problem.empty())
        Problem = why.empty() ? std::string("the test cannot run here") : why;
}

} // namespace tarvelo::test
