"""Fixtures of the service tests: the built tool."""
import pytest


def pytest_addoption(parser):
    parser.addoption("--kvrsig", required=True, help="the built kvrsig tool")


@pytest.fixture(scope="session")
def kvrsig(request):
    return request.config.getoption("--kvrsig")
