"""What the service tests share: devices (pymodbus, and the poll tests' peer
that accepts and never answers), a configuration written for them, and
kvrsig serve run with its stdout and stderr read line by line.

Every wait is on a line or a datagram, bounded by a deadline.
"""
import json
import os
import queue
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "modbus"))
from modbus_support import PYTHON, BrokenPeer, Process  # noqa: E402

DEVICE = HERE / "serve_device.py"
START_SECONDS = 30.0


class Device(Process):
    """A pymodbus device whose register A holds BASE + A, and a counter at 0."""

    def __init__(self, tmp_path, base):
        super().__init__([PYTHON, str(DEVICE), "--base", str(base)], tmp_path / f"device-{base}.err")
        self.base = base
        self.port = int(self.wait_for("serving tcp ").split()[3])
        self.address = f"127.0.0.1:{self.port}"


def silent_device(tmp_path):
    """Accepts connections and never answers."""
    return BrokenPeer(tmp_path, "mute")


class MisbehavingDevice(Process):
    """The project's misbehaving device in one of its modes ("drip": a
    byte of each reply every 150 ms)."""

    def __init__(self, tmp_path, mode):
        super().__init__([PYTHON, str(HERE.parent / "modbus" / "misbehaving_device.py"), "tcp", mode],
                         tmp_path / f"misbehaving-{mode}.err")
        self.address = f"127.0.0.1:{int(self.wait_for('serving tcp ').split()[3])}"


POINTS_HEADER = "name,address,type,low,span,interval,deadband,max_silence"


def write_config(path, devices, sinks=('[[sink]]\nkind = "stdout"\n',), head='state_dir = "state"\n',
                 header=POINTS_HEADER):
    """devices: [(name, address, points_rows, extra_keys)], each list written beside the file."""
    text = head
    for name, address, rows, extra in devices:
        points = path.parent / f"{name}.csv"
        points.write_text(header + "\n" + "".join(r + "\n" for r in rows))
        text += f'\n[[device]]\nname = "{name}"\ntcp = "{address}"\npoints = "{points.name}"\n{extra}'
    for sink in sinks:
        text += "\n" + sink
    path.write_text(text)
    return path


class Serve(Process):
    """kvrsig serve running; its stdout read as NDJSON, its stderr as lines."""

    def __init__(self, kvrsig, config, tmp_path, env=None):
        self.err_path = tmp_path / f"serve-{time.monotonic_ns()}.err"
        self.stderr_file = open(self.err_path, "wb")
        self.popen = subprocess.Popen([kvrsig, "serve", str(config)], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=self.stderr_file,
                                      env={**os.environ, **(env or {})})
        self.pid = self.popen.pid
        # Read all along, so that the service never waits on a full pipe
        # while a test waits on something else.
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.stderr_path = self.err_path
        self.err_seen = 0  # lines of stderr already matched

    def _read(self):
        for line in self.popen.stdout:
            self.lines.put(line)

    def records(self, seconds):
        """Every record printed before the end of `seconds` not yet taken."""
        out = []
        deadline = time.monotonic() + seconds
        while True:
            try:
                line = self.lines.get(timeout=max(0.001, deadline - time.monotonic()))
            except queue.Empty:
                return out
            out.append(json.loads(line))
            if time.monotonic() > deadline:
                return out

    def err_text(self):
        return Path(self.err_path).read_text(errors="replace")

    def wait_err(self, text, seconds=START_SECONDS):
        """The first stderr line after the last one matched that holds `text`."""
        deadline = time.monotonic() + seconds
        while True:
            lines = self.err_text().splitlines()
            for i in range(self.err_seen, len(lines)):
                if text in lines[i]:
                    self.err_seen = i + 1
                    return lines[i]
            if time.monotonic() > deadline:
                raise AssertionError(f"no stderr line with {text!r} within {seconds} s; stderr: {lines}")
            time.sleep(0.05)

    def stop(self):
        if self.popen.poll() is None:
            os.kill(self.pid, signal.SIGTERM)
            try:
                self.popen.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.kill(self.pid, signal.SIGKILL)
                self.popen.wait()
        self.reader.join(5)
        self.popen.stdout.close()
        self.stderr_file.close()
        return self.popen.returncode


class NotifySocket:
    """A Unix datagram socket standing in for systemd's NOTIFY_SOCKET."""

    def __init__(self, tmp_path):
        self.path = str(tmp_path / "notify.sock")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)

    def messages(self, until, seconds):
        """Datagrams until one holds `until` (or the deadline)."""
        got = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                got.append(self.sock.recv(4096).decode())
            except socket.timeout:
                break
            if until in got[-1]:
                break
        return got

    def close(self):
        self.sock.close()
