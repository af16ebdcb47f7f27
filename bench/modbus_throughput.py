#!/usr/bin/python3
"""Modbus read throughput of kvrsig poll beside Debian's mbpoll, side by side
in one run against one pymodbus server on 127.0.0.1.

    bench/modbus_throughput.py --kvrsig build/release/tools/kvrsig/kvrsig [--rounds 3]
                               [--against OTHER/kvrsig]

Both clients read the same 125 holding registers (one full request) of the
same server, each printing every value as text to /dev/null-like sinks, in
alternating rounds. mbpoll polls no faster than once in 11 ms (its -l floor),
so it is measured three ways: polling continuously at that floor, and started
once per poll (-1, a process and a connection each); kvrsig is measured back
to back (--interval 0) and at mbpoll's floor (--interval 0.011). The figures
are registers a second; only their ratios mean anything, and only within one
run on one machine. --against measures a second kvrsig (another build, an
earlier commit) in the same rounds, back to back, so that two builds are
compared side by side rather than from runs apart. Nothing here is a test.
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SERVER = ROOT / "tests" / "modbus" / "modbus_server.py"
REGISTERS = 125


def start_server():
    words = ",".join(str(40 * k) for k in range(REGISTERS))
    server = subprocess.Popen(["/usr/bin/python3", str(SERVER), "tcp", f"holding:1:0={words}"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = server.stdout.readline()
    if not line.startswith("serving tcp "):
        server.kill()
        sys.exit("the pymodbus server did not start")
    return server, int(line.split()[3])


def kvrsig_rate(kvrsig, points, port, cycles, interval):
    start = time.monotonic()
    ran = subprocess.run([kvrsig, "poll", str(points), "--tcp", f"127.0.0.1:{port}", "--count", str(cycles),
                          "--interval", str(interval)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seconds = time.monotonic() - start
    lines = ran.stdout.count(b"\n")
    if ran.returncode != 0 or lines != cycles * REGISTERS:
        sys.exit(f"kvrsig poll failed ({ran.returncode}, {lines} lines): {ran.stderr.decode()}")
    return cycles * REGISTERS / seconds


def mbpoll_args(port):
    return ["mbpoll", "-m", "tcp", "-p", str(port), "-a", "1", "-t", "4", "-0", "-r", "0", "-c", str(REGISTERS)]


def mbpoll_continuous_rate(port, polls):
    """mbpoll at its fastest poll rate, timed to its `polls`-th poll."""
    start = time.monotonic()
    proc = subprocess.Popen([*mbpoll_args(port), "-l", "11", "127.0.0.1"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    seen = 0
    last_value = f"[{REGISTERS - 1}]:".encode()
    deadline = start + 120
    for line in proc.stdout:
        if line.startswith(last_value):
            seen += 1
            if seen == polls:
                break
        if time.monotonic() > deadline:
            break
    seconds = time.monotonic() - start
    os.kill(proc.pid, signal.SIGINT)
    proc.wait()
    proc.stdout.close()
    if seen != polls:
        sys.exit(f"mbpoll gave {seen} of {polls} polls")
    return polls * REGISTERS / seconds


def mbpoll_once_rate(port, polls):
    start = time.monotonic()
    for _ in range(polls):
        ran = subprocess.run([*mbpoll_args(port), "-1", "-q", "127.0.0.1"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        if ran.returncode != 0 or ran.stdout.count(b"\n") < REGISTERS:
            sys.exit("mbpoll -1 failed")
    return polls * REGISTERS / (time.monotonic() - start)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvrsig", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--work-dir", default="/tmp")
    parser.add_argument("--against", help="a second kvrsig, measured back to back in the same rounds")
    args = parser.parse_args()
    points = Path(args.work_dir) / f"modbus-throughput-{os.getpid()}.csv"
    points.write_text("name,address,type,low,span\n" +
                      "".join(f"r{k},{k},12AL,0,100\n" for k in range(REGISTERS)))
    server, port = start_server()
    results = {name: [] for name in ("kvrsig back to back", "mbpoll -l 11", "kvrsig --interval 0.011",
                                     "mbpoll -1, once a process")}
    if args.against:
        results["--against back to back"] = []
    try:
        for _ in range(args.rounds):
            results["kvrsig back to back"].append(kvrsig_rate(args.kvrsig, points, port, 2000, 0))
            if args.against:
                results["--against back to back"].append(kvrsig_rate(args.against, points, port, 2000, 0))
            results["mbpoll -l 11"].append(mbpoll_continuous_rate(port, 200))
            results["kvrsig --interval 0.011"].append(kvrsig_rate(args.kvrsig, points, port, 200, 0.011))
            results["mbpoll -1, once a process"].append(mbpoll_once_rate(port, 50))
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait()
        points.unlink()
    floor = statistics.median(results["mbpoll -l 11"])
    print(f"{'client':28} {'registers/s (median)':>22} {'min':>10} {'max':>10} {'/ mbpoll -l 11':>15}")
    for name, rates in results.items():
        median = statistics.median(rates)
        print(f"{name:28} {median:22.0f} {min(rates):10.0f} {max(rates):10.0f} {median / floor:15.2f}")


if __name__ == "__main__":
    main()
