"""The build backend (PEP 517 and PEP 660) of the kvrsig package.

It needs only the standard library and CMake, so `pip install ./python`
works offline. The wheel carries the package, its own copy of the shared
library (kvrsig/libkvrsig.so.1, found there by the loader) and the compiled
part kvrsig._native, both built by the project's own CMake files, with the
library's numeric flags:

- by default from the sources of the tree (`../` of this directory, or the
  copy an sdist carries), configured and built in a temporary directory for
  the Python that runs the backend;
- with `--config-settings kvrsig-build-dir=/abs/build/dir`, taken from a build
  tree already configured and built with the project's CMake (`wheel-inputs.txt`
  in its python/ directory names the files).

The compiled parts are kvrsig._native (the Python headers, Debian
python3-dev) and kvrsig._ufuncs (numpy's C headers as well, Debian
python3-numpy). A wheel is built with both or not at all: a package without
the ufuncs converts numpy arrays one library call per element, thousands of
times slower, so a build that cannot make them fails and names what is
missing. `--config-settings kvrsig-compiled=native` asks plainly for a wheel
without the ufuncs, `kvrsig-compiled=none` for one without any compiled part.

pip builds in an isolated environment by default: the backend runs with a
path that hides the target Python's own packages, numpy among them. The
numpy whose headers the ufuncs are built against is the one the installed
package will import, so it is asked of the target interpreter itself, run in
isolated mode (-I), which ignores pip's PYTHONPATH and sees exactly the
packages that interpreter sees at run time (a venv made with
--system-site-packages sees Debian's numpy).
"""

import base64
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "kvrsig"
BUILD_DIR_SETTING = "kvrsig-build-dir"
COMPILED_SETTING = "kvrsig-compiled"
# What each value of kvrsig-compiled puts into the wheel: (kvrsig._native, kvrsig._ufuncs).
COMPILED_PARTS = {"all": (True, True), "native": (True, False), "none": (False, False)}
# The parts of the project an sdist carries under _source/ to build the library.
SOURCE_PARTS = ("CMakeLists.txt", "LICENSE", "cmake", "include", "src",
                "python/CMakeLists.txt", "python/native", "python/kvrsig")


class BuildError(Exception):
    pass


def _say(message):
    print("kvrsig_build: %s" % message, file=sys.stderr, flush=True)


def _project():
    text = open(os.path.join(HERE, "pyproject.toml"), encoding="utf-8").read()
    try:
        import tomllib
        return tomllib.loads(text)["project"]
    except ImportError:  # Python before 3.11: the few plain keys used below
        section = text.split("[project]", 1)[1]
        project = {key: value for key, value in re.findall(r'^(\w[\w-]*)\s*=\s*"([^"]*)"', section, re.M)}
        licence = re.search(r'^license\s*=\s*\{\s*text\s*=\s*"([^"]*)"', section, re.M)
        if licence:
            project["license"] = {"text": licence.group(1)}
        project["classifiers"] = re.findall(r'^\s*"([^"]+ :: [^"]+)",?$', section, re.M)
        return project


def _source_root():
    """The project tree whose CMake builds the library: the clone, or an sdist's copy."""
    for root in (os.path.dirname(HERE), os.path.join(HERE, "_source")):
        if os.path.exists(os.path.join(root, "src", "CMakeLists.txt")) and \
                os.path.exists(os.path.join(root, "python", "CMakeLists.txt")):
            return root
    raise BuildError("no KVRSig sources next to %s (expected ../src and ../python/CMakeLists.txt)" % HERE)


def _licence_file():
    for root in (os.path.dirname(HERE), os.path.join(HERE, "_source")):
        path = os.path.join(root, "LICENSE")
        if os.path.exists(path):
            return path
    return None


def _metadata():
    project = _project()
    lines = [
        "Metadata-Version: 2.1",
        "Name: %s" % project["name"],
        "Version: %s" % project["version"],
        "Summary: %s" % project.get("description", ""),
        "Requires-Python: %s" % project.get("requires-python", ">=3.8"),
    ]
    licence = project.get("license")
    if isinstance(licence, dict) and "text" in licence:
        lines.append("License: %s" % licence["text"])
    if _licence_file():
        lines.append("License-File: LICENSE")
    for classifier in project.get("classifiers", []) if isinstance(project.get("classifiers"), list) else []:
        lines.append("Classifier: %s" % classifier)
    body = ""
    readme = os.path.join(HERE, "README.md")
    if os.path.exists(readme):
        lines.append("Description-Content-Type: text/markdown")
        body = "\n" + open(readme, encoding="utf-8").read()
    return project["name"], project["version"], "\n".join(lines) + "\n" + body


def _dist_info(name, version):
    return "%s-%s.dist-info" % (name.replace("-", "_"), version)


def _platform_tag():
    return re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())


def _tag(has_extension, has_library):
    """The wheel's tag: a compiled part ties it to this Python, a library to this platform."""
    if has_extension:
        python = "cp%d%d" % sys.version_info[:2]
        return "%s-%s%s-%s" % (python, python, getattr(sys, "abiflags", ""), _platform_tag())
    if has_library:
        return "py3-none-%s" % _platform_tag()
    return "py3-none-any"


def _wheel_file(tag):
    return ("Wheel-Version: 1.0\nGenerator: kvrsig_build\nRoot-Is-Purelib: %s\nTag: %s\n"
            % ("true" if tag.endswith("-any") else "false", tag))


def _write_wheel(wheel_directory, files, tag):
    name, version, metadata = _metadata()
    info = _dist_info(name, version)
    files = list(files) + [("%s/METADATA" % info, metadata.encode("utf-8")),
                           ("%s/WHEEL" % info, _wheel_file(tag).encode("ascii"))]
    licence = _licence_file()
    if licence:
        with open(licence, "rb") as handle:
            files.append(("%s/LICENSE" % info, handle.read()))
    record = []
    path = os.path.join(wheel_directory, "%s-%s-%s.whl" % (name.replace("-", "_"), version, tag))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as wheel:
        for arcname, data, *mode in files:
            digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            record.append("%s,sha256=%s,%d" % (arcname, digest, len(data)))
            entry = zipfile.ZipInfo(arcname, date_time=(2020, 1, 1, 0, 0, 0))
            entry.external_attr = (mode[0] if mode else 0o644) << 16
            wheel.writestr(entry, data, zipfile.ZIP_DEFLATED)
        record.append("%s/RECORD,," % info)
        entry = zipfile.ZipInfo("%s/RECORD" % info, date_time=(2020, 1, 1, 0, 0, 0))
        entry.external_attr = 0o644 << 16
        wheel.writestr(entry, "\n".join(record) + "\n")
    return os.path.basename(path)


def _package_files():
    root = os.path.join(HERE, PACKAGE)
    for directory, subdirs, names in os.walk(root):
        subdirs[:] = sorted(d for d in subdirs if d != "__pycache__")
        for file_name in sorted(names):
            if file_name.endswith((".pyc", ".pyo", ".so", ".pyd", ".dll", ".dylib")) or ".so." in file_name:
                continue              # only sources: compiled files come from the build below
            full = os.path.join(directory, file_name)
            arcname = os.path.relpath(full, HERE).replace(os.sep, "/")
            with open(full, "rb") as handle:
                yield arcname, handle.read()


def _read_inputs(build_dir):
    path = os.path.join(build_dir, "python", "wheel-inputs.txt")
    if not os.path.exists(path):
        raise BuildError("%s is not a configured KVRSig build tree (no python/wheel-inputs.txt); "
                         "configure it with CMake from the project's root first" % build_dir)
    inputs = {}
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            key, _, value = line.rstrip("\n").partition("=")
            if key:
                inputs[key] = value
    for key in ("library", "extension", "ufuncs"):
        if key in inputs and not os.path.exists(inputs[key]):
            raise BuildError("%s has not been built: %s is missing (cmake --build %s)"
                             % (build_dir, inputs[key], build_dir))
    return inputs


def _target_numpy_include():
    """numpy's C header directory as the target interpreter sees it at run time.

    The interpreter is run in isolated mode (-I): pip's build isolation works
    through PYTHONPATH, which -I ignores, so the answer is the numpy the
    installed package will import, not the build environment's view.
    """
    try:
        done = subprocess.run([sys.executable, "-I", "-c", "import numpy; print(numpy.get_include())"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                              cwd=tempfile.gettempdir())
    except OSError as error:
        raise BuildError("could not run %s to find numpy: %s" % (sys.executable, error)) from None
    include = done.stdout.strip()
    if done.returncode != 0 or not include:
        reason = (done.stderr.strip().splitlines() or ["no output"])[-1]
        raise BuildError(
            "the numpy ufuncs need numpy's C headers, but %s cannot import numpy (%s). Install numpy for "
            "that Python (Debian: python3-numpy, and a venv made with --system-site-packages sees it), or "
            "ask for a package without the ufuncs, whose numpy arrays convert one library call per "
            "element: --config-settings %s=native" % (sys.executable, reason, COMPILED_SETTING))
    if not os.path.exists(os.path.join(include, "numpy", "arrayobject.h")):
        raise BuildError(
            "the numpy ufuncs need numpy's C headers, but %s has none (numpy/arrayobject.h is not in %s). "
            "Install them (Debian: python3-numpy), or ask for a package without the ufuncs: "
            "--config-settings %s=native" % (sys.executable, include, COMPILED_SETTING))
    return include


def _cmake_errors(output):
    """The configure's error messages, the lines a reader needs first."""
    lines = output.splitlines()
    found = []
    for i, line in enumerate(lines):
        if line.startswith("CMake Error"):
            found.extend(text.strip() for text in lines[i + 1:i + 4] if text.strip())
    return found


def _cmake_build(build_dir, compiled):
    """Configure and build the library and the compiled parts `compiled` names, for this Python."""
    cmake = shutil.which("cmake")
    if cmake is None:
        raise BuildError("cmake is needed to build the KVRSig library (Debian: cmake)")
    root = _source_root()
    native, ufuncs = COMPILED_PARTS[compiled]
    configure = [cmake, "-S", root, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                 "-DKVRSIG_BUILD_TESTS=OFF", "-DKVRSIG_BUILD_TOOLS=OFF", "-DKVRSIG_BUILD_BENCH=OFF",
                 "-DKVRSIG_INSTALL=OFF", "-DKVRSIG_BUILD_PYTHON=%s" % ("ON" if native else "OFF"),
                 "-DKVRSIG_PYTHON=%s" % sys.executable,
                 "-DKVRSIG_BUILD_PYTHON_UFUNCS=%s" % ("ON" if ufuncs else "OFF")]
    if ufuncs:
        configure += ["-DKVRSIG_REQUIRE=python-ufuncs", "-DPython3_NumPy_INCLUDE_DIR=%s" % _target_numpy_include()]
    if shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 2, 8))
    _say("building the library and the compiled part from %s" % root)
    for command in (configure, [cmake, "--build", build_dir, "--config", "Release", "--parallel", jobs]):
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              universal_newlines=True)
        if done.returncode != 0:
            errors = _cmake_errors(done.stdout)
            raise BuildError("%s failed%s\n%s" % (" ".join(command),
                                                 ": %s" % " ".join(errors) if errors else ":", done.stdout))
    return _read_inputs(build_dir)


def _compiled_files(inputs, compiled):
    """(arcname, bytes, mode) of the library copy and the compiled parts `compiled` names."""
    files = []
    library = inputs["library"]
    with open(library, "rb") as handle:
        files.append(("%s/%s" % (PACKAGE, inputs.get("library_name") or os.path.basename(library)),
                      handle.read(), 0o755))
    native, ufuncs = COMPILED_PARTS[compiled]
    ask = "or ask for a package without it: --config-settings %s=%s"
    if not native:
        return files, False
    extension = inputs.get("extension")
    if extension is None:
        raise BuildError("no compiled part kvrsig._native in the build (no Python headers for %s: Debian "
                         "python3-dev); install them, %s" % (inputs.get("python") or sys.executable,
                                                              ask % (COMPILED_SETTING, "none")))
    soabi = sysconfig.get_config_var("SOABI")
    if soabi and inputs.get("soabi") and inputs["soabi"] != soabi:
        raise BuildError("the build tree's compiled part is for %s (%s), this Python is %s; configure "
                         "that tree with -DKVRSIG_PYTHON=%s, or leave out %s to build here"
                         % (inputs.get("python"), inputs["soabi"], soabi, sys.executable, BUILD_DIR_SETTING))
    with open(extension, "rb") as handle:
        files.append(("%s/%s" % (PACKAGE, os.path.basename(extension)), handle.read(), 0o755))
    if not ufuncs:
        _say("no numpy ufuncs, as %s=%s asks: numpy arrays will call the library once per element"
             % (COMPILED_SETTING, compiled))
        return files, True
    ufuncs_file = inputs.get("ufuncs")
    if ufuncs_file is None:
        raise BuildError("no numpy ufuncs kvrsig._ufuncs in the build (no numpy headers for %s: Debian "
                         "python3-numpy); configure it where numpy is found, %s"
                         % (inputs.get("python") or sys.executable, ask % (COMPILED_SETTING, "native")))
    with open(ufuncs_file, "rb") as handle:
        files.append(("%s/%s" % (PACKAGE, os.path.basename(ufuncs_file)), handle.read(), 0o755))
    return files, True


def _compiled_setting(config_settings):
    value = (config_settings or {}).get(COMPILED_SETTING, "all")
    if isinstance(value, list):
        value = value[-1]
    if value not in COMPILED_PARTS:
        raise BuildError("%s must be one of %s, not %r" % (COMPILED_SETTING, ", ".join(COMPILED_PARTS), value))
    return value


def _build_dir_setting(config_settings):
    value = (config_settings or {}).get(BUILD_DIR_SETTING)
    if isinstance(value, list):
        value = value[-1]
    if value is None:
        return None
    if not os.path.isabs(value):
        raise BuildError("%s must be an absolute path (pip runs this backend in %s): %r"
                         % (BUILD_DIR_SETTING, HERE, value))
    return value


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    name, version, metadata = _metadata()
    info = os.path.join(metadata_directory, _dist_info(name, version))
    os.makedirs(info, exist_ok=True)
    with open(os.path.join(info, "METADATA"), "w", encoding="utf-8") as handle:
        handle.write(metadata)
    with open(os.path.join(info, "WHEEL"), "w", encoding="ascii") as handle:
        handle.write(_wheel_file(_tag(True, True)))
    return os.path.basename(info)


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    try:
        build_dir = _build_dir_setting(config_settings)
        parts = _compiled_setting(config_settings)
        if build_dir is not None:
            _say("taking the library and the compiled part from %s" % build_dir)
            compiled, has_extension = _compiled_files(_read_inputs(build_dir), parts)
        else:
            scratch = tempfile.mkdtemp(prefix="kvrsig-build-")
            try:
                compiled, has_extension = _compiled_files(_cmake_build(scratch, parts), parts)
            finally:
                shutil.rmtree(scratch, ignore_errors=True)
    except BuildError as error:
        raise SystemExit("kvrsig_build: %s" % error) from None
    files = [(arcname, data) for arcname, data in _package_files()] + compiled
    return _write_wheel(wheel_directory, files, _tag(has_extension, True))


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # A path entry that points at this source tree; the library is found as
    # the loader finds it (KVRSIG_LIBRARY, or the system's), and the array
    # functions use the per-call path.
    return _write_wheel(wheel_directory, [("%s_editable.pth" % PACKAGE, (HERE + "\n").encode("utf-8"))],
                        "py3-none-any")


def build_sdist(sdist_directory, config_settings=None):
    name, version, metadata = _metadata()
    base = "%s-%s" % (name, version)
    path = os.path.join(sdist_directory, base + ".tar.gz")
    skip = lambda info: None if "__pycache__" in info.name else info
    root = _source_root()
    with tarfile.open(path, "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for top in ("pyproject.toml", "README.md", "_build", PACKAGE, "native", "tests", "CMakeLists.txt"):
            full = os.path.join(HERE, top)
            if os.path.exists(full):
                sdist.add(full, arcname="%s/%s" % (base, top), filter=skip)
        if root != os.path.join(HERE, "_source"):
            for part in SOURCE_PARTS:
                full = os.path.join(root, part)
                if os.path.exists(full):
                    sdist.add(full, arcname="%s/_source/%s" % (base, part), filter=skip)
        data = metadata.encode("utf-8")
        info = tarfile.TarInfo("%s/PKG-INFO" % base)
        info.size = len(data)
        sdist.addfile(info, io.BytesIO(data))
    return os.path.basename(path)
