#pragma once

#include <QString>

#include <cstdint>

namespace tarvelo {

// Open files a destination needs: its log, and its ICMP sockets (IPv4 and
// IPv6).
constexpr uint64_t DescriptorsPerDestination = 3;
// Those the monitor needs besides: standard streams, the record, the event
// loop's own, the metrics server's listener and its clients, the resolver.
constexpr uint64_t DescriptorsBesides = 64;

// Makes room for `needed` open files: the soft limit is raised to the hard
// one, as systemd recommends for services that need many, when it is lower
// than `needed`. False, with a one-line reason that says what to do, when
// even the hard limit is too low; nothing is changed then.
bool MakeRoomForDescriptors(uint64_t needed, QString& why);

} // namespace tarvelo
