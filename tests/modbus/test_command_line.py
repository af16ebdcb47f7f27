"""Bad point lists and bad options: one line on stderr naming what is
wrong (for a list: its line and column), exit status 2, and nothing sent -
the listener the tool is pointed at sees no connection."""
import socket

import pytest

from modbus_support import run, write_points

HEADER = "name,address,type,low,span,table,format,unit,word_order"
GOOD = "a,0,12AL,0,100,,,,"


@pytest.fixture
def listener():
    """A port on 127.0.0.1 that records whether anything connected."""
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    sock.listen(8)
    yield sock
    sock.close()


def connected(sock):
    sock.setblocking(False)
    try:
        sock.accept()[0].close()
        return True
    except BlockingIOError:
        return False


@pytest.mark.parametrize("text,where", [
    (f"{HEADER}\n{GOOD}\nb,1,12XX,0,100,,,,\n", "line 3, column 'type'"),
    (f"{HEADER}\nb,70000,12AL,0,100,,,,\n", "line 2, column 'address'"),
    (f"{HEADER}\nb,65535,Lin,0,100,,32bit,,\n", "line 2, column 'address'"),
    (f"{HEADER}\nb,1,12AL,0,1e999,,,,\n", "line 2, column 'span'"),
    (f"{HEADER}\nb,1,12AL,0,100,coils,,,\n", "line 2, column 'table'"),
    (f"{HEADER}\nb,1,12AL,0,100,,signed16,,\n", "line 2, column 'format'"),
    (f"{HEADER}\nb,1,12AL,0,100,,,300,\n", "line 2, column 'unit'"),
    (f"{HEADER}\nb,1,Lin,0,100,,,,middle\n", "line 2, column 'word_order'"),
    (f"{HEADER}\n,1,12AL,0,100,,,,\n", "line 2, column 'name'"),
    (f"{HEADER}\n{GOOD}\n# a comment\n\n{GOOD}\n", "line 5, column 'name'"),  # the same name twice
    (f"{HEADER}\nb,1,12AL,0,100,,,\n", "line 2"),  # a field short
    ("name,address,type,low\nb,1,12AL,0\n", "span"),  # a required column missing
    ("name,address,type,low,span,colour\nb,1,12AL,0,1,red\n", "colour"),
    (f"{HEADER}\n", "lists no points"),
    # A range with an end that is not finite, or a top beyond the float range.
    (f"{HEADER}\nb,1,None,0,inf,,,,\n", "line 2, column 'span'"),
    (f"{HEADER}\nb,1,None,0,nan,,,,\n", "line 2, column 'span'"),
    (f"{HEADER}\nb,1,None,-inf,1,,,,\n", "line 2, column 'low'"),
    (f"{HEADER}\nb,1,None,3e38,3e38,,,,\n", "line 2, column 'span'"),
    # A name that is not UTF-8 (the byte 0xFF).
    (f"{HEADER}\n{GOOD}\nb\udcff,1,12AL,0,100,,,,\n", "line 3, column 'name'"),
    # A format on a type that does not read one: "12AL" as 32bit would read two registers.
    (f"{HEADER}\nb,1,12AL,0,100,,32bit,,\n", "line 2, column 'format': '32bit': 12AL does not read a raw format"),
    # One range a row; other columns refused with the known ones named.
    (f"{HEADER},high\nb,1,12AL,0,100,,,,,100\n", "line 2, column 'high': gives the range a second time"),
    (f"{HEADER},scale\nb,1,None,,,,,,,1\n", "line 2, column 'scale': '1' None does not scale"),
    (f"{HEADER},colour\nb,1,12AL,0,100,,,,,red\n", "unknown column 'colour' (columns: name,address,type,"),
    # The check's columns go with a list; the device's address is poll's.
    ("name,type,low,span,direction,input,expect\na,12AL,0,100,in,1,2\n", "lacks the required column 'address'"),
])
def test_bad_point_list(tmp_path, kvrsig, listener, text, where):
    points = tmp_path / "points.csv"
    points.write_bytes(text.encode("utf-8", "surrogateescape"))
    port = listener.getsockname()[1]
    for command in (["poll", points], ["write", points, "a", "1"]):
        ran = run(kvrsig, *command, "--tcp", f"127.0.0.1:{port}", "--count" if command[0] == "poll" else "--json",
                  *(["1"] if command[0] == "poll" else []))
        assert ran.returncode == 2, ran.stderr
        assert ran.stdout == ""
        (message,) = ran.stderr.splitlines()
        assert where in message
        assert not connected(listener)


def test_missing_list(tmp_path, kvrsig):
    ran = run(kvrsig, "poll", tmp_path / "none.csv", "--tcp", "127.0.0.1:1")
    assert ran.returncode == 2
    assert "none.csv" in ran.stderr


@pytest.mark.parametrize("options,words", [
    ([], "--tcp HOST[:PORT] or --rtu DEVICE"),
    (["--tcp", "127.0.0.1:{port}", "--rtu", "/dev/null"], "excludes"),
    (["--tcp", "127.0.0.1:0"], "port '0'"),
    (["--tcp", "127.0.0.1:65536"], "port '65536'"),
    (["--tcp", "127.0.0.1:"], "HOST or HOST:PORT"),
    (["--tcp", ":502"], "HOST or HOST:PORT"),
    (["--tcp", "[::1"], "HOST or HOST:PORT"),
    (["--tcp", "[]:502"], "HOST or HOST:PORT"),
    (["--tcp", "[::1]502"], "HOST or HOST:PORT"),
    (["--tcp", "[::1]:0"], "port '0'"),
    # Hosts that are no address and no host name: nothing is tried.
    (["--tcp", "a:b:c"], "host 'a:b:c' is not an IPv6 address"),
    (["--tcp", "[a:b:c]:502"], "is not an IPv6 address"),
    (["--tcp", "-1"], "host '-1' is not a host name"),
    (["--tcp", "1.2.3"], "host '1.2.3' is not an IPv4 address"),
    (["--tcp", "256.0.0.1:502"], "is not an IPv4 address"),
    (["--tcp", "bad_name:502"], "is not a host name"),
    (["--tcp", "x" * 5000], "5000 characters long"),
    (["--rtu", "/nonexistent/tty", "--baud", "12345"], "--baud '12345'"),
    (["--tcp", "127.0.0.1:{port}", "--quiet-time", "1"], "--quiet-time requires --rtu"),
    (["--rtu", "/nonexistent/tty", "--quiet-time", "0"], "--quiet-time '0'"),
    (["--tcp", "127.0.0.1:{port}", "--echo"], "--echo requires --rtu"),
    (["--tcp", "127.0.0.1:{port}", "--interval", "-1"], "--interval"),
    (["--tcp", "127.0.0.1:{port}", "--interval", "1e3"], "--interval"),
    (["--tcp", "127.0.0.1:{port}", "--count", "0"], "--count '0'"),
    (["--tcp", "127.0.0.1:{port}", "--count", "-3"], "--count"),
    (["--tcp", "127.0.0.1:{port}", "--timeout", "0"], "--timeout '0'"),
    (["--tcp", "127.0.0.1:{port}", "--unit", "256"], "--unit '256'"),
    (["--tcp", "127.0.0.1:{port}", "--json", "--csv"], "excludes"),
    (["--tcp", "127.0.0.1:{port}", "--baud", "9600"], "--baud requires --rtu"),
    (["--rtu", "/nonexistent/tty", "--parity", "X"], "--parity 'X'"),
    (["--rtu", "/nonexistent/tty", "--stop", "3"], "--stop '3'"),
    (["--rtu", "/nonexistent/tty", "--baud", "fast"], "--baud 'fast'"),
    # A serial line addresses units 1 to 247; unit 0 is a broadcast nobody answers.
    (["--rtu", "/nonexistent/tty", "--unit", "0"], "units 1 to 247"),
    (["--tcp", "127.0.0.1:{port}", "--unit", "250"], "units 0 to 247 and 255"),
])
def test_bad_options(tmp_path, kvrsig, listener, options, words):
    points = write_points(tmp_path / "points.csv", [GOOD])
    port = listener.getsockname()[1]
    ran = run(kvrsig, "poll", points, *[o.format(port=port) for o in options])
    assert ran.returncode == 2, ran.stderr
    assert ran.stdout == ""
    (message,) = ran.stderr.splitlines()
    assert words in message
    assert not connected(listener)


def test_serial_units_from_the_list(tmp_path, kvrsig):
    points = write_points(tmp_path / "points.csv", [GOOD, "b,1,12AL,0,100,,,0,"])
    ran = run(kvrsig, "poll", points, "--rtu", "/nonexistent/tty")
    assert ran.returncode == 2
    (message,) = ran.stderr.splitlines()
    assert "line 3, column 'unit'" in message and "1 to 247" in message
