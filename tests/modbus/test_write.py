"""kvrsig write against a pymodbus server: the raw word of OutputSigCond32
written (function 6, or 16 for a 32-bit point in its word order) and read
back; refusals send nothing."""
import pytest

from modbus_support import json_lines, run, write_points

ROWS = [
    "level,0,12AL,0,100,,,,",
    "temp,1,Lin,-50,100,,signed,,",
    "total,2,Lin,0,1000000,,32bit,,high-first",
    "total_lo,4,Lin,0,1000000,,32bit,,low-first",
    "drop,6,15AL,0,100,,,,",
    "sensor,7,12AL,0,100,input,,,",
    "far,300,12AL,0,100,,,,",
]


@pytest.fixture
def device(tmp_path, servers):
    points = write_points(tmp_path / "points.csv", ROWS)
    return points, servers({("holding", 1, 0): 0})


def poll_once(kvrsig, points, server):
    ran = run(kvrsig, "poll", points, "--tcp", server.address, "--count", 1, "--json")
    assert ran.returncode in (0, 1), ran.stderr
    return {line["name"]: line for line in json_lines(ran.stdout)}


@pytest.mark.parametrize("name,value,raw,words", [
    ("level", "75", 3071, [3071]),
    ("temp", "-50", 0xFFFF8000, [0x8000]),
    ("temp", "49.99", 32760, [32760]),
    ("total", "500000", 0x80000000, [0x8000, 0x0000]),
    ("total_lo", "250000", 0x40000000, [0x0000, 0x4000]),
])
def test_written_and_read_back(kvrsig, device, name, value, raw, words):
    points, server = device
    ran = run(kvrsig, "write", points, name, value, "--tcp", server.address, "--json")
    assert ran.returncode == 0, ran.stderr
    assert ran.stderr == ""
    (line,) = json_lines(ran.stdout)
    assert line["write"]["raw"] == raw
    assert line["write"]["register"] == words
    assert line["write"]["forced"] is False
    # The read back, named as poll names it.
    assert line["register"] == words and line["quality"] == 0xC0 and line["written"] is True
    # Another client, the poller, sees the same registers.
    assert poll_once(kvrsig, points, server)[name]["register"] == words


def test_text_form(kvrsig, device):
    points, server = device
    ran = run(kvrsig, "write", points, "level", "75", "--tcp", server.address)
    assert ran.returncode == 0, ran.stderr
    wrote, read_back = ran.stdout.splitlines()
    assert wrote.startswith("wrote 75 to level as raw 3071, register 0x0BFF")
    assert "74.9939" in read_back and "quality 0x00C0 good" in read_back


@pytest.mark.parametrize("args,words", [
    (["sensor", "10"], "input register"),
    (["nosuch", "10"], "no point named 'nosuch'"),
    (["level", "100.5"], "outside the range"),
    (["level", "-0.01"], "outside the range"),
    (["level", "nan"], "outside the range"),
    (["level", "ten"], "value 'ten'"),
    (["drop", "-1"], "outside the range"),
])
def test_refused_and_nothing_sent(kvrsig, device, args, words):
    points, server = device
    ran = run(kvrsig, "write", points, *args, "--tcp", server.address)
    assert ran.returncode == 2
    assert ran.stdout == ""
    assert words in ran.stderr and "nothing written" in ran.stderr
    assert len(ran.stderr.splitlines()) == 1
    # Every register still holds the server's 0.
    assert {line["register"][0] for line in poll_once(kvrsig, points, server).values() if line["register"]} == {0}


def test_force_writes_what_the_device_will_see(kvrsig, device):
    points, server = device
    # 12AL above its range: the raw word 4115 still fits the register, and
    # --force sends it and says so.
    ran = run(kvrsig, "write", points, "level", "100.5", "--tcp", server.address, "--force", "--json")
    assert ran.returncode == 0, ran.stderr
    assert "--force" in ran.stderr
    (line,) = json_lines(ran.stdout)
    assert line["write"]["forced"] is True
    assert line["write"]["raw"] == 4115
    assert line["register"] == line["write"]["register"] == [4115]
    # 15AL below zero: the raw word is negative and would wrap to the top of
    # the 16-bit register; --force does not make that word fit.
    ran = run(kvrsig, "write", points, "drop", "-1", "--tcp", server.address, "--force")
    assert ran.returncode == 2
    assert "does not fit" in ran.stderr and "nothing written" in ran.stderr
    assert poll_once(kvrsig, points, server)["drop"]["register"] == [0]


# Where the conversion limits a value beyond its scale, --force reports the
# word sent and the value it stands for, called clamped; a value beyond the
# range that the word still carries (12AL) is not.
@pytest.mark.parametrize("row,value,sent,register,clamped", [
    ("b3,0,3BCD,0,100,,,,", "70000", 100, 0x0999, True),
    ("sq,0,SQR,0,100,,,,", "-1", 0, 0, True),
    ("b4,0,4BCD,0,100,,,,", "-1", 0, 0, True),
    ("l,0,12AL,0,100,,,,", "100.5", 100.5, 4115, False),
])
def test_force_reports_a_clamped_value(kvrsig, tmp_path, servers, row, value, sent, register, clamped):
    points = write_points(tmp_path / "points.csv", [row])
    name = row.split(",")[0]
    server = servers({("holding", 1, 0): 7})
    ran = run(kvrsig, "write", points, name, value, "--tcp", server.address, "--force", "--json")
    assert ran.returncode == 0, ran.stderr
    (line,) = json_lines(ran.stdout)
    assert line["write"]["register"] == line["register"] == [register]
    assert (line["write"]["value"], line["write"]["asked"], line["write"]["clamped"]) == (sent, float(value), clamped)
    (warning,) = ran.stderr.splitlines()
    assert (f"clamps it to {sent} (register 0x{register:04X}), which is written" in warning) == clamped, warning
    ran = run(kvrsig, "write", points, name, value, "--tcp", server.address, "--force")
    wrote = ran.stdout.splitlines()[0]
    assert wrote.startswith(f"wrote {sent} ({value} clamped) to {name}" if clamped else f"wrote {value} to {name}"), wrote


def test_raw_word_that_does_not_fit(kvrsig, tmp_path, servers):
    # A 16-bit "None" point writes its engineering value truncated: 70000 is
    # within the point's range but not within a register.
    points = write_points(tmp_path / "points.csv", ["n,0,None,0,100000,,,,", "s,1,None,-100000,200000,,signed,,"])
    server = servers({})
    for name, value, limits in [("n", "70000", "0 to 65535"), ("s", "-40000", "-32768 to 32767")]:
        ran = run(kvrsig, "write", points, name, value, "--tcp", server.address)
        assert ran.returncode == 2
        assert "does not fit" in ran.stderr and limits in ran.stderr
    ran = run(kvrsig, "write", points, "n", "65535", "--tcp", server.address, "--json")
    assert ran.returncode == 0, ran.stderr
    assert json_lines(ran.stdout)[0]["register"] == [65535]


# A raw word that does not fit its register would arrive wrapped: refused,
# --force or not, and nothing is sent (the listener sees no connection).
@pytest.mark.parametrize("name,value", [
    ("n16", "4294967808"),  # 2^32 + 512: would send 512
    ("n16", "70000"),
    ("n32", "1e10"),        # would send 1410065408
    ("n32", "-1"),
    ("lin32", "100"),       # the top of a 32-bit Lin point is the word 2^32, sent as 0
    ("slin", "60"),         # a signed 16-bit Lin word the library would wrap into the range
])
@pytest.mark.parametrize("force", [[], ["--force"]])
def test_a_word_that_would_wrap_is_never_sent(kvrsig, tmp_path, name, value, force):
    import socket
    points = write_points(tmp_path / "points.csv", ["n16,8,None,0,1e10,,,,", "n32,22,None,0,1e10,,32bit,,",
                                                    "lin32,30,Lin,0,100,,32bit,,", "slin,40,Lin,-50,100,,signed,,"])
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.setblocking(False)
        ran = run(kvrsig, "write", points, name, value, "--tcp", f"127.0.0.1:{listener.getsockname()[1]}", *force)
        assert ran.returncode == 2
        assert ran.stdout == ""
        (message,) = ran.stderr.splitlines()
        assert "does not fit" in message and "nothing written" in message
        with pytest.raises(BlockingIOError):
            listener.accept()


def test_device_errors(kvrsig, device):
    points, server = device
    ran = run(kvrsig, "write", points, "far", "50", "--tcp", server.address)
    assert ran.returncode == 1
    assert f"kvrsig: {server.address}: writing unit 1 holding 300: Modbus exception 2, illegal data address" in ran.stderr
    address = server.address
    server.stop()
    ran = run(kvrsig, "write", points, "level", "50", "--tcp", address, "--timeout", 0.2)
    assert ran.returncode == 1
    assert "Connection refused" in ran.stderr
