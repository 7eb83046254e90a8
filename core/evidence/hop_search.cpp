#include "hop_search.h"

namespace tarvelo {

namespace {

constexpr uint32_t Reply = 0;
constexpr uint32_t TimedOut = 11010;
constexpr uint32_t TtlExpiredInTransit = 11013;

} // namespace

void HopSearch::Start(const std::string& gateway) {
    running_ = true;
    ttl_ = FirstTtl;
    gateway_ = gateway;
    found_.reset();
}

void HopSearch::Outcome(uint32_t status, const std::string& sender) {
    if (!running_)
        return;
    if (status == TtlExpiredInTransit && !sender.empty() && sender != gateway_) {
        found_ = Hop{sender, ttl_};
        running_ = false;
        return;
    }
    // Silence (a router that sends no errors, or rate-limits them), or the
    // gateway again: the next hop limit.
    const bool tryFurther = status == TimedOut || status == TtlExpiredInTransit;
    if (status == Reply || !tryFurther || ++ttl_ > LastTtl)
        running_ = false;
}

} // namespace tarvelo
