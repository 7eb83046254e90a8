#pragma once

#include <QString>

#include <cstdint>

namespace tarvelo {

// Open files a monitor of `destinations` needs: a log each; besides, the
// standard streams, the record, the shared ICMP and ICMPv6 sockets, the event
// loop's own, the metrics server's listener with up to `metricsConnections`
// clients, and a reserve for name lookups and the libraries.
constexpr uint64_t DescriptorsNeeded(uint64_t destinations, uint64_t metricsConnections) {
    constexpr uint64_t streams = 3;
    constexpr uint64_t record = 1;
    constexpr uint64_t sockets = 2;
    constexpr uint64_t eventLoop = 8;
    constexpr uint64_t listener = 1;
    constexpr uint64_t reserve = 64;
    return destinations + streams + record + sockets + eventLoop + listener + metricsConnections +
           reserve;
}

// Makes room for `needed` open files: the soft limit is raised to the hard
// one, as systemd recommends for services that need many, when it is lower
// than `needed`. False, with a one-line reason that says what to do, when
// even the hard limit is too low; nothing is changed then.
bool MakeRoomForDescriptors(uint64_t needed, QString& why);

} // namespace tarvelo
