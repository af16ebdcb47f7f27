#!/usr/bin/python3
"""Runs every code example of the user documents and checks the results they state.

    check_examples.py --source-dir SRC --work-dir DIR --library LIB --tool KVRSIG
                      --cc CC --cmake CMAKE --build-dir BUILD [--list] [FILE.md ...]

Without FILE.md it reads README.md, docs/python.md, docs/host-guide.md and
docs/serve.md.
Everything it writes goes below --work-dir (one directory per example).

How to write an example that this test can run
----------------------------------------------
Every fenced block whose tag is c, python, sh (also bash, shell, console) or
cmake is an example and is run. Blocks with any other tag (text, json, csv,
none) are shown output or data and are not run.

Not run: put the line

    <!-- not run: REASON -->

directly before the opening fence (blank lines between are allowed). Use it
for a block that installs packages, writes outside the build tree, talks to
a device, or cannot run on this machine (Windows-only code); the reason is
required and is printed. A device example uses 127.0.0.1, never another
address, whether it runs or not.

c       A block that defines main() is compiled as it stands. Any other block
        is a fragment: its #include lines go to the top and the rest, other
        preprocessor lines included, into the body of an int main(void).
        kvrsig.h, <stdint.h>, <stdio.h>, <stdlib.h>, <string.h> and <math.h>
        are always included; it is compiled as C11 (gnu11) and linked with
        the library and -ldl -lm -lpthread. Stated results are a comment at
        the end of a statement's last line:
            InputSigCond32(...);  /* => value: 50.01221, quality: 0x00C0 */
        Each "EXPR: EXPECTED" is checked right after that line. EXPECTED is
          - a number: an integer is compared bit for bit at the width of EXPR
            (so -1 and 0xFFFFFFFF are the same int32_t); a float or double
            EXPR equals EXPECTED read as that type, bit for bit ("nan"
            matches any NaN, and "-0" differs from "0");
          - a number followed by a bit pattern, "50.012207 (0x42480C80)":
            the bits must be exactly those as well;
          - a string in double quotes: strcmp with a char array or pointer.
        The program must exit 0.
python  Run with this script's interpreter (Debian's /usr/bin/python3), the
        binding imported from the build's staged package (python/package,
        with its compiled parts; else the source tree's python/) and KVRSIG_LIBRARY
        set to the built library. A block with ">>> " lines is a doctest:
        every shown output must match (ELLIPSIS and NORMALIZE_WHITESPACE are
        on, so "..." stands for anything). Any other block runs as a script
        and must exit 0 (state results with assert).
sh      Run by bash with -e and pipefail in an empty directory, with the
        built kvrsig tool first on PATH. If a line starts with "$ ", the block
        is a session: each "$ " line is a command, the lines up to the next
        command are its expected output (stdout and stderr), "..." on a line
        of its own stands for any number of lines, and a last line
        "[exit N]" says the command exits with N instead of 0. Otherwise the
        whole block runs as one script and must exit 0.
cmake   A fragment of a host's CMakeLists.txt: it is configured and built
        after "project(host C)" and "add_executable(my-host main.c)" (main.c
        calls InputSigCond32), against this build installed into a prefix
        below --work-dir; my-host is then run.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

DEFAULT_FILES = ["README.md", "docs/python.md", "docs/host-guide.md", "docs/serve.md"]
RUN_TAGS = {"c": "c", "python": "python", "sh": "sh", "bash": "sh", "shell": "sh",
            "console": "sh", "cmake": "cmake"}
NOT_RUN = re.compile(r"^\s*<!--\s*not run:\s*(.*?)\s*-->\s*$")
FENCE = re.compile(r"^(\s*)(`{3,}|~{3,})\s*([\w+-]*)")
TIMEOUT = 120


class Block:
    def __init__(self, path, line, tag, text, not_run):
        self.path, self.line, self.tag, self.text, self.not_run = path, line, tag, text, not_run

    @property
    def kind(self):
        return RUN_TAGS.get(self.tag.lower())

    def where(self):
        return f"{self.path}:{self.line}"


def read_blocks(source_dir, relpath):
    """Fenced blocks of a Markdown file; `line` is the line of the first code line."""
    lines = open(os.path.join(source_dir, relpath), encoding="utf-8").read().split("\n")
    blocks, i = [], 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        indent, fence, tag = m.group(1), m.group(2), m.group(3)
        # The marker: the nearest non-blank line above the fence.
        j, not_run = i - 1, None
        while j >= 0 and not lines[j].strip():
            j -= 1
        if j >= 0:
            marker = NOT_RUN.match(lines[j])
            if marker:
                not_run = marker.group(1)
                if not not_run:
                    raise SystemExit(f"{relpath}:{j + 1}: a not-run marker needs a reason")
        body, k = [], i + 1
        while k < len(lines) and not lines[k].strip().startswith(fence[0] * len(fence)):
            body.append(lines[k][len(indent):] if lines[k].startswith(indent) else lines[k])
            k += 1
        if k == len(lines):
            raise SystemExit(f"{relpath}:{i + 1}: code block is never closed")
        blocks.append(Block(relpath, i + 2, tag, "\n".join(body) + "\n", not_run))
        i = k + 1
    return blocks


def run(cmd, cwd, env, stdin=None):
    return subprocess.run(cmd, cwd=cwd, env=env, input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=TIMEOUT)


# ---- C ------------------------------------------------------------------------------

C_PRELUDE = r"""
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kvrsig.h"

#define DOC_UNUSED __attribute__((unused))
static int doc_failures;
static void doc_fail(const char *where, const char *expr, const char *expected, const char *got) {
  fprintf(stderr, "%s: %s is %s, the example says %s\n", where, expr, got, expected);
  ++doc_failures;
}
static void doc_exit(void) { if (doc_failures) _exit(1); }
__attribute__((constructor)) static void doc_init(void) { atexit(doc_exit); }

/* "50.012207 (0x42480C80)": the optional bit pattern after the number. */
DOC_UNUSED static int doc_bits(const char *rest, unsigned long long *bits) {
  while (*rest == ' ') ++rest;
  if (rest[0] != '(') return 0;
  *bits = strtoull(rest + 1, NULL, 16);
  return 1;
}
DOC_UNUSED static void doc_f(const char *where, const char *expr, float v, size_t size, const char *expected) {
  (void)size;
  char *rest;
  float e = strtof(expected, &rest);
  uint32_t vb, eb;
  memcpy(&vb, &v, 4);
  memcpy(&eb, &e, 4);
  unsigned long long want;
  int ok = doc_bits(rest, &want) ? vb == (uint32_t)want : (isnan(e) ? isnan(v) != 0 : vb == eb);
  char got[64];
  snprintf(got, sizeof got, "%.9g (0x%08X)", (double)v, (unsigned)vb);
  if (!ok) doc_fail(where, expr, expected, got);
}
DOC_UNUSED static void doc_d(const char *where, const char *expr, double v, size_t size, const char *expected) {
  (void)size;
  char *rest;
  double e = strtod(expected, &rest);
  uint64_t vb, eb;
  memcpy(&vb, &v, 8);
  memcpy(&eb, &e, 8);
  unsigned long long want;
  int ok = doc_bits(rest, &want) ? vb == want : (isnan(e) ? isnan(v) != 0 : vb == eb);
  char got[64];
  snprintf(got, sizeof got, "%.17g (0x%016llX)", v, (unsigned long long)vb);
  if (!ok) doc_fail(where, expr, expected, got);
}
DOC_UNUSED static void doc_i(const char *where, const char *expr, long long v, size_t size, const char *expected) {
  unsigned long long e = expected[0] == '-' ? (unsigned long long)strtoll(expected, NULL, 0)
                                            : strtoull(expected, NULL, 0);
  unsigned long long mask = size >= 8 ? ~0ull : (1ull << (8 * size)) - 1;
  char got[64];
  snprintf(got, sizeof got, "%lld (0x%llX)", v, (unsigned long long)v & mask);
  if ((((unsigned long long)v ^ e) & mask) != 0) doc_fail(where, expr, expected, got);
}
DOC_UNUSED static void doc_s(const char *where, const char *expr, const char *v, size_t size, const char *expected) {
  (void)size;
  size_t n = strlen(expected);
  int ok = n >= 2 && v != NULL && strlen(v) == n - 2 && strncmp(v, expected + 1, n - 2) == 0;
  if (!ok) doc_fail(where, expr, expected, v ? v : "NULL");
}
#define DOC_CHECK(where, x, expected)                                             \
  _Generic((x), float: doc_f, double: doc_d, char *: doc_s, const char *: doc_s, \
           default: doc_i)(where, #x, (x), sizeof(x), expected)
"""

CHECK_COMMENT = re.compile(r"/\*\s*=>\s*(.*?)\s*\*/\s*$")


def split_items(text):
    """ "a: 1, b: "x, y", c: 2 (0x40)" -> ["a: 1", "b: \"x, y\"", "c: 2 (0x40)"] """
    items, depth, quoted, current = [], 0, False, ""
    for ch in text:
        if ch == '"':
            quoted = not quoted
        elif not quoted and ch in "([":
            depth += 1
        elif not quoted and ch in ")]":
            depth -= 1
        if ch == "," and depth == 0 and not quoted:
            items.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        items.append(current.strip())
    return items


def c_source(block):
    code = block.text.split("\n")
    is_program = re.search(r"\bmain\s*\(", block.text) is not None
    top, body = [], []
    for n, line in enumerate(code):
        md_line = block.line + n
        target = top if (is_program or line.lstrip().startswith("#include")) else body
        target.append(f'#line {md_line} "{block.path}"')
        target.append(line)
        m = CHECK_COMMENT.search(line)
        if m:
            where = f"{block.path}:{md_line}"
            for item in split_items(m.group(1)):
                if ": " not in item:
                    raise ValueError(f"{where}: a stated result is 'EXPR: EXPECTED', not '{item}'")
                expr, expected = item.split(": ", 1)
                literal = expected.replace("\\", "\\\\").replace('"', '\\"')
                target.append(f'DOC_CHECK("{where}", {expr}, "{literal}");')
    source = C_PRELUDE + "\n".join(top) + "\n"
    if not is_program:
        source += "int main(void) {\n" + "\n".join(body) + "\n  return doc_failures != 0;\n}\n"
    return source


def run_c(block, work, env, args):
    src = os.path.join(work, "example.c")
    exe = os.path.join(work, "example")
    with open(src, "w", encoding="utf-8") as f:
        f.write(c_source(block))
    libdir = os.path.dirname(args.library)
    cmd = [args.cc, "-std=gnu11", "-Wall", "-Wextra", "-Werror=implicit-function-declaration",
           "-I", os.path.join(args.source_dir, "include"), "-o", exe, src, args.library,
           f"-Wl,-rpath,{libdir}", "-ldl", "-lm", "-lpthread"]
    compiled = run(cmd, work, env)
    if compiled.returncode != 0:
        return f"does not compile:\n{compiled.stdout}"
    ran = run([exe], work, env)
    if ran.returncode != 0:
        return f"exits {ran.returncode}:\n{ran.stdout}"
    return None


# ---- Python ---------------------------------------------------------------------------

DOCTEST_DRIVER = r"""
import doctest, sys
path, name, lineno = sys.argv[1], sys.argv[2], int(sys.argv[3])
text = open(path, encoding="utf-8").read()
test = doctest.DocTestParser().get_doctest(text, {"__name__": "__main__"}, name, name, lineno)
runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
runner.run(test)
sys.exit(1 if runner.failures else 0)
"""


def run_python(block, work, env, args):
    script = os.path.join(work, "example.py")
    with open(script, "w", encoding="utf-8") as f:
        f.write(block.text)
    if re.search(r"^\s*>>> ", block.text, re.M):
        # doctest counts lines from 0; the first code line is block.line.
        ran = run([sys.executable, "-c", DOCTEST_DRIVER, script, block.path, str(block.line - 1)],
                  work, env)
    else:
        ran = run([sys.executable, script], work, env)
    if ran.returncode != 0:
        return f"fails:\n{ran.stdout}"
    return None


# ---- Shell ----------------------------------------------------------------------------

def session(text):
    """[(command, expected lines)] of a "$ " session, or None for a plain script."""
    lines = text.rstrip("\n").split("\n")
    if not any(line.startswith("$ ") for line in lines):
        return None
    steps = []
    for line in lines:
        if line.startswith("$ "):
            steps.append((line[2:], []))
        elif steps:
            steps[-1][1].append(line)
        elif line.strip():
            raise ValueError(f"output before the first command: {line!r}")
    return steps


def output_matches(expected, actual):
    expected = [line.rstrip() for line in expected]
    actual = [line.rstrip() for line in actual]

    def match(i, j):
        if i == len(expected):
            return j == len(actual)
        if expected[i] == "...":
            return any(match(i + 1, k) for k in range(j, len(actual) + 1))
        return j < len(actual) and expected[i] == actual[j] and match(i + 1, j + 1)

    return match(0, 0)


def run_sh(block, work, env, args):
    steps = session(block.text)
    if steps is None:
        ran = run(["bash", "-e", "-o", "pipefail", "-c", block.text], work, env)
        if ran.returncode != 0:
            return f"exits {ran.returncode}:\n{ran.stdout}"
        return None
    for command, expected in steps:
        status = 0
        while expected and not expected[-1].strip():
            expected.pop()
        if expected and re.fullmatch(r"\[exit (\d+)\]", expected[-1].strip()):
            status = int(re.fullmatch(r"\[exit (\d+)\]", expected[-1].strip()).group(1))
            expected = expected[:-1]
        ran = run(["bash", "-o", "pipefail", "-c", command], work, env)
        actual = ran.stdout.rstrip("\n").split("\n") if ran.stdout else []
        if ran.returncode != status:
            return f"$ {command}\nexits {ran.returncode}, the example says {status}:\n{ran.stdout}"
        if not output_matches(expected, actual):
            return (f"$ {command}\nprints:\n{ran.stdout}\nthe example says:\n" +
                    "\n".join(expected))
    return None


# ---- CMake ----------------------------------------------------------------------------

CMAKE_MAIN = r"""
#include <kvrsig.h>
#include <stdio.h>
int main(void) {
  float value = 0.0f;
  uint16_t quality = 0;
  InputSigCond32(SIGCOND_12AL, 0.0f, 100.0f, 2048, &value, 0, &quality);
  return value > 50.0f && value < 50.1f && quality == 0x00C0 ? 0 : 1;
}
"""


def installed_prefix(args, env):
    prefix = os.path.join(args.work_dir, "prefix")
    if not os.path.isdir(prefix):
        for component in ("runtime", "development"):
            done = run([args.cmake, "--install", args.build_dir, "--prefix", prefix,
                        "--component", component], args.work_dir, env)
            if done.returncode != 0:
                raise RuntimeError(f"cmake --install failed:\n{done.stdout}")
    return prefix


def run_cmake(block, work, env, args):
    prefix = installed_prefix(args, env)
    project = os.path.join(work, "host")
    os.makedirs(project)
    with open(os.path.join(project, "main.c"), "w", encoding="utf-8") as f:
        f.write(CMAKE_MAIN)
    with open(os.path.join(project, "CMakeLists.txt"), "w", encoding="utf-8") as f:
        f.write("cmake_minimum_required(VERSION 3.25)\nproject(host C)\n"
                "add_executable(my-host main.c)\n" + block.text)
    build = os.path.join(work, "build")
    for cmd in ([args.cmake, "-S", project, "-B", build, f"-DCMAKE_C_COMPILER={args.cc}",
                 f"-DCMAKE_PREFIX_PATH={prefix}", "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"],
                [args.cmake, "--build", build]):
        done = run(cmd, work, env)
        if done.returncode != 0:
            return f"{' '.join(cmd[:2])} fails:\n{done.stdout}"
    ran = run([os.path.join(build, "my-host")], work, env)
    if ran.returncode != 0:
        return f"my-host exits {ran.returncode}:\n{ran.stdout}"
    return None


RUNNERS = {"c": run_c, "python": run_python, "sh": run_sh, "cmake": run_cmake}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--cc", default="cc")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--list", action="store_true", help="list the examples, run nothing")
    parser.add_argument("files", nargs="*", default=DEFAULT_FILES)
    args = parser.parse_args()
    args.source_dir = os.path.abspath(args.source_dir)
    args.work_dir = os.path.abspath(args.work_dir)
    args.library = os.path.abspath(args.library)
    args.build_dir = os.path.abspath(args.build_dir)
    args.tool = os.path.abspath(args.tool)

    blocks = [b for path in args.files for b in read_blocks(args.source_dir, path)]
    if args.list:
        for b in blocks:
            state = f"not run: {b.not_run}" if b.not_run else ("run" if b.kind else "shown only")
            print(f"{b.where()}  {b.tag or '(no tag)'}  {state}")
        return 0

    shutil.rmtree(args.work_dir, ignore_errors=True)
    os.makedirs(args.work_dir)
    env = dict(os.environ)
    env["PATH"] = os.path.dirname(os.path.abspath(args.tool)) + os.pathsep + env.get("PATH", "")
    env["KVRSIG_LIBRARY"] = args.library
    env["LD_LIBRARY_PATH"] = os.path.dirname(args.library)
    # The package as the build staged it, with its compiled parts (the array
    # examples run the ufuncs), else the source tree's.
    staged = os.path.join(args.build_dir, "python", "package")
    env["PYTHONPATH"] = staged if os.path.exists(os.path.join(staged, "kvrsig", "__init__.py")) \
        else os.path.join(args.source_dir, "python")
    env["PYTHONDONTWRITEBYTECODE"] = "1"

    failed = ran = skipped = 0
    for n, block in enumerate(blocks):
        if not block.kind:
            continue
        if block.not_run:
            skipped += 1
            print(f"{block.where()} {block.tag}: not run ({block.not_run})")
            continue
        work = os.path.join(args.work_dir, f"{n:03d}-{os.path.basename(block.path)}-{block.line}")
        os.makedirs(work)
        try:
            problem = RUNNERS[block.kind](block, work, env, args)
        except (ValueError, RuntimeError, subprocess.TimeoutExpired) as error:
            problem = str(error)
        ran += 1
        if problem:
            failed += 1
            print(f"{block.where()} {block.tag}: FAILED, {problem.rstrip()}")
        else:
            print(f"{block.where()} {block.tag}: ok")
    print(f"{ran} examples run, {failed} failed, {skipped} marked not run")
    return 1 if failed or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
