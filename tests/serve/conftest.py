"""Fixtures of the sink tests: the sink driver, and the services of
services.py started on demand and stopped when the test ends."""
import os
import subprocess
import sys
import threading

import pytest

sys.path.insert(0, os.path.dirname(__file__))
from services import Influx, Mosquitto, Subscriber, make_tls  # noqa: E402


def pytest_addoption(parser):
    parser.addoption("--driver", required=True, help="the built kvrsig-serve-sink-driver")


class Driver:
    """The sink driver running: .accepted is the last scan whose readings
    were queued ("accepted N"); stderr goes to a file (.stderr())."""

    def __init__(self, program, directory, args):
        os.makedirs(directory, exist_ok=True)
        self.err_path = os.path.join(directory, f"driver-{len(os.listdir(directory))}.err")
        self.accepted = None
        self.lines = []
        err = open(self.err_path, "w")
        self.process = subprocess.Popen([program, *args], stdout=subprocess.PIPE, stderr=err, text=True)
        err.close()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line)
            if line.startswith("accepted "):
                self.accepted = int(line.split()[1])

    def stderr(self):
        with open(self.err_path) as f:
            return f.read()

    def wait(self, timeout=60):
        self.process.wait(timeout)
        self.reader.join(5)
        return self.process.returncode

    def health(self):
        import json
        return json.loads(self.lines[-1])

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


@pytest.fixture
def driver(request, tmp_path):
    """driver(*args) -> Driver; every one killed when the test ends."""
    program = request.config.getoption("--driver")
    started = []

    def start(*args):
        d = Driver(program, str(tmp_path / "driver"), [str(a) for a in args])
        started.append(d)
        return d

    yield start
    for d in started:
        d.stop()


@pytest.fixture
def services(tmp_path):
    """Starts services on demand (.mosquitto(**kw), .subscriber(broker, **kw),
    .influx(), .tls()); all stopped at the end."""

    class Services:
        def __init__(self):
            self.started = []

        def mosquitto(self, **kw):
            m = Mosquitto(str(tmp_path / f"mosquitto{len(self.started)}"), **kw)
            self.started.append(m)
            return m

        def subscriber(self, broker, **kw):
            s = Subscriber(broker, **kw)
            self.started.append(s)
            return s

        def influx(self, **kw):
            i = Influx(str(tmp_path / f"influx{len(self.started)}"), **kw)
            self.started.append(i)
            return i

        def tls(self):
            return make_tls(str(tmp_path / "tls"))

    s = Services()
    yield s
    for service in reversed(s.started):
        if isinstance(service, Subscriber):
            service.close()
        else:
            service.stop()
