#pragma once

#include "echo_service.h"

#include <functional>
#include <memory>
#include <vector>

namespace tarvelo {

// One ICMP socket per address family, shared by the echo services of many
// destinations on one thread.
//
// Each service from NewService() sends its requests through the shared
// sockets and keeps the contract of EchoService: one request at a time, an
// answer counted when it arrived within the time-out even if read later, the
// kernel's receive time for the round-trip time. Sequence numbers are unique
// among the requests in flight on a socket, so that every echo reply and
// every ICMP error is handed to the one request it answers, by address,
// identifier and sequence.
//
// The owner watches Descriptors() for reading and calls ReadReady(fd) when
// one is readable; the answers read are handed to their requests, whose
// services then call the listener their user gave to SetAnswerListener (from
// inside ReadReady or DeliverAnswers, never from inside a call of the service
// itself). A service's ContinueEcho also reads what waits, so that an answer
// that came in time counts even when the owner has not run yet; the answers
// of other requests found then are delivered once the owner calls
// DeliverAnswers, which OnAnswersWaiting asks for.
//
// Not safe for concurrent use: every service and the sockets belong to one
// thread. The services must not outlive this object.
class SharedEchoSocket {
public:
    virtual ~SharedEchoSocket() = default;

    // A service for one more destination.
    virtual std::unique_ptr<EchoService> NewService() = 0;
    // The open sockets, to be watched for reading.
    virtual std::vector<int> Descriptors() const = 0;
    // Reads a bounded number of datagrams from `fd` and delivers the answers
    // found (with those waiting from before).
    virtual void ReadReady(int fd) = 0;
    // Delivers the answers read so far and not yet delivered.
    virtual void DeliverAnswers() = 0;

    // Called when answers wait for DeliverAnswers outside of ReadReady.
    std::function<void()> OnAnswersWaiting;
};

// Opens the shared sockets as OpenSystemEchoService opens a service's (an
// ICMP datagram socket, else a raw one; the ICMPv6 socket beside it where the
// host has IPv6). Throws TICMPException with the words of the step that
// failed; where the system has no such sockets, returns null.
std::unique_ptr<SharedEchoSocket> OpenSharedEchoSocket();

} // namespace tarvelo
