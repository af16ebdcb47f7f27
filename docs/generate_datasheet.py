#!/usr/bin/env python3
"""Writes docs/datasheet.md, and with --curves the transfer-curve pictures,
from the library itself through the kvrsig tool.

Every number in the datasheet is printed by the tool, which converts through
the six exported functions: `kvrsig list`, `kvrsig show` (the tool's own
account of each type, with examples it converts), and `kvrsig in` / `out` /
`sweep` over probe values chosen here. Nothing is computed in this script
but the choice of probes and the layout.

  generate_datasheet.py --tool build/dev/tools/kvrsig/kvrsig            # rewrite docs/datasheet.md
  generate_datasheet.py --tool ... --check                              # exit 1 if it is stale
  generate_datasheet.py --tool ... --curves docs/curves [--gnuplot gnuplot]
"""

import argparse
import csv
import difflib
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def rows_of(text):
    """The rows of the tool's CSV, each with "word": the raw word as the type
    shows it, read signed (raw_signed) where the point reads or writes it
    signed, unsigned (raw) otherwise."""
    rows = list(csv.DictReader(io.StringIO(text)))
    for row in rows:
        if "raw" in row:
            row["word"] = row.get("raw_signed") or row["raw"]
    return rows


class Tool:
    def __init__(self, path):
        self.path = path

    def run(self, *args):
        result = subprocess.run([self.path] + [str(a) for a in args], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, universal_newlines=True)
        if result.returncode != 0:
            raise SystemExit("%s %s failed (%d): %s" % (self.path, " ".join(map(str, args)),
                                                         result.returncode, result.stderr.strip()))
        return result.stdout

    def table(self, *args):
        return rows_of(self.run(args[0], "--csv", *args[1:]))

    def read(self, code, raws, flags=(), low=0, span=100):
        # The words exactly as given: the datasheet shows what the library
        # does with each 32-bit word, a 16-bit register not sign-extended.
        return self.table("in", code, "--no-sign-extend", "--low=%s" % low, "--span=%s" % span, *flags, "--", *raws)

    def write(self, code, values, flags=(), low=0, span=100):
        return self.table("out", code, "--low=%s" % low, "--span=%s" % span, *flags, "--", *values)


# --- what each type is, as the tool states it ---------------------------------

def show_facts(tool, code):
    """The datasheet facts of a type, as `kvrsig show --json` states them."""
    return json.loads(tool.run("show", code, "--json"))


def scale_of(code, show, flags):
    """(full scale N, live zero Z or None) of a type, from the tool's own facts."""
    if code == "None":
        return None, None
    if code == "Lin":
        return (4294967296 if "--32bit" in flags else 65535), None
    full, zero = show["full_scale"], show["live_zero"]
    if full is None:
        raise SystemExit("kvrsig show %s --json gives no full scale" % code)
    return int(full), (int(zero) if zero is not None else None)


FORMATS = {  # the format variants that change a type's results
    "None": [((), "unsigned"), (("--signed",), "RAW_SIGNED")],
    "Lin": [((), "unsigned 16-bit"), (("--signed",), "signed 16-bit"),
            (("--32bit",), "unsigned 32-bit"), (("--signed", "--32bit"), "signed 32-bit")],
}


def hexword(value):
    return "0x%08X" % (value & 0xFFFFFFFF)


def input_probes(code, full, zero):
    words = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFF8000, 0xFFFFFFFF}
    if full is not None and full < 2 ** 32:
        words |= {full - 1, full, full + 1, 2 * full}
    if zero is not None:
        words |= {zero - 1, zero, zero + 1}
    if code in ("3BCD", "4BCD"):
        top = 0x999 if code == "3BCD" else 0x9999
        words |= {0x123, 0x1234, top, top + 1, 0x99A, 0x9A0, 0xA00, 0xFFFFF000 | top}
        words -= {2 * full, full - 1, full, full + 1}
    if code in ("SQR", "SQ12", "SQ15"):
        words |= {full // 4, 4 * full}
    return sorted(w & 0xFFFFFFFF for w in words)


def output_probes(full):
    counts = ["-1e12", "-3", "-2.5", "-2", "-1.5", "-0.7", "0", "0.4999", "0.5", "1.5"]
    if full is not None:
        counts += [repr(full - 0.5), str(full), repr(full + 0.5), str(full + 1), str(2 * full)]
    return counts + ["1e12", "inf", "-inf", "nan"]


def bits_read(tool, code, flags):
    """The bits of the raw word that can change a read: value, written or quality."""
    # Words inside every scale (2048, 0x3000, 0x999) as well as outside them,
    # and words next to 0x80000000 and 0x8000: a signed format moves them to
    # the bottom of its scale, where the count is small and a float keeps
    # every low bit (with a span of 2^32, 0x80000001 reads 1 and 0x80000000
    # reads 0). Elsewhere the 32-bit formats lose their low bits to the float.
    bases = [0, 0x00000800, 0x00000999, 0x00000FFF, 0x00003000, 0x00007FFF, 0x00008000,
             0x0000FFFF, 0x55555555, 0x7FFFFFFF, 0x80000000, 0x80000800, 0xAAAAAAAA, 0xFFFFFFFF]
    words = []
    for base in bases:
        words.append(base)
        words += [base ^ (1 << bit) for bit in range(32)]
    rows = tool.read(code, [hexword(w) for w in words], flags)
    key = lambda row: (row["value_bits"], row["written"], row["quality"])
    read = set()
    for i in range(len(bases)):
        base = rows[i * 33]
        for bit in range(32):
            if key(rows[i * 33 + 1 + bit]) != key(base):
                read.add(bit)
    return read


def bit_ranges(bits):
    if len(bits) == 32:
        return "all 32 (0-31)"
    if not bits:
        return "none"
    runs, start, prev = [], None, None
    for bit in sorted(bits):
        if start is None:
            start = prev = bit
        elif bit == prev + 1:
            prev = bit
        else:
            runs.append((start, prev))
            start = prev = bit
    runs.append((start, prev))
    return ", ".join(str(a) if a == b else "%d-%d" % (a, b) for a, b in runs)


def flags_refused(tool, code):
    """Whether the tool refuses the format flags for a type that does not
    read them (the library ignores them there; a list or a command line that
    gives one is a mistake)."""
    for flags in (("--signed",), ("--32bit",)):
        for direction, value in (("in", "5"), ("out", "37.5")):
            ran = subprocess.run([tool.path, direction, code, *flags, value], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, universal_newlines=True)
            if ran.returncode != 2 or "does not read a raw format" not in ran.stderr:
                return False
    return True


# --- markdown ------------------------------------------------------------------

def md_table(header, rows):
    out = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    out += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(out)


def quality_cell(row):
    return "%s %s" % (row["quality"], row["quality_text"])


def read_cell(row):
    return row["value"] if row["written"] == "yes" else "*not written*"


def type_section(tool, row, summary):
    index, code, desc = row["index"], row["code"], row["description"]
    show_text = tool.run("show", code)
    show = show_facts(tool, code)
    lines = ["### %s `%s` — %s" % (index, code, display_desc(desc)), ""]
    lines += ["What the tool says of it (`kvrsig show %s`, examples converted by the library):" % code, "",
              "```text", show_text.rstrip("\n"), "```", ""]
    variants = FORMATS.get(code, [((), None)])
    if code not in FORMATS:
        refused = flags_refused(tool, code)
        lines += ["Format flags: %s." % ("not read by this type — `kvrsig` refuses `--signed` and `--32bit` "
                                        "for it, and a point list refuses a format" if refused else
                                        "**accepted by the tool for a type that does not read them**"), ""]
    qualities = set()
    for flags, name in variants:
        full, zero = scale_of(code, show, flags)
        span = full if full is not None else 1
        title = " (%s)" % name if name else ""
        bits = bits_read(tool, code, flags)
        rng = ("eguLow 0, eguSpan %s (engineering values in counts)" % span if full
               else "eguLow and eguSpan not used")
        lines += ["**Read%s**, %s. Bits of the raw word that can change the result: %s."
                  % (title, rng, bit_ranges(bits)), ""]
        reads = tool.read(code, [hexword(w) for w in input_probes(code, full, zero)], flags, 0, span)
        lines.append(md_table(["raw word", "as signed 32-bit", "engineering value", "quality after (0x0000 in)"],
                              [["`%s`" % r["raw_hex"], str(signed(r["raw_hex"])) if signed(r["raw_hex"]) < 0 else "",
                                read_cell(r), quality_cell(r)] for r in reads]))
        qualities |= {(r["quality"], r["quality_text"]) for r in reads}
        writes, seen = [], set()
        for write in tool.write(code, output_probes(full), flags, 0, span):
            if write["value_bits"] not in seen:      # probes that are one and the same float32
                seen.add(write["value_bits"])
                writes.append(write)
        lines += ["", "**Write%s**, %s:" % (title, rng.replace(" (engineering values in counts)", "")), ""]
        lines.append(md_table(["engineering value", "raw result", "raw word", "quality after"],
                              [[w["value"], w["word"], "`%s`" % w["raw_hex"], quality_cell(w)] for w in writes]))
        if code in ("3BCD", "4BCD"):
            middle = 0x500 if code == "3BCD" else 0x5000
        elif zero is not None:
            middle = (zero + full) // 2
        else:
            middle = full // 2 if full else 1234
        zero_read = tool.read(code, [hexword(middle)], flags, 7, 0)[0]
        zero_write = tool.write(code, ["7", "50", "-1e6"], flags, 7, 0)
        lines += ["", "Zero span (eguLow 7, eguSpan 0): raw `%s` reads %s; writing 7, 50 and -1e6 "
                  "gives %s." % (zero_read["raw_hex"], read_cell(zero_read),
                                 ", ".join("`%s`" % w["raw_hex"] for w in zero_write)), ""]
        top = [w for w in writes if w["value"] == str(full)] if full else []
        summary.append({"code": code, "variant": name, "full": full, "zero": zero, "bits": bits,
                        "reads": reads, "writes": writes, "top": top[0]["word"] if top else ""})
    summary[-1]["qualities"] = qualities
    return "\n".join(lines)


QUALITY_TABLE = """| Bits | Field | Values |
|---|---|---|
| 15-8 | host | the host's own; never changed by the library |
| 7-6 | quality | 00 bad, 01 uncertain, 10 (not used), 11 good |
| 5-2 | substatus | meaning depends on the quality, below |
| 1-0 | limit | 00 not limited, 01 low limited, 10 high limited, 11 constant |

| Quality | Substatus (bits 5-2) |
|---|---|
| bad (00) | 0 non-specific, 1 configuration error, 2 not connected, 3 device failure, 4 sensor failure, 5 last known value, 6 communication failure, 7 out of service, 8 waiting for initial data (OPC UA's Bad_WaitingForInitialData) |
| uncertain (01) | 0 non-specific, 1 last usable value, 4 sensor not accurate, 5 engineering units exceeded, 6 sub-normal |
| good (11) | 0 non-specific, 6 local override |

The five changes the library makes, and nothing else:

| Change | Word afterwards | Low byte | Reads as | Where |
|---|---|---|---|---|
| mark good | word OR 0x00C0 | bits 7-6 set, bits 5-0 kept | good (old substatus and limit bits stay) | every call, first; so 0x0C comes back 0xCC and 0x56 comes back 0xD6 |
| engineering units exceeded | (word AND 0xFF56) OR 0x0056 | 0x56 | uncertain, engineering units exceeded, high limited | %(egu)s |
| sensor failure | (word AND 0xFF13) OR 0x0010 | 0x10 + old limit bits | bad, sensor failure | %(sensor)s |
| device failure | (word AND 0xFF0C) OR 0x000C | 0x0C | bad, device failure, not limited | %(device)s |
| configuration error | (word AND 0xFF07) OR 0x0004 | 0x04 + old limit bits | bad, configuration error | a type above 20, both directions; the result is left alone |
"""


def numeric_rules(tool):
    neg = tool.write("12BN", ["0.5", "2.5", "-0.5", "-0.7", "-1.2", "-1.5", "-1.7", "-2.5"], span=4095)
    wrap = tool.write("None", ["3e9", "5e9", "-3e9", "1e19", "inf", "nan"])
    wrap_scaled = tool.write("12BN", ["1048576"], span=1)[0]
    zero_span = tool.write("12BN", ["50"], span=0)[0]
    none_in = tool.read("None", ["16777216", "16777217", "16777219", "0xFFFFFFFF"])
    none_out = tool.write("None", ["2.5", "2.9999", "-1.7"])
    sqr_neg = tool.read("SQR", ["-1"])[0]
    top = tool.read("12BN", ["4095", "2048"])
    al = tool.write("15AL", ["-1.5", "-2", "-2.5", "-3", "-100"], span=32767)
    bn = tool.write("15BN", ["-1.5", "-2", "-2.5", "-3", "-100"], span=32767)
    bcd_inf = tool.write("3BCD", ["inf", "1e20"])
    return "\n".join([
        "## Numeric rules",
        "",
        "The same rules hold for every type and every build (the library is compiled without "
        "contraction of multiply-add and without fast-math, with SSE2 arithmetic on 32-bit x86), so "
        "each conversion gives the same bits everywhere, for every result that is not a NaN. A "
        "NaN's sign and payload follow the CPU: \"SQR\" reads raw -1 as %s on x86 (x86-64, i686, "
        "both Windows DLLs) but as 0x7FC00000 on aarch64, armhf, riscv64 and s390x. It is a NaN "
        "on every target and compares as one; the library does not rewrite NaNs into one "
        "pattern." % sqr_neg["value_bits"],
        "",
        "**Full scale is the largest count.** A 12-bit count runs from 0 to 4095, so 4095 is the "
        "full-scale constant, not 4096: the top raw value then maps to exactly eguLow + eguSpan. "
        "With eguLow 0 and eguSpan 100, raw 4095 reads %s and raw 2048 reads %s (2048/4095 of the "
        "span, not one half). The same holds for 8191, 32767, 255, 9999 (\"REG\"), 999 and 9999 (BCD), "
        "4000 (\"LVZ\", \"SQR\") and 65535 (16-bit \"Lin\"). The one exception is the 32-bit \"Lin\" "
        "scale, 4294967296 (2^32): a word r is the fraction r / 2^32 of the span." % (top[0]["value"], top[1]["value"]),
        "",
        "**Raw words become 32-bit floats first.** A raw count enters the arithmetic as the nearest "
        "32-bit float, which is exact up to 2^24 = 16777216 and loses low bits above it. \"None\" "
        "reads %s." % "; ".join("%s as %s" % (r["word"], r["value"]) for r in none_in),
        "",
        "**Arithmetic in double precision, result rounded once.** Each step (subtract, divide, "
        "multiply, add) is an IEEE double operation rounded on its own, in the order given in the "
        "type's section; the engineering result is rounded to a 32-bit float when it is stored. The "
        "square-root read and the live-zero read round one intermediate to a 32-bit float as well; "
        "the \"15AL\" write rounds four: its scaled value t, the rounded count r and the truncated "
        "count q as 32-bit floats, and their difference r - q (its section says where).",
        "",
        "**\"+0.5, then truncate\".** Writes under every type but \"None\" round by adding 0.5 "
        "and truncating toward zero; \"None\" truncates without the 0.5 (%s). For a "
        "scaled value of -0.5 or more that is rounding to nearest with halves up. Below that the "
        "truncation moves toward zero, so negative values come out one higher than the nearest "
        "integer unless the sum is whole, and everything from -1.5 (exclusive) to 0.5 (exclusive) "
        "gives 0. \"12BN\" with eguSpan 4095 (engineering value = count):"
        % ", ".join("%s writes %s" % (w["value"], w["word"]) for w in none_out),
        "",
        md_table(["scaled value", "+ 0.5", "written"],
                 [[w["value"], "%g" % (float(w["value"]) + 0.5), w["word"]] for w in neg]),
        "",
        "\"15AL\" rounds its scaled value to a 32-bit float first and corrects negative results in "
        "a second step, so below -1.5 it does not fall steadily (eguSpan 32767):",
        "",
        md_table(["scaled value", "\"15AL\"", "\"15BN\""],
                 [[a["value"], a["word"], b["word"]] for a, b in zip(al, bn)]),
        "",
        "**The wrap modulo 2^32.** The truncation goes to a signed 64-bit integer, and its low 32 "
        "bits are written. A value that fits in 64 bits therefore wraps. \"None\" writes %s. "
        "Nothing saturates, apart from the limits of the BCD types and the top of the 32-bit \"Lin\" "
        "range itself (a count of exactly 2^32; one beyond it wraps to the bottom): \"12BN\" with "
        "eguSpan 1 writes `%s` for 1048576 (4293918720 counts). The host guide tabulates where a "
        "value beyond the range lands for each family "
        "([writing beyond the range](host-guide.md#writing-beyond-the-range))."
        % ("; ".join("`%s` (%s) for %s" % (w["raw_hex"], w["word"], w["value"]) for w in wrap[:3]),
           wrap_scaled["raw_hex"]),
        "",
        "**NaN and infinity.** A NaN, an infinity, or a value beyond the signed 64-bit range becomes "
        "the integer 0x8000000000000000, whose low 32 bits are 0. \"None\" writes %s. The BCD types "
        "limit only finite values: \"3BCD\" writes `%s` for inf but `%s` for 1e20. Division by zero "
        "and invalid operations only set the floating-point status flags (with the exceptions masked, "
        "as they are by default; see the [host guide](host-guide.md#floating-point)): a zero span makes the scaled value infinite or NaN, "
        "so \"12BN\" writes %s for any value with eguSpan 0. On reads a NaN or an infinity is "
        "delivered as it is: \"SQR\" reads a NaN (printed %s) for raw -1, which has no real root, "
        "with quality %s. (The kvrsig tool refuses a range with an end that is not finite, on its "
        "command line as in a point list: no plant can use the values such a point reads.)"
        % ("; ".join("%s for %s" % (w["word"], w["value"]) for w in wrap[3:]),
           bcd_inf[0]["raw_hex"], bcd_inf[1]["raw_hex"], zero_span["word"],
           sqr_neg["value"], sqr_neg["quality"]),
        "",
        "**Rounding mode.** The arithmetic steps round to nearest, ties to even, which is the "
        "default mode of every thread. The library does not set the mode: a host that switches "
        "its thread to another rounding mode (`fesetround`) around a call changes the last bits "
        "of the results. The truncating steps truncate toward zero in any mode.",
    ])


CURVES = [
    ("binary", "Masked and alarming binary counts",
     "Left, 12-bit counts: \"12BN\" masks the word to its low 12 bits, so the line starts again "
     "at every multiple of 4096 (and -2048 reads as 2048); \"12AL\" scales the whole word, read as "
     "signed, and marks every word outside 0 to 4095 uncertain (engineering units exceeded) while "
     "still delivering the value; \"12CL\" clamps to 0..4095 without a mark. Right, 15-bit "
     "counts: \"15BN\" masks to bits 0-14, \"15AL\" scales and marks above 32767, and \"15RN\" "
     "delivers nothing for a word with bit 15 set but scales words with only higher bits set "
     "(0x10000 to 0x17FFF read 200 to 300) with good quality."),
    ("live_zero", "Live zero",
     "\"LVZ\", \"LZ12\" and \"LZ15\" on a 4 to 20 mA range (eguLow 4, eguSpan 16): the live zero, "
     "a fifth of full scale, reads 4 mA and full scale reads 20 mA. Below the live zero and above "
     "full scale (every negative word included) the read delivers no value and sets device failure "
     "(the shaded bands for \"LVZ\"). The top \"LZ15\" word, 32767, scales past full scale and "
     "delivers no value either, with engineering units exceeded; 32766 is the last one read."),
    ("square_root", "Square root",
     "\"SQ12\" read against the linear \"12BN\" (eguSpan 100): a quarter of full scale reads half "
     "the span. The write squares: the full range writes one count above full scale, and a value "
     "below eguLow writes nearly what the same distance above it does."),
    ("bcd", "Binary-coded decimal",
     "\"3BCD\" on 0 to 100. Left, a read of every word from 0x000 to 0x1FF: a value is delivered "
     "only where all three digits are 0 to 9 (0x000-0x009, 0x010-0x019, ...); every other word is a "
     "sensor failure and delivers nothing, so 0x0A0 to 0x0FF is one long gap. Right, a write: "
     "rounded to 0 to 999, limited to 0x999 at the top and, below zero, to 0x000 (the packed word "
     "is plotted as its hex digits read as a decimal number)."),
    ("lin", "The \"Lin\" formats",
     "\"Lin\" on 0 to 100 in its four formats. The 16-bit formats map 65535 steps onto the span, "
     "the 32-bit formats 2^32; a signed format moves the raw range by half a scale "
     "(the signed words are plotted as signed numbers)."),
]


def signed(word_hex):
    word = int(word_hex, 16)
    return word - (1 << 32) if word >= 1 << 31 else word


def curve_data(tool, directory):
    """Sweeps for the pictures, written as gnuplot data files in directory: one
    file per series, x and y per line, a blank line wherever the series has no
    point (a value not delivered, a quality not matched), so that lines break there."""
    def sweep(*args):
        return rows_of(tool.run("sweep", "--csv", *args))

    def series(name, rows, x, y, keep=lambda row: True):
        with open(os.path.join(directory, name + ".dat"), "w") as handle:
            gap = False
            for row in rows:
                if keep(row):
                    handle.write("%r %r\n" % (x(row), y(row)))
                    gap = False
                elif not gap:
                    handle.write("\n")
                    gap = True

    raw = lambda row: signed(row["raw_hex"])
    eng = lambda row: float(row["value"])
    out = lambda row: int(row["word"])
    written = lambda row: row["written"] == "yes"
    quality = lambda byte: (lambda row: row["quality"] == byte)

    rows = sweep("12BN", "--from=-2048", "--to=12288", "--steps=7168")
    series("12BN", rows, raw, eng)
    rows = sweep("12AL", "--from=-2048", "--to=12288", "--steps=7168")
    series("12AL_good", rows, raw, eng, quality("0x00C0"))
    series("12AL_flag", rows, raw, eng, quality("0x0056"))
    series("12CL", sweep("12CL", "--from=-2048", "--to=12288", "--steps=7168"), raw, eng)
    series("15BN", sweep("15BN", "--from=0", "--to=131072", "--steps=4096"), raw, eng)
    rows = sweep("15AL", "--from=0", "--to=131072", "--steps=4096")
    series("15AL_good", rows, raw, eng, quality("0x00C0"))
    series("15AL_flag", rows, raw, eng, quality("0x0056"))
    rows = sweep("15RN", "--from=0", "--to=131072", "--steps=4096")
    series("15RN", rows, raw, eng, written)
    series("15RN_fail", rows, raw, lambda row: -10, quality("0x000C"))
    for code, mark in (("LVZ", 1.0), ("LZ12", 0.5)):
        rows = sweep(code, "--from=-400", "--to=4800", "--steps=5200", "--low=4", "--span=16")
        series(code, rows, raw, eng, written)
        series(code + "_fail", rows, raw, lambda row, m=mark: m, quality("0x000C"))
    rows = sweep("LZ15", "--from=-2048", "--to=36864", "--steps=38912", "--low=4", "--span=16")
    series("LZ15", rows, raw, eng, written)
    series("LZ15_fail", rows, raw, lambda row: 1.0, quality("0x000C"))
    series("LZ15_exceeded", rows, raw, lambda row: 2.5, quality("0x0056"))
    series("SQ12", sweep("SQ12", "--from=0", "--to=4095", "--steps=4095"), raw, eng)
    series("SQ12_linear", sweep("12BN", "--from=0", "--to=4095", "--steps=4095"), raw, eng)
    series("SQ12_out", sweep("SQ12", "--out", "--from=-150", "--to=150", "--steps=600"), eng, out)
    rows = sweep("3BCD", "--from=0", "--to=511", "--steps=511")
    series("3BCD_in", rows, raw, eng, written)
    series("3BCD_fail", rows, raw, lambda row: -5, quality("0x0010"))
    series("3BCD_out", sweep("3BCD", "--out", "--from=-20", "--to=120", "--steps=1400"), eng,
           lambda row: int("%x" % int(row["raw_hex"], 16)))      # the packed digits, read as decimal
    series("Lin_u16", sweep("Lin", "--from=0", "--to=65535", "--steps=4095"), raw, eng)
    series("Lin_s16", sweep("Lin", "--signed", "--from=-32768", "--to=32767", "--steps=4095"), raw, eng)
    series("Lin_u32", sweep("Lin", "--32bit", "--from=0", "--to=4294967295", "--steps=4095"),
           lambda row: int(row["raw_hex"], 16), eng)
    series("Lin_s32", sweep("Lin", "--signed", "--32bit", "--from=-2147483648", "--to=2147483647",
                            "--steps=4095"), raw, eng)


GNUPLOT_COMMON = """
set terminal pngcairo size 1100,760 font "DejaVu Sans,11" noenhanced
set grid
set key below left Left reverse box font ",10"
"""

GNUPLOT = {
    "binary": """
set output "%(out)s/binary.png"
set multiplot layout 1,2 title "Binary counts, eguLow 0, eguSpan 100"
set xlabel "raw word (as signed 32-bit)"
set ylabel "engineering value"
set title "12 bits: masked, alarming, clamped"
set xrange [-2048:12288]
set yrange [-60:320]
set xtics 4096
plot "%(data)s/12BN.dat" with lines lw 1.5 lc rgb "#2ca02c" title "12BN, masked to bits 0-11", \\
     "%(data)s/12AL_good.dat" with lines lw 4 lc rgb "#1f77b4" title "12AL, good (0 to 4095)", \\
     "%(data)s/12AL_flag.dat" with lines lw 3 lc rgb "#ff7f0e" title "12AL, 0x56 exceeded, value still delivered", \\
     "%(data)s/12CL.dat" with lines lw 2 dt 2 lc rgb "#9467bd" title "12CL, clamped to 0..4095"
set title "15 bits: masked, alarming, range-checked"
set xrange [0:131072]
set xtics 32768
set yrange [-20:420]
plot "%(data)s/15RN.dat" with lines lw 9 lc rgb "#c5b0d5" title "15RN, delivered with good quality", \\
     "%(data)s/15BN.dat" with lines lw 1.5 lc rgb "#2ca02c" title "15BN, masked to bits 0-14", \\
     "%(data)s/15AL_good.dat" with lines lw 3 lc rgb "#1f77b4" title "15AL, good (0 to 32767)", \\
     "%(data)s/15AL_flag.dat" with lines lw 2 lc rgb "#ff7f0e" title "15AL, 0x56 exceeded, value still delivered", \\
     "%(data)s/15RN_fail.dat" with lines lw 4 lc rgb "#d62728" title "15RN, bit 15 set: 0x0C device failure, no value"
unset multiplot
""",
    "live_zero": """
set output "%(out)s/live_zero.png"
set multiplot layout 1,2 title "Live zero on a 4 to 20 mA range (eguLow 4, eguSpan 16)"
set xlabel "raw word (as signed 32-bit)"
set ylabel "engineering value (mA)"
set yrange [0:22]
set title "LVZ (800 to 4000) and LZ12 (819 to 4095)"
set xrange [-400:4800]
set xtics 800
set object 1 rect from -400,0 to 800,22 fc rgb "#f4cccc" fs solid 0.5 noborder behind
set object 2 rect from 4000,0 to 4800,22 fc rgb "#f4cccc" fs solid 0.5 noborder behind
plot "%(data)s/LVZ.dat" with lines lw 3 lc rgb "#1f77b4" title "LVZ", \\
     "%(data)s/LZ12.dat" with lines lw 2 dt 2 lc rgb "#ff7f0e" title "LZ12", \\
     "%(data)s/LVZ_fail.dat" with lines lw 4 lc rgb "#d62728" title "LVZ: no value, 0x0C device failure (shaded)", \\
     "%(data)s/LZ12_fail.dat" with lines lw 4 lc rgb "#8c564b" title "LZ12: no value, 0x0C device failure"
unset object 1
unset object 2
set title "LZ15 (6553 to 32767)"
set xrange [-2048:36864]
set xtics 8192
plot "%(data)s/LZ15.dat" with lines lw 3 lc rgb "#2ca02c" title "LZ15, delivered up to 32766", \\
     "%(data)s/LZ15_fail.dat" with lines lw 4 lc rgb "#d62728" title "no value, 0x0C device failure", \\
     "%(data)s/LZ15_exceeded.dat" with points pt 9 ps 2.5 lc rgb "#ff7f0e" title "32767: no value, 0x56 engineering units exceeded"
unset multiplot
""",
    "square_root": """
set output "%(out)s/square_root.png"
set multiplot layout 1,2 title "Square root, eguLow 0, eguSpan 100"
set title "read: SQ12 against the linear 12BN"
set xlabel "raw word"
set ylabel "engineering value"
set xrange [0:4095]
set xtics 1024
plot "%(data)s/SQ12.dat" with lines lw 3 lc rgb "#1f77b4" title "SQ12", \\
     "%(data)s/SQ12_linear.dat" with lines lw 1.5 dt 2 lc rgb "#7f7f7f" title "12BN (linear)"
set title "write: SQ12"
set xlabel "engineering value"
set ylabel "raw result"
set xrange [-150:150]
set xtics 50
plot "%(data)s/SQ12_out.dat" with lines lw 3 lc rgb "#ff7f0e" title "SQ12 write (100 writes 4096, -100 writes 4094)"
unset multiplot
""",
    "bcd": """
set output "%(out)s/bcd.png"
set multiplot layout 1,2 title "3BCD, eguLow 0, eguSpan 100"
set title "read: every word from 0x000 to 0x1FF"
set xlabel "raw word"
set ylabel "engineering value"
set xrange [0:511]
set yrange [-10:25]
set xtics ("0x000" 0, "0x050" 80, "0x0A0" 160, "0x100" 256, "0x150" 336, "0x1A0" 416, "0x1FF" 511)
plot "%(data)s/3BCD_in.dat" with points pt 7 ps 0.3 lc rgb "#1f77b4" title "value delivered", \\
     "%(data)s/3BCD_fail.dat" with points pt 7 ps 0.3 lc rgb "#d62728" title "a digit above 9: 0x10 sensor failure, no value"
set title "write: limited at 0x999, 0x000 below zero"
set xlabel "engineering value"
set ylabel "raw word, its hex digits read as decimal"
set xrange [-20:120]
set xtics 20
set yrange [-50:1050]
set ytics 100
plot "%(data)s/3BCD_out.dat" with lines lw 3 lc rgb "#ff7f0e" title "3BCD write"
unset multiplot
""",
    "lin": """
set output "%(out)s/lin.png"
set multiplot layout 2,2 title "Lin, eguLow 0, eguSpan 100"
unset key
set ylabel "engineering value"
set yrange [-5:105]
set title "unsigned 16-bit: 0 to 65535"
set xlabel "raw word"
set xrange [0:65535]
set xtics 16384
plot "%(data)s/Lin_u16.dat" with lines lw 3 lc rgb "#1f77b4"
set title "signed 16-bit (RAW_SIGNED), passed sign-extended"
set xlabel "raw word as signed"
set xrange [-32768:32767]
plot "%(data)s/Lin_s16.dat" with lines lw 3 lc rgb "#ff7f0e"
set title "unsigned 32-bit (RAW_32BIT)"
set xlabel "raw word"
set xrange [0:4294967295]
set xtics ("0" 0, "2^30" 1073741824, "2^31" 2147483648, "3*2^30" 3221225472, "2^32-1" 4294967295)
plot "%(data)s/Lin_u32.dat" with lines lw 3 lc rgb "#2ca02c"
set title "signed 32-bit (RAW_SIGNED | RAW_32BIT)"
set xlabel "raw word as signed"
set xrange [-2147483648:2147483647]
set xtics ("-2^31" -2147483648, "-2^30" -1073741824, "0" 0, "2^30" 1073741824, "2^31-1" 2147483647)
plot "%(data)s/Lin_s32.dat" with lines lw 3 lc rgb "#9467bd"
unset multiplot
""",
}


def make_curves(tool, out_dir, gnuplot):
    os.makedirs(out_dir, exist_ok=True)
    data = tempfile.mkdtemp(prefix="kvrsig-curves-")
    try:
        curve_data(tool, data)
        for name, _, _ in CURVES:
            script = GNUPLOT_COMMON + GNUPLOT[name] % {"out": out_dir, "data": data}
            subprocess.run([gnuplot], input=script, universal_newlines=True, check=True)
    finally:
        shutil.rmtree(data)


def datasheet(tool):
    rows = tool.table("list")
    version = tool.run("--version").strip()
    summary, sections = [], []
    for row in rows:
        sections.append(type_section(tool, row, summary))

    def producers(byte):
        codes = []
        for entry in summary:
            if any(r["quality"][-2:] == byte for r in entry["reads"]) and entry["code"] not in codes:
                codes.append(entry["code"])
        return ", ".join('"%s"' % c for c in codes)

    catalogue = []
    by_code = {}
    for entry in summary:
        by_code.setdefault(entry["code"], []).append(entry)
    for row in rows:
        entries = by_code[row["code"]]
        first = entries[0]
        scale = "—" if first["full"] is None else (
            "%d to %d" % (first["zero"], first["full"]) if first["zero"] else "0 to %d" % first["full"])
        if row["code"] == "Lin":
            scale = "by format: 65535 or 2^32 steps"
        if row["code"] in ("3BCD", "4BCD"):
            scale = "0x000 to 0x999" if row["code"] == "3BCD" else "0x0000 to 0x9999"
        qualities = sorted({(r["quality"], r["quality_text"]) for e in entries for r in e["reads"]})
        catalogue.append([row["index"], "[`%s`](#%s)" % (row["code"], anchor(row)),
                          display_desc(row["description"]),
                          scale, bit_ranges(set().union(*(e["bits"] for e in entries))),
                          ", ".join(q for q, _ in qualities)])

    parts = [
        "# KVRSig datasheet",
        "",
        "<!-- Generated by docs/generate_datasheet.py from %s. Do not edit: run the script;"
        " ctest's datasheet test fails while this file is stale. -->" % version,
        "",
        "What each conditioning type does, as the library does it. Every value in the tables was "
        "converted by the library, through the `kvrsig` tool (%s): the tool's own description of "
        "each type (`kvrsig show`) and the library's results on probe values chosen to show the "
        "scale, the checks, the rounding and the limits. Engineering values are 32-bit floats, "
        "printed as the shortest decimal that reads back as the same float (an integral one below "
        "2^53 without an exponent: 3000000000, not 3e+09)." % version,
        "",
        "- [The types at a glance](#the-types-at-a-glance)",
        "- [Quality word](#quality-word)",
        "- [Numeric rules](#numeric-rules)",
        "- [Transfer curves](#transfer-curves)",
        "- [The types one by one](#the-types-one-by-one)",
        "",
        "## The types at a glance",
        "",
        "Raw scale: the raw values that map onto eguLow .. eguLow + eguSpan. Bits read: the bits of "
        "the raw word that can change a read (others are masked off or ignored). Read qualities: the "
        "quality words the probe reads left, from 0x0000 passed in.",
        "",
        md_table(["Index", "Code", "Description", "Raw scale", "Bits read", "Read qualities"], catalogue),
        "",
        "A type above 20 is unknown: both conversions set the configuration-error quality and leave "
        "the result alone. The catalogue functions are described in the "
        "[host guide](host-guide.md#the-catalogue).",
        "",
        "## Quality word",
        "",
        QUALITY_TABLE % {"egu": "reads: " + producers("56") + "; the alarming types for a word "
                                "with a bit above their scale set (\"12AL\": any of bits 12-31, "
                                "negative words included), \"LZ15\" for raw 32767 only; the value "
                                "is still delivered by the alarming types, not by \"LZ15\", so "
                                "0x56 alone does not tell whether a value was written",
                         "sensor": "reads: " + producers("10") + ", a digit above 9; no value",
                         "device": "reads: " + producers("0C") + "; the live-zero types outside "
                                   "their range, \"15RN\" with bit 15 set; no value"},
        numeric_rules(tool),
        "",
        "## Transfer curves",
        "",
        "Drawn by `docs/generate_datasheet.py --curves docs/curves` with gnuplot from `kvrsig sweep` "
        "output.",
        "",
    ]
    for name, title, caption in CURVES:
        parts += ["### %s" % title, "", "![%s](curves/%s.png)" % (title, name), "", caption, ""]
    parts += ["## The types one by one", ""]
    parts += [s + "\n" for s in sections]
    return "\n".join(parts).rstrip("\n") + "\n"


def display_desc(desc):
    """A description as shown; a trailing space is said, since it cannot be seen."""
    return desc.rstrip(" ") + " (ends in a space)" if desc.endswith(" ") else desc


def anchor(row):
    """GitHub's anchor for the section heading of a row."""
    title = "%s %s — %s" % (row["index"], row["code"], display_desc(row["description"]))
    title = re.sub(r"[^\w\- ]", "", title.lower())
    return title.replace(" ", "-")


def find_tool():
    for candidate in ("build/dev/tools/kvrsig/kvrsig", "build/release/tools/kvrsig/kvrsig"):
        path = os.path.join(os.path.dirname(HERE), candidate)
        if os.path.exists(path):
            return path
    return shutil.which("kvrsig")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tool", help="the kvrsig tool (default: build/dev's, then PATH)")
    parser.add_argument("--output", default=os.path.join(HERE, "datasheet.md"))
    parser.add_argument("--check", action="store_true", help="compare with --output instead of writing it")
    parser.add_argument("--curves", metavar="DIR", help="also draw the transfer curves into DIR")
    parser.add_argument("--gnuplot", default="gnuplot")
    args = parser.parse_args()
    path = args.tool or find_tool()
    if not path:
        parser.error("no kvrsig tool found; give --tool")
    tool = Tool(path)
    text = datasheet(tool)
    if args.check:
        with open(args.output, encoding="utf-8") as handle:
            committed = handle.read()
        if committed != text:
            sys.stdout.writelines(difflib.unified_diff(committed.splitlines(True), text.splitlines(True),
                                                       args.output, "regenerated"))
            print("%s is stale: run docs/generate_datasheet.py --tool %s" % (args.output, path))
            return 1
        print("%s matches the library" % args.output)
        return 0
    with open(args.output, "w", encoding="utf-8") as handle:
        handle.write(text)
    if args.curves:
        make_curves(tool, os.path.abspath(args.curves), args.gnuplot)
    return 0


if __name__ == "__main__":
    sys.exit(main())
