#pragma once

// Lines of a record as a monitor that tells where outages were writes them
// (docs/record.md): the destination's pings, its gateway's and its provider's
// first hop's probes, late replies, sleeps, path readings, hops found and
// verdicts, each at a time given in seconds after the record's start. The
// wall clock and the monitor's clock run together from there. Each call
// appends its lines, in the order of the calls:
//
//     DiagnosedLines d;
//     d.Path(0, "up").Tick(0, true, true, true).Tick(5, false, true, false);
//     ParseRecord(d.Record());

#include <QByteArray>

#include <cstdint>
#include <cstdio>

namespace tarvelo::test {

class DiagnosedLines {
public:
    static constexpr std::int64_t StartMs = 1797148800000; // 2026-12-13T08:00:00.000Z
    static constexpr std::int64_t ElapsedStartMs = 5000000;

    static QByteArray Header() {
        return "time,sequence,destination,address,status,status_text,rtt_us,outcome_time,"
               "elapsed_ms,kind,role,verdict,duration_ms,detail\n";
    }

    QByteArray Destination = "203.0.113.10";
    QByteArray GatewayAddress = "192.0.2.1";
    QByteArray HopAddress = "198.51.100.1";

    static QByteArray Time(double seconds) {
        const std::int64_t ms = StartMs + Ms(seconds);
        const std::int64_t day = ms % 86400000;
        char text[40];
        std::snprintf(text, sizeof text, "2026-12-13T%02lld:%02lld:%02lld.%03lldZ",
                      static_cast<long long>(day / 3600000),
                      static_cast<long long>(day / 60000 % 60),
                      static_cast<long long>(day / 1000 % 60), static_cast<long long>(day % 1000));
        return text;
    }
    static std::int64_t Ms(double seconds) {
        return static_cast<std::int64_t>(seconds * 1000 + 0.5);
    }
    static QByteArray Elapsed(double seconds) {
        return QByteArray::number(static_cast<qint64>(ElapsedStartMs + Ms(seconds)));
    }

    // The lines so far, and the whole record.
    QByteArray Text;
    QByteArray Record() const { return Header() + Text; }

    // The destination's ping ticked at `tick`, counted at `outcome`: a reply
    // of `rttUs`, or (rttUs < 0) a time-out.
    DiagnosedLines& Ping(double tick, double outcome, int rttUs = -1) {
        Text += Line(tick, QByteArray::number(Sequence++), Destination, Destination, rttUs, outcome,
                     "ping", "destination");
        return *this;
    }
    // A probe of the gateway, counted at `at`.
    DiagnosedLines& Gateway(double at, bool answered, int rttUs = 400) {
        Text += Line(at, QByteArray::number(GatewaySequence++), Destination, GatewayAddress,
                     answered ? rttUs : -1, at, "ping", "gateway");
        return *this;
    }
    // A probe of the provider's first hop: its time-exceeded error, or a
    // time-out.
    DiagnosedLines& Hop(double at, bool answered, int rttUs = 2500) {
        Text += Time(at) + ',' + QByteArray::number(HopSequence++) + ',' + Destination + ',' +
                HopAddress + ',';
        Text += answered ? "11013,TTL expired in transit," + QByteArray::number(rttUs)
                         : QByteArray("11010,Request timed out,");
        Text += ',' + Time(at) + ',' + Elapsed(at) + ",ping,provider_hop,,,\n";
        return *this;
    }
    // One tick of all three. A failed ping of the destination is written
    // after the probes' outcomes (its time-out comes last), a reply before
    // them: so the probes of the tick that ends an outage come after it.
    DiagnosedLines& Tick(double at, bool destination, bool gateway, bool hop, int rttUs = 12000) {
        if (destination)
            Ping(at, at + rttUs / 1e6, rttUs);
        Gateway(at + 0.001, gateway);
        Hop(at + 0.003, hop);
        return destination ? *this : Ping(at, at + 2);
    }
    // A reply to the destination's ping `sequence` (ticked at `tick`) that
    // came at `arrived`, after its time-out.
    DiagnosedLines& Late(double tick, int sequence, double arrived, int rttUs) {
        Text += Time(tick) + ',' + QByteArray::number(sequence) + ',' + Destination + ',' +
                Destination + ",0,Success," + QByteArray::number(rttUs) + ',' + Time(arrived) +
                ',' + Elapsed(arrived) + ",late,destination,,,\n";
        return *this;
    }
    // A sleep of `seconds` found at `found`.
    DiagnosedLines& Sleep(double found, double seconds) {
        Text += Time(found - seconds) + ",,,,,,," + Time(found) + ',' + Elapsed(found) +
                ",sleep,,," + QByteArray::number(static_cast<qint64>(Ms(seconds))) + ",\n";
        return *this;
    }
    DiagnosedLines& Path(double at, const QByteArray& state,
                         const QByteArray& interfaceName = "eth0",
                         const QByteArray& gateway = "192.0.2.1") {
        Text += Event(at, QByteArray(), "path", QByteArray(), -1,
                      "state=" + state + " interface=" + interfaceName + " gateway=" + gateway);
        return *this;
    }
    DiagnosedLines& HopFound(double at, int ttl) {
        Text += Event(at, ttl > 0 ? HopAddress : QByteArray(), "hop", QByteArray(), -1,
                      "ttl=" + QByteArray::number(ttl));
        return *this;
    }
    // A verdict line; `durationMs` only with "ended".
    DiagnosedLines& Verdict(double at, const QByteArray& name, const QByteArray& stage,
                            qint64 durationMs = -1) {
        Text += Event(at, QByteArray(), "verdict", name, durationMs, stage);
        return *this;
    }
    // Any line, as it is.
    DiagnosedLines& Raw(const QByteArray& line) {
        Text += line;
        return *this;
    }

    int Sequence = 0;
    int GatewaySequence = 0;
    int HopSequence = 0;

private:
    QByteArray Line(double tick, const QByteArray& sequence, const QByteArray& destination,
                    const QByteArray& address, int rttUs, double outcome, const QByteArray& kind,
                    const QByteArray& role) const {
        QByteArray line = Time(tick) + ',' + sequence + ',' + destination + ',' + address + ',';
        line += rttUs >= 0 ? "0,Success," + QByteArray::number(rttUs)
                           : QByteArray("11010,Request timed out,");
        return line + ',' + Time(outcome) + ',' + Elapsed(outcome) + ',' + kind + ',' + role +
               ",,,\n";
    }
    QByteArray Event(double at, const QByteArray& address, const QByteArray& kind,
                     const QByteArray& verdict, qint64 durationMs, const QByteArray& detail) const {
        return Time(at) + ",," + Destination + ',' + address + ",,,," + Time(at) + ',' +
               Elapsed(at) + ',' + kind + ",," + verdict + ',' +
               (durationMs >= 0 ? QByteArray::number(durationMs) : QByteArray()) + ',' + detail +
               '\n';
    }
};

} // namespace tarvelo::test
