#pragma once

// Private namespaces for tests, entered by the test process itself.
//
// The kernel lets a process make a user namespace only while it has a single
// thread, so call EnterNetworkNamespace / EnterMountNamespace at the top of
// main(), before QCoreApplication (or anything else that starts a thread)
// exists. Inside, the process is root (uid and gid 0, mapped to the user that
// ran it), with every capability over the new namespaces but none over the
// host: sysctls, routes and mounts changed here vanish with the process.
//
// Each function returns false with a human-readable reason in `why` when the
// kernel refuses, so that a test can QSKIP(why.c_str()).
//
//     int main(int argc, char** argv) {
//         std::string why;
//         const bool isolated = tarvelo::test::EnterNetworkNamespace(why);
//         QCoreApplication app(argc, argv);
//         ...
//     }
//
// Both kinds can be entered by one process; the user namespace is made once.

#include <cstddef>
#include <string>
#include <vector>

namespace tarvelo::test {

// Moves the process into a new user namespace and a new, empty network
// namespace whose only interface, lo (127.0.0.1/8), is brought up. Nothing
// sent from there can leave the machine.
bool EnterNetworkNamespace(std::string& why);

// The same without a new user namespace, for a process that runs as root:
// programs it starts keep the meaning of their file capabilities (which a
// user namespace of our own would not grant).
bool EnterNetworkNamespaceAsRoot(std::string& why);

// Writes `value` to /proc/sys/net/ipv4/<name> (for example "ping_group_range"
// = "0 0", "icmp_echo_ignore_all" = "1"). Only meaningful inside a network
// namespace of our own.
bool WriteIpv4Sysctl(const std::string& name, const std::string& value, std::string& why);
// The same for /proc/sys/net/ipv6/<name> (for example "icmp/echo_ignore_all").
bool WriteIpv6Sysctl(const std::string& name, const std::string& value, std::string& why);
// Reads /proc/sys/net/ipv4/<name> without the trailing newline; empty on error.
std::string ReadIpv4Sysctl(const std::string& name);

// Runs iproute2's `ip` with `args` (for example {"route", "add", "unreachable",
// "127.0.0.2"}) and waits for it; false with its exit status otherwise.
bool RunIp(const std::vector<std::string>& args, std::string& why);

// Moves the process into a new user namespace and a new mount namespace in
// which every mount is private: mounts made afterwards are seen by this
// process (and its children) only.
bool EnterMountNamespace(std::string& why);

// Mounts a tmpfs of `bytes` bytes (rounded up to whole pages by the kernel) on
// the existing directory `dir`, so that writes beyond it fail with ENOSPC.
// Call after EnterMountNamespace.
bool MountTmpfs(const std::string& dir, size_t bytes, std::string& why);

} // namespace tarvelo::test
