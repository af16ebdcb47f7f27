import os
import sys

# The package under test: the one staged in a build tree beside its compiled
# part (KVRSIG_TEST_PACKAGE, as ctest sets it), else this source tree's.
_package_root = os.environ.get("KVRSIG_TEST_PACKAGE") or os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, _package_root)


def pytest_report_header(config):
    import kvrsig
    return "kvrsig from %s; array path: %s%s" % (
        os.path.dirname(kvrsig.__file__), kvrsig.ARRAY_PATH,
        "" if kvrsig.NATIVE_IMPORT_ERROR is None else " (%s)" % kvrsig.NATIVE_IMPORT_ERROR)


def pytest_configure(config):
    # A build that built the compiled part must test it, not the fallback.
    if os.environ.get("KVRSIG_EXPECT_NATIVE") == "1":
        import kvrsig
        if kvrsig.ARRAY_PATH != "compiled":
            raise SystemExit("KVRSIG_EXPECT_NATIVE=1, but a compiled module did not load: %s"
                             % kvrsig.NATIVE_IMPORT_ERROR)
