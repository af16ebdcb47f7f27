"""The array functions on a dask.distributed cluster of worker processes on
this machine (127.0.0.1): an archive of 10^8 points in chunks, a type and a
range per element, converted by the workers with the bits of the numpy
path; and a worker without the package, which must be refused with an error
that names the package (such a worker drops the tasks it cannot unpickle,
and the computation would wait for ever), each within a timeout."""

import os
import subprocess
import sys
import textwrap

import pytest

import kvrsig

numpy = pytest.importorskip("numpy")
dask_array = pytest.importorskip("dask.array", reason="needs dask (Debian: python3-dask)")
distributed = pytest.importorskip("distributed", reason="needs dask.distributed (Debian: python3-distributed)")

POINTS = 10 ** 8
CHUNK = 5 * 10 ** 6
TIMEOUT = 240            # seconds: a stuck cluster fails the test, it does not hang it
TYPES = numpy.array([2, 5, 16, 13], numpy.uint8)      # 12AL, Lin, SQ12, LZ12


def archive(start, stop, xp):
    """The archive's points start..stop: raws, a type and a low per element."""
    index = xp.arange(start, stop, dtype=numpy.int64) if xp is numpy else \
        xp.arange(start, stop, chunks=CHUNK, dtype=numpy.int64)
    raws = ((index * 2654435761) % 70000).astype(numpy.uint32)   # some beyond every scale
    types = (index % 4).astype(numpy.uint8)
    low = (index % 7).astype(numpy.float32) * numpy.float32(2.5)
    return raws, types, low


def checksums(values, qualities, written, start):
    """Position-weighted sums of the result bits: equal only if every element is."""
    weights = (numpy.arange(start, start + len(values), dtype=numpy.uint64) % numpy.uint64(1000003)) + numpy.uint64(1)
    return numpy.array([int((values.view(numpy.uint32).astype(numpy.uint64) * weights).sum()),
                        int((qualities.astype(numpy.uint64) * weights).sum()),
                        int(written.sum())], numpy.uint64)


def chunk_checksums(values, qualities, written, block_info=None):
    start = block_info[0]["array-location"][0][0]
    return checksums(values, qualities, written, start)[None, :]


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None, memory_limit="2GiB") as local:
        yield local


def test_an_archive_of_10_8_points_converts_on_the_cluster_with_the_numpy_bits(cluster):
    with distributed.Client(cluster, timeout=TIMEOUT) as client:
        assert len(kvrsig.check_workers(client)) >= 2
        raws, type_index, low = archive(0, POINTS, dask_array)
        types = type_index.map_blocks(lambda block: TYPES[block], dtype=numpy.uint8)
        values, qualities, written = kvrsig.to_engineering_many(types, raws, low=low, span=100.0)
        sums = dask_array.map_blocks(chunk_checksums, values, qualities, written, dtype=numpy.uint64,
                                     chunks=((1,) * values.numblocks[0], (3,)), new_axis=1)
        future = client.compute(sums)
        on_cluster = future.result(timeout=TIMEOUT)
        ran_on = {worker for keys in client.who_has(future).values() for worker in keys}
        assert ran_on, "the result was held by no worker"
    expected = []
    for start in range(0, POINTS, CHUNK):
        chunk_raws, chunk_types, chunk_low = archive(start, min(start + CHUNK, POINTS), numpy)
        expected.append(checksums(*kvrsig.to_engineering_many(TYPES[chunk_types], chunk_raws, low=chunk_low,
                                                              span=100.0), start))
    assert on_cluster.shape == (POINTS // CHUNK, 3)
    assert numpy.array_equal(on_cluster, numpy.array(expected))


BLOCKER = textwrap.dedent('''
    """Preloaded into the worker: the package cannot be imported there."""
    import sys

    class NoKvrsig:
        def find_spec(self, name, path=None, target=None):
            if name == "kvrsig" or name.startswith("kvrsig."):
                raise ModuleNotFoundError("No module named %r" % name, name=name)
            return None

    sys.meta_path.insert(0, NoKvrsig())
''')


def test_a_worker_without_the_package_fails_the_computation_clearly(tmp_path):
    blocker = tmp_path / "no_kvrsig.py"
    blocker.write_text(BLOCKER)
    with distributed.LocalCluster(n_workers=0, processes=True, host="127.0.0.1", dashboard_address=None) as local:
        environment = dict(os.environ)
        environment.pop("PYTHONPATH", None)
        worker = subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_worker", local.scheduler_address, "--nthreads", "1",
             "--no-nanny", "--no-dashboard", "--host", "127.0.0.1", "--preload", str(blocker)],
            cwd=str(tmp_path), env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            with distributed.Client(local, timeout=TIMEOUT) as client:
                client.wait_for_workers(1, timeout=TIMEOUT)
                raws = dask_array.from_array(numpy.arange(1000, dtype=numpy.uint32), chunks=250)
                # Refused when the graph is made: computed, it would hang.
                with pytest.raises(kvrsig.WorkersLackPackageError, match="No module named 'kvrsig'") as raised:
                    kvrsig.to_engineering_many("12AL", raws)
                assert "1 of 1 dask workers" in str(raised.value)
                with pytest.raises(kvrsig.WorkersLackPackageError):
                    kvrsig.check_workers(client)
        finally:
            worker.terminate()
            worker.wait(timeout=60)
