#pragma once

#include "icmp.h"
#include "shared_echo.h"

#include <QObject>

#include <memory>
#include <vector>

class QSocketNotifier;

namespace tarvelo {

// The shared ICMP sockets on this thread's event loop: reads them when they
// are readable and makes engines that send through them, one per
// destination. The engines must not outlive this object.
class SharedPingSockets : public QObject {
public:
    explicit SharedPingSockets(std::unique_ptr<SharedEchoSocket> sockets,
                               QObject* parent = nullptr);
    ~SharedPingSockets() override;

    // An engine for one more destination.
    std::unique_ptr<TICMP> NewEngine();

private:
    void Deliver();

    std::unique_ptr<SharedEchoSocket> Sockets;
    std::vector<QSocketNotifier*> Notifiers;
    bool DeliveryQueued = false;
};

} // namespace tarvelo
