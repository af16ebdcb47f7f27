"""10^5 register reads in one run: every cycle printed, nothing lost, and the
tool's memory flat - its peak resident size after 10^5 reads within 1 MiB of
that after 10^3."""
import json
import os
import subprocess

from modbus_support import write_points

POINTS = 100  # one request of 100 registers a cycle


def poll_and_count(kvrsig, points, address, cycles):
    """Runs the poll, checks every line as it streams in; the peak RSS in KiB."""
    # In an AddressSanitizer build freed blocks are held back in a quarantine
    # of up to 256 MiB that would grow with the count; without it the
    # sanitized tool's memory is as flat as the plain one's.
    env = {**os.environ, "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"}
    popen = subprocess.Popen([kvrsig, "poll", str(points), "--tcp", address, "--count", str(cycles),
                              "--interval", "0", "--timeout", "5", "--json"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)
    count = 0
    for text in popen.stdout:
        line = json.loads(text)
        k = count % POINTS
        assert line["name"] == f"p{k}"
        assert line["register"] == [40 * k]
        assert line["quality"] == 0xC0
        count += 1
    errors = popen.stderr.read()
    _, status, usage = os.wait4(popen.pid, 0)
    popen.returncode = os.waitstatus_to_exitcode(status)
    popen.stdout.close()
    popen.stderr.close()
    assert popen.returncode == 0, errors
    assert errors == ""
    assert count == cycles * POINTS
    return usage.ru_maxrss


def test_hundred_thousand_reads(tmp_path, kvrsig, servers):
    server = servers({("holding", 1, k): 40 * k for k in range(POINTS)})
    points = write_points(tmp_path / "points.csv", [f"p{k},{k},12AL,0,100,,,," for k in range(POINTS)])
    small = poll_and_count(kvrsig, points, server.address, 10)
    large = poll_and_count(kvrsig, points, server.address, 1000)
    assert large - small <= 1024, f"peak RSS {small} KiB after 10^3 reads, {large} KiB after 10^5"
