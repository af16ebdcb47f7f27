#!/usr/bin/python3
"""Checks that every place the version is read says the project's version.

    check_version.py --version X.Y.Z --source-dir SRC --build-dir BUILD
                     --tool KVRSIG --library LIB [--python-package DIR]

The version is CMakeLists.txt's project(VERSION); everything else either is
made from it by the build (the CMake package's version file, CPack's and
the Debian changelog's versions) or is written by hand and held to it here
(the Python package, the manual page, NEWS.md, the package file names the
documents show). Each place that disagrees is one line; the exit status is 1
if any does.
"""
import argparse
import glob
import os
import re
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    for name in ("--version", "--source-dir", "--build-dir", "--tool", "--library"):
        parser.add_argument(name, required=True)
    parser.add_argument("--python-package")
    args = parser.parse_args()
    version, src, build = args.version, args.source_dir, args.build_dir
    problems = []

    def read(*parts):
        with open(os.path.join(*parts), encoding="utf-8") as f:
            return f.read()

    def expect(where, found, wanted):
        if found != wanted:
            problems.append(f"{where}: {found!r}, not {wanted!r}")

    # The tool.
    tool = subprocess.run([args.tool, "--version"], capture_output=True, text=True)
    expect("kvrsig --version", tool.stdout, f"kvrsig {version}\n")

    # The Python package: as imported, and as pip builds it.
    env = dict(os.environ, KVRSIG_LIBRARY=args.library, PYTHONDONTWRITEBYTECODE="1",
               PYTHONPATH=args.python_package or os.path.join(src, "python"))
    imported = subprocess.run([sys.executable, "-c", "import kvrsig; print(kvrsig.__version__)"],
                              capture_output=True, text=True, env=env, cwd=build)
    expect("python: kvrsig.__version__", imported.stdout.strip() or imported.stderr.strip(), version)
    pyproject = re.search(r'(?m)^version = "([^"]*)"', read(src, "python", "pyproject.toml"))
    expect("python/pyproject.toml version", pyproject and pyproject.group(1), version)

    # The manual page's footer, and NEWS.md's newest entry with the same date.
    th = re.search(r'(?m)^\.TH KVRSIG 1 "([^"]*)" "kvrsig ([^"]*)"', read(src, "docs", "kvrsig.1"))
    expect("docs/kvrsig.1 .TH version", th and th.group(2), version)
    news = re.search(r"(?m)^## (\S+) \((\d{4}-\d\d-\d\d)\)$", read(src, "NEWS.md"))
    expect("NEWS.md's first version", news and news.group(1), version)
    expect("docs/kvrsig.1 .TH date (NEWS.md's date)", th and th.group(1), news and news.group(2))

    # What the build makes of the version: the CMake package, CPack, Debian.
    config = re.search(r'set\(PACKAGE_VERSION "([^"]*)"\)', read(build, "KVRSigConfigVersion.cmake"))
    expect("KVRSigConfigVersion.cmake", config and config.group(1), version)
    cpack = re.search(r'set\(CPACK_PACKAGE_VERSION "([^"]*)"\)', read(build, "CPackConfig.cmake"))
    expect("CPackConfig.cmake", cpack and cpack.group(1), version)
    changelogs = sorted(glob.glob(os.path.join(build, "debian-doc", "*", "changelog.Debian")))
    if not changelogs:
        problems.append("no debian-doc/*/changelog.Debian in the build")
    for changelog in changelogs:
        first = read(changelog).split("\n", 1)[0]
        found = re.search(r"\((\S+)-\d+\)", first)
        expect(os.path.relpath(changelog, build), found and found.group(1), version)

    # The version as the documents name files and dependencies: package file
    # names (libkvrsig1_1.1.0-1_arm64.deb), the library's file, the Windows
    # archive, an exact dependency (= 1.1.0-1), the datasheet's source.
    shown = [
        (r"_(\d+\.\d+\.\d+)-\d+_\w+\.deb", "a package file name"),
        (r"libkvrsig\.so\.(\d+\.\d+\.\d+)", "the library's file name"),
        (r"KVRSig-(\d+\.\d+\.\d+)-win", "the Windows archive's name"),
        (r"\(= (\d+\.\d+\.\d+)-\d+\)", "an exact package dependency"),
        (r"kvrsig (\d+\.\d+\.\d+)\b", "the tool's version"),
    ]
    documents = ["README.md"] + sorted(os.path.relpath(p, src) for p in glob.glob(os.path.join(src, "docs", "*.md")))
    for document in documents:
        text = read(src, document)
        for pattern, what in shown:
            for match in re.finditer(pattern, text):
                if match.group(1) != version:
                    line = text.count("\n", 0, match.start()) + 1
                    problems.append(f"{document}:{line}: {what} says {match.group(1)}, not {version}")

    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"version {version}: the tool, the Python package, the manual page, NEWS.md, "
          f"the CMake package, CPack, the Debian changelogs and {len(documents)} documents agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
