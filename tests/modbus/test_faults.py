"""Communication faults are qualities: a device that goes away, refuses,
stays mute or cuts the connection gives 0x18 on its points, one line on
stderr, polling that goes on and reconnects, and exit status 1."""
import socket
import time

import pytest

from modbus_support import BrokenPeer, Poll, json_lines, run, write_points

GOOD, COMM_FAILURE = 0xC0, 0x18


def cycles(lines, per_cycle):
    assert len(lines) % per_cycle == 0
    return [lines[i:i + per_cycle] for i in range(0, len(lines), per_cycle)]


def test_server_killed_and_restarted(tmp_path, kvrsig, servers, reap):
    registers = {("holding", 1, 0): 2048, ("holding", 1, 1): 4095}
    server = servers(registers)
    points = write_points(tmp_path / "points.csv", ["a,0,12AL,0,100,,,,", "b,1,12AL,0,100,,,,"])
    poll = reap(Poll(kvrsig, tmp_path, points, "--tcp", server.address, "--count", 300, "--interval", 0.1,
                     "--timeout", 3, "--json"))

    seen = poll.lines(4)
    assert all(line["quality"] == GOOD for line in seen)
    server.stop()
    while sum(line["quality"] == COMM_FAILURE for line in seen) < 4:
        seen += poll.lines(2)
    again = servers(registers, port=server.port)
    while not all(line["quality"] == GOOD for line in seen[-4:]):
        seen += poll.lines(2)
    before = time.monotonic()
    status, rest = poll.interrupt_and_wait()
    assert time.monotonic() - before < 5
    seen += rest

    # Ctrl-C ends after a whole cycle; some cycle failed: exit status 1.
    assert status == 1
    per_cycle = cycles(seen, 2)
    states = [cycle[0]["quality"] for cycle in per_cycle]
    assert all(cycle[0]["quality"] == cycle[1]["quality"] for cycle in per_cycle)
    # Good, then communication failure, then good again - plain good, with
    # nothing of the failure left in the word.
    first_bad = states.index(COMM_FAILURE)
    recovered = states.index(GOOD, first_bad)
    assert set(states[:first_bad]) == {GOOD}
    assert set(states[first_bad:recovered]) == {COMM_FAILURE}
    assert set(states[recovered:]) == {GOOD}
    for line in seen:
        if line["quality"] == COMM_FAILURE:
            assert (line["value"], line["register"], line["ua_status"]) == (None, None, 0x80310000)
        else:
            assert line["value"] in (50.01221, 100) and line["ua_status"] == 0
    errors = poll.stderr().splitlines()
    assert errors and all(e.startswith(f"kvrsig: {server.address}: ") for e in errors)
    # One line a failed cycle, not one a point.
    assert len(errors) == recovered - first_bad
    again.stop()


# A connection that cannot be made fails the whole cycle at once (one line);
# one that is made and then fails, fails each request on its own.
@pytest.mark.parametrize("mode,words,lines_a_cycle", [("refused", "Connection refused", 1), ("mute", "timed out", 2),
                                                      ("cut", "", 2)])
def test_faults_from_the_first_cycle(tmp_path, kvrsig, servers, reap, mode, words, lines_a_cycle):
    if mode == "refused":
        server = servers({})
        address = server.address
        server.stop()
    else:
        address = reap(BrokenPeer(tmp_path, mode)).address
    points = write_points(tmp_path / "points.csv", ["a,0,12AL,0,100,,,,", "b,7,LVZ,0,100,input,,,"])
    before = time.monotonic()
    ran = run(kvrsig, "poll", points, "--tcp", address, "--count", 3, "--interval", 0.05, "--timeout", 0.2,
              "--json")
    # Bounded by the timeout: three cycles of two requests at most.
    assert time.monotonic() - before < 5
    assert ran.returncode == 1
    lines = json_lines(ran.stdout)
    assert len(lines) == 6
    assert all((line["quality"], line["written"], line["value"]) == (COMM_FAILURE, False, None) for line in lines)
    errors = ran.stderr.splitlines()
    assert len(errors) == 3 * lines_a_cycle
    assert all(e.startswith(f"kvrsig: {address}: ") and words in e for e in errors)


def test_a_silent_unit_behind_a_gateway_costs_the_others_nothing(tmp_path, kvrsig, servers):
    # The server holds unit 1 only and does not answer unit 9.
    server = servers({("holding", 1, 0): 2048})
    points = write_points(tmp_path / "points.csv", ["gone,0,12AL,0,100,,,9,", "here,0,12AL,0,100,,,1,",
                                                    "gone2,5,12AL,0,100,input,,9,"])
    ran = run(kvrsig, "poll", points, "--tcp", server.address, "--count", 2, "--interval", 0.05, "--timeout", 1,
              "--json")
    assert ran.returncode == 1
    lines = json_lines(ran.stdout)
    assert [(line["name"], line["quality"]) for line in lines] == [
        ("gone", COMM_FAILURE), ("here", GOOD), ("gone2", COMM_FAILURE)] * 2
    errors = ran.stderr.splitlines()
    assert len(errors) == 4 and all("unit 9" in e and "timed out" in e for e in errors)


def test_ctrl_c_ends_after_the_cycle_in_hand(tmp_path, kvrsig, servers, reap):
    points = write_points(tmp_path / "points.csv", ["a,0,12AL,0,100,,,,", "b,9,12AL,0,100,input,,,"])

    # Between cycles: the wait for the next one ends at once.
    server = servers({("holding", 1, 0): 2048})
    poll = reap(Poll(kvrsig, tmp_path, points, "--tcp", server.address, "--interval", 60, "--json"))
    first = poll.lines(2)
    # At once: a Ctrl-C that lands as the poll looks for one and goes to
    # sleep must end the sleep too (under qemu that moment is long).
    status, rest = poll.interrupt_and_wait(seconds=10)
    assert (status, rest) == (0, [])
    assert [line["quality"] for line in first] == [GOOD, GOOD]

    # In the middle of a request: the request runs to its end (here its
    # timeout), the cycle is printed whole, and then the poll ends.
    peer = reap(BrokenPeer(tmp_path, "mute"))
    poll = reap(Poll(kvrsig, tmp_path, points, "--tcp", peer.address, "--timeout", 1, "--json"))
    peer.wait_for("request")
    status, rest = poll.interrupt_and_wait(seconds=10)
    assert status == 1
    assert [(line["name"], line["quality"]) for line in rest] == [("a", COMM_FAILURE), ("b", COMM_FAILURE)]
    assert "timed out" in rest[0]["error"]


# A listener whose accept queue is full drops the next connection's SYN: the
# connect times out, and says so (libmodbus leaves EINPROGRESS behind).
def test_a_connect_that_times_out_says_so(tmp_path, kvrsig):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    port = listener.getsockname()[1]
    queued = []
    for _ in range(3):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        queued.append(s)
    try:
        time.sleep(0.2)
        points = write_points(tmp_path / "points.csv", ["a,0,None,0,65535,,,,"])
        ran = run(kvrsig, "poll", points, "--tcp", f"127.0.0.1:{port}", "--timeout", 0.3, "--count", 1, "--json")
        assert ran.returncode == 1
        (line,) = json_lines(ran.stdout)
        assert (line["quality"], line["error"]) == (COMM_FAILURE, "timed out: no connection within 0.3 s")
        assert ran.stderr == f"kvrsig: 127.0.0.1:{port}: unit 1 holding 0: timed out: no connection within 0.3 s\n"
    finally:
        for s in queued + [listener]:
            s.close()
