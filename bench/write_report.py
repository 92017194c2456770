#!/usr/bin/env python3
"""Collects the benchmark programs' JSON results into BENCHMARKS.md and prints each figure with
the command that made it.

usage: write_report.py OUT.md [--fuzz-log CTEST_V_OUTPUT] RESULTS.json:PROGRAM...
"""
import json
import os
import re
import sys


def load(pairs):
    runs, context = {}, None
    for pair in pairs:
        path, program = pair.split(":", 1)
        with open(path) as f:
            data = json.load(f)
        context = context or data["context"]
        for b in data["benchmarks"]:
            key = re.sub(r"/(iterations:\d+|real_time|manual_time).*$", "", b["name"])
            b["command"] = f"{program} --benchmark_filter={key}"
            runs[key] = b
    return runs, context


def cpu_us(b):
    return b["cpu_time"] * {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b["time_unit"]]


def fuzz_rates(path):
    """(fuzzer, inputs run, inputs per second, largest input allowed) from `ctest -V` output."""
    names, stats, limits = {}, {}, {}
    with open(path, errors="replace") as f:
        for line in f:
            # The program's path comes first, its spaces escaped ("/tmp/kv\ clone/...").
            m = re.match(r"(\d+): Test command: ((?:\\.|\S)+)", line)
            if m:
                names[m.group(1)] = m.group(2).rsplit("/", 1)[-1]
                lim = re.search(r"-max_len=(\d+)", line)
                limits[m.group(1)] = int(lim.group(1)) if lim else 4096
            m = re.match(r"(\d+): stat::(number_of_executed_units|average_exec_per_sec):\s+(\d+)", line)
            if m:
                stats.setdefault(m.group(1), {})[m.group(2)] = int(m.group(3))
    return [(names[n], s.get("number_of_executed_units", 0), s.get("average_exec_per_sec", 0), limits[n])
            for n, s in sorted(stats.items(), key=lambda kv: int(kv[0])) if n in names]


def figures(runs):
    """Rows of (figure, measured, target, verdict, command)."""
    rows = []

    def get(key):
        b = runs.get(key)
        if b is None or b.get("error_occurred"):
            rows.append((key, "error: " + (b.get("error_message", "") if b else "not run"), "-", "not measured",
                         b["command"] if b else ""))
            return None
        return b

    def verdict(ok):
        return "met" if ok else "MISSED"

    if b := get("BM_DecodeByte"):
        v = b["per_byte"] * 1e9
        rows.append(("Decoder per received byte (touch of 200 points, processor time)", f"{v:.1f} ns",
                     "far below 1 us (<= 100 ns)", verdict(v <= 100), b["command"]))
    if b := get("BM_InterruptServicePerByte"):
        v = b["per_byte"] * 1e9
        rows.append(("Interrupt service + decoder + events per byte (emulated 16550)", f"{v:.1f} ns",
                     "far below 1 us (<= 100 ns)", verdict(v <= 100), b["command"]))
    if b := get("BM_AcknowledgeWait"):
        rows.append(("Acknowledgement wait with FF 70 00 received (4095-pass pause, three polls)",
                     f"{cpu_us(b):.2f} us", "none; on a line the answer's 3 byte times (1.56 ms) dominate", "info",
                     b["command"]))
    if b := get("BM_Command"):
        rows.append(("One command frame and its acknowledgement (emulated controller)", f"{cpu_us(b):.2f} us",
                     "none", "info", b["command"]))
    for arg, what in (("6", "controller at 19200, found first"), ("12", "controller at 9600, two silent probes")):
        if b := get(f"BM_ControllerInitialisation/{arg}"):
            rows.append((f"Whole controller initialisation ({what})", f"{cpu_us(b) / 1000:.3f} ms",
                         "none; budgets are loop counts", "info", b["command"]))
    for nice, who in (("0", "kvd as started"), ("-10", "kvd at nice -10")):
        if b := get(f"BM_KvdPointLatency/2000/{nice}"):
            n = int(b["samples"])
            rows.append((f"End to end, last byte into the pty -> pointer event in kvd, median ({who})",
                         f"{b['median_us']:.0f} us", f"wire time of one packet: {b['wire_time_us']:.0f} us", "info",
                         b["command"]))
            rows.append((f"End to end, 99th percentile of {n} packets, max {b['max_us']:.0f} us ({who})",
                         f"{b['p99_us']:.0f} us", "< 260 us (10% of the wire time)", verdict(b["p99_us"] < 260),
                         b["command"]))
            if nice == "0":
                rows.append(("kvd processor time per point packet (two wake-ups, decoding, log line)",
                             f"{b['kvd_cpu_us_per_packet']:.0f} us", "none", "info", b["command"]))
    if b := get("BM_LinePaceCpuPerPacket/200/15"):
        what = f"median of {int(b['rounds'])} rounds of {int(b['packets'])} packets, bytes 0.52 ms apart"
        rows.append((f"kvd processor time per point packet at line pace ({what})",
                     f"{b['kvd_us_per_packet']:.1f} us", "none", "info", b["command"]))
        rows.append(("Bare C loop per point packet at line pace: waits on the pty, reads, one line per packet "
                     "(bench/bare_line_loop.c, same run)", f"{b['bare_us_per_packet']:.1f} us", "none", "info",
                     b["command"]))
        rows.append(("kvd / bare loop, processor time per point packet at line pace (median of the rounds' ratios)",
                     f"{b['ratio']:.2f}x",
                     "<= 1.1x", verdict(b["ratio"] <= 1.1), b["command"]))
    if b := get("BM_PtyPipeBaseline/2000"):
        rows.append((f"Baseline without kvd: byte into a pty -> a thread at nice 0 wakes and answers "
                     f"(median {b['median_us']:.0f} us, max {b['max_us']:.0f} us)", f"p99 {b['p99_us']:.0f} us",
                     "none (what the machine allows)", "info", b["command"]))
        kvd = runs.get("BM_KvdPointLatency/2000/0")
        if kvd and not kvd.get("error_occurred"):
            for figure, key in (("median", "median_us"), ("99th percentile", "p99_us")):
                ratio = kvd[key] / b[key]
                rows.append((f"Touch -> pointer event, kvd as started against the baseline without kvd, {figure}: "
                             f"{kvd[key]:.0f} us against {b[key]:.0f} us (same run)", f"{ratio:.2f}x", "<= 1.25x",
                             verdict(ratio <= 1.25), f"{kvd['command']} and {b['command']}"))
    if b := get("BM_BareLoopPointLatency/2000"):
        rows.append((f"Baseline as a process of its own: bench/bare_line_loop in kvd's place, fed and read as kvd "
                     f"is (median {b['median_us']:.0f} us, max {b['max_us']:.0f} us)", f"p99 {b['p99_us']:.0f} us",
                     "none (what the machine allows)", "info", b["command"]))
        kvd = runs.get("BM_KvdPointLatency/2000/0")
        if kvd and not kvd.get("error_occurred"):
            rows.append((f"Touch -> pointer event, kvd as started against the process baseline: median "
                         f"{kvd['median_us'] / b['median_us']:.2f}x, 99th percentile",
                         f"{kvd['p99_us'] / b['p99_us']:.2f}x", "none", "info",
                         f"{kvd['command']} and {b['command']}"))
    if b := get("BM_KvdRequestUnderLineFlood/50"):
        rows.append((f"A request (open, code 12, close) while a peer floods the line at pty speed: median "
                     f"{b['flood_median_ms']:.1f} ms, {b['ratio']:.1f}x the quiet line's "
                     f"{b['quiet_median_ms']:.1f} ms; slowest of {int(b['requests'])}",
                     f"{b['flood_max_ms']:.1f} ms", "< 100 ms", verdict(b["flood_max_ms"] < 100), b["command"]))
    if b := get("BM_KvdTouchWithStuckPeers/100/5"):
        n = int(b["touches"])
        for stuck, healthy, what in (("monitor_stopped", "monitor_reading", "the monitor stopped (SIGSTOP) "
                                      "against reading, touch sound posted as 1471"),
                                     ("sound_hung", "sound_recorded", "a sound server that never answers against "
                                      "the bell recorded, long beep on")):
            ratio = b[f"{stuck}_touch_median_us"] / b[f"{healthy}_touch_median_us"]
            rows.append((f"Touch -> pointer event with {what}: median {b[f'{stuck}_touch_median_us']:.0f} us "
                         f"against {b[f'{healthy}_touch_median_us']:.0f} us (p99 {b[f'{stuck}_touch_p99_us']:.0f} "
                         f"against {b[f'{healthy}_touch_p99_us']:.0f} us), {n} touches each",
                         f"{ratio:.2f}x", "<= 1.25x", verdict(ratio <= 1.25), b["command"]))
            worst = b[f"{stuck}_request_max_ms"]
            rows.append((f"A request after each touch with {what}: median {b[f'{stuck}_request_median_ms']:.1f} ms "
                         f"against {b[f'{healthy}_request_median_ms']:.1f} ms; slowest of {n}",
                         f"{worst:.1f} ms", "< 100 ms", verdict(worst < 100), b["command"]))
    if b := get("BM_KvdIdleCpu/10"):
        v = b["cpu_us"]
        rows.append((f"kvd processor time over {int(b['idle_s'])} idle seconds ({int(b['wakeups'])} wake-ups)",
                     f"{v:.0f} us", "0", verdict(v == 0), b["command"]))
    continued, one_line = runs.get("BM_KvregImport/1"), runs.get("BM_KvregImport/0")
    if continued and one_line and not continued.get("error_occurred") and not one_line.get("error_occurred"):
        ms = lambda b: b["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        ratio = ms(continued) / ms(one_line)
        rows.append((f"kvreg import of its own {continued['file_bytes'] / 1e6:.1f} MB export (hex list continued "
                     f"over lines): {ms(continued):.0f} ms, against the same data on one line: {ms(one_line):.0f} ms",
                     f"{ratio:.2f}x", "<= 1.5x", verdict(ratio <= 1.5),
                     continued["command"].replace("BM_KvregImport/1", "BM_KvregImport")))
    else:
        get("BM_KvregImport/1")
        get("BM_KvregImport/0")
    if b := get("BM_TapdeskStartup"):
        v = b["median_ms"]
        rows.append((f"tapdesk start-up to its first painted window, offscreen (median of {b['iterations']}, "
                     f"max {b['max_ms']:.0f} ms)", f"{v:.0f} ms", "< 300 ms", verdict(v < 300), b["command"]))
        r = b["ratio"]
        rows.append((f"tapdesk start-up against a bare Qt dialog of the same shape ({b['bare_median_ms']:.0f} ms), "
                     f"started in turns (median of the {b['iterations']} pairs' ratios)", f"{r:.2f}x", "<= 1.2x",
                     verdict(r <= 1.2), b["command"]))
    return rows


def main():
    out, rest = sys.argv[1], sys.argv[2:]
    fuzz = []
    if len(rest) >= 2 and rest[0] == "--fuzz-log":
        fuzz, rest = fuzz_rates(rest[1]), rest[2:]
    runs, ctx = load(rest)
    rows = figures(runs)
    for name, units, rate, limit in fuzz:
        rows.append((f"Fuzzer {name}: inputs a second ({units} inputs of up to {limit // 1024} KiB, ASan+UBSan)",
                     f"{rate}/s", ">= 5000/s", "met" if rate >= 5000 else "MISSED",
                     "ctest --test-dir build-fuzz -R " + name))
    for figure, measured, target, verdict, command in rows:
        print(f"$ {command}\n  {figure}: {measured}   target: {target}   [{verdict}]")
    with open(os.path.join(os.path.dirname(__file__), "notes.md")) as f:
        notes = f.read()
    with open(out, "w") as f:
        f.write("# Benchmarks\n\n")
        f.write(f"Figures from one run of `scripts/bench.sh` on this machine ({ctx['num_cpus']} cores at "
                f"{ctx['mhz_per_cpu']} MHz, load average {ctx['load_avg'][0]:.1f} at the start, "
                f"{ctx['date']}): an optimised build without sanitizers in `build-bench`. Costs of the "
                "driver's own code are processor time; latencies and start-up are wall-clock.\n\n")
        f.write("| figure | measured | target | | command |\n|---|---|---|---|---|\n")
        for figure, measured, target, verdict, command in rows:
            f.write(f"| {figure} | {measured} | {target} | {verdict} | `{command}` |\n")
        f.write("\n" + notes)


if __name__ == "__main__":
    main()
