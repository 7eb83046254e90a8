#!/usr/bin/env python3
"""The benchmark figures as one table, bench/RESULTS.md and bench/results.csv.

    report.py callgrind CALLGRIND_OUT OUTCOMES     figures (CSV lines) on stdout
    report.py table --figures FILE --machine FILE [--md FILE] [--csv FILE]

The figures are lines of "row,case,tool,metric,value,unit" as the benchmark
programs write them (a "note" in the tool column carries a text instead).
`table` prints the table and, with --md and --csv, writes the results page
and the raw figures. Sections of an existing results page that this script
does not write (their headings are not its own) are kept, after its own.
"""

import csv
import math
import os
import re
import subprocess
import sys
from collections import OrderedDict

OWN_SECTIONS = ("Machine", "Table", "Notes", "How to run")


def load(path):
    figures = {}
    notes = []
    with open(path, newline="") as f:
        for row in csv.reader(f):
            if len(row) < 6 or row[0] == "row":
                continue
            name, case, tool, metric, value, unit = row[:6]
            if tool == "note":
                notes.append((name, case, metric))
                continue
            try:
                figures[(name, case, tool, metric)] = float(value)
            except ValueError:
                pass
    return figures, notes


class Figures:
    def __init__(self, figures):
        self.f = figures

    def get(self, row, case, tool, metric, default=None):
        return self.f.get((row, case, tool, metric), default)

    def cases(self, row):
        seen = OrderedDict()
        for (r, c, _, _) in self.f:
            if r == row:
                seen[c] = True
        return list(seen)


def fmt(value, digits=2):
    if value is None:
        return "—"
    if isinstance(value, float) and math.isnan(value):
        return "—"
    return f"{value:.{digits}f}"


def signed(value, digits=0):
    if value is None:
        return "—"
    text = f"{value:+.{digits}f}"
    return text.replace("-", "−")


def engine_rows(F, suffix, family, reference):
    """Rows 1 to 3 for one address family: figures of rows "rtt" + suffix and
    so on, `family` in the row's name, `reference` the reference's name."""
    rows = []

    # 1. Round-trip time accuracy.
    for case in sorted(F.cases("rtt" + suffix), key=lambda c: int(c) if c.isdigit() else 10**9):
        if not case.isdigit():
            continue
        d = int(case)
        g = lambda tool, metric: F.get("rtt" + suffix, case, tool, metric)
        probes = g("tarvelo", "probes")
        if probes is None:
            continue
        share = g("tarvelo", "within_share") or 0.0
        ours_median = g("tarvelo", "median_ms")
        ref_median = g("iputils", "median_ms")
        ratio = ours_median / ref_median if ours_median is not None and ref_median else None
        met = share >= 0.999 and g("tarvelo", "answered") == probes
        goal = "≥ 99.9 % at ⌊ref⌋ or one less"
        if d >= 5:
            goal += "; ratio 0.98–1.02"
            met = met and ratio is not None and 0.98 <= ratio <= 1.02
        crossings = ""
        plus_one = g("tarvelo", "diff=1")
        if plus_one:
            crossings = (f" (+1 ×{plus_one:.0f}: holds within "
                         f"{g('tarvelo', 'plus_one_widest_gap_us'):.2g} µs of the next whole ms)")
        remark = None
        minus = sum(v for (r, cs, t, m), v in F.f.items()
                    if r == "rtt" + suffix and cs == case and t == "tarvelo" and m.startswith("diff=")
                    and m not in ("diff=0", "diff=-1", "diff=1"))
        if share < 0.999 and plus_one and minus == 0:
            remark = (f"RTT{family}, hold {d} ms: every probe outside the goal read one more than a hold "
                      f"that ended within {g('tarvelo', 'plus_one_widest_gap_us'):.2g} µs of the next "
                      f"whole millisecond, i.e. the loopback path crossed it; holds in this row ran up "
                      f"to {g('responder', 'hold_max_ms') - d:.2f} ms over {d} ms.")
        rows.append({
            "remark": remark,
            "row": f"1. RTT{family}, hold {d} ms",
            "ours": f"median {fmt(ours_median, 0)} ms; reported − ⌊hold⌋: median "
                    f"{signed(g('tarvelo', 'diff_median'))}, worst {signed(g('tarvelo', 'diff_worst'))}; "
                    f"{share * 100:.2f} % of {probes:.0f} in goal{crossings}",
            "ref": f"{reference} median {fmt(ref_median, 3)} ms; ⌊{reference}⌋ − ⌊hold⌋ worst "
                   f"{signed(g('iputils', 'diff_worst'))}; "
                   f"{(g('iputils', 'within_share') or 0) * 100:.2f} % in goal",
            "ratio": fmt(ratio, 3),
            "goal": goal,
            "met": met,
        })

    # 2. Time-out precision.
    for case in sorted(F.cases("timeout" + suffix), key=lambda c: float(c) if re.match(r"^[0-9.]+$", c) else 1e9):
        g = lambda tool, metric: F.get("timeout" + suffix, case, tool, metric)
        if g("tarvelo", "samples") is None:
            continue
        lo, hi = g("tarvelo", "over_min_ms"), g("tarvelo", "over_max_ms")
        ours_d, ref_d = g("tarvelo", "duration_median_ms"), g("iputils", "duration_median_ms")
        rows.append({
            "row": f"2. Time-out{family} {case} s, silent host",
            "ours": f"over the time-out: median +{fmt(g('tarvelo', 'over_median_ms'))} ms, "
                    f"range +{fmt(lo)} … +{fmt(hi)} ms ({g('tarvelo', 'samples'):.0f} pings)",
            "ref": f"{reference} -W: median +{fmt(g('iputils', 'over_median_ms'))} ms, "
                   f"up to +{fmt(g('iputils', 'over_max_ms'))} ms (process start to exit)",
            "ratio": fmt(ours_d / ref_d if ours_d and ref_d else None, 3),
            "goal": "+0 … +20 ms",
            "met": lo is not None and lo >= 0 and hi <= 20 and g("tarvelo", "not_timed_out") == 0,
        })

    # 3. Error latency.
    names = ({"unreachable": "address unreachable", "ttl-exceeded": "hop limit exceeded"}
             if suffix else {"unreachable": "host unreachable", "ttl-exceeded": "TTL exceeded"})
    for case in F.cases("errors" + suffix):
        g = lambda tool, metric: F.get("errors" + suffix, case, tool, metric)
        if g("tarvelo", "probes") is None:
            continue
        worst = g("tarvelo", "latency_max_ms")
        ours_m, ref_m = g("tarvelo", "latency_median_ms"), g("iputils", "latency_median_ms")
        rows.append({
            "row": f"3. Error latency{family}, {names.get(case, case)}",
            "ours": f"median {fmt(ours_m, 3)} ms, worst {fmt(worst, 3)} ms; "
                    f"{g('tarvelo', 'whole_timeout'):.0f} of {g('tarvelo', 'probes'):.0f} waited the whole time-out",
            "ref": f"{reference} median {fmt(ref_m, 3)} ms, worst {fmt(g('iputils', 'latency_max_ms'), 3)} ms",
            "ratio": fmt(ours_m / ref_m if ours_m and ref_m else None, 2),
            "goal": "< 50 ms, never the whole time-out",
            "met": worst is not None and worst < 50 and g("tarvelo", "whole_timeout") == 0
            and g("tarvelo", "answered") == g("tarvelo", "probes"),
        })

    return rows


def rows_for(F):
    rows = []

    # 1.–3. The engine's rows, for IPv4 (rows "rtt", "timeout", "errors",
    # beside iputils ping) and IPv6 (rows "rtt6" ..., beside ping -6), with the
    # same goals.
    for suffix, family, reference in (("", "", "iputils"), ("6", " (IPv6)", "ping -6")):
        rows.extend(engine_rows(F, suffix, family, reference))

    # 4. Tick spacing.
    g = lambda tool, metric: F.get("tick", "1s", tool, metric)
    if g("tarvelo", "mean_ms") is not None:
        mean, worst = g("tarvelo", "mean_ms"), g("tarvelo", "worst_deviation_ms")
        ref_mean = g("iputils", "mean_ms")
        rows.append({
            "row": "4. Tick spacing, delay 1 s",
            "ours": f"mean {fmt(mean, 2)} ms, worst deviation {fmt(worst, 2)} ms "
                    f"({g('tarvelo', 'ticks'):.0f} ticks)",
            "ref": f"iputils -i 1: mean {fmt(ref_mean, 2)} ms, worst deviation "
                   f"{fmt(g('iputils', 'worst_deviation_ms'), 2)} ms",
            "ratio": fmt(mean / ref_mean if ref_mean else None, 3),
            "goal": "mean 1000 ms ± 0.5 %, worst ≤ 10 ms",
            "met": abs(mean - 1000) <= 5 and worst <= 10 and g("tarvelo", "ticks") >= 60,
        })

    # 5. Cost per ping.
    g = lambda tool, metric: F.get("cost", "60 pings", tool, metric)
    if g("tarvelo", "cpu_ms") is not None:
        cpu, ref_cpu = g("tarvelo", "cpu_ms"), g("iputils", "cpu_ms")
        attempts = g("tarvelo", "attempts") or 0
        start_cpu = F.get("startup", "shown", "tarvelo", "cpu_median_ms")
        marginal = ""
        if start_cpu is not None and attempts > 0:
            marginal = f"; ≈ {fmt((cpu - start_cpu) / attempts, 2)} ms per ping beyond start-up"
        rows.append({
            "row": "5. Cost of a 60-ping test (CPU)",
            "ours": f"{fmt(cpu, 0)} ms user + sys ({fmt(g('tarvelo', 'user_ms'), 0)} + "
                    f"{fmt(g('tarvelo', 'sys_ms'), 0)}) for {attempts:.0f} pings{marginal}",
            "ref": f"ping -c 60 -i 1: {fmt(ref_cpu, 1)} ms",
            "ratio": fmt(cpu / ref_cpu if ref_cpu else None, 1),
            "goal": "report",
            "met": None,
        })
    ir = F.get("cost", "outcome", "tarvelo", "instructions_per_outcome")
    if ir is not None:
        handler = F.get("cost", "outcome", "tarvelo", "handler_per_outcome")
        loop = F.get("cost", "outcome", "tarvelo", "event_loop_per_outcome")
        n = F.get("cost", "outcome", "tarvelo", "outcomes")
        split = ""
        if handler is not None and loop is not None:
            split = f" (tick handler {handler / 1e3:.0f} k, repaint {loop / 1e3:.0f} k)"
        rows.append({
            "row": "5. Instructions per echo outcome",
            "ours": f"{ir / 1e6:.2f} M per outcome{split}, over {n:.0f} outcomes",
            "ref": "—",
            "ratio": "—",
            "goal": "report",
            "met": None,
        })

    # 6. Memory over a long test.
    g = lambda metric: F.get("memory", "memory", "tarvelo", metric)
    if g("rss_kib@10000") is not None:
        at = [k for k in ("10000", "100000", "1000000") if g("rss_kib@" + k) is not None]
        last = at[-1]
        first = g("rss_kib@10000")
        ratio = g("rss_kib@" + last) / first
        peak_ratio = g("peak_rss_kib@" + last) / first
        label = {"10000": "10 k", "100000": "100 k", "1000000": "1 M"}
        rows.append({
            "row": f"6. Memory after {label[last]} outcomes",
            "ours": "RSS " + " / ".join(f"{label[k]} {g('rss_kib@' + k) / 1024:.1f}" for k in at)
                    + " MiB; peak " + " / ".join(f"{g('peak_rss_kib@' + k) / 1024:.1f}" for k in at) + " MiB",
            "ref": f"10 k figure {first / 1024:.1f} MiB",
            "ratio": f"{ratio:.3f} (peak {peak_ratio:.3f})",
            "goal": f"{label[last]} ≤ 1.2 × 10 k",
            "met": ratio <= 1.2 and peak_ratio <= 1.2 and last == "1000000",
        })

    # 7. Start-up.
    g = lambda tool, metric: F.get("startup", "shown", tool, metric)
    if g("tarvelo", "median_ms") is not None:
        ours, bare, label = g("tarvelo", "median_ms"), g("bare-qt", "median_ms"), g("bare-qt-label", "median_ms")
        ratio = ours / bare if bare else None
        extra = ""
        if label:
            extra = f" (vs one label: {ours / label:.2f})"
        remark = None
        if ratio is not None and ratio > 1.5 and label:
            remark = (f"Start-up: {ours:.1f} ms against {bare:.1f} ms for an empty window, which "
                      f"draws no text and never sets up Qt's fonts; the same window with one label "
                      f"takes {label:.1f} ms, and against it the ratio is {ours / label:.2f} "
                      f"(see the notes on row 7).")
        rows.append({
            "remark": remark,
            "row": "7. Start-up to main window shown",
            "ours": f"median {fmt(ours, 1)} ms ({fmt(g('tarvelo', 'min_ms'), 1)} … {fmt(g('tarvelo', 'max_ms'), 1)}, "
                    f"{g('tarvelo', 'runs'):.0f} runs)",
            "ref": f"empty Qt window {fmt(bare, 1)} ms; with one label {fmt(label, 1)} ms",
            "ratio": fmt(ratio, 2) + extra,
            "goal": "≤ 1.5 (vs the empty window)",
            "met": ratio is not None and ratio <= 1.5,
        })
    # 9. The window's event loop while pings wait (listed before the report rows).
    g = lambda case, metric: F.get("responsive", case, "tarvelo", metric)
    if g("silent host", "max_blocked_ms") is not None:
        held = g("silent host", "max_blocked_ms")
        stop = g("stop while waiting", "stop_ms")
        rows.append({
            "row": "9. Event loop held while pinging a silent host (3 s time-out)",
            "ours": f"longest {held:.2f} ms, 99th percentile {g('silent host', 'p99_blocked_ms'):.2f} ms "
                    f"over {g('silent host', 'seconds'):.0f} s ({g('silent host', 'pings'):.0f} pings); "
                    f"Stop 1 s into a 20 s wait done in {fmt(stop, 2)} ms",
            "ref": "a ping that blocks holds it for the whole time-out: 3000 ms",
            "ratio": fmt(held / 3000.0, 4),
            "goal": "< 20 ms",
            "met": held < 20,
        })
    # 10. The headless monitor.
    g = lambda case, tool, metric: F.get("headless", case, tool, metric)
    if g("cpu", "tarvelo-monitor", "cpu_ms") is not None and g("cpu", "iputils", "cpu_ms"):
        pings = g("cpu", "tarvelo-monitor", "pings")
        ours_total, startup = g("cpu", "tarvelo-monitor", "cpu_ms"), g("cpu", "tarvelo-monitor", "startup_cpu_ms")
        ours = (ours_total - startup) / pings
        theirs = g("cpu", "iputils", "cpu_ms") / pings
        rows.append({
            "row": f"10. Headless monitor, CPU per ping ({pings:.0f} pings)",
            "ours": f"{ours:.3f} ms per ping ({ours_total:.1f} ms in all, start-up alone {startup:.1f} ms)",
            "ref": f"ping -c {pings:.0f} -i 1: {theirs:.3f} ms per ping ({g('cpu', 'iputils', 'cpu_ms'):.1f} ms in all)",
            "ratio": fmt(ours / theirs if theirs else None, 2),
            "goal": "≤ 2",
            "met": theirs > 0 and ours / theirs <= 2,
        })
    n = g("memory", "tarvelo-monitor", "outcomes")
    if n is not None and g("memory", "tarvelo-monitor", "rss_kib@10000") is not None:
        first = g("memory", "tarvelo-monitor", "rss_kib@10000")
        last = g("memory", "tarvelo-monitor", f"rss_kib@{n:.0f}")
        rows.append({
            "row": f"10. Headless monitor, memory after {n:,.0f} outcomes",
            "ours": f"RSS {last / 1024:.1f} MiB (at 10,000: {first / 1024:.1f} MiB; at the start "
                    f"{g('memory', 'tarvelo-monitor', 'rss_kib@0') / 1024:.1f} MiB)",
            "ref": "10,000-outcome figure",
            "ratio": fmt(last / first, 3),
            "goal": "flat (≤ 1.05), < 20 MiB",
            "met": last / first <= 1.05 and last < 20 * 1024,
        })
    # 11. Many destinations in one monitor.
    for case in sorted(F.cases("many")):
        g = lambda tool, metric: F.get("many", case, tool, metric)
        n, _, delay = case.partition("x")
        if g("tarvelo-monitor", "refused"):
            rows.append({
                "row": f"11. {int(n):,} destinations, one ping per {delay} each",
                "ours": "refused to start (see the messages below)",
                "ref": "", "ratio": "—",
                "goal": "starts, or refuses with a clear message beyond the open-file limit",
                "met": None,
            })
            continue
        if g("tarvelo-monitor", "cpu_ms") is None or not g("fping", "cpu_ms"):
            continue
        ours = g("tarvelo-monitor", "cpu_ms") * 1000 / g("tarvelo-monitor", "pings")
        fping = g("fping", "cpu_ms") * 1000 / g("fping", "pings")
        prober = (g("smokeping-prober", "cpu_ms") * 1000 / g("smokeping-prober", "pings")
                  if g("smokeping-prober", "cpu_ms") else None)
        rss = g("tarvelo-monitor", "peak_rss_kib") / 1024
        worst = g("tarvelo-monitor", "worst_tick_dev_ms")
        recorded = g("tarvelo-monitor", "destinations_recorded")
        ref = f"fping -l: {fping:.1f} µs per ping, {g('fping', 'peak_rss_kib') / 1024:.1f} MiB"
        if prober is not None:
            ref += (f"; smokeping prober: {prober:.0f} µs per ping, "
                    f"{g('smokeping-prober', 'peak_rss_kib') / 1024:.0f} MiB")
        met = ours <= 2 * fping and rss < 64 and worst <= 10 and recorded == int(n)
        rows.append({
            "row": f"11. {int(n):,} destinations, one ping per {delay} each",
            "ours": f"{ours:.1f} µs CPU per ping ({g('tarvelo-monitor', 'pings'):,.0f} pings "
                    f"recorded in {g('tarvelo-monitor', 'window_ms') / 1000:.0f} s), peak "
                    f"{rss:.1f} MiB, worst tick {worst:.0f} ms off the delay, "
                    f"{recorded:,.0f} of {int(n):,} destinations in the record",
            "ref": ref,
            "ratio": fmt(ours / fping, 2),
            "goal": "≤ 2 × fping's CPU, < 64 MiB, ticks ≤ 10 ms off, every ping recorded",
            "met": met,
        })
    # 8. Outage report.
    for case in sorted(F.cases("report"), key=lambda c: int(c) if c.isdigit() else 10**12):
        g = lambda tool, metric: F.get("report", case, tool, metric)
        secs, page = g("tarvelo", "seconds_median"), g("tarvelo", "page_bytes")
        if secs is None or page is None:
            continue
        ref = g("wc", "seconds_median")
        rows.append({
            "row": f"8. Outage report, {int(float(case)):,} pings",
            "ours": f"median {secs:.3f} s (worst {g('tarvelo', 'seconds_max'):.3f} s, "
                    f"{g('tarvelo', 'runs'):.0f} runs); page {page / 1024:.0f} KiB; "
                    f"peak memory {g('tarvelo', 'peak_rss_kib') / 1024:.0f} MiB",
            "ref": f"wc -l on the {g('tarvelo', 'record_bytes') / 2**20:.1f} MiB record: "
                   f"{fmt(ref, 3)} s",
            "ratio": fmt(secs / ref if ref else None, 1),
            "goal": "< 2 s, page < 1 MiB",
            "met": secs < 2 and page < 2**20,
        })
    return rows


def met_text(met):
    return "—" if met is None else ("yes" if met else "NO")


def text_table(rows):
    headers = ["row", "our figure", "reference (same run)", "ratio", "goal", "met?"]
    cells = [[r["row"], r["ours"], r["ref"], r["ratio"], r["goal"], met_text(r["met"])] for r in rows]
    widths = [max(len(h), *(len(c[i]) for c in cells)) if cells else len(h) for i, h in enumerate(headers)]
    line = lambda values: "  ".join(v.ljust(widths[i]) for i, v in enumerate(values)).rstrip()
    out = [line(headers), line(["-" * w for w in widths])]
    out += [line(c) for c in cells]
    return "\n".join(out)


def md_table(rows):
    out = ["| row | our figure | reference (same run) | ratio | goal | met? |",
           "| --- | --- | --- | --- | --- | --- |"]
    for r in rows:
        met = met_text(r["met"])
        if met == "NO":
            met = "**no**"
        out.append(f"| {r['row']} | {r['ours']} | {r['ref']} | {r['ratio']} | {r['goal']} | {met} |")
    return "\n".join(out)


def read_machine(path):
    machine = OrderedDict()
    with open(path) as f:
        for line in f:
            if ":" in line:
                key, value = line.split(":", 1)
                machine[key.strip()] = value.strip()
    return machine


def kept_sections(path):
    """Sections of an existing page that this script does not write."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return []
    kept = []
    for part in re.split(r"\n(?=## )", text):
        if not part.startswith("## "):
            continue
        title = part[3:].split("\n", 1)[0].strip()
        if not title.startswith(OWN_SECTIONS):
            kept.append(part.rstrip() + "\n")
    return kept


def cmd_callgrind(args):
    out_file, outcomes = args[0], int(args[1])
    total = None
    with open(out_file) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                total = int(line.split()[1])
    if total is None:
        sys.exit("no totals in " + out_file)
    annotated = subprocess.run(["callgrind_annotate", "--inclusive=yes", out_file],
                               capture_output=True, text=True).stdout
    handler = loop = None
    for line in annotated.splitlines():
        m = re.match(r"\s*([0-9,]+)\s.*\?\?\?:(.*?)\s\[", line)
        if not m:
            continue
        count, name = int(m.group(1).replace(",", "")), m.group(2)
        if handler is None and name.startswith("tarvelo::TMainForm::Timer1Timer("):
            handler = count
        if loop is None and name.startswith("QCoreApplication::processEvents("):
            loop = count
    w = csv.writer(sys.stdout, lineterminator="\n")
    w.writerow(["cost", "outcome", "tarvelo", "outcomes", outcomes, ""])
    w.writerow(["cost", "outcome", "tarvelo", "instructions", total, "Ir"])
    w.writerow(["cost", "outcome", "tarvelo", "instructions_per_outcome", f"{total / outcomes:.6g}", "Ir"])
    if handler is not None:
        w.writerow(["cost", "outcome", "tarvelo", "handler_per_outcome", f"{handler / outcomes:.6g}", "Ir"])
    if loop is not None:
        w.writerow(["cost", "outcome", "tarvelo", "event_loop_per_outcome", f"{loop / outcomes:.6g}", "Ir"])


def option(args, name, default=None):
    return args[args.index(name) + 1] if name in args else default


def cmd_table(args):
    figures, notes = load(option(args, "--figures"))
    F = Figures(figures)
    rows = rows_for(F)
    print(text_table(rows))
    for name, case, text in notes:
        print(f"note ({name}, {case}): {text}")

    md_path, csv_path = option(args, "--md"), option(args, "--csv")
    if csv_path:
        with open(option(args, "--figures")) as src, open(csv_path, "w") as dst:
            dst.write("row,case,tool,metric,value,unit\n")
            for line in src:
                if not line.startswith("row,"):
                    dst.write(line)
    if md_path:
        machine = read_machine(option(args, "--machine"))
        notes_md = option(args, "--notes")
        with open(md_path + ".tmp", "w") as out:
            out.write("# Benchmark results\n\n")
            out.write("Written by `scripts/bench` (figures from one run on the machine below; "
                      "the raw figures are in `results.csv` beside this page). These are "
                      "benchmarks: they report, they fail nothing.\n\n")
            out.write("## Machine\n\n")
            for key, value in machine.items():
                out.write(f"- {key}: {value}\n")
            out.write("\n## Table\n\n")
            out.write(md_table(rows) + "\n")
            remarks = [f"- {r['remark']}" for r in rows if r.get("remark")]
            if remarks:
                out.write("\nRemarks on this run's misses:\n\n" + "\n".join(remarks) + "\n")
            extra = [f"- {name} ({case}): {text}" for name, case, text in notes]
            if extra:
                out.write("\nMessages of this run:\n\n" + "\n".join(extra) + "\n")
            if notes_md and os.path.exists(notes_md):
                with open(notes_md) as n:
                    out.write("\n" + n.read().rstrip() + "\n")
            for section in kept_sections(md_path):
                out.write("\n" + section)
        os.replace(md_path + ".tmp", md_path)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    command, args = sys.argv[1], sys.argv[2:]
    if command == "callgrind":
        cmd_callgrind(args)
    elif command == "table":
        cmd_table(args)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
