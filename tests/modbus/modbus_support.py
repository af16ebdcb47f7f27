"""What the poll and write tests share: real Modbus servers (Debian's
pymodbus) started on 127.0.0.1 or on a pty pair, each stopped by its own pid;
the library called straight as the reference; the tool run and its output read.

Every wait is on an output line, bounded by a deadline; nothing sleeps to let
something happen.
"""
import json
import os
import select
import signal
import struct
import subprocess
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SERVER = HERE / "modbus_server.py"
PYTHON = "/usr/bin/python3"
START_SECONDS = 30.0  # a loaded machine running ctest in parallel is slow to import pymodbus

RAW_SIGNED = 0x80000000
RAW_32BIT = 0x40000000
FORMATS = {"": 0, "signed": RAW_SIGNED, "32bit": RAW_32BIT, "signed32": RAW_SIGNED | RAW_32BIT}


class LineReader:
    """Lines of a child's pipe, each waited for with a deadline."""

    def __init__(self, stream):
        self.stream = stream
        self.buffer = b""
        self.lines = []
        self.closed = False

    def _fill(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return False
        ready, _, _ = select.select([self.stream], [], [], remaining)
        if not ready:
            return False
        chunk = os.read(self.stream.fileno(), 65536)
        if not chunk:
            self.closed = True
            return False
        self.buffer += chunk
        *complete, self.buffer = self.buffer.split(b"\n")
        self.lines.extend(line.decode() for line in complete)
        return True

    def next_line(self, seconds):
        """The next unread line, or None at the deadline or the end."""
        deadline = time.monotonic() + seconds
        while not self.lines:
            if self.closed or not self._fill(deadline):
                return None
        return self.lines.pop(0)


class Process:
    """A child process that is stopped by its own pid when the test ends."""

    def __init__(self, argv, stderr_path, merge_stderr=False):
        self.stderr_path = stderr_path
        self.stderr_file = open(stderr_path, "wb")
        self.popen = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT if merge_stderr else self.stderr_file)
        self.pid = self.popen.pid
        self.out = LineReader(self.popen.stdout)

    def wait_for(self, prefix, seconds=START_SECONDS):
        deadline = time.monotonic() + seconds
        while True:
            line = self.out.next_line(max(0.0, deadline - time.monotonic()))
            if line is None:
                raise AssertionError(f"no line starting {prefix!r} within {seconds} s; stderr: {self.stderr()}")
            if line.startswith(prefix):
                return line

    def stderr(self):
        self.stderr_file.flush()
        return Path(self.stderr_path).read_text(errors="replace")

    def stop(self):
        if self.popen.poll() is None:
            os.kill(self.pid, signal.SIGTERM)
            try:
                self.popen.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(self.pid, signal.SIGKILL)
                self.popen.wait()
        self.popen.stdout.close()
        self.stderr_file.close()


def register_args(registers):
    """{(table, unit, address): word} as the server's command-line texts."""
    return [f"{table}:{unit}:{address}={word}" for (table, unit, address), word in sorted(registers.items())]


class TcpServer(Process):
    def __init__(self, tmp_path, registers, port=0, tag="tcp"):
        super().__init__([PYTHON, str(SERVER), "tcp", "--port", str(port), *register_args(registers)],
                         tmp_path / f"server-{tag}-{time.monotonic_ns()}.err")
        line = self.wait_for("serving tcp ")
        self.port = int(line.split()[3])
        self.address = f"127.0.0.1:{self.port}"


def run(kvrsig, *args, timeout=60):
    return subprocess.run([kvrsig, *map(str, args)], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=timeout)


def write_points(path, rows, header="name,address,type,low,span,table,format,unit,word_order"):
    path.write_text(header + "\n" + "".join(row + "\n" for row in rows))
    return path


def json_lines(text):
    return [json.loads(line) for line in text.splitlines() if line]


class Reference:
    """InputSigCond32 called straight by a small program of its own: the
    reference the tool's values must match bit for bit."""

    def __init__(self, path):
        self.path = path

    def read_all(self, calls):
        """[(value bits or None if not written, quality)] for (type, low, span, raw, format) calls."""
        text = "".join(f"{t} {struct.unpack('<I', struct.pack('<f', low))[0]} "
                       f"{struct.unpack('<I', struct.pack('<f', span))[0]} {raw} {fmt}\n"
                       for t, low, span, raw, fmt in calls)
        ran = subprocess.run([self.path], input=text, capture_output=True, text=True, timeout=60, check=True)
        results = []
        for line in ran.stdout.splitlines():
            written, bits, quality = map(int, line.split())
            results.append((bits if written else None, quality))
        assert len(results) == len(calls)
        return results

    def read(self, type_index, low, span, raw, raw_format):
        return self.read_all([(type_index, low, span, raw, raw_format)])[0]


def float_bits(value):
    """The float32 bits of a JSON value ("nan", "inf", "-inf" or a number)."""
    if value == "nan":
        return None
    number = {"inf": float("inf"), "-inf": float("-inf")}.get(value, value)
    return struct.unpack("<I", struct.pack("<f", number))[0]



# A TCP peer that accepts and then misbehaves: "mute" reads requests and never
# answers; "cut" reads one request and closes the connection without a reply.
BROKEN_PEER = r"""
import socket, sys
mode = sys.argv[1]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print("serving tcp 127.0.0.1", listener.getsockname()[1], flush=True)
held = []
while True:
    connection, _ = listener.accept()
    connection.recv(260)
    print("request", flush=True)
    if mode == "cut":
        connection.close()
    else:
        held.append(connection)
"""


class BrokenPeer(Process):
    def __init__(self, tmp_path, mode):
        super().__init__([PYTHON, "-c", BROKEN_PEER, mode], tmp_path / f"peer-{mode}.err")
        self.port = int(self.wait_for("serving tcp ").split()[3])
        self.address = f"127.0.0.1:{self.port}"


class Poll(Process):
    """kvrsig poll running on its own, read line by line as it prints."""

    def __init__(self, kvrsig, tmp_path, *args):
        super().__init__([kvrsig, "poll", *map(str, args)], tmp_path / f"poll-{time.monotonic_ns()}.err")

    def lines(self, n, seconds=START_SECONDS):
        out = []
        deadline = time.monotonic() + seconds
        while len(out) < n:
            line = self.out.next_line(max(0.0, deadline - time.monotonic()))
            if line is None:
                raise AssertionError(f"{len(out)} of {n} lines within {seconds} s; stderr: {self.stderr()}")
            out.append(json.loads(line))
        return out

    def interrupt_and_wait(self, seconds=10):
        os.kill(self.pid, signal.SIGINT)
        status = self.popen.wait(timeout=seconds)
        rest = []
        while (line := self.out.next_line(seconds)) is not None:
            rest.append(json.loads(line))
        return status, rest


class PtyPair(Process):
    """Two linked ptys made by socat: a serial line without hardware."""

    def __init__(self, tmp_path):
        self.server_end = str(tmp_path / "tty-server")
        self.client_end = str(tmp_path / "tty-client")
        super().__init__(["socat", "-d", "-d", f"pty,raw,echo=0,link={self.server_end}",
                          f"pty,raw,echo=0,link={self.client_end}"], tmp_path / "socat.err", merge_stderr=True)
        while "starting data transfer loop" not in self.wait_for(""):
            pass


class RtuServer(Process):
    def __init__(self, tmp_path, device, registers, tag="rtu"):
        super().__init__([PYTHON, str(SERVER), "rtu", device, *register_args(registers)],
                         tmp_path / f"server-{tag}-{time.monotonic_ns()}.err")
        self.wait_for("serving rtu ")


DEVICE = HERE / "misbehaving_device.py"


class MisbehavingTcpDevice(Process):
    """The tests' own Modbus TCP device on 127.0.0.1, misbehaving in one mode."""

    def __init__(self, tmp_path, mode):
        super().__init__([PYTHON, str(DEVICE), "tcp", mode], tmp_path / f"device-{mode}-{time.monotonic_ns()}.err")
        self.port = int(self.wait_for("serving tcp ").split()[3])
        self.address = f"127.0.0.1:{self.port}"


class MisbehavingRtuDevice(Process):
    """The same device on one end of a pty pair."""

    def __init__(self, tmp_path, device, mode):
        super().__init__([PYTHON, str(DEVICE), "rtu", device, mode],
                         tmp_path / f"device-rtu-{mode}-{time.monotonic_ns()}.err")
        self.wait_for("serving rtu ")
