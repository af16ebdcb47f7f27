"""The pip build backend (python/_build/kvrsig_build.py): the numpy it builds
the ufuncs against is the one the target interpreter imports, even where pip's
build isolation hides it from the backend, and a wheel that would lack the
ufuncs is refused, naming why, unless it is asked for plainly.

The full build under pip runs in CI (.ci/steps/50-packaging.sh, the README's
own commands); these run the backend's own steps, which come before CMake."""

import os
import subprocess
import sys
import textwrap

import pytest

BUILD = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "_build")
DEBIAN_PYTHON = "/usr/bin/python3"


def backend(python, code, env=None, cwd=None):
    script = "import sys; sys.path.insert(0, %r); import kvrsig_build\n%s" % (BUILD, textwrap.dedent(code))
    return subprocess.run([python, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, env=env, cwd=cwd)


def debian_numpy_include():
    done = subprocess.run([DEBIAN_PYTHON, "-c", "import numpy; print(numpy.get_include())"],
                          stdout=subprocess.PIPE, universal_newlines=True)
    if done.returncode != 0:
        pytest.skip("Debian's python3 has no numpy here")
    return done.stdout.strip()


def test_numpy_is_found_as_the_target_sees_it_under_build_isolation(tmp_path):
    """pip isolates a build with a sitecustomize on PYTHONPATH that drops the
    interpreter's own site directories from sys.path: the backend must still
    find the numpy that interpreter imports at run time (a venv made with
    --system-site-packages: Debian's)."""
    include = debian_numpy_include()
    venv = tmp_path / "venv"
    subprocess.run([DEBIAN_PYTHON, "-m", "venv", "--without-pip", "--system-site-packages", str(venv)], check=True)
    overlay = tmp_path / "overlay"
    overlay.mkdir()
    (overlay / "sitecustomize.py").write_text(
        "import sys\nsys.path[:] = [p for p in sys.path if 'packages' not in p]\n")
    env = dict(os.environ, PYTHONPATH=str(overlay), PYTHONNOUSERSITE="1")
    python = str(venv / "bin" / "python")
    hidden = subprocess.run([python, "-c", "import numpy"], env=env, stderr=subprocess.PIPE)
    assert hidden.returncode != 0, "the overlay did not hide numpy, so this shows nothing"
    done = backend(python, "print(kvrsig_build._target_numpy_include())", env=env)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == include


@pytest.mark.parametrize("settings,text", [
    ({}, "cannot import numpy (ModuleNotFoundError: No module named 'numpy')"),
    ({}, "--config-settings kvrsig-compiled=native"),
    ({"kvrsig-compiled": "fast"}, "kvrsig-compiled must be one of all, native, none, not 'fast'"),
])
def test_a_wheel_without_the_ufuncs_is_refused_unless_asked_for(tmp_path, settings, text):
    venv = tmp_path / "bare"
    subprocess.run([DEBIAN_PYTHON, "-m", "venv", "--without-pip", str(venv)], check=True)
    done = backend(str(venv / "bin" / "python"),
                   "kvrsig_build.build_wheel(%r, %r)" % (str(tmp_path), settings), cwd=str(tmp_path))
    assert done.returncode != 0
    assert text in done.stdout + done.stderr
    assert not list(tmp_path.glob("*.whl"))


def test_a_build_tree_without_the_ufuncs_is_refused_unless_asked_for(tmp_path):
    """kvrsig-build-dir takes what a build tree holds: one configured where
    numpy's headers were missing gives no wheel, unless kvrsig-compiled says
    the ufuncs are not wanted."""
    library, extension = tmp_path / "libkvrsig.so.1", tmp_path / "_native.so"
    library.write_bytes(b"library")
    extension.write_bytes(b"extension")
    (tmp_path / "python").mkdir()
    (tmp_path / "python" / "wheel-inputs.txt").write_text(
        "library=%s\nextension=%s\npython=%s\n" % (library, extension, sys.executable))
    out = tmp_path / "wheels"
    out.mkdir()
    refused = backend(sys.executable, "kvrsig_build.build_wheel(%r, {'kvrsig-build-dir': %r})"
                      % (str(out), str(tmp_path)))
    assert refused.returncode != 0
    assert "no numpy ufuncs kvrsig._ufuncs in the build" in refused.stdout + refused.stderr
    asked = backend(sys.executable, "print(kvrsig_build.build_wheel(%r, {'kvrsig-build-dir': %r, "
                                    "'kvrsig-compiled': 'native'}))" % (str(out), str(tmp_path)))
    assert asked.returncode == 0, asked.stderr
    assert "no numpy ufuncs, as kvrsig-compiled=native asks" in asked.stderr
    import zipfile
    with zipfile.ZipFile(str(out / asked.stdout.strip())) as wheel:
        names = wheel.namelist()
    assert "kvrsig/_native.so" in names and not any("_ufuncs" in name for name in names)
