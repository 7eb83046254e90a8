#pragma once

#include "echo_service_posix.h"
#include "shared_echo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvelo {

// The shared sockets on Linux: an ICMP socket and an ICMPv6 one, opened as a
// PosixEchoService opens its own (datagram first, else raw), read in batches.
//
// A datagram socket has one identifier (its local port, chosen by the
// kernel at the first send), so requests in flight differ by sequence only;
// ICMP errors come from its error queue with the original destination and
// the quoted request. A raw socket sees every ICMP message of the host: a
// datagram goes to the request whose sequence it carries (in an echo reply,
// or in the request an error quotes) and counts only when it passes the same
// checks as on a socket of the request's own (address, identifier, data).
//
// A request that has ended keeps its sequence until its service sends the
// next one, so that no other request takes it while its answer may still be
// under way.
class PosixSharedEchoSocket : public SharedEchoSocket {
public:
    explicit PosixSharedEchoSocket(
        PosixEchoService::Choice choice = PosixEchoService::Choice::Auto);
    ~PosixSharedEchoSocket() override;

    PosixSharedEchoSocket(const PosixSharedEchoSocket&) = delete;
    PosixSharedEchoSocket& operator=(const PosixSharedEchoSocket&) = delete;

    bool is_open() const { return Sockets->is_open(); }
    const std::string& failure_reason() const { return Sockets->failure_reason(); }
    PosixEchoService::SocketKind kind() const { return Sockets->kind(); }
    bool is_open6() const { return Sockets->is_open6(); }
    PosixEchoService::SocketKind kind6() const { return Sockets->kind6(); }

    std::unique_ptr<EchoService> NewService() override;
    std::vector<int> Descriptors() const override;
    void ReadReady(int fd) override;
    void DeliverAnswers() override;

    // Sequences held on the family's socket: requests in flight, and ended
    // ones whose service has sent nothing since.
    size_t SequencesHeld(bool v6) const { return (v6 ? V6 : V4).bySequence.size(); }

private:
    class Channel;
    friend class Channel;

    struct Socket {
        int fd = -1;
        bool v6 = false;
        bool raw = false;
        uint16_t identifier = 0;
        bool identifierKnown = false;
        int ttl = -1; // the TTL (hop limit) set on it now; -1 before the first
        uint16_t nextSequence = 0;
        std::unordered_map<uint16_t, Channel*> bySequence;
    };
    // One datagram as read, with what its control messages said.
    struct Datagram;

    Socket& SocketOf(bool v6) { return v6 ? V6 : V4; }
    // Sends the channel's request; false with `status` when it failed.
    bool Send(Channel& channel, const IpAddress& destination, const uint8_t* request,
              uint16_t requestSize, uint8_t ttl, uint32_t& status);
    void Release(Channel& channel);
    void Forget(Channel& channel);
    // Reads a bounded number of datagrams; true when the socket was found
    // empty (nothing more waited when the reading stopped).
    bool Read(Socket& socket);
    bool ReadErrorQueue(Socket& socket);
    void Dispatch(Socket& socket, const Datagram& datagram);
    void Queue(Channel& channel);
    // Asks the owner to deliver the answers waiting, if any.
    void Announce();

    std::unique_ptr<PosixEchoService> Sockets; // opens and owns the descriptors
    Socket V4;
    Socket V6;
    uint64_t NextChannelId = 0;
    std::unordered_map<uint64_t, Channel*> Channels;
    std::vector<uint64_t> Ready; // channels with an answer to deliver
    std::vector<uint8_t> SendBuffer;
    struct Buffers;
    std::unique_ptr<Buffers> Receive;
};

} // namespace tarvelo
