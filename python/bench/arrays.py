#!/usr/bin/env python3
"""The array functions against numpy's plain formula for the same scaling,
side by side in one run: 10^6 "12AL" points from a uint32 array to float32
engineering values, and 10^6 float32 values back to raw words.

Not a test: it checks nothing and prints the times and their ratios. Run it
with the package to measure on the path (and with numpy, Debian's
python3-numpy):

    PYTHONPATH=build/dev/python/package KVRSIG_LIBRARY=build/dev/src/libkvrsig.so.1 \\
        /usr/bin/python3 python/bench/arrays.py

Each round times every contender once, in turns, so that a busy machine
slows all of them alike; the best of the rounds is reported.
"""

import argparse
import time

import numpy

import kvrsig


def best_of(rounds, contenders):
    best = {name: float("inf") for name in contenders}
    for _ in range(rounds):
        for name, run in contenders.items():
            start = time.perf_counter()
            run()
            best[name] = min(best[name], time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--points", type=int, default=10 ** 6)
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()

    low, span, full_scale = 0.0, 100.0, 4095
    rng = numpy.random.default_rng(12)
    raws = rng.integers(0, full_scale + 1, args.points, dtype=numpy.uint32)
    values = (rng.random(args.points) * span + low).astype(numpy.float32)

    def numpy_in():
        return (raws.astype(numpy.float64) / full_scale * span + low).astype(numpy.float32)

    def numpy_out():
        return numpy.floor((values.astype(numpy.float64) - low) / span * full_scale + 0.5).astype(numpy.int32)

    def kvrsig_in():
        return kvrsig.to_engineering_many("12AL", raws, low=low, span=span)

    def kvrsig_out():
        return kvrsig.to_raw_many("12AL", values, low=low, span=span)

    # The formulas are the same scaling, so the numbers agree (the library
    # rounds its own way at the edges; the bulk is equal).
    agree_in = numpy.mean(kvrsig_in()[0] == numpy_in())
    agree_out = numpy.mean(kvrsig_out()[0] == numpy_out())

    times = best_of(args.rounds, {"numpy in": numpy_in, "kvrsig in": kvrsig_in,
                                  "numpy out": numpy_out, "kvrsig out": kvrsig_out})
    print("kvrsig %s, array path: %s; numpy %s; %d points, best of %d rounds"
          % (kvrsig.__version__, kvrsig.ARRAY_PATH, numpy.__version__, args.points, args.rounds))
    print("%-34s %10s %10s %8s %8s" % ("", "numpy ms", "kvrsig ms", "ratio", "equal"))
    for direction, agree in (("in", agree_in), ("out", agree_out)):
        plain, ours = times["numpy " + direction], times["kvrsig " + direction]
        label = ("12AL raw (uint32) -> float32" if direction == "in" else "12AL float32 -> raw (int32)")
        print("%-34s %10.2f %10.2f %7.2fx %7.1f%%" % (label, plain * 1e3, ours * 1e3, ours / plain, agree * 100))


if __name__ == "__main__":
    main()
