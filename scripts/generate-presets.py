#!/usr/bin/python3
"""Writes cmake/presets/targets.json, the presets of every target, from the
one table below: each target is named once here, and gets its configure,
build and test presets and its workflow (and a package preset where it is
packed). CMakePresets.json includes the file; the blocks the presets are made
of are in cmake/presets/blocks.json.

  scripts/generate-presets.py           write the file
  scripts/generate-presets.py --check   exit 1 if the file is not what the table gives
"""
import json
import sys
from pathlib import Path

OUTPUT = Path(__file__).resolve().parent.parent / "cmake" / "presets" / "targets.json"
TOOLCHAIN = "${sourceDir}/cmake/toolchains/%s.cmake"

# Cross targets: name, what it is, toolchain file, emulator, extra cache
# variables. Each is `tgt-NAME`: its tests run under the emulator.
CROSS = [
    ("aarch64", "Linux aarch64 (tests under qemu-aarch64)", "aarch64-linux-gnu",
     "qemu-aarch64;-L;/usr/aarch64-linux-gnu", {}),
    ("armhf", "Linux armhf, Debian's default FPU (tests under qemu-arm)", "arm-linux-gnueabihf",
     "qemu-arm;-L;/usr/arm-linux-gnueabihf", {}),
    ("armhf-vfpv4", "Linux armhf with -mfpu=vfpv4 (tests under qemu-arm)",
     "arm-linux-gnueabihf", "qemu-arm;-L;/usr/arm-linux-gnueabihf",
     {"CMAKE_C_FLAGS": "-mfpu=vfpv4", "CMAKE_CXX_FLAGS": "-mfpu=vfpv4"}),
    ("riscv64", "Linux riscv64 (tests under qemu-riscv64)", "riscv64-linux-gnu",
     "qemu-riscv64;-L;/usr/riscv64-linux-gnu", {}),
    ("s390x", "Linux s390x, big-endian (tests under qemu-s390x)", "s390x-linux-gnu",
     "qemu-s390x;-L;/usr/s390x-linux-gnu", {}),
    ("i686", "Linux i686 (SSE2 math, tests on the CPU or under qemu-i386)", "i686-linux-gnu",
     "${sourceDir}/scripts/i686-run.sh", {}),
]
# Windows targets: name, what it is, toolchain file. Tests under wine (the
# block `windows`), and the ZIP archive packed.
WINDOWS = [
    ("mingw64", "Windows x64 KVRSig.dll (tests under wine)", "x86_64-w64-mingw32"),
    ("mingw32", "Windows x86 KVRSig.dll (SSE2 math, tests under wine)", "i686-w64-mingw32"),
]
# Debian packages for another architecture: Debian's name of it, the cross
# target whose toolchain and emulator it uses, the multiarch triplet.
DEBIAN = [
    ("arm64", "aarch64", "aarch64-linux-gnu"),
    ("armhf", "armhf", "arm-linux-gnueabihf"),
]
# The x86-64 compiler and flag matrix: every compiler at every level.
COMPILERS = [("gcc", "g++"), ("clang", "clang++")]
LEVELS = [("O0", "-O0"), ("O2", "-O2"), ("O3-native", "-O3 -march=native")]


def workflow(name, steps):
    return {"name": name, "steps": [{"type": kind, "name": name} for kind in steps]}


def presets():
    configure, build, test, package, workflows = [], [], [], [], []
    cross = {name: (toolchain, emulator, extra) for name, _, toolchain, emulator, extra in CROSS}
    for name, display, toolchain, emulator, extra in CROSS:
        preset = f"tgt-{name}"
        configure.append({"name": preset, "displayName": display, "inherits": ["cross"],
                          "toolchainFile": TOOLCHAIN % toolchain,
                          "cacheVariables": {"CMAKE_CROSSCOMPILING_EMULATOR": emulator, **extra}})
        build.append({"name": preset, "configurePreset": preset})
        test.append({"name": preset, "inherits": "base", "configurePreset": preset})
        workflows.append(workflow(preset, ["configure", "build", "test"]))
    for name, display, toolchain in WINDOWS:
        preset = f"tgt-{name}"
        configure.append({"name": preset, "displayName": display, "inherits": ["cross", "windows"],
                          "toolchainFile": TOOLCHAIN % toolchain})
        build.append({"name": preset, "configurePreset": preset})
        test.append({"name": preset, "inherits": "windows", "configurePreset": preset})
        package.append({"name": preset, "configurePreset": preset, "generators": ["ZIP"]})
        workflows.append(workflow(preset, ["configure", "build", "test", "package"]))
    for arch, target, triplet in DEBIAN:
        preset = f"deb-{arch}"
        toolchain, emulator, _ = cross[target]
        qemu = emulator.split(";")[0]
        configure.append({"name": preset,
                          "displayName": f"Debian packages for {arch} (cross g++, programs under {qemu})",
                          "inherits": ["debian-cross-package"], "toolchainFile": TOOLCHAIN % toolchain,
                          "cacheVariables": {"CMAKE_CROSSCOMPILING_EMULATOR": emulator,
                                             "CMAKE_INSTALL_LIBDIR": f"lib/{triplet}",
                                             "CPACK_DEBIAN_PACKAGE_ARCHITECTURE": arch}})
        build.append({"name": preset, "configurePreset": preset})
        package.append({"name": preset, "configurePreset": preset, "generators": ["DEB"]})
        workflows.append(workflow(preset, ["configure", "build", "package"]))
    for compiler, program in COMPILERS:
        for level, flags in LEVELS:
            preset = f"matrix-{compiler}-{level}"
            configure.append({"name": preset, "displayName": f"{program} {flags}",
                              "inherits": ["matrix", f"compiler-{compiler}"],
                              "cacheVariables": {"CMAKE_C_FLAGS": flags, "CMAKE_CXX_FLAGS": flags}})
            build.append({"name": preset, "inherits": "matrix", "configurePreset": preset})
            test.append({"name": preset, "inherits": "matrix", "configurePreset": preset})
            workflows.append(workflow(preset, ["configure", "build", "test"]))
    return {
        "version": 6,
        "include": ["blocks.json"],
        "configurePresets": configure,
        "buildPresets": build,
        "testPresets": test,
        "packagePresets": package,
        "workflowPresets": workflows,
    }


def text():
    lines = ["{"]
    data = presets()
    keys = list(data)
    for i, key in enumerate(keys):
        end = "," if i + 1 < len(keys) else ""
        value = data[key]
        if isinstance(value, list) and value and isinstance(value[0], dict):
            lines.append(f'  "{key}": [')
            lines += [f"    {json.dumps(item)}{',' if j + 1 < len(value) else ''}" for j, item in enumerate(value)]
            lines.append(f"  ]{end}")
        else:
            lines.append(f'  "{key}": {json.dumps(value)}{end}')
    lines.append("}")
    return "\n".join(lines) + "\n"


def main():
    wanted = text()
    if sys.argv[1:] == ["--check"]:
        if not OUTPUT.exists() or OUTPUT.read_text() != wanted:
            print(f"{OUTPUT.name} is not what scripts/generate-presets.py gives: run it", file=sys.stderr)
            return 1
        return 0
    if sys.argv[1:]:
        print(__doc__, file=sys.stderr)
        return 2
    OUTPUT.write_text(wanted)
    return 0


if __name__ == "__main__":
    sys.exit(main())
