"""kvrsig poll against a pymodbus server: every point's value bit for bit as
the library gives it for the word the server holds."""
import csv
import datetime

import pytest

from modbus_support import FORMATS, HERE, RAW_32BIT, RAW_SIGNED, float_bits, json_lines, run, write_points

def unix_ms(iso):
    """Milliseconds since 1970 of an ISO 8601 UTC time with milliseconds."""
    moment = datetime.datetime.strptime(iso, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
    return round(moment.timestamp() * 1000)


# Words that reach each family's interesting places: zero, one count, mid and
# top of the 12-bit scale, just past it, the 15-bit top, the sign bit, the
# largest BCD word, a bad BCD digit, and the whole word.
WORDS = [0, 1, 2048, 4095, 4096, 0x7FFF, 0x8000, 0x9999, 0x99A0, 0xFFFF]
CODES = ["None", "12BN", "12AL", "15BN", "15AL", "Lin", "3BCD", "4BCD", "13BN", "13AL", "8BN", "8AL", "LVZ", "LZ12",
         "LZ15", "SQR", "SQ12", "SQ15", "REG", "15RN", "12CL"]


def register_word(type_index, raw_format, word):
    """The host's rule for a 16-bit register: a signed 16-bit "Lin" or "None"
    word is sign-extended (0xFF38 is -200), everything else passes as it is."""
    if type_index in (0, 5) and raw_format & RAW_SIGNED and not raw_format & RAW_32BIT and word >= 0x8000:
        return word | 0xFFFF0000
    return word


def assert_reading(line, reference, raw):
    """`reference` is the library's (value bits or None, quality) for `raw`."""
    bits, quality = reference
    name = line["name"]
    assert line["raw"] == raw, name
    assert line["quality"] == quality, name
    assert line["written"] == (bits is not None), name
    if bits is None:
        assert line["value"] is None, name
    elif bits & 0x7F800000 == 0x7F800000 and bits & 0x7FFFFF:
        assert line["value"] == "nan", name
    else:
        assert float_bits(line["value"]) == bits, name


def test_every_family_reads_as_the_library_does(tmp_path, kvrsig, library, servers):
    rows, registers, expected = [], {}, {}
    address = 0
    cases = [(i, code, "", "holding") for i, code in enumerate(CODES)]
    cases += [(0, "None", "signed", "input"), (5, "Lin", "signed", "input")]
    for type_index, code, fmt, table in cases:
        low, span = (-50.0, 250.0) if type_index % 2 else (0.0, 100.0)
        for word in WORDS:
            name = f"{code}_{fmt or 'u'}_{word:04x}"
            rows.append(f"{name},{address},{code},{low:g},{span:g},{table},{fmt},,")
            registers[(table, 1, address)] = word
            expected[name] = (type_index, low, span, FORMATS[fmt], register_word(type_index, FORMATS[fmt], word),
                              word)
            address += 1
    points = write_points(tmp_path / "points.csv", rows)
    server = servers(registers)

    ran = run(kvrsig, "poll", points, "--tcp", server.address, "--count", 2, "--interval", 0.05, "--json")
    assert ran.returncode == 0, ran.stderr
    assert ran.stderr == ""
    lines = json_lines(ran.stdout)
    assert len(lines) == 2 * len(rows)
    names = list(expected)
    calls = [(t, low, span, raw, fmt) for t, low, span, fmt, raw, _ in (expected[name] for name in names)]
    references = dict(zip(names, library.read_all(calls)))
    for line in lines:
        type_index, low, span, raw_format, raw, word = expected[line["name"]]
        assert line["register"] == [word]
        assert (line["index"], line["low"], line["span"], line["format"]) == (type_index, low, span, raw_format)
        # Each cycle starts from the host's byte alone, so the second cycle
        # reads exactly as the first.
        assert_reading(line, references[line["name"]], raw)


@pytest.mark.parametrize("fmt", ["32bit", "signed32"])
def test_32_bit_points_in_both_word_orders(tmp_path, kvrsig, library, servers, fmt):
    raws = [0x000186A0, 0xFFFF8000, 0x80000000, 0x7FFFFFFF]
    rows, registers = [], {}
    for i, raw in enumerate(raws):
        high, low = raw >> 16, raw & 0xFFFF
        rows.append(f"hi{i},{4 * i},Lin,-1000,2000,,{fmt},,high-first")
        rows.append(f"lo{i},{4 * i + 2},Lin,-1000,2000,,{fmt},,low-first")
        registers.update({("holding", 1, 4 * i): high, ("holding", 1, 4 * i + 1): low,
                          ("holding", 1, 4 * i + 2): low, ("holding", 1, 4 * i + 3): high})
    points = write_points(tmp_path / "points.csv", rows)
    server = servers(registers)
    ran = run(kvrsig, "poll", points, "--tcp", server.address, "--count", 1, "--json")
    assert ran.returncode == 0, ran.stderr
    lines = {line["name"]: line for line in json_lines(ran.stdout)}
    for i, raw in enumerate(raws):
        high, low = raw >> 16, raw & 0xFFFF
        assert lines[f"hi{i}"]["register"] == [high, low]
        assert lines[f"lo{i}"]["register"] == [low, high]
        reference = library.read(5, -1000.0, 2000.0, raw, FORMATS[fmt])
        for name in (f"hi{i}", f"lo{i}"):
            assert_reading(lines[name], reference, raw)


def test_units_from_the_list_win_over_the_option(tmp_path, kvrsig, servers):
    server = servers({("holding", 1, 0): 100, ("holding", 2, 0): 200, ("holding", 3, 0): 300,
                      ("holding", 0, 0): 0, ("holding", 255, 0): 255})
    points = write_points(tmp_path / "points.csv", ["one,0,None,0,1,,,1,", "two,0,None,0,1,,,2,", "dflt,0,None,0,1,,,,",
                                                    "zero,0,None,0,1,,,0,", "ff,0,None,0,1,,,255,"])
    ran = run(kvrsig, "poll", points, "--tcp", server.address, "--count", 1, "--unit", 3, "--json")
    assert ran.returncode == 0, ran.stderr
    assert [(line["name"], line["unit"], line["register"]) for line in json_lines(ran.stdout)] == [
        ("one", 1, [100]), ("two", 2, [200]), ("dflt", 3, [300]), ("zero", 0, [0]), ("ff", 255, [255])]


def test_an_exception_fails_its_request_only(tmp_path, kvrsig, servers):
    # The server holds 256 registers a table; 300 is answered with the
    # illegal-address exception.
    server = servers({("holding", 1, 0): 2048})
    points = write_points(tmp_path / "points.csv", ["near,0,12AL,0,100,,,,", "far,300,12AL,0,100,,,,",
                                                    "far2,301,12AL,0,100,,,,"])
    ran = run(kvrsig, "poll", points, "--tcp", server.address, "--count", 2, "--interval", 0.05, "--json")
    assert ran.returncode == 1
    lines = json_lines(ran.stdout)
    assert [line["name"] for line in lines] == ["near", "far", "far2"] * 2
    for line in lines:
        if line["name"] == "near":
            assert (line["value"], line["quality"], line["ua_status"]) == (50.01221, 0xC0, 0)
        else:
            # The device refused the point's address: Bad_ConfigurationError.
            assert (line["value"], line["written"], line["quality"]) == (None, False, 0x04)
            assert line["ua_status"] == 0x80890000
            assert line["error"] == "Modbus exception 2, illegal data address"
    errors = ran.stderr.splitlines()
    assert len(errors) == 2  # one request, two cycles
    assert all(server.address in e and "holding 300-301" in e and "exception 2" in e and "0-based" in e
               for e in errors)


def test_text_and_csv_forms(tmp_path, kvrsig, servers):
    server = servers({("holding", 1, 5): 2048, ("input", 1, 5): 0x8000})
    points = write_points(tmp_path / "points.csv", ["level,5,12AL,0,100,,,,", "t,5,Lin,-10,20,input,signed,,"])
    text = run(kvrsig, "poll", points, "--tcp", server.address, "--count", 1)
    assert text.returncode == 0, text.stderr
    level, t = text.stdout.splitlines()
    assert "level" in level and "50.01221" in level and "0x00C0 good" in level and "ua_status 0x00000000" in level
    assert "raw -32768" in t and "register 0x8000" in t
    as_csv = run(kvrsig, "poll", points, "--tcp", server.address, "--count", 1, "--csv")
    assert as_csv.returncode == 0, as_csv.stderr
    header, *rows = as_csv.stdout.splitlines()
    assert header.split(",")[:3] == ["time", "name", "unit"]
    assert rows[0].split(",")[1:] == ["level", "1", "holding", "5", "0x0800", "2048", "50.01221", "yes", "0x00C0",
                                      "good", "0x00000000", "Good", rows[0].split(",")[13], "2048", ""]
    assert header.split(",")[12:] == ["ua_status_name", "unix_ms", "raw_signed", "eu"]
    # unix_ms is the time column's moment in milliseconds since 1970.
    assert int(rows[0].split(",")[13]) == unix_ms(rows[0].split(",")[0])
    # The signed point's word read signed, beside the unsigned word.
    assert rows[1].split(",")[6] == "4294934528" and rows[1].split(",")[14] == "-32768"
    # ISO 8601, UTC, milliseconds.
    assert rows[0].split(",")[0][10] == "T" and rows[0].split(",")[0].endswith("Z")
    # A name with a comma or a quote stays one field.
    odd = write_points(tmp_path / "odd.csv", ['"FT-1, ""north""",5,12AL,0,100,,,,'])
    ran = run(kvrsig, "poll", odd, "--tcp", server.address, "--count", 1, "--csv")
    assert ran.returncode == 0, ran.stderr
    (row,) = list(csv.DictReader(ran.stdout.splitlines()))
    assert (row["name"], row["value"]) == ('FT-1, "north"', "50.01221")


def test_units_ranges_and_aligned_text(tmp_path, kvrsig, servers):
    """A list with an engineering unit, a description and each way of giving
    a range: the unit in every form, unix_ms beside time, the range as low
    and span, and text columns that line up from line to line."""
    server = servers({("holding", 1, 0): 2048, ("input", 1, 3): 0xFF38, ("holding", 1, 10): 0x8000,
                      ("holding", 1, 11): 0})
    points = tmp_path / "points.csv"
    points.write_text("name,address,type,low,span,high,scale,table,format,eu,description,direction,input,expect\n"
                      "level,0,12AL,0,100,,,,,%,Tank level,in,2048,50.01221\n"
                      "temperature,3,Lin,,,,0.1,input,signed,degC,Outlet,in,-200,-20.00005\n"
                      "t,1,Lin,-40,,120,,,,,,in,0,-40\n"
                      "total_energy,10,Lin,0,1000000,,,,32bit,kWh,,in,0,0\n"
                      "dead,300,12AL,0,100,,,,,bar,Past the registers,in,0,0\n")
    as_json = run(kvrsig, "poll", points, "--tcp", server.address, "--count", 1, "--json")
    assert as_json.returncode == 1, as_json.stderr  # the register past the device's fails
    level, temperature, t, total, dead = json_lines(as_json.stdout)
    assert (level["eu"], level["value"], temperature["eu"]) == ("%", 50.01221, "degC")
    assert (temperature["low"], temperature["span"], temperature["value"], temperature["raw_signed"]) == \
        (-3276.8, 6553.5, -20.00005, -200)
    assert (t["low"], t["span"], "eu" not in t) == (-40, 160, True)
    assert dead["eu"] == "bar" and dead["raw"] is None and dead["value"] is None
    for line in (level, dead):
        assert isinstance(line["unix_ms"], int) and line["unix_ms"] == unix_ms(line["time"])
    as_csv = run(kvrsig, "poll", points, "--tcp", server.address, "--count", 1, "--csv")
    rows = list(csv.DictReader(as_csv.stdout.splitlines()))
    assert [row["eu"] for row in rows] == ["%", "degC", "", "kWh", "bar"]
    assert [row["ua_status_name"] for row in rows][:2] == ["Good", "Good"]
    assert all(int(row["unix_ms"]) == unix_ms(row["time"]) for row in rows)
    text = run(kvrsig, "poll", points, "--tcp", server.address, "--count", 1).stdout.splitlines()
    for column in ("quality 0x", "ua_status 0x"):
        assert len({line.index(column) for line in text}) == 1, (column, text)
    read = [line for line in text if "register" in line]
    for column in ("register ", "raw "):
        assert len({line.index(column) for line in read}) == 1, (column, read)
    assert "-20.00005      degC" in text[1]


def test_the_example_list(kvrsig, servers):
    example = HERE.parent.parent / "examples" / "points.csv"
    server = servers({("holding", 1, 0): 2048, ("holding", 2, 12): 0})
    ran = run(kvrsig, "poll", example, "--tcp", server.address, "--count", 1, "--json")
    assert ran.returncode == 0, ran.stderr
    lines = json_lines(ran.stdout)
    assert [line["name"] for line in lines] == ["level", "flow", "setpoint", "temperature", "counter", "energy",
                                                "display"]
    assert lines[0]["value"] == 50.01221
    assert lines[5]["unit"] == 2


CONVERSION_FIELDS = ["direction", "type", "index", "low", "span", "format", "raw", "value", "written", "quality",
                     "quality_text", "ua_status", "ua_status_name"]


def test_every_point_as_in_shows_it(tmp_path, kvrsig, servers):
    """The fields poll shares with `kvrsig in`, for `in` given the register
    word (or the 32-bit word) that poll read, are the same."""
    rows, registers, groups = [], {}, {}
    address = 0
    for code, fmt in [(code, "") for code in CODES] + [("Lin", "signed"), ("None", "signed"), ("Lin", "32bit"),
                                                       ("Lin", "signed32")]:
        # 32-bit points: these are the high words, 0x1234 the low one.
        for word in WORDS[::3] if "32" not in fmt else [0x8000, 0xFFFF]:
            name = f"{code}_{fmt}_{address}"
            low, span = -50, 250
            rows.append(f"{name},{address},{code},{low},{span},,{fmt},,")
            registers[("holding", 1, address)] = word
            if "32" in fmt:
                registers[("holding", 1, address + 1)] = 0x1234
            groups.setdefault((code, fmt), []).append(name)
            address += 2
    points = write_points(tmp_path / "points.csv", rows)
    server = servers(registers)
    ran = run(kvrsig, "poll", points, "--tcp", server.address, "--count", 1, "--json")
    assert ran.returncode == 0, ran.stderr
    polled = {line["name"]: line for line in json_lines(ran.stdout)}
    for (code, fmt), names in groups.items():
        flags = {"": [], "signed": ["--signed"], "32bit": ["--32bit"], "signed32": ["--signed", "--32bit"]}[fmt]
        words = [str(polled[n]["register"][0] if len(polled[n]["register"]) == 1 else polled[n]["raw"])
                 for n in names]
        shown = run(kvrsig, "in", code, *words, "--low", -50, "--span", 250, *flags, "--json")
        assert shown.returncode == 0, shown.stderr
        for name, line in zip(names, json_lines(shown.stdout)):
            assert {k: polled[name][k] for k in CONVERSION_FIELDS} == {k: line[k] for k in CONVERSION_FIELDS}, name


def test_names_that_cannot_collide(tmp_path, kvrsig, servers):
    """Names with control characters, backslashes and UTF-8: every form
    keeps them apart (JSON by RFC 8259 alone, CSV and text escaped alike)."""
    names = ["esc\x1b[31m", "esc\\x1B[31m", "bel\x07", "tab\tname", "F\u00fcllstand", "Fu\u0308llstand",
             "back\\slash", "csi\u009b31m"]
    rows = [f'"{name}",{k},None,0,65535,,,,' for k, name in enumerate(names)]
    points = tmp_path / "points.csv"
    points.write_bytes(("name,address,type,low,span,table,format,unit,word_order\n" + "\n".join(rows) + "\n")
                       .encode())
    server = servers({("holding", 1, k): k for k in range(len(names))})
    as_json = run(kvrsig, "poll", points, "--tcp", server.address, "--count", 1, "--json")
    assert as_json.returncode == 0, as_json.stderr
    assert [line["name"] for line in json_lines(as_json.stdout)] == names
    as_csv = run(kvrsig, "poll", points, "--tcp", server.address, "--count", 1, "--csv")
    assert as_csv.returncode == 0, as_csv.stderr
    shown = [row["name"] for row in csv.DictReader(as_csv.stdout.splitlines())]
    assert len(set(shown)) == len(names)
    assert shown[0] == "esc\\x1B[31m" and shown[1] == "esc\\\\x1B[31m" and shown[4] == "F\u00fcllstand"
    # A C1 control (U+009B, CSI) is a control too: its two UTF-8 bytes as \xNN.
    assert shown[7] == "csi\\xC2\\x9B31m"
    assert not any(c in as_csv.stdout for c in "\x1b\x07\t\u009b")
    text = run(kvrsig, "poll", points, "--tcp", server.address, "--count", 1)
    assert text.returncode == 0, text.stderr
    assert len({line.split()[1] for line in text.stdout.splitlines()}) == len(names)


def test_a_register_number_in_the_list_gets_a_hint(tmp_path, kvrsig, servers):
    # 40001 among small addresses: written as a 4xxxx register number. The
    # poll warns once, polls as written, and the device's exception 2 says
    # again that addresses are 0-based.
    server = servers({("holding", 1, 0): 2048})
    points = write_points(tmp_path / "points.csv", ["level,0,12AL,0,100,,,,", "flow,40001,12AL,0,100,,,,"])
    ran = run(kvrsig, "poll", points, "--tcp", server.address, "--count", 1, "--json")
    assert ran.returncode == 1
    assert [(line["name"], line["quality"]) for line in json_lines(ran.stdout)] == [("level", 0xC0), ("flow", 0x04)]
    warning, error = ran.stderr.splitlines()
    assert warning.startswith("kvrsig: warning: ") and "line 3: address 40001 looks like a register number" in warning
    assert "holding 40001: Modbus exception 2, illegal data address; the point list's addresses are 0-based" in error
