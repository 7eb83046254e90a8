/*
 * Raises this process's soft limit on open files to the hard one when it allows fewer than asked
 * for. The limits are read first and the hard one is checked before anything is set; each failure
 * returns false with its reason in `why`.
 */
#include "descriptor_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace tarvelo {

bool MakeRoomForDescriptors(uint64_t needed, QString& why) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        why = QStringLiteral("cannot read the open-file limit: %1")
                  .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed)
        return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
        why = QStringLiteral("this needs about %1 open files, but at most %2 are allowed; raise "
                             "the limit (LimitNOFILE= in the systemd unit, or ulimit -Hn) or "
                             "watch fewer destinations")
                  .arg(needed)
                  .arg(static_cast<qulonglong>(limit.rlim_max));
        return false;
    }
    // The hard limit goes back as it was read, so only the soft one moves: with 1024 soft, 4096
    // hard and 2000 needed, it becomes 4096.
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        why = QStringLiteral("cannot raise the open-file limit to %1: %2")
                  .arg(static_cast<qulonglong>(limit.rlim_max))
                  .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

} // namespace tarvelo
