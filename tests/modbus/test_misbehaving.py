"""kvrsig poll and write against a device that misbehaves on purpose
(misbehaving_device.py): over TCP on 127.0.0.1 and over RTU on a pty pair.
Whatever the device does, a point is shown good only with its own
register's value (every register holds 1000 + its address), and a bad reply
gives its points the quality of the exception table and one stderr line
naming what was wrong."""
import time

import pytest

from modbus_support import (MisbehavingRtuDevice, MisbehavingTcpDevice, PtyPair, json_lines, run, write_points)

GOOD, CONFIG, DEVICE, NO_COMM = 0xC0, 0x04, 0x0C, 0x18
# Two points far apart: two requests a cycle, the second after the first's
# failure.
ROWS = ["a,0,None,0,65535,,,,", "b,200,None,0,65535,,,,"]
# A bound that only a hang exceeds; speed is not tested here.
HANG_SECONDS = 60

# The timeout of modes whose replies come at once, so that a loaded machine
# cannot make them late; the modes that are about time set their own.
T = 1.0
# mode: (quality of the points the mode fails, words of each stderr line)
TCP_MODES = {
    "unit": (NO_COMM, "a reply from unit 2, not 1"),
    "protocol1": (NO_COMM, "protocol id 0x0001"),
    "protocol256": (NO_COMM, "protocol id 0x0100"),
    "length_ffff": (NO_COMM, "MBAP length of 65535"),
    "length_2": (NO_COMM, "MBAP length of 2 "),
    "transaction": (NO_COMM, "a reply to transaction"),
    "function": (NO_COMM, "function 4 to a request of function 3"),
    "bytecount": (NO_COMM, "a byte count of 0 for 1 registers"),
    "late_always": (NO_COMM, "timed out"),  # 0.35 s late
    "truncated": (NO_COMM, "the device closed the connection in the middle of a reply"),
    "silent": (NO_COMM, "timed out"),
    "drip": (NO_COMM, "timed out"),  # 150 ms a byte: 1.5 s for the reply
    "exception0": (NO_COMM, "Modbus exception 0 (not a code the Modbus application protocol defines)"),
    "exception1": (CONFIG, "Modbus exception 1, illegal function"),
    "exception2": (CONFIG, "Modbus exception 2, illegal data address; the point list's addresses are 0-based"),
    "exception3": (CONFIG, "Modbus exception 3, illegal data value"),
    "exception4": (DEVICE, "Modbus exception 4, server device failure"),
    "exception5": (NO_COMM, "Modbus exception 5, acknowledge"),
    "exception6": (NO_COMM, "Modbus exception 6, server device busy"),
    "exception8": (DEVICE, "Modbus exception 8, memory parity error"),
    "exception9": (NO_COMM, "Modbus exception 9 (not a code"),
    "exception10": (NO_COMM, "Modbus exception 10, gateway path unavailable"),
    "exception11": (NO_COMM, "Modbus exception 11, gateway target device failed to respond"),
}

RTU_MODES = {
    "unit": (NO_COMM, ("a frame from slave 2, not 1",)),
    "badcrc": (NO_COMM, ("a frame with a bad CRC",)),
    "noise": (NO_COMM, ("a frame", "timed out", "did not go quiet", "a reply that is not")),
    "drip": (NO_COMM, ("timed out", "did not go quiet")),  # 1.05 s for a reply, T 0.3
    "late_always": (NO_COMM, ("timed out",)),               # 50 ms past T 0.3
    "exception2": (CONFIG, ("Modbus exception 2, illegal data address; the point list's addresses are 0-based",)),
    "exception4": (DEVICE, ("Modbus exception 4, server device failure",)),
    "exception11": (NO_COMM, ("Modbus exception 11, gateway target device failed to respond",)),
}


# The line a serial link gives for bytes it threw away, as TCP does.
NOTICE = "bytes that answered no request; they were discarded"


def own_or_bad(lines, bad_quality):
    """Every line is its own register's value shown good, or bad with `bad_quality`."""
    for line in lines:
        if line["quality"] == GOOD:
            assert line["value"] == 1000 + line["address"], line
        else:
            assert (line["quality"], line["value"], line["register"]) == (bad_quality, None, None), line


# Timeouts below the drip's and the lateness of those modes.
TIMEOUTS = {"silent": 0.5, "drip": 0.5, "late_always": 0.2}


def poll(kvrsig, tmp_path, *device, timeout=T, count=3):
    points = write_points(tmp_path / "points.csv", ROWS)
    before = time.monotonic()
    ran = run(kvrsig, "poll", points, *device, "--count", count, "--interval", 0.05, "--timeout", timeout, "--json",
              timeout=HANG_SECONDS)
    assert time.monotonic() - before < HANG_SECONDS
    return ran, json_lines(ran.stdout)


@pytest.mark.parametrize("mode", TCP_MODES)
def test_tcp_device_misbehaving(tmp_path, kvrsig, reap, mode):
    quality, words = TCP_MODES[mode]
    device = reap(MisbehavingTcpDevice(tmp_path, mode))
    ran, lines = poll(kvrsig, tmp_path, "--tcp", device.address, timeout=TIMEOUTS.get(mode, T))
    assert ran.returncode == 1
    assert len(lines) == 6
    own_or_bad(lines, quality)
    assert all(line["quality"] == quality for line in lines)
    errors = ran.stderr.splitlines()
    assert len(errors) == 6, ran.stderr  # one a failed request
    for error in errors:
        assert error.startswith(f"kvrsig: {device.address}: unit 1 holding ") and words in error, error


# Bytes beyond a reply (garbage, or a reply forged for the next
# transaction) fail no request: the connection is made afresh before the
# next one, and the next reply is its own.
@pytest.mark.parametrize("mode", ["extra", "forged_next"])
def test_tcp_bytes_after_a_reply(tmp_path, kvrsig, reap, mode):
    device = reap(MisbehavingTcpDevice(tmp_path, mode))
    ran, lines = poll(kvrsig, tmp_path, "--tcp", device.address)
    assert ran.returncode == 0, ran.stderr
    assert [(line["quality"], line["value"]) for line in lines] == [(GOOD, 1000), (GOOD, 1200)] * 3
    errors = ran.stderr.splitlines()
    assert errors and all("bytes that answered no request; they were discarded" in e for e in errors)


# A reply later than the timeout: its request fails; the next request is on
# a fresh connection (TCP) or after the line went quiet (RTU), and the late
# reply is never taken for the next point's.
@pytest.mark.parametrize("serial", [False, True])
def test_a_late_reply_is_nobody_elses(tmp_path, kvrsig, reap, serial):
    if serial:
        pty = reap(PtyPair(tmp_path))
        reap(MisbehavingRtuDevice(tmp_path, pty.server_end, "late_once"))
        device = ["--rtu", pty.client_end, "--parity", "N"]
    else:
        device = ["--tcp", reap(MisbehavingTcpDevice(tmp_path, "late_once")).address]
    ran, lines = poll(kvrsig, tmp_path, *device, timeout=1.0, count=4)
    assert ran.returncode == 1
    assert [(line["name"], line["quality"]) for line in lines] == [("a", NO_COMM)] + [("b", GOOD), ("a", GOOD)] * 3 + [
        ("b", GOOD)]
    own_or_bad(lines, NO_COMM)
    error, *notices = ran.stderr.splitlines()
    assert "unit 1 holding 0: timed out" in error
    # On a serial line the late reply is read and thrown away in the quiet wait.
    assert len(notices) == serial and all(NOTICE in n for n in notices), ran.stderr


@pytest.mark.parametrize("mode", RTU_MODES)
def test_rtu_device_misbehaving(tmp_path, kvrsig, reap, mode):
    quality, words = RTU_MODES[mode]
    pty = reap(PtyPair(tmp_path))
    reap(MisbehavingRtuDevice(tmp_path, pty.server_end, mode))
    # The line is quiet again at once after a bad reply: a short quiet time
    # keeps the test short. The modes about time keep the default (the timeout).
    timing = mode in ("drip", "late_always")
    ran, lines = poll(kvrsig, tmp_path, "--rtu", pty.client_end, "--parity", "N",
                      *([] if timing else ["--quiet-time", 0.1]), timeout=0.3 if timing else T)
    assert ran.returncode == 1
    assert len(lines) == 6
    own_or_bad(lines, quality)
    assert all(line["quality"] == quality for line in lines)
    errors = [e for e in ran.stderr.splitlines() if NOTICE not in e]
    assert len(errors) == 6, ran.stderr
    for error in errors:
        assert error.startswith(f"kvrsig: {pty.client_end}: unit 1 holding ") and any(w in error for w in words), error


# How a device sends a reply around it, on a serial line (r) or a TCP
# connection (t): what each mode must cost. A row: the options beside the
# device's, which readings are good ("all", "none", or "all but the first"),
# the quality of the rest, and the stderr lines: each of `must` at least
# once, and no line but those and `may`. A good reading is always its own
# register's (own_or_bad).
ECHO_ROWS = ["a,600,None,0,65535,,,,", "b,200,None,0,65535,,,,"]  # 600: the echo parses as a reply
WINDOW = "another frame followed the reply within "
AROUND_THE_REPLY = {
    # An adapter that hears its own transmission: told, and with --echo read back first.
    "echo": ("r", [], "none", NO_COMM, ("the request itself came back as its reply", "(give --echo)"), (NOTICE,)),
    "echo --echo": ("r", ["--echo"], "all", None, (), ()),
    "repeat": ("r", [], "none", NO_COMM, (WINDOW + "21.8 ms",), (NOTICE,)),
    # The reply 40 ms after the exception: a stale reply the next read's length refuses.
    "busy_then_reply": ("r", [], "none", NO_COMM, ("Modbus exception 6, server device busy",), (NOTICE, WINDOW)),
    # 1200 baud: a gap of 29.2 ms, and the USB margin.
    "gap_stray": ("r", ["--baud", 1200], "some", NO_COMM, (WINDOW + "49.2 ms",), (NOTICE,)),
    "held": ("r", [], "none", NO_COMM, ("timed out",), (NOTICE,)),
    # Later than T + Q once: that reading only.
    "late_past_quiet": ("r", ["--quiet-time", 0.2], "all but the first", NO_COMM,
                        ("unit 1 holding 0: timed out", NOTICE), ()),
    # Later than 2T + 2Q, with the next request answered after it: both
    # readings lost, and the third read, in a shape of its own, takes only its
    # own reply (three points: in two shapes taken in turn, the first point's
    # reply would pass for the third's).
    "late_queued": ("r", ["--quiet-time", 0.2, "--timeout", 0.5], "all but the first two", NO_COMM,
                    ("unit 1 holding 0: timed out", "unit 1 holding 200: timed out", NOTICE), ()),
    # An exception has no shape: it may answer any earlier request, and the
    # first request's reply may still come (as it does, at the third).
    "late_then_busy": ("r", ["--quiet-time", 0.2], "all but the first two", NO_COMM,
                       ("unit 1 holding 0: timed out", "Modbus exception 6, server device busy", NOTICE), ()),
    "close_after_reply": ("t", [], "all", None, (), ()),
    "reset_after_reply": ("t", [], "all", None, (), ()),
}


@pytest.mark.parametrize("row", AROUND_THE_REPLY)
def test_around_the_reply(tmp_path, kvrsig, reap, row):
    where, options, good, quality, must, may = AROUND_THE_REPLY[row]
    mode = row.split()[0]
    if where == "r":
        pty = reap(PtyPair(tmp_path))
        reap(MisbehavingRtuDevice(tmp_path, pty.server_end, mode))
        device = ["--rtu", pty.client_end, "--parity", "N", *options]
        timeout = 0.4 if "--timeout" not in options else None
    else:
        device = ["--tcp", reap(MisbehavingTcpDevice(tmp_path, mode)).address, *options]
        timeout = T
    rows = {"echo": ECHO_ROWS, "late_queued": ROWS + ["c,400,None,0,65535,,,,"]}.get(mode, ROWS)
    points = write_points(tmp_path / "points.csv", rows)
    ran = run(kvrsig, "poll", points, *device, "--count", 3, "--interval", 0.05,
              *(["--timeout", timeout] if timeout else []),
              *([] if "--quiet-time" in options or where == "t" else ["--quiet-time", 0.1]), "--json",
              timeout=HANG_SECONDS)
    lines = json_lines(ran.stdout)
    n = 3 * len(rows)
    assert len(lines) == n, ran.stderr
    own_or_bad(lines, quality)
    shown_good = [line["quality"] == GOOD for line in lines]
    expected = {"all": [True] * n, "none": [False] * n, "all but the first": [False] + [True] * (n - 1),
                "all but the first two": [False] * 2 + [True] * (n - 2)}.get(good)
    if expected is None:
        assert not all(shown_good), ran.stderr
    else:
        assert shown_good == expected, ran.stderr
    assert ran.returncode == (0 if all(shown_good) else 1)
    errors = ran.stderr.splitlines()
    for words in must:
        assert any(words in e for e in errors), ran.stderr
    for error in errors:
        assert any(words in error for words in must + may), error


# Two reads of 125 registers (the most a request carries) to one slave: no
# room for a register more, so a shorter read of the range brings the slave
# in step first, and the range is read whole (a point is never taken from
# two replies).
@pytest.mark.parametrize("mode,good", [("good", "all"), ("held", "none"), ("late_past_quiet", "not the first")])
def test_rtu_reads_without_room(tmp_path, kvrsig, reap, mode, good):
    pty = reap(PtyPair(tmp_path))
    reap(MisbehavingRtuDevice(tmp_path, pty.server_end, mode))
    rows = [f"p{a},{a},None,0,65535,,,," for a in [*range(125), *range(200, 325)]]
    points = write_points(tmp_path / "points.csv", rows)
    ran = run(kvrsig, "poll", points, "--rtu", pty.client_end, "--parity", "N", "--count", 3, "--interval", 0.05,
              "--timeout", 0.4, "--quiet-time", 0.2, "--json", timeout=HANG_SECONDS)
    lines = json_lines(ran.stdout)
    assert len(lines) == 750, ran.stderr
    own_or_bad(lines, NO_COMM)
    shown = [line["quality"] == GOOD for line in lines]
    if good == "all":
        assert all(shown) and ran.returncode == 0 and ran.stderr == "", ran.stderr
    elif good == "none":
        assert not any(shown) and ran.returncode == 1
    else:
        assert shown == [False] * 125 + [True] * 625, ran.stderr


# A device that answers nothing longer than one register: with a request
# limit of 1 (the device's option or the list's column) a serial read never
# widens its request to tell replies apart, and every point reads good.
@pytest.mark.parametrize("limit", ["option", "column"])
def test_rtu_request_limit_is_never_widened(tmp_path, kvrsig, reap, limit):
    pty = reap(PtyPair(tmp_path))
    reap(MisbehavingRtuDevice(tmp_path, pty.server_end, "single_only"))
    if limit == "option":
        points = write_points(tmp_path / "points.csv", [f"p{a},{a},None,0,65535,,,," for a in range(3)])
        args = ["--max-registers", 1]
    else:
        points = write_points(tmp_path / "points.csv", [f"p{a},{a},None,0,65535,,,,,1" for a in range(3)],
                              header="name,address,type,low,span,table,format,unit,word_order,max_registers")
        args = []
    ran = run(kvrsig, "poll", points, "--rtu", pty.client_end, "--parity", "N", "--count", 2, "--interval", 0.05,
              "--timeout", 0.3, "--json", *args, timeout=HANG_SECONDS)
    assert ran.returncode == 0 and ran.stderr == "", ran.stderr
    lines = json_lines(ran.stdout)
    assert [line["value"] for line in lines] == [1000, 1001, 1002] * 2
    assert all(line["quality"] == GOOD for line in lines)


# Every serial mode by turns, by chance (a fixed seed), each frame that is
# not the right answer in time holding 0xBAD0: whatever comes, a reading is
# its own register's word or bad.
def test_rtu_chaos(tmp_path, kvrsig, reap):
    pty = reap(PtyPair(tmp_path))
    reap(MisbehavingRtuDevice(tmp_path, pty.server_end, "chaos"))
    points = write_points(tmp_path / "points.csv", [*ROWS, "c,400,None,0,65535,,,,", "d,401,None,0,65535,,,,"])
    ran = run(kvrsig, "poll", points, "--rtu", pty.client_end, "--parity", "N", "--count", 20, "--interval", 0,
              "--timeout", 0.2, "--quiet-time", 0.1, "--json", timeout=HANG_SECONDS)
    lines = json_lines(ran.stdout)
    assert len(lines) == 80, ran.stderr
    own_or_bad(lines, NO_COMM)
    assert any(line["quality"] == GOOD for line in lines)


WRITE_ROWS = ["one,0,None,0,65535,,,,", "two,10,None,0,1e9,,32bit,,"]


# Each write's echo is checked: function 6 its address and value, function
# 16 its address and quantity.
@pytest.mark.parametrize("mode,name,words", [
    ("good", "one", None),
    ("good", "two", None),
    # The read-back goes on the connection the device closed after the write's
    # reply: once more, on a fresh one.
    ("close_after_reply", "one", None),
    ("reset_after_reply", "two", None),
    ("echo_address", "one", "a write echo of address 1, not 0"),
    ("echo_address", "two", "a write echo of address 11, not 10"),
    ("echo_value", "one", "a write echo of value 0x3040, not 0x303F"),
    ("echo_quantity", "two", "a write echo of 3 registers, not 2"),
    ("exception4", "one", "Modbus exception 4, server device failure"),
])
def test_write_echo(tmp_path, kvrsig, reap, mode, name, words):
    device = reap(MisbehavingTcpDevice(tmp_path, mode))
    points = write_points(tmp_path / "points.csv", WRITE_ROWS)
    ran = run(kvrsig, "write", points, name, "12351" if name == "one" else "123456", "--tcp", device.address,
              "--timeout", 0.5, "--json", timeout=HANG_SECONDS)
    if words is None:
        assert ran.returncode == 0, ran.stderr
        assert ran.stderr == ""
    else:
        assert ran.returncode == 1
        (error,) = ran.stderr.splitlines()
        assert error.startswith(f"kvrsig: {device.address}: writing unit 1 holding ") and words in error, error
        assert ran.stdout == ""


# Bytes after the write's reply are named before the read-back, as poll
# names them, and fail nothing.
def test_write_names_bytes_that_answered_nothing(tmp_path, kvrsig, reap):
    device = reap(MisbehavingTcpDevice(tmp_path, "extra"))
    points = write_points(tmp_path / "points.csv", WRITE_ROWS)
    ran = run(kvrsig, "write", points, "one", "12351", "--tcp", device.address, "--timeout", 0.5, "--json",
              timeout=HANG_SECONDS)
    assert ran.returncode == 0, ran.stderr
    (notice,) = ran.stderr.splitlines()
    assert notice.startswith(f"kvrsig: {device.address}: before reading back unit 1 holding 0: the device sent ")
    assert NOTICE in notice
