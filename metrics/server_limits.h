#pragma once

#include <QtGlobal>

#include <chrono>

namespace tarvelo {

// The bounds the metrics server puts on its clients, so that no client, slow,
// greedy or hostile, can take memory, descriptors or time from the monitor
// that serves them on its own thread. A scraper asks for a page of a few KiB
// with a request of a few hundred bytes and comes back every few seconds to
// minutes; everything beyond that is cut off. docs/metrics.md describes them
// to users: change both together.
struct ServerLimits {
    // Connections open at once. A new one beyond it closes the connection
    // that has waited longest for its next request; while every connection is
    // in the middle of a request, new ones wait in the kernel's queue.
    int maxConnections = 16;

    // Bytes of one request (request line, headers and any body): the metrics
    // take no body, and a scraper's request is a few hundred bytes. A
    // connection that sends more before its answer is closed.
    qint64 maxRequestBytes = 8 * 1024;

    // From a new connection, or from the first byte of a request on a kept
    // connection, until the request has come in whole and its answer has been
    // sent: a connection that takes longer is closed.
    std::chrono::milliseconds requestTime{5000};

    // How long a kept connection may wait for its next request. Longer than
    // Prometheus' default scrape interval (1 min), so that a scraper keeps
    // its connection from scrape to scrape.
    std::chrono::milliseconds idleTime{120000};
};

} // namespace tarvelo
