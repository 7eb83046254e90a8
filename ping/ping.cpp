#include "ping.h"

#include <QSocketNotifier>

#include <mutex>
#include <system_error>
#include <thread>

namespace tarvelo {
namespace {

// An IPv4-only lookup as one of either family: it finds no IPv6 host.
AddressLookup FromHostLookup(HostLookup lookup) {
    if (!lookup)
        return LookupHostAddress;
    return [lookup = std::move(lookup)](const std::string& name, AddressFamily family,
                                        IpAddress& address, uint32_t& error) {
        if (family == AddressFamily::IPv6) {
            error = 11004; // no data
            return false;
        }
        uint32_t found = 0;
        if (!lookup(name, found, error))
            return false;
        address = IpAddress::FromV4(found);
        return true;
    };
}

} // namespace

// Where a lookup thread hands its answer back: the component while it lives,
// nothing once it has gone.
struct NameLookupChannel {
    std::mutex Mutex;
    TPing* Receiver = nullptr;
};

TPing::TPing(QObject* owner) : TPing(owner, std::make_unique<TICMP>()) {}

TPing::TPing(QObject* owner, std::unique_ptr<TICMP> engine, HostLookup lookup)
    : TPing(owner, std::move(engine), FromHostLookup(std::move(lookup))) {}

TPing::TPing(QObject* owner, std::unique_ptr<TICMP> engine, AddressLookup lookup)
    : QObject(owner), Icmp(std::move(engine)), Lookup(std::move(lookup)),
      Channel(std::make_shared<NameLookupChannel>()) {
    if (!Lookup)
        Lookup = LookupHostAddress;
    Channel->Receiver = this;
    if (Icmp) {
        Icmp->OnDisplay = [this](TICMP* sender, const std::string& msg) {
            if (OnDisplay)
                OnDisplay(this, sender, QString::fromLocal8Bit(msg.c_str()));
        };
        Icmp->OnEchoRequest = [this](TICMP* sender) {
            if (OnEchoRequest)
                OnEchoRequest(this, sender);
        };
        Icmp->OnEchoReply = [this](TICMP* sender, int32_t error) {
            if (OnEchoReply)
                OnEchoReply(this, sender, error);
        };
        // A facility on a shared socket says when an answer is in; no
        // notifier of our own then.
        AnswersTold = Icmp->SetAnswerListener([this] { AnswerArrived(); });
    }
}

TPing::~TPing() {
    CancelDnsLookup();
    // A request under way stops waiting before the socket goes with the
    // engine; a name lookup still running reports to nobody.
    CancelPing();
    delete Notifier;
    Notifier = nullptr;
    {
        std::lock_guard<std::mutex> lock(Channel->Mutex);
        Channel->Receiver = nullptr;
    }
    Icmp.reset();
}

QString TPing::GetAddress() const {
    return Icmp ? QString::fromLocal8Bit(Icmp->GetAddress().c_str()) : QString();
}
void TPing::SetAddress(const QString& value) {
    if (Icmp)
        Icmp->SetAddress(value.toLocal8Bit().toStdString());
}
int32_t TPing::GetSize() const {
    return Icmp ? Icmp->GetSize() : 0;
}
void TPing::SetSize(int32_t value) {
    if (Icmp)
        Icmp->SetSize(value);
}
int32_t TPing::GetTimeout() const {
    return Icmp ? Icmp->GetTimeout() : 0;
}
void TPing::SetTimeout(int32_t value) {
    if (Icmp)
        Icmp->SetTimeout(value);
}
int32_t TPing::GetTTL() const {
    return Icmp ? Icmp->GetTTL() : 0;
}
void TPing::SetTTL(int32_t value) {
    if (Icmp)
        Icmp->SetTTL(value);
}

TEchoReply TPing::GetLastReply() const {
    return Icmp ? Icmp->GetLastReply() : TEchoReply{};
}
QString TPing::GetStatusText() const {
    return Icmp ? QString::fromLocal8Bit(Icmp->GetStatusText().c_str()) : QString();
}
QString TPing::GetTargetIP() const {
    return Icmp ? QString::fromLocal8Bit(Icmp->GetTargetIP().c_str()) : QString();
}

int32_t TPing::Ping() {
    CancelPing();
    return Icmp ? Icmp->Ping() : 0;
}

void TPing::StartPing() {
    if (PingActive)
        return;
    if (!Icmp) {
        if (OnPingDone)
            OnPingDone(this, 0);
        return;
    }
    PingActive = true;
    // No more watching for the late reply of the request before.
    if (Notifier)
        Notifier->setEnabled(false);
    // A name is looked up off this thread, where the facility itself can wait
    // without blocking; otherwise the engine does everything at once.
    if (Icmp->WaitDescriptor() >= 0 && Icmp->NeedsLookup()) {
        WaitingForName = true;
        StartNameLookup(Icmp->GetAddress());
        // The lookup is part of the request: it gets the request's time-out.
        Deadline.Start(std::max(Icmp->GetTimeout(), 0));
        return;
    }
    BeginRequest();
}

void TPing::SetScheduler(DeadlineScheduler* scheduler) {
    Deadline.SetScheduler(scheduler);
}

void TPing::BeginRequest() {
    bool waiting = false;
    try {
        waiting = Icmp->BeginPing();
    } catch (...) {
        // An event handler threw; the request is over all the same.
        PingActive = false;
        throw;
    }
    if (!waiting) {
        FinishRequest();
        return;
    }
    if (AnswersTold) {
        Deadline.Start(std::max(Icmp->GetTimeout(), 0));
        return;
    }
    // IPv4 and IPv6 requests wait on sockets of their own.
    if (Notifier && Notifier->socket() != Icmp->WaitDescriptor()) {
        delete Notifier;
        Notifier = nullptr;
    }
    if (!Notifier) {
        Notifier = new QSocketNotifier(Icmp->WaitDescriptor(), QSocketNotifier::Read, this);
        connect(Notifier, &QSocketNotifier::activated, this, &TPing::SocketReadable);
    }
    Notifier->setEnabled(true);
    Deadline.Start(std::max(Icmp->GetTimeout(), 0));
}

void TPing::AnswerArrived() {
    CollectLateReply();
    if (PingActive)
        ContinueRequest();
}

void TPing::SocketReadable() {
    if (!PingActive && Icmp) {
        // Watching for the late reply of the request that timed out.
        CollectLateReply();
        if (!OnLateReply || !Icmp->AwaitsLateReply())
            EndWait();
        return;
    }
    ContinueRequest();
}

void TPing::CollectLateReply() {
    if (!OnLateReply || !Icmp)
        return;
    uint16_t sequence = 0;
    int64_t roundTripUs = 0;
    if (Icmp->TakeLateReply(sequence, roundTripUs))
        OnLateReply(this, Icmp.get(), sequence, roundTripUs);
}

void TPing::ContinueRequest() {
    if (!PingActive || WaitingForName || !Icmp->PingPending()) {
        EndWait();
        return;
    }
    int remainingMs = 0;
    bool ended = false;
    try {
        ended = Icmp->ContinuePing(remainingMs);
    } catch (...) {
        EndWait();
        PingActive = false;
        throw;
    }
    if (ended)
        FinishRequest();
    else
        Deadline.Start(remainingMs);
}

void TPing::DeadlinePassed() {
    if (!PingActive)
        return;
    if (WaitingForName) {
        // The resolver has not answered within the time-out: the name counts
        // as not found for this request ("try again"); the lookup goes on and
        // a later request may still use its answer.
        WaitingForName = false;
        Icmp->ApplyLookup(false, 0, 11002);
        BeginRequest();
        return;
    }
    ContinueRequest();
}

void TPing::EndWait() {
    Deadline.Stop();
    if (Notifier)
        Notifier->setEnabled(false);
}

void TPing::FinishRequest() {
    EndWait();
    PingActive = false;
    if (OnPingDone)
        OnPingDone(this, Icmp->LastPingResult());
    // A late reply found while the request waited comes after its events.
    CollectLateReply();
    // Until the next request, the late reply of one that timed out may still
    // come: its socket stays watched (a shared socket tells by itself).
    if (!PingActive && OnLateReply && !AnswersTold && Notifier && Icmp->AwaitsLateReply())
        Notifier->setEnabled(true);
}

void TPing::CancelPing() {
    if (!PingActive)
        return;
    PingActive = false;
    WaitingForName = false;
    EndWait();
    if (Icmp)
        Icmp->CancelPing();
}

void TPing::StartNameLookup(const std::string& name) {
    // One lookup per name at a time: a request for a name whose lookup still
    // runs waits for that one.
    if (NameLookupRunning && NameLookupName == name)
        return;
    NameLookupRunning = true;
    NameLookupName = name;
    LookUpDetached(name, Icmp->GetAddressFamily(),
                   [this, name](bool found, const IpAddress& address, uint32_t error) {
                       NameLookupDone(name, found, address, error);
                   });
}

void TPing::LookUpDetached(const std::string& name, AddressFamily family, LookupAnswer done) {
    try {
        std::thread([channel = Channel, lookup = Lookup, name, family, done] {
            IpAddress address;
            uint32_t error = 0;
            const bool found = lookup(name, family, address, error);
            std::lock_guard<std::mutex> lock(channel->Mutex);
            // Queued to the component while it lives; Qt drops the call if
            // it goes before the call is delivered.
            if (TPing* receiver = channel->Receiver)
                QMetaObject::invokeMethod(
                    receiver, [done, found, address, error] { done(found, address, error); },
                    Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the name counts as not found for now.
        QMetaObject::invokeMethod(
            this, [done] { done(false, IpAddress{}, 11002); }, Qt::QueuedConnection);
    }
}

void TPing::NameLookupDone(const std::string& name, bool found, const IpAddress& address,
                           uint32_t error) {
    if (name == NameLookupName)
        NameLookupRunning = false;
    // An answer for another name than the engine's (the destination changed)
    // is of no use.
    if (!Icmp || name != Icmp->GetAddress())
        return;
    if (PingActive && WaitingForName) {
        WaitingForName = false;
        Deadline.Stop();
        Icmp->ApplyLookup(found, address, error);
        BeginRequest();
        return;
    }
    // It came after its request gave up: a found address serves the next one.
    if (found && Icmp->NeedsLookup() && !PingActive)
        Icmp->ApplyLookup(true, address, 0);
}

void TPing::DnsLookup(const QString& hostName) {
    // A pending lookup is dropped without a report: its late answer carries a
    // handle that no longer matches.
    LookupHandle = 0;
    LookupResult.clear();

    const std::string name = hostName.toLocal8Bit().toStdString();
    const uint32_t dotted = ParseDottedAddress(name);
    if (dotted != AddressNone) {
        LookupResult = QString::fromLatin1(FormatDottedAddress(dotted).c_str());
        if (OnDnsLookupDone)
            OnDnsLookupDone(this, 0);
        return;
    }
    IpAddress literal;
    if (ParseIpv6Address(name, literal)) {
        LookupResult = QString::fromLocal8Bit(FormatIpAddress(literal).c_str());
        if (OnDnsLookupDone)
            OnDnsLookupDone(this, 0);
        return;
    }

    if (++NextLookupHandle == 0)
        ++NextLookupHandle;
    const uint32_t handle = NextLookupHandle;
    LookupHandle = handle;

    // On a detached thread like the pings' lookups, never on Qt's global
    // pool: the program's end waits for that pool, and so would wait for a
    // resolver that does not answer.
    LookUpDetached(name, Icmp ? Icmp->GetAddressFamily() : AddressFamily::Any,
                   [this, handle](bool found, const IpAddress& address, uint32_t error) {
                       LookupDone(handle, found, address, error);
                   });
}

void TPing::LookupDone(uint32_t handle, bool found, const IpAddress& address, uint32_t error) {
    if (handle != LookupHandle)
        return;
    LookupHandle = 0;
    uint16_t code = 0;
    if (!found)
        code = error != 0 ? static_cast<uint16_t>(error) : uint16_t{11003};
    if (code == 0)
        LookupResult = QString::fromLocal8Bit(FormatIpAddress(address).c_str());
    if (OnDnsLookupDone)
        OnDnsLookupDone(this, code);
}

void TPing::CancelDnsLookup() {
    if (LookupHandle == 0)
        return;
    LookupHandle = 0;
    if (OnDnsLookupDone)
        OnDnsLookupDone(this, LookupInterrupted);
}

} // namespace tarvelo
