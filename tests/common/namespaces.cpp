/*
 * Moves the calling process into private user, network and mount namespaces, and sets them up with
 * sysctl writes, the ip program and tmpfs mounts. The first entry through Unshare also creates a
 * user namespace and maps the caller to root in it, which gives the rights the later steps need. A
 * process-wide flag lets further entries reuse that user namespace. Enter the namespace before
 * calling the helpers that change settings or mounts, since they act on whichever one the process
 * is in. Failures return false with the reason in `why`.
 */
#include "namespaces.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

extern char** environ;

namespace tarvelo::test {

namespace {

// Set once the id maps are written; entering the network and then the mount namespace thus asks
// for CLONE_NEWUSER only the first time.
bool InUserNamespace = false;

std::string ErrnoText(int err) {
    return std::strerror(err);
}

bool WriteFile(const std::string& path, const std::string& text, std::string& why) {
    // Without O_CREAT a missing /proc entry is reported as an error.
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open " + path + ": " + ErrnoText(errno);
        return false;
    }
    const ssize_t n = write(fd, text.data(), text.size());
    // Saved at once, because close() may overwrite errno before the message is built.
    const int err = errno;
    close(fd);
    if (n != static_cast<ssize_t>(text.size())) {
        why = "cannot write \"" + text + "\" to " + path + ": " + ErrnoText(err);
        return false;
    }
    return true;
}

// Makes the user namespace the first time, then the namespaces in `flags`.
bool Unshare(int flags, const char* what, std::string& why) {
    // Both ids must be read before unshare: in a new user namespace without maps they read as the
    // overflow id, which would make the maps wrong.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (!InUserNamespace)
        flags |= CLONE_NEWUSER;
    if (unshare(flags) != 0) {
        const int err = errno;
        why = std::string("the kernel refused a private ") + what +
              " namespace (unshare: " + ErrnoText(err) + ")";
        if (err == EINVAL)
            why += "; it must be entered before any thread starts";
        else if (err == EPERM || err == ENOSPC)
            why += "; unprivileged user namespaces may be switched off "
                   "(kernel.unprivileged_userns_clone, user.max_user_namespaces)";
        return false;
    }
    if (InUserNamespace)
        return true;
    // setgroups must be denied before an unprivileged process may write the
    // gid map; older kernels have no such file.
    if (access("/proc/self/setgroups", F_OK) == 0 &&
        !WriteFile("/proc/self/setgroups", "deny", why))
        return false;
    // A map line holds the inside id, the outside id and a count: uid 1000 gives "0 1000 1", so
    // that user appears as root inside.
    if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n", why) ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n", why))
        return false;
    InUserNamespace = true;
    return true;
}

bool BringLoopbackUp(std::string& why) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = "no socket to configure lo: " + ErrnoText(errno);
        return false;
    }
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first so that adding IFF_UP keeps the others.
    bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        ok = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    }
    if (!ok)
        why = "cannot bring lo up: " + ErrnoText(errno);
    close(fd);
    return ok;
}

} // namespace

bool EnterNetworkNamespace(std::string& why) {
    return Unshare(CLONE_NEWNET, "network", why) && BringLoopbackUp(why);
}

// Creates no user namespace and leaves InUserNamespace alone, so the caller must already hold the
// privilege to unshare the network.
bool EnterNetworkNamespaceAsRoot(std::string& why) {
    if (unshare(CLONE_NEWNET) != 0) {
        why = "the kernel refused a private network namespace (unshare: " + ErrnoText(errno) + ")";
        return false;
    }
    return BringLoopbackUp(why);
}

bool WriteIpv4Sysctl(const std::string& name, const std::string& value, std::string& why) {
    return WriteFile("/proc/sys/net/ipv4/" + name, value + "\n", why);
}

bool WriteIpv6Sysctl(const std::string& name, const std::string& value, std::string& why) {
    return WriteFile("/proc/sys/net/ipv6/" + name, value + "\n", why);
}

// Gives the first line without its newline, or an empty string when the file cannot be read.
std::string ReadIpv4Sysctl(const std::string& name) {
    std::ifstream in("/proc/sys/net/ipv4/" + name);
    std::string line;
    std::getline(in, line);
    return line;
}

bool RunIp(const std::vector<std::string>& args, std::string& why) {
    // These pointers refer into `program` and `copy`, which must stay alive and unchanged until
    // the spawn.
    std::vector<char*> argv;
    std::string program = "ip";
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::string command = "ip";
    for (const std::string& a : args)
        command += " " + a;

    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so the message uses rc and not errno.
    const int rc = posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        why = "cannot run `" + command + "` (is iproute2 installed?): " + ErrnoText(rc);
        return false;
    }
    int status = 0;
    // A signal can interrupt the wait; retrying makes sure the child is reaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            why = "lost `" + command + "`: " + ErrnoText(errno);
            return false;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // This is the raw wait status, so exit code 2 shows as 512.
        why = "`" + command + "` failed (status " + std::to_string(status) + ")";
        return false;
    }
    return true;
}

bool EnterMountNamespace(std::string& why) {
    if (!Unshare(CLONE_NEWNS, "mount", why))
        return false;
    // Applied to the whole tree, so mounts made here and mounts made outside do not propagate to
    // each other.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = "cannot make / private in the new mount namespace: " + ErrnoText(errno);
        return false;
    }
    return true;
}

bool MountTmpfs(const std::string& dir, size_t bytes, std::string& why) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (mount("tarvelo-test", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why = "cannot mount a tmpfs on " + dir + ": " + ErrnoText(errno);
        return false;
    }
    return true;
}

} // namespace tarvelo::test
