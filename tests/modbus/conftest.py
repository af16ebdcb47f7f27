"""Fixtures of the poll and write tests: the built tool, the library, and
servers started on demand and stopped when the test ends."""
import pytest

from modbus_support import Reference, TcpServer


def pytest_addoption(parser):
    parser.addoption("--kvrsig", required=True, help="the built kvrsig tool")
    parser.addoption("--reference", required=True, help="the reference program (InputSigCond32 called straight)")


@pytest.fixture(scope="session")
def kvrsig(request):
    return request.config.getoption("--kvrsig")


@pytest.fixture
def servers(tmp_path):
    """Starts servers on demand: servers(registers, port=0); all stopped at the end."""
    started = []

    def start(registers, port=0):
        server = TcpServer(tmp_path, registers, port, tag=str(len(started)))
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()


@pytest.fixture(scope="session")
def library(request):
    return Reference(request.config.getoption("--reference"))


@pytest.fixture
def reap():
    """reap(process) -> process: stopped by its pid when the test ends."""
    started = []

    def add(process):
        started.append(process)
        return process

    yield add
    for process in started:
        process.stop()
