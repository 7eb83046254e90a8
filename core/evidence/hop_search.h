#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvelo {

// Finds the provider's first hop toward a destination: the first router
// beyond this machine's gateway. Echo requests toward the destination go out
// with a hop limit of 2, 3, ...: the router where one expires answers with a
// time-exceeded error, and the error's sender names it. A router that stays
// silent at its hop limit is passed over for the next one; a reply of the
// destination itself, or any other error, ends the search without a hop.
//
// The search only decides; the caller sends each request and hands back its
// outcome.
class HopSearch {
public:
    static constexpr int FirstTtl = 2;
    static constexpr int LastTtl = 8;

    // Starts a search past `gateway` (the route's next hop, as text).
    void Start(const std::string& gateway);
    // Whether a search runs, and the hop limit of its next request.
    bool Running() const { return running_; }
    int Ttl() const { return ttl_; }

    // The outcome of the request with Ttl(): the engine's status and the
    // answer's sender (empty when there was none). Ends the search when it
    // decides; then Found() tells.
    void Outcome(uint32_t status, const std::string& sender);

    // After a search: the hop and its hop limit, or none.
    struct Hop {
        std::string address;
        int ttl = 0;
        bool operator==(const Hop& other) const {
            return address == other.address && ttl == other.ttl;
        }
    };
    const std::optional<Hop>& Found() const { return found_; }

private:
    bool running_ = false;
    int ttl_ = FirstTtl;
    std::string gateway_;
    std::optional<Hop> found_;
};

} // namespace tarvelo
