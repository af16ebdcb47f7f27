"""The formats the tool reads itself against a pymodbus server: floats and
64-bit integers encoded by pymodbus's BinaryPayloadBuilder in all four byte
and word orders, strings, coils and discrete inputs from the server's
datastore, a bit of a register, a NaN, scaled floats; writes read back
through a pymodbus client; a read-only point that sends nothing."""
import math
import struct

import pytest
from pymodbus.client import ModbusTcpClient
from pymodbus.constants import Endian
from pymodbus.payload import BinaryPayloadBuilder, BinaryPayloadDecoder

from modbus_support import HERE, MisbehavingTcpDevice, json_lines, run, write_points

HEADER = "name,address,type,format,word_order,byte_swap,table,bit,length,scale,offset,read_only,low,span"

# The builder's byte and word orders as the list's byte_swap and word_order
# (ABCD, CDAB, BADC, DCBA).
ORDERS = {
    "ABCD": (Endian.Big, Endian.Big, "high-first", ""),
    "CDAB": (Endian.Big, Endian.Little, "low-first", ""),
    "BADC": (Endian.Little, Endian.Big, "high-first", "yes"),
    "DCBA": (Endian.Little, Endian.Little, "low-first", "yes"),
}

# format: the builder's adder, the decoder's reader, and values that reach
# the format's edges (a float32 that is not exact in binary, 64-bit integers
# past 2^53, where a double would lose the last digits).
FORMATS = {
    "float32": ("add_32bit_float", "decode_32bit_float", [1.1, -273.15, 3.4028234e38, 1e-45]),
    "float64": ("add_64bit_float", "decode_64bit_float", [0.1 + 0.2, -1e300, 5e-324]),
    "int64": ("add_64bit_int", "decode_64bit_int", [-9007199254740993, 2**63 - 1, -2**63]),
    "uint64": ("add_64bit_uint", "decode_64bit_uint", [2**64 - 1, 9007199254740993, 0]),
}


def encode(fmt, order, value):
    byteorder, wordorder, _, _ = ORDERS[order]
    builder = BinaryPayloadBuilder(byteorder=byteorder, wordorder=wordorder)
    getattr(builder, FORMATS[fmt][0])(value)
    return builder.to_registers()


def decode(fmt, order, registers):
    byteorder, wordorder, _, _ = ORDERS[order]
    decoder = BinaryPayloadDecoder.fromRegisters(registers, byteorder=byteorder, wordorder=wordorder)
    return getattr(decoder, FORMATS[fmt][1])()


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def same(expected, got, as_float32=False):
    """A value as JSON carries it: numbers exactly (a float32 as the shortest
    decimal that reads back to it), text, NaN and infinities as strings."""
    if isinstance(expected, str):
        return got == expected
    if isinstance(expected, float) and math.isnan(expected):
        return got == "nan"
    if type(got) is str:
        return False
    return f32(got) == expected if as_float32 else got == expected


class Plant:
    """The list's rows and the server's registers, built case by case: each
    case a row, its registers from `address` on, and the value and quality
    low byte poll must show."""

    def __init__(self):
        self.rows, self.registers, self.expected = [], {}, {}
        self.address = {"holding": 0, "coil": 0, "discrete": 0}

    def add(self, name, fmt, words, value, quality=0xC0, table="holding", order="ABCD", bit="", length="",
            scale="", offset="", read_only="", low="", span="", type_code="None"):
        at = self.address[table]
        _, _, word_order, byte_swap = ORDERS[order]
        if len(words) < 2:
            word_order = ""
        self.rows.append(f"{name},{at},{type_code},{fmt},{word_order},{byte_swap},{table},{bit},{length},"
                         f"{scale},{offset},{read_only},{low},{span}")
        for i, word in enumerate(words):
            self.registers[(table, 1, at + i)] = word
        self.expected[name] = (value, quality, words, fmt == "float32" and not scale)
        self.address[table] += max(len(words), 1)


def plant():
    p = Plant()
    for fmt, (_, _, values) in FORMATS.items():
        for order in ORDERS:
            for i, value in enumerate(values):
                shown = f32(value) if fmt == "float32" else value
                p.add(f"{fmt}_{order}_{i}", fmt, encode(fmt, order, value), shown, order=order)
    # A NaN read is bad, sensor failure; an infinity too. Their values are
    # shown as read, as JSON's strings.
    p.add("nan32", "float32", encode("float32", "ABCD", math.nan), math.nan, 0x10)
    p.add("inf32", "float32", encode("float32", "CDAB", math.inf), "inf", 0x10, order="CDAB")
    p.add("nan64", "float64", encode("float64", "DCBA", math.nan), math.nan, 0x10, order="DCBA")
    # value = read * scale + offset, in double.
    p.add("scaled32", "float32", encode("float32", "ABCD", 1.5), 1.5 * 0.1 + 4.0, scale="0.1", offset="4")
    p.add("scaled64", "int64", encode("int64", "CDAB", -20), -20 * 0.5 - 1, order="CDAB", scale="0.5", offset="-1")
    # Text: two characters a register, high byte first; NUL and space
    # padding trimmed; byte_swap reads the low byte first.
    p.add("text", "string", [0x4142, 0x4344, 0x4520, 0x0000], "ABCDE", length="4")
    p.add("swapped_text", "string", [0x4241, 0x4443], "ABCD", length="2", order="BADC")
    # A bit of a register: bit 0 and bit 15 of 0x8001, bit 1 of it is 0.
    p.add("bit0", "", [0x8001], 1, bit="0")
    p.add("bit15", "", [0x8001], 1, bit="15")
    p.add("bit1", "", [0x8001], 0, bit="1")
    # Signed 16-bit "None": sign-extended, 0xFF38 is -200.
    p.add("signed_none", "signed", [0xFF38], -200)
    # Coils and discrete inputs from the datastore.
    for i, state in enumerate([1, 0, 1, 1]):
        p.add(f"coil{i}", "", [state], state, table="coil")
        p.add(f"discrete{i}", "", [1 - state], 1 - state, table="discrete")
    return p


def test_every_format_reads_as_pymodbus_encodes_it(tmp_path, kvrsig, servers):
    p = plant()
    points = write_points(tmp_path / "points.csv", p.rows, header=HEADER)
    server = servers(p.registers)
    ran = run(kvrsig, "poll", points, "--tcp", server.address, "--count", 1, "--json")
    assert ran.returncode == 0, ran.stderr
    assert ran.stderr == ""
    lines = {line["name"]: line for line in json_lines(ran.stdout)}
    assert set(lines) == set(p.expected)
    for name, (value, quality, words, as_float32) in p.expected.items():
        line = lines[name]
        assert line["register"] == words, name
        assert line["quality"] == quality, name
        assert line["written"] is True, name
        assert same(value, line["value"], as_float32), (name, value, line["value"])
    # 64-bit integers keep every digit in the JSON text itself.
    assert '"value":-9007199254740993,' in ran.stdout and '"value":18446744073709551615,' in ran.stdout


def test_the_text_and_csv_forms_carry_the_same_values(tmp_path, kvrsig, servers):
    p = Plant()
    p.add("big", "uint64", encode("uint64", "ABCD", 2**64 - 1), 2**64 - 1)
    p.add("tag", "string", [0x5031, 0x2C22], 'P1,"', length="2")
    p.add("nan", "float32", encode("float32", "ABCD", math.nan), math.nan, 0x10)
    points = write_points(tmp_path / "points.csv", p.rows, header=HEADER)
    server = servers(p.registers)
    text = run(kvrsig, "poll", points, "--tcp", server.address, "--count", 1)
    assert text.returncode == 0, text.stderr
    assert "18446744073709551615" in text.stdout and "'P1,\"'" in text.stdout
    assert "quality 0x0010 bad, sensor failure" in text.stdout
    csv = run(kvrsig, "poll", points, "--tcp", server.address, "--count", 1, "--csv")
    assert csv.returncode == 0, csv.stderr
    rows = csv.stdout.splitlines()
    assert ",18446744073709551615,18446744073709551615,yes," in rows[1]
    assert ',,"P1,""",yes,' in rows[2]  # text has no raw word; the value is quoted
    assert ",nan,yes,0x0010," in rows[3]


WRITES = [(fmt, order, values[0]) for fmt, (_, _, values) in FORMATS.items() for order in ORDERS]


def test_writes_land_in_the_points_order(tmp_path, kvrsig, servers):
    p = Plant()
    for fmt, order, _ in WRITES:
        p.add(f"{fmt}_{order}", fmt, [0] * (2 if fmt == "float32" else 4), 0, order=order)
    p.add("coil", "", [0], 0, table="coil")
    p.add("scaled", "float64", [0] * 4, 0, scale="0.001", offset="-10")
    points = write_points(tmp_path / "points.csv", p.rows, header=HEADER)
    server = servers(p.registers)
    for fmt, order, value in WRITES:
        ran = run(kvrsig, "write", points, f"{fmt}_{order}", repr(value), "--tcp", server.address, "--json")
        assert ran.returncode == 0, ran.stderr
        (line,) = json_lines(ran.stdout)
        assert line["register"] == line["write"]["register"], (fmt, order)
    client = ModbusTcpClient("127.0.0.1", port=server.port)
    assert client.connect()
    try:
        for (fmt, order, value), at in zip(WRITES, range(len(WRITES))):
            start = int(p.rows[at].split(",")[1])
            registers = client.read_holding_registers(start, 2 if fmt == "float32" else 4, slave=1).registers
            expected = f32(value) if fmt == "float32" else value
            assert decode(fmt, order, registers) == expected, (fmt, order)
        # Coils take 0/1, true/false and on/off, through function 5.
        coil = int(p.rows[-2].split(",")[1])
        for text, state in [("on", True), ("0", False), ("true", True), ("off", False), ("1", True)]:
            ran = run(kvrsig, "write", points, "coil", text, "--tcp", server.address)
            assert ran.returncode == 0, ran.stderr
            assert client.read_coils(coil, 1, slave=1).bits[0] is state, text
        # A scaled write sends (value - offset) / scale.
        ran = run(kvrsig, "write", points, "scaled", "2.5", "--tcp", server.address)
        assert ran.returncode == 0, ran.stderr
        start = int(p.rows[-1].split(",")[1])
        registers = client.read_holding_registers(start, 4, slave=1).registers
        assert decode("float64", "ABCD", registers) == (2.5 + 10) / 0.001
    finally:
        client.close()


@pytest.mark.parametrize("row,value,words", [
    ("p,0,None,float32,,,,,,,,yes,,", "1", "read-only"),
    ("p,0,None,,,,,3,,,,,,", "1", "bit 3 of a register"),
    ("p,0,None,,,,discrete,,,,,,,", "1", "discrete input"),
    ("p,0,None,string,,,,,2,,,,,", "ab", "a string"),
    ("p,0,None,,,,coil,,,,,,,", "2", "not a coil's value"),
    ("p,0,None,int64,,,,,,,,,,", "1.5", "not an integer"),
    ("p,0,None,uint64,,,,,,,,,,", "-1", "not an integer"),
    ("p,0,None,float32,,,,,,,,,,", "nan", "not a finite number"),
    ("p,0,None,float32,,,,,,,,,,", "1e39", "out of range"),
    ("p,0,None,int64,,,,,,0.5,,,,", "1e19", "does not fit"),
    ("p,0,None,float32,,,,,,,,,0,100", "150", "outside the range"),
])
def test_refused_writes_send_no_frame(tmp_path, kvrsig, reap, row, value, words):
    device = reap(MisbehavingTcpDevice(tmp_path, "good"))
    points = write_points(tmp_path / "points.csv", [row], header=HEADER)
    ran = run(kvrsig, "write", points, "p", value, "--tcp", device.address)
    assert ran.returncode == 2
    assert ran.stdout == ""
    (message,) = ran.stderr.splitlines()
    assert words in message and "nothing written" in message
    # The first request the device ever logs is the poll's: the write sent
    # none. (The device answers coils and discrete inputs with exception 1.)
    polled = run(kvrsig, "poll", points, "--tcp", device.address, "--count", 1, "--json")
    assert polled.returncode in (0, 1), polled.stderr
    assert device.wait_for("request ") == "request 1"


def test_a_request_limit_splits_reads(tmp_path, kvrsig, reap):
    device = reap(MisbehavingTcpDevice(tmp_path, "good"))
    rows = [f"r{i},{i},None,,,,,,,,,,," for i in range(4)]
    points = write_points(tmp_path / "points.csv", rows, header=HEADER)
    # The list's column limits the requests holding its point: r0 alone.
    limited = write_points(tmp_path / "limited.csv", [rows[0] + ",1"] + [r + "," for r in rows[1:]],
                           header=HEADER + ",max_registers")
    logged = 0
    for path, args, requests in [(points, [], 1), (points, ["--max-registers", 1], 4),
                                 (points, ["--max-registers", 3], 2), (limited, [], 2), (points, [], 1)]:
        ran = run(kvrsig, "poll", path, "--tcp", device.address, "--count", 1, "--json", *args)
        assert ran.returncode == 0, ran.stderr
        # Every register holds 1000 + its address: each value is its own point's.
        assert [line["value"] for line in json_lines(ran.stdout)] == [1000, 1001, 1002, 1003]
        for _ in range(requests):
            logged += 1
            assert device.wait_for("request ") == f"request {logged}", (path.name, args)


def manual_example_list():
    """The mixed plant's list as the manual page shows it."""
    page = (HERE.parent.parent / "docs" / "kvrsig.1").read_text()
    block = page[page.index("A list of a mixed plant"):]
    block = block[block.index(".EX\n") + 4:block.index(".EE\n")]
    return block.replace("\\-", "-").splitlines()


def test_the_manual_pages_example_list_polls(tmp_path, kvrsig, servers):
    header, *rows = manual_example_list()
    registers = {("holding", 1, 0 + i): w for i, w in enumerate(encode("float32", "ABCD", 1.5))}
    registers.update({("holding", 1, 2 + i): w for i, w in enumerate(encode("uint64", "ABCD", 2**64 - 1))})
    registers.update({("holding", 1, 6 + i): w for i, w in enumerate(encode("int64", "CDAB", -9007199254740993))})
    registers.update({("holding", 1, 10 + i): w for i, w in enumerate(encode("float32", "DCBA", -2.5))})
    registers.update({("holding", 1, 12 + i): w for i, w in enumerate(encode("float32", "ABCD", 6000.0))})
    registers.update({("holding", 1, 14): 0x0008, ("holding", 1, 28): 0xFF38, ("holding", 1, 40): 7,
                      ("coil", 1, 0): 1, ("discrete", 1, 0): 1})
    registers.update({("holding", 1, 20 + i): w for i, w in enumerate([0x4B56, 0x5253, 0x4947, 0x2D30, 0x3100])})
    registers.update({("holding", 1, 30 + i): w for i, w in enumerate(encode("float32", "ABCD", 42.5))})
    points = write_points(tmp_path / "plant.csv", rows, header=header)
    server = servers(registers)
    ran = run(kvrsig, "poll", points, "--tcp", server.address, "--count", 1, "--json")
    assert ran.returncode == 0, ran.stderr
    values = {line["name"]: line["value"] for line in json_lines(ran.stdout)}
    assert values == {"power": 1.5, "energy": 2**64 - 1, "total": -9007199254740993, "speed": -2.5, "flow": 1.0,
                      "alarm": 1, "tag": "KVRSIG-01", "temp": -200, "setpoint": 42.5, "status": 7, "pump": 1,
                      "door": 1}
    refused = run(kvrsig, "write", points, "setpoint", "40", "--tcp", server.address)
    assert refused.returncode == 2 and "read-only" in refused.stderr
