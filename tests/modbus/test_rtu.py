"""kvrsig poll and write over Modbus RTU: a pty pair from socat, pymodbus's
serial server with the RTU framer on one end, the tool on the other."""
from modbus_support import Poll, PtyPair, RtuServer, json_lines, run, write_points

ROWS = ["level,0,12AL,0,100,,,,", "t,1,Lin,-50,100,,signed,,", "total,2,Lin,0,1000,input,32bit,,low-first",
        "far,300,12AL,0,100,,,,"]
REGISTERS = {("holding", 1, 0): 2048, ("holding", 1, 1): 0xFFFF, ("input", 1, 2): 0x86A0, ("input", 1, 3): 0x0001}


def test_rtu_poll_and_write(tmp_path, kvrsig, reap):
    pty = reap(PtyPair(tmp_path))
    reap(RtuServer(tmp_path, pty.server_end, REGISTERS))
    points = write_points(tmp_path / "points.csv", ROWS)
    serial = ["--rtu", pty.client_end, "--baud", 19200, "--parity", "N", "--stop", 1, "--timeout", 3]

    ran = run(kvrsig, "poll", points, *serial, "--count", 2, "--interval", 0.05, "--json")
    assert ran.returncode == 1  # "far" is past the server's registers
    lines = json_lines(ran.stdout)
    assert len(lines) == 8
    by_name = {line["name"]: line for line in lines[4:]}
    assert (by_name["level"]["value"], by_name["level"]["quality"]) == (50.01221, 0xC0)
    assert (by_name["t"]["raw"], by_name["t"]["register"]) == (0xFFFFFFFF, [0xFFFF])
    assert (by_name["total"]["raw"], by_name["total"]["register"]) == (100000, [0x86A0, 0x0001])
    # Exception 2: the point's address is wrong, a configuration error.
    assert (by_name["far"]["quality"], by_name["far"]["value"]) == (0x04, None)
    errors = ran.stderr.splitlines()
    assert len(errors) == 2
    assert all(e.startswith(f"kvrsig: {pty.client_end}: unit 1 holding 300: Modbus exception 2, illegal data address;")
               and "0-based" in e for e in errors)

    ran = run(kvrsig, "write", points, "level", "25", *serial, "--json")
    assert ran.returncode == 0, ran.stderr
    (written,) = json_lines(ran.stdout)
    assert written["register"] == written["write"]["register"] == [1024]


def test_rtu_server_stopped_and_started_again(tmp_path, kvrsig, reap):
    pty = reap(PtyPair(tmp_path))
    server = reap(RtuServer(tmp_path, pty.server_end, REGISTERS, tag="first"))
    points = write_points(tmp_path / "points.csv", ROWS[:2])
    poll = reap(Poll(kvrsig, tmp_path, points, "--rtu", pty.client_end, "--parity", "N", "--timeout", 0.5,
                     "--interval", 0.05, "--count", 400, "--json"))
    seen = poll.lines(2)
    server.stop()
    while sum(line["quality"] == 0x18 for line in seen) < 4:
        seen += poll.lines(2)
    reap(RtuServer(tmp_path, pty.server_end, REGISTERS, tag="second"))
    while not all(line["quality"] == 0xC0 for line in seen[-4:]):
        seen += poll.lines(2)
    status, rest = poll.interrupt_and_wait()
    assert status == 1
    assert len(seen + rest) % 2 == 0
    # A timed-out serial line is flushed and opened again: what the dead
    # server left unanswered does not garble the first answers afterwards.
    assert [line["value"] for line in seen[-4:]] == [50.01221, -0.0007629511] * 2
    assert "timed out" in poll.stderr()


def test_rtu_coils_discrete_inputs_and_a_float(tmp_path, kvrsig, reap):
    # Functions 1, 2 and 5 framed by RTU as well: the replies of bits carry
    # their own byte counts, and a float32 spans two registers.
    pty = reap(PtyPair(tmp_path))
    reap(RtuServer(tmp_path, pty.server_end, {("coil", 1, 0): 1, ("coil", 1, 2): 1, ("discrete", 1, 1): 1,
                                               ("holding", 1, 0): 0x3FC0}))
    points = write_points(tmp_path / "points.csv", ["c0,0,None,,coil", "c1,1,None,,coil", "c2,2,None,,coil",
                                                    "d1,1,None,,discrete", "f,0,None,float32,"],
                          header="name,address,type,format,table")
    serial = ["--rtu", pty.client_end, "--parity", "N", "--timeout", 3]
    ran = run(kvrsig, "poll", points, *serial, "--count", 1, "--json")
    assert ran.returncode == 0, ran.stderr
    assert [(line["name"], line["value"]) for line in json_lines(ran.stdout)] == [
        ("c0", 1), ("c1", 0), ("c2", 1), ("d1", 1), ("f", 1.5)]
    ran = run(kvrsig, "write", points, "c1", "on", *serial, "--json")
    assert ran.returncode == 0, ran.stderr
    assert json_lines(ran.stdout)[0]["value"] == 1
