#include "ping.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace tarvelo {
namespace {

struct LookupOutcome {
    bool found = false;
    uint32_t address = 0;
    uint32_t error = 0;
};

} // namespace

TPing::TPing(QObject* owner) : TPing(owner, std::make_unique<TICMP>()) {}

TPing::TPing(QObject* owner, std::unique_ptr<TICMP> engine, HostLookup lookup)
    : QObject(owner), Icmp(std::move(engine)), Lookup(std::move(lookup)) {
    if (!Lookup)
        Lookup = LookupHostName;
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
    }
}

TPing::~TPing() {
    CancelDnsLookup();
    // Lookups still running finish on their own; their watchers go with this
    // object, so nothing reaches it afterwards.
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
    return Icmp ? Icmp->Ping() : 0;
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

    if (++NextLookupHandle == 0)
        ++NextLookupHandle;
    const uint32_t handle = NextLookupHandle;
    LookupHandle = handle;

    auto* watcher = new QFutureWatcher<LookupOutcome>(this);
    connect(watcher, &QFutureWatcher<LookupOutcome>::finished, this, [this, watcher, handle] {
        const LookupOutcome outcome = watcher->result();
        watcher->deleteLater();
        LookupDone(handle, outcome.found, outcome.address, outcome.error);
    });
    watcher->setFuture(QtConcurrent::run([lookup = Lookup, name] {
        LookupOutcome outcome;
        outcome.found = lookup(name, outcome.address, outcome.error);
        return outcome;
    }));
}

void TPing::LookupDone(uint32_t handle, bool found, uint32_t address, uint32_t error) {
    if (handle != LookupHandle)
        return;
    LookupHandle = 0;
    uint16_t code = 0;
    if (!found)
        code = error != 0 ? static_cast<uint16_t>(error) : uint16_t{11003};
    if (code == 0)
        LookupResult = QString::fromLatin1(FormatDottedAddress(address).c_str());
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
