#!/usr/bin/env python3
"""The array functions against numpy's plain formulas for the same scaling,
side by side in one run: reading and writing one type over 10^6 and 10^7
points, a per-element mix of four types, a per-point quality array (and
whether it lets other Python threads run, beside numpy's own sqrt), and, with --workers, a
dask.distributed cluster of 1, 2 and 4 worker processes on this machine.

The yardstick is the formula a user writes, in float32
(r.astype(numpy.float32) * numpy.float32(span / 4095) + low; with a quality
word per point, q | 0xC0 as well) and, as before, in float64
(r / 4095 * span + low); its bits are not the library's (it is the measure
of a user's effort).

Not a test: it checks nothing and prints the times and their ratios. Run it
with the package as built (and Debian's python3-numpy; python3-distributed
for --workers):

    PYTHONPATH=build/dev/python/package KVRSIG_LIBRARY=build/dev/src/libkvrsig.so.1 \\
        /usr/bin/python3 python/bench/arrays.py [--workers 1,2,4]

With --against-per-call it prints one line instead: 12AL read as installed
against the per-call path a package without its compiled modules runs (CI
prints it for the README's install).

Each round times every contender once, in turns, so that a busy machine
slows all of them alike, and in an order of its own (shuffled, seeded). Each
timed call follows an untimed call of the same contender: its arrays then
reuse the memory its own last results freed, as in a loop of its calls,
rather than whatever the contender before it left, warm in cache or cold
(which in a fixed order moved single rows by a third or more at 10^6). The
best of the rounds is reported.
"""

import argparse
import random
import sys
import threading
import time

import numpy

import kvrsig
from kvrsig import _backend

F32 = numpy.float32


def best_of(rounds, contenders):
    best = {name: float("inf") for name in contenders}
    order = list(contenders.items())
    shuffle = random.Random(12).shuffle
    for _ in range(rounds):
        shuffle(order)
        for name, run in order:
            run()
            start = time.perf_counter()
            run()
            best[name] = min(best[name], time.perf_counter() - start)
    return best


def reading_formulas(raws, full_scale, low, span, qualities=None):
    """The formula a user writes, in float32 (one scale factor, a multiply
    and an add) and in float64; with qualities, each point's word marked good
    as well (q | 0xC0), as a reading with a quality word per point does."""
    scale = F32(span / full_scale)
    formulas = {"f32": lambda: raws.astype(F32) * scale + F32(low),
                "f64": lambda: (raws.astype(numpy.float64) / full_scale * span + low).astype(F32)}
    if qualities is not None:
        good = numpy.uint16(0xC0)
        plain = dict(formulas)
        formulas = {name: (lambda run=run: (run(), qualities | good)) for name, run in plain.items()}
    return formulas


def writing_formulas(values, full_scale, low, span):
    scale = F32(full_scale / span)
    return {"f32": lambda: numpy.floor((values - F32(low)) * scale + F32(0.5)).astype(numpy.int32),
            "f64": lambda: numpy.floor((values.astype(numpy.float64) - low) / span * full_scale + 0.5)
            .astype(numpy.int32)}


def rows(points, rounds, rng):
    """(label, kvrsig, formula f32, formula f64) for each case at this size."""
    low, span = 0.0, 100.0
    words12 = rng.integers(0, 4096, points).astype(numpy.uint16)
    words16 = rng.integers(0, 65536, points).astype(numpy.uint16)
    values = (rng.random(points) * span + low).astype(F32)
    types4 = numpy.array([kvrsig.parse(code) for code in ("12AL", "Lin", "SQ12", "LZ12")],
                         numpy.uint8)[rng.integers(0, 4, points)]
    qualities = rng.integers(0, 0x10000, points).astype(numpy.uint16)
    cases = [
        ("12AL in (uint16 -> float32)", lambda: kvrsig.to_engineering_many("12AL", words12, low=low, span=span),
         reading_formulas(words12, 4095, low, span)),
        ('"Lin" in, 16-bit', lambda: kvrsig.to_engineering_many("Lin", words16, low=low, span=span),
         reading_formulas(words16, 65535, low, span)),
        ("SQ12 in", lambda: kvrsig.to_engineering_many("SQ12", words12, low=low, span=span),
         reading_formulas(words12, 4095, low, span)),
        ("12AL out (float32 -> int32)", lambda: kvrsig.to_raw_many("12AL", values, low=low, span=span),
         writing_formulas(values, 4095, low, span)),
        ('"Lin" out, 16-bit', lambda: kvrsig.to_raw_many("Lin", values, low=low, span=span),
         writing_formulas(values, 65535, low, span)),
        ("4 types mixed per element, in", lambda: kvrsig.to_engineering_many(types4, words12, low=low, span=span),
         reading_formulas(words12, 4095, low, span)),
        ("12AL in, a quality word per point",
         lambda: kvrsig.to_engineering_many("12AL", words12, low=low, span=span, quality=qualities),
         reading_formulas(words12, 4095, low, span, qualities)),
    ]
    contenders = {}
    for label, ours, formulas in cases:
        contenders[label + "|kvrsig"] = ours
        contenders[label + "|f32"] = formulas["f32"]
        contenders[label + "|f64"] = formulas["f64"]
    times = best_of(rounds, contenders)
    return [(label, times[label + "|kvrsig"], times[label + "|f32"], times[label + "|f64"]) for label, _, _ in cases]


def other_threads_run(points, rng):
    """How fast a Python thread counts while a conversion with a per-point
    quality array runs, against while numpy's own sqrt runs (which releases
    the GIL) and while a Python loop runs (which holds it): the median of
    seven tries of each, as counts per second."""
    raws = rng.integers(0, 4096, points).astype(numpy.uint16)
    qualities = rng.integers(0, 0x10000, points).astype(numpy.uint16)
    reals = rng.random(points)

    def count_during(work):
        counted = [0]
        stop = threading.Event()

        def count():
            while not stop.is_set():
                counted[0] += 1

        thread = threading.Thread(target=count)
        thread.start()
        time.sleep(0.01)
        start_count, start = counted[0], time.perf_counter()
        work()
        elapsed = time.perf_counter() - start
        done = counted[0] - start_count
        stop.set()
        thread.join()
        return done / elapsed

    def median(work):
        return sorted(count_during(work) for _ in range(7))[3]

    # A switch interval longer than any call: a call that holds the GIL then
    # stops the other thread outright (0/s), one that releases it does not.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(5.0)
    try:
        return (median(lambda: kvrsig.to_engineering_many("12AL", raws, quality=qualities)),
                median(lambda: numpy.sqrt(reals)), median(lambda: sum(range(points // 10))))
    finally:
        sys.setswitchinterval(interval)


def against_per_call(points, rounds, rng):
    """Seconds per point of to_engineering_many over one type as installed and
    with the compiled modules hidden (the per-call path a package without
    them runs): (compiled, per-call). The per-call path is timed over fewer
    points (at most 10^4), it being thousands of times slower."""
    words = rng.integers(0, 4096, points).astype(numpy.uint16)
    few = words[:min(points, 10 ** 4)]
    compiled = best_of(rounds, {"compiled": lambda: kvrsig.to_engineering_many("12AL", words)})["compiled"]
    saved = _backend.native, _backend.ufuncs
    _backend.native = _backend.ufuncs = None
    try:
        per_call = best_of(3, {"per-call": lambda: kvrsig.to_engineering_many("12AL", few)})["per-call"]
    finally:
        _backend.native, _backend.ufuncs = saved
    return compiled / len(words), per_call / len(few)


def cluster_rows(worker_counts, points):
    import dask.array
    import distributed
    chunk = max(points // 32, 1)
    result = []
    for workers in worker_counts:
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, host="127.0.0.1",
                                      dashboard_address=None) as cluster, distributed.Client(cluster):
            def graphs(run):
                # A new run's keys differ (the offset is a multiple of 4096, so
                # the words do not), so that no result of the one before is
                # found still in the workers' memory.
                index = dask.array.arange(points, chunks=chunk) + 4096 * run
                raws = (index % 4096).astype(numpy.uint16)
                types = (index % 4).map_blocks(lambda block: numpy.array([2, 5, 16, 13], numpy.uint8)[block],
                                               dtype=numpy.uint8)
                low = (index % 7).astype(F32)
                values, _, _ = kvrsig.to_engineering_many(types, raws, low=low, span=100.0)
                plain = (raws.astype(F32) / F32(4095) * F32(100) + low).sum(dtype=numpy.float64)
                return {"kvrsig": values.sum(dtype=numpy.float64), "formula": plain}

            for graph in graphs(0).values():    # warm the workers
                graph.compute()
            best = {}
            for name, graph in graphs(1).items():
                start = time.perf_counter()
                graph.compute()
                best[name] = time.perf_counter() - start
            result.append((workers, best["kvrsig"], best["formula"]))
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--points", type=int, nargs="*", default=[10 ** 6, 10 ** 7])
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--workers", default="", help="e.g. 1,2,4: time a dask.distributed cluster of each size")
    parser.add_argument("--cluster-points", type=int, default=10 ** 8)
    parser.add_argument("--against-per-call", action="store_true",
                        help="only the ratio of the path as installed to the per-call path (12AL in)")
    args = parser.parse_args()

    rng = numpy.random.default_rng(12)
    print("kvrsig %s, array path: %s, ufuncs: %s; numpy %s; best of %d rounds"
          % (kvrsig.__version__, kvrsig.ARRAY_PATH, "yes" if _backend.ufuncs is not None else "no", numpy.__version__,
             args.rounds))
    if args.against_per_call:
        compiled, per_call = against_per_call(args.points[0], args.rounds, rng)
        print("12AL in: %.2f ns a point as installed (ARRAY_PATHS %s), %.0f ns per call; per-call/installed %.0fx"
              % (compiled * 1e9, kvrsig.ARRAY_PATHS, per_call * 1e9, per_call / compiled))
        return
    print("%-36s %9s %10s %10s %10s %9s %9s" % ("", "points", "kvrsig ms", "f32 ms", "f64 ms", "vs f32", "vs f64"))
    for points in args.points:
        for label, ours, f32, f64 in rows(points, args.rounds if points <= 10 ** 6 else max(args.rounds // 3, 3), rng):
            print("%-36s %9d %10.3f %10.3f %10.3f %8.2fx %8.2fx" % (label, points, ours * 1e3, f32 * 1e3, f64 * 1e3,
                                                                  ours / f32, ours / f64))
    ours, releasing, holding = other_threads_run(10 ** 7, rng)
    print("another Python thread counts %.2fM/s while a per-point quality array converts "
          "(%.2fM/s beside numpy.sqrt, which releases the GIL; %.2fM/s beside a Python loop, which holds it)"
          % (ours / 1e6, releasing / 1e6, holding / 1e6))
    if args.workers:
        counts = [int(n) for n in args.workers.split(",")]
        print("dask.distributed, %d points, 4 types and a range per element, workers on 127.0.0.1:"
              % args.cluster_points)
        print("%-10s %12s %12s %12s" % ("workers", "kvrsig s", "formula s", "kvrsig speed-up"))
        rows_ = cluster_rows(counts, args.cluster_points)
        for workers, ours, formula in rows_:
            print("%-10d %12.3f %12.3f %11.2fx" % (workers, ours, formula, rows_[0][1] / ours))


if __name__ == "__main__":
    main()
