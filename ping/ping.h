#pragma once

#include "icmp.h"

#include "support/deadlines.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace tarvelo {

struct NameLookupChannel;

// A host-name lookup with LookupHostName's contract.
using HostLookup = std::function<bool(const std::string& name, uint32_t& address, uint32_t& error)>;
// A host-name lookup with LookupHostAddress's contract (either family).
using AddressLookup = std::function<bool(const std::string& name, AddressFamily family,
                                         IpAddress& address, uint32_t& error)>;

// The ping component: carries one ICMP engine on the Qt event loop, forwards
// its settings and events (with itself as sender and the engine next), and
// offers an asynchronous host-name lookup.
class TPing : public QObject {
    Q_OBJECT
public:
    using TPingDisplay = std::function<void(QObject* Sender, TICMP* Icmp, const QString& Msg)>;
    using TPingRequest = std::function<void(QObject* Sender, TICMP* Icmp)>;
    using TPingReply = std::function<void(QObject* Sender, TICMP* Icmp, int32_t Error)>;
    using TDnsLookupDone = std::function<void(QObject* Sender, uint16_t Error)>;
    using TPingDone = std::function<void(QObject* Sender, int32_t Replies)>;
    using TPingLateReply =
        std::function<void(QObject* Sender, TICMP* Icmp, uint16_t Sequence, int64_t RoundTripUs)>;

    // Opens the system's ICMP facility; a TICMPException leaves the constructor
    // when it cannot.
    explicit TPing(QObject* owner = nullptr);
    // Carries the given engine; `lookup` replaces the system's name lookup for
    // DnsLookup when set.
    TPing(QObject* owner, std::unique_ptr<TICMP> engine, HostLookup lookup = {});
    // The same with a lookup that may find addresses of either family.
    TPing(QObject* owner, std::unique_ptr<TICMP> engine, AddressLookup lookup);
    ~TPing() override;

    QString GetAddress() const;
    void SetAddress(const QString& value);
    int32_t GetSize() const;
    void SetSize(int32_t value);
    int32_t GetTimeout() const;
    void SetTimeout(int32_t value);
    int32_t GetTTL() const;
    void SetTTL(int32_t value);

    TEchoReply GetLastReply() const;
    QString GetStatusText() const;
    QString GetTargetIP() const;
    QString GetLookupResult() const { return LookupResult; }
    TICMP* Engine() const { return Icmp.get(); }

    // One echo request through the engine; the number of replies. Blocks
    // this thread for up to the time-out (and a name lookup).
    int32_t Ping();

    // One echo request without blocking this thread: the request, display
    // and reply events come as Ping raises them, each from the event loop of
    // this thread, and OnPingDone follows once the request has ended (alone,
    // with 0, when the destination did not resolve to an address). A host
    // name is looked up on a thread of its own; the request waits for it no
    // longer than its time-out, and while a lookup of the same name still
    // runs no second one is started. One request at a time: a call while one
    // is under way does nothing. With an engine whose facility cannot wait
    // without blocking, everything happens inside this call.
    void StartPing();
    // Ends the request under way without an outcome: no further event is
    // raised for it and whatever arrives for it later is dropped.
    void CancelPing();
    bool PingPending() const { return PingActive; }
    // Waits for time-outs on `scheduler`, shared with the thread's other
    // timers, instead of a timer of its own (when null). Set while idle.
    void SetScheduler(DeadlineScheduler* scheduler);

    // Starts a lookup of `hostName`, replacing one that is pending (which then
    // reports nothing). A dotted address is answered before this returns; a
    // name is looked up off this thread and answered from the event loop.
    virtual void DnsLookup(const QString& hostName);
    // Drops a pending lookup and reports it with 10004; nothing when idle.
    void CancelDnsLookup();

    TPingDisplay OnDisplay;
    TPingRequest OnEchoRequest;
    TPingReply OnEchoReply;
    TDnsLookupDone OnDnsLookupDone;
    TPingDone OnPingDone;
    // A reply to the request that ended last with its time-out, arrived after
    // the time-out and before the next request was sent: the request's ICMP
    // sequence number and the round-trip time in microseconds. It is no
    // answer (that request stays without a reply), and comes at most once per
    // request, from the event loop, after the request's own events. While it
    // is unset, nothing waits for late replies.
    TPingLateReply OnLateReply;

    static constexpr uint16_t LookupInterrupted = 10004; // WSAEINTR

private:
    void LookupDone(uint32_t handle, bool found, const IpAddress& address, uint32_t error);
    void BeginRequest();
    void ContinueRequest();
    void SocketReadable();
    void AnswerArrived();
    void CollectLateReply();
    void EndWait();
    void FinishRequest();
    void DeadlinePassed();
    void StartNameLookup(const std::string& name);
    // Looks `name` up on a thread of its own that nothing waits for, and
    // calls `done` from this object's event loop, unless it has gone by then.
    using LookupAnswer = std::function<void(bool found, const IpAddress& address, uint32_t error)>;
    void LookUpDetached(const std::string& name, AddressFamily family, LookupAnswer done);
    void NameLookupDone(const std::string& name, bool found, const IpAddress& address,
                        uint32_t error);

    std::unique_ptr<TICMP> Icmp;
    AddressLookup Lookup;
    uint32_t LookupHandle = 0;
    uint32_t NextLookupHandle = 0;
    QString LookupResult;

    // The asynchronous request.
    bool PingActive = false;
    bool WaitingForName = false;
    QSocketNotifier* Notifier = nullptr;
    // The engine calls back when an answer is in (a shared socket).
    bool AnswersTold = false;
    // The request's time-out (and its name lookup's).
    DeadlineTimer Deadline{[this] {
        DeadlinePassed();
    }};
    // Name lookups (of StartPing and DnsLookup) run on detached threads, so
    // that neither this object nor the program's end ever waits for a
    // resolver that does not answer; they report through this channel, which
    // forgets its receiver when this object goes.
    std::shared_ptr<NameLookupChannel> Channel;
    bool NameLookupRunning = false;
    std::string NameLookupName;
};

} // namespace tarvelo
