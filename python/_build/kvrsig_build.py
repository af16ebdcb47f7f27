"""A build backend (PEP 517 and PEP 660) for the pure-Python kvrsig package.

It needs only the standard library: the wheel is a zip of kvrsig/ with its
metadata, the sdist a tar of this directory.
"""

import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "kvrsig"


def _project():
    text = open(os.path.join(HERE, "pyproject.toml"), encoding="utf-8").read()
    try:
        import tomllib
        return tomllib.loads(text)["project"]
    except ImportError:  # Python before 3.11: the few plain keys used below
        section = text.split("[project]", 1)[1]
        return {key: value for key, value in re.findall(r'^(\w[\w-]*)\s*=\s*"([^"]*)"', section, re.M)}


def _metadata():
    project = _project()
    lines = [
        "Metadata-Version: 2.1",
        "Name: %s" % project["name"],
        "Version: %s" % project["version"],
        "Summary: %s" % project.get("description", ""),
        "Requires-Python: %s" % project.get("requires-python", ">=3.8"),
    ]
    license = project.get("license")
    if isinstance(license, dict) and "text" in license:
        lines.append("License: %s" % license["text"])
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


def _wheel_name(name, version):
    return "%s-%s-py3-none-any.whl" % (name.replace("-", "_"), version)


WHEEL_FILE = "Wheel-Version: 1.0\nGenerator: kvrsig_build\nRoot-Is-Purelib: true\nTag: py3-none-any\n"


def _write_wheel(wheel_directory, files):
    name, version, metadata = _metadata()
    info = _dist_info(name, version)
    files = list(files) + [("%s/METADATA" % info, metadata.encode("utf-8")),
                           ("%s/WHEEL" % info, WHEEL_FILE.encode("ascii"))]
    record = []
    path = os.path.join(wheel_directory, _wheel_name(name, version))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as wheel:
        for arcname, data in files:
            digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            record.append("%s,sha256=%s,%d" % (arcname, digest, len(data)))
            entry = zipfile.ZipInfo(arcname, date_time=(2020, 1, 1, 0, 0, 0))
            entry.external_attr = 0o644 << 16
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
            if file_name.endswith((".pyc", ".pyo")):
                continue
            full = os.path.join(directory, file_name)
            arcname = os.path.relpath(full, HERE).replace(os.sep, "/")
            with open(full, "rb") as handle:
                yield arcname, handle.read()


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
        handle.write(WHEEL_FILE)
    return os.path.basename(info)


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, _package_files())


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # A path entry that points at this source tree.
    return _write_wheel(wheel_directory, [("%s_editable.pth" % PACKAGE, (HERE + "\n").encode("utf-8"))])


def build_sdist(sdist_directory, config_settings=None):
    name, version, metadata = _metadata()
    base = "%s-%s" % (name, version)
    path = os.path.join(sdist_directory, base + ".tar.gz")
    with tarfile.open(path, "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for top in ("pyproject.toml", "README.md", "_build", PACKAGE, "tests"):
            full = os.path.join(HERE, top)
            if os.path.exists(full):
                sdist.add(full, arcname="%s/%s" % (base, top),
                          filter=lambda info: None if "__pycache__" in info.name else info)
        data = metadata.encode("utf-8")
        info = tarfile.TarInfo("%s/PKG-INFO" % base)
        info.size = len(data)
        sdist.addfile(info, io.BytesIO(data))
    return os.path.basename(path)
