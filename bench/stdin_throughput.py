#!/usr/bin/python3
"""Standard-input throughput of kvrsig in, beside the plain copy of the same
bytes, side by side in one run.

    bench/stdin_throughput.py --kvrsig build/release/tools/kvrsig/kvrsig [--lines 1000000] [--rounds 3]

A million raw words (one a line, four of them malformed, as the CLI test
feeds them) go through `kvrsig in 12AL` in text, --csv and --json, and through
`cat` as the floor, in alternating rounds; each result is read to its end.
The figures are lines a second and the ratio to cat; only the ratios mean
anything, and only within one run on one machine. Nothing here is a test:
the CLI test runs the same input for its results and its memory, with no
speed goal.
"""
import argparse
import statistics
import subprocess
import time


def lines_of(count):
    return "".join(("bad" if i % 250000 == 7 else str(i % 70000)) + "\n" for i in range(count)).encode()


def seconds(command, data):
    start = time.perf_counter()
    subprocess.run(command, input=data, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kvrsig", required=True)
    parser.add_argument("--lines", type=int, default=1000000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    data = lines_of(args.lines)
    commands = {
        "cat (floor)": ["cat"],
        "kvrsig in 12AL": [args.kvrsig, "in", "12AL"],
        "kvrsig in 12AL --csv": [args.kvrsig, "in", "12AL", "--csv"],
        "kvrsig in 12AL --json": [args.kvrsig, "in", "12AL", "--json"],
    }
    times = {name: [] for name in commands}
    for _ in range(args.rounds):
        for name, command in commands.items():
            times[name].append(seconds(command, data))
    floor = statistics.median(times["cat (floor)"])
    print(f"{args.lines} lines, median of {args.rounds} rounds")
    print(f"{'command':24} {'lines/s':>12} {'x cat':>8}")
    for name, runs in times.items():
        median = statistics.median(runs)
        print(f"{name:24} {args.lines / median:12.0f} {median / floor:8.1f}")


if __name__ == "__main__":
    main()
