"""kvrsig serve against real devices, through its stdout sink: devices in
parallel, scan rates, report by exception, a dead device, --check, SIGHUP,
SIGTERM and systemd's notify socket."""
import os
import signal
import struct
import subprocess
import time

import pytest

from service_support import Device, MisbehavingDevice, NotifySocket, Serve, silent_device, write_config
from modbus_support import PtyPair, RtuServer  # noqa: E402 (service_support puts it on the path)

GOOD = 0xC0


def check(kvrsig, config):
    return subprocess.run([kvrsig, "serve", "--check", str(config)], capture_output=True, text=True, timeout=30)


@pytest.fixture
def started():
    """started(process) -> process: stopped when the test ends."""
    processes = []

    def add(p):
        processes.append(p)
        return p

    yield add
    for p in processes:
        p.stop()


def by_point(records, device, name):
    return [r for r in records if r["device"] == device and r["name"] == name]


def test_devices_scan_rates_deadband_and_a_dead_device(kvrsig, tmp_path, started):
    a = started(Device(tmp_path, 2000))
    b = started(Device(tmp_path, 3000))
    dead = started(silent_device(tmp_path))
    drip = started(MisbehavingDevice(tmp_path, "drip"))
    config = write_config(tmp_path / "plant.toml", [
        ("a", a.address, ["count,0,None,0,65535,0.1,2.5,", "fast,5,None,0,65535,0.1,,", "slow,6,None,0,65535,0.5,,"],
         "timeout = 0.5\n"),
        ("b", b.address, ["fast,7,None,0,65535,,,"], "interval = 0.1\ntimeout = 0.5\n"),
        ("dead", dead.address, ["x,1,None,0,65535,,,", "y,2,None,0,65535,,,1.0"], "interval = 0.1\ntimeout = 0.3\n"),
        ("drip", drip.address, ["z,3,None,0,65535,,,"], "interval = 0.1\ntimeout = 1.0\n"),
    ])
    serve = started(Serve(kvrsig, config, tmp_path))
    records = serve.records(3.0)
    assert serve.stop() == 0

    # Every live point good, as its own register's value.
    for device, name, base, address in (("a", "fast", 2000, 5), ("a", "slow", 2000, 6), ("b", "fast", 3000, 7)):
        got = by_point(records, device, name)
        assert got and all(r["quality"] == GOOD and r["value"] == base + address for r in got), (device, name)
    # Each at its own interval, and neither the dead device, whose reads
    # time out, nor the dripping one holds back the others.
    fast_a, slow_a, fast_b = (len(by_point(records, *k)) for k in (("a", "fast"), ("a", "slow"), ("b", "fast")))
    assert fast_a >= 20 and fast_b >= 20, (fast_a, fast_b)
    assert 4 <= slow_a <= 8, slow_a
    # A deadband of 2.5 on a count that rises by one a read: every third read.
    counts = [r["value"] for r in by_point(records, "a", "count")]
    assert len(counts) >= 6 and counts == [3 * i for i in range(len(counts))], counts
    # The dead device's points: bad (no communication), never a value; once
    # per change, and again at max_silence.
    dead_records = [r for r in records if r["device"] == "dead"]
    assert dead_records and all(r["quality"] & 0xFF == 0x18 and r["value"] is None for r in dead_records)
    assert len(by_point(records, "dead", "x")) == 1
    assert len(by_point(records, "dead", "y")) >= 2
    # A device that drips its replies a byte at a time, past the timeout: bad too.
    dripped = by_point(records, "drip", "z")
    assert dripped and all(r["quality"] & 0xFF == 0x18 and r["value"] is None for r in dripped)


def test_the_formats_a_device_speaks_are_published_as_read(kvrsig, tmp_path, started):
    # Registers hold BASE + their address, so that registers 20 and 21 are
    # "AAAB": each format's value is worked out here from those words.
    base = 0x4141 - 20
    dev = started(Device(tmp_path, base))
    words = {a: base + a for a in range(10, 30)}
    def packed(*addresses):
        return b"".join(struct.pack(">H", words[a]) for a in addresses)
    rows = ["f32,10,None,float32,,,,", "f64,12,None,float64,,,,", "u64,16,None,uint64,low-first,,,",
            "text,20,None,string,,2,,", "scaled,24,None,int64,,,0.5,"]
    config = write_config(tmp_path / "plant.toml", [("m", dev.address, rows, "interval = 0.1\ntimeout = 0.5\n")],
                          header="name,address,type,format,word_order,length,scale,deadband")
    serve = started(Serve(kvrsig, config, tmp_path))
    records = serve.records(1.0)
    assert serve.stop() == 0
    want = {
        "f32": struct.unpack(">f", packed(10, 11))[0],
        "f64": struct.unpack(">d", packed(12, 13, 14, 15))[0],
        "u64": struct.unpack(">Q", packed(19, 18, 17, 16))[0],  # every digit, past a double's 2^53
        "text": packed(20, 21).decode("ascii"),
        "scaled": struct.unpack(">q", packed(24, 25, 26, 27))[0] * 0.5,
    }
    def as_read(name, value):  # a float32 printed as its shortest digits
        return struct.unpack(">f", struct.pack(">f", value))[0] if name == "f32" else value
    for name, value in want.items():
        got = by_point(records, "m", name)
        assert len(got) >= 3, (name, got)
        assert all(r["quality"] == GOOD and as_read(name, r["value"]) == value for r in got), (name, got[:1], value)
    assert want["text"] == "AAAB" and want["u64"] > 2**53


BAD_CONFIGS = [
    # (what is changed in the file, the line's key, the words of the message)
    ("intervall = 1.0\n", "intervall", "is not a key of a [[device]]"),
    ("timeout = 0\n", "timeout", "is not from"),
    ("baud = 9600\n", "baud", "serial line's setting"),
    ('unit = "one"\n', "unit", "is not an integer"),
    ("echo = true\n", "echo", "serial line's setting"),
    ("max_registers = 0\n", "max_registers", "is not from 1 to 2000"),
]


@pytest.mark.parametrize("extra,key,words", BAD_CONFIGS)
def test_check_refuses_a_bad_key_naming_its_line(kvrsig, tmp_path, extra, key, words):
    config = write_config(tmp_path / "plant.toml", [("a", "127.0.0.1:1502", ["p,0,None,0,100,,,"], extra)])
    result = check(kvrsig, config)
    assert result.returncode == 2, result.stderr
    line = config.read_text().splitlines().index(extra.strip()) + 1
    assert f"plant.toml line {line}, key '{key}': " in result.stderr and words in result.stderr, result.stderr
    assert result.stderr.count("\n") == 1


HEAD = 'state_dir = "s"\n[[device]]\nname = "a"\ntcp = "127.0.0.1"\npoints = "p.csv"\n\n'


@pytest.mark.parametrize("text,where", [
    ('state_dir = "s"\nstate_dri = "t"\n', "line 2, key 'state_dri'"),
    ('state_dir = "s"\n[[device]]\nname = "a"\ntcp = "127.0.0.1:99999"\npoints = "p.csv"\n', "line 4, key 'tcp'"),
    ('state_dir = "s"\n[[device]]\nname = "a"\ntcp = "127.0.0.1"\npoints = "p.csv"\n[[sink]]\nkind = "kafka"\n',
     "line 7, key 'kind'"),
    ('state_dir = "s"\n[[device]]\nname = "a"\ntcp = "127.0.0.1"\npoints = "p.csv"\n[[sink]]\nkind = "stdout"\n'
     'topic = "x"\n', "line 8, key 'topic'"),
    ('state_dir = "s"\n[[device]]\nname = "a"\ntcp = "127.0.0.1"\npoints = "missing.csv"\n', "missing.csv"),
    ('state_dir = "s"\n[[device]]\nname = "a"\ntcp = "127.0.0.1"\npoints = "bad.csv"\n',
     "bad.csv line 2, column 'interval'"),
    ('state_dir = "s"\n[[device]\n', "line 2"),
    (HEAD + '[[sink]]\nkind = "mqtt"\npasword_file = "p"\n', "line 9, key 'pasword_file': is not a key of an mqtt sink"),
    (HEAD + '[[sink]]\nkind = "mqtt"\npassword_file = "p.csv"\n', "line 9, key 'password_file': goes with username"),
    (HEAD + '[[sink]]\nkind = "mqtt"\nusername = "u"\npassword_file = "none"\n', "line 10, key 'password_file'"),
    (HEAD + '[[sink]]\nkind = "mqtt"\ntopic = "plant/{device}"\n', "line 9, key 'topic'"),
    (HEAD + '[[sink]]\nkind = "mqtt"\nlayout = "batch"\n', "line 9, key 'layout'"),
    (HEAD + '[[sink]]\nkind = "mqtt"\nqos = 3\n', "line 9, key 'qos'"),
    (HEAD + '[[sink]]\nkind = "influx"\ndatabase = "x"\n', "line 9, key 'database': is not a key of an influx sink"),
])
def test_check_names_where_the_file_or_list_is_wrong(kvrsig, tmp_path, text, where):
    (tmp_path / "p.csv").write_text("name,address,type,low,span\np,0,None,0,100\n")
    (tmp_path / "bad.csv").write_text("name,address,type,low,span,interval\np,0,None,0,100,soon\n")
    config = tmp_path / "plant.toml"
    config.write_text(text)
    result = check(kvrsig, config)
    assert result.returncode == 2 and where in result.stderr, result.stderr


@pytest.mark.parametrize("name,words", [("missing.toml", "missing.toml: no such file"),
                                        ("adir", "adir: is a directory")])
def test_check_names_a_file_it_cannot_read(kvrsig, tmp_path, name, words):
    (tmp_path / "adir").mkdir()
    result = check(kvrsig, tmp_path / name)
    assert result.returncode == 2 and words in result.stderr, result.stderr


def test_check_passes_a_sound_config_and_connects_to_nothing(kvrsig, tmp_path):
    config = write_config(tmp_path / "plant.toml", [("a", "127.0.0.1:1", ["p,0,None,0,100,0.5,1,10"], "")])
    result = check(kvrsig, config)
    assert result.returncode == 0 and result.stdout.endswith(": 1 devices, 1 points, 1 sinks: ok\n"), result
    assert not (tmp_path / "state").exists()


def test_sighup_reloads_and_refuses_a_broken_config(kvrsig, tmp_path, started):
    a = started(Device(tmp_path, 2000))
    config = write_config(tmp_path / "plant.toml", [("a", a.address, ["fast,5,None,0,65535,0.1,,"], "")])
    good = config.read_text()
    serve = started(Serve(kvrsig, config, tmp_path))
    serve.wait_err("serving")
    assert serve.records(0.5)
    config.write_text(good + "bogus = 1\n")
    os.kill(serve.pid, signal.SIGHUP)
    refused = serve.wait_err("reload refused")
    assert f"line {len(good.splitlines()) + 1}, key 'bogus'" in refused and "carries on" in refused
    # Still publishing the running configuration.
    assert by_point(serve.records(0.5), "a", "fast")
    config.write_text(good.replace('name = "a"', 'name = "renamed"'))
    os.kill(serve.pid, signal.SIGHUP)
    serve.wait_err("reloaded")
    later = serve.records(1.0)
    assert later and later[-1]["device"] == "renamed"
    assert serve.stop() == 0


def test_notify_socket_hears_ready_watchdog_and_stopping(kvrsig, tmp_path, started):
    a = started(Device(tmp_path, 2000))
    config = write_config(tmp_path / "plant.toml", [("a", a.address, ["fast,5,None,0,65535,0.2,,"], "")])
    notify = NotifySocket(tmp_path)
    try:
        serve = started(Serve(kvrsig, config, tmp_path, env={"NOTIFY_SOCKET": notify.path, "WATCHDOG_USEC": "400000"}))
        got = notify.messages("READY=1", 30)
        assert any("READY=1" in m for m in got), got
        pings = [m for m in notify.messages("never", 1.5) if "WATCHDOG=1" in m]
        assert len(pings) >= 4, pings
        os.kill(serve.pid, signal.SIGTERM)
        started_at = time.monotonic()
        assert serve.popen.wait(timeout=15) == 0
        assert time.monotonic() - started_at < 7.0  # one device timeout and the flush bound
        assert any("STOPPING=1" in m for m in notify.messages("STOPPING=1", 2))
    finally:
        notify.close()


def test_units_of_one_serial_line_share_it_in_turn(kvrsig, tmp_path, started):
    pty = started(PtyPair(tmp_path))
    started(RtuServer(tmp_path, pty.server_end, {("holding", 1, 0): 111, ("holding", 2, 0): 222}))
    serial = f'rtu = "{pty.client_end}"\nbaud = 19200\nparity = "N"\ntimeout = 1.0\ninterval = 0.2\n'
    text = 'state_dir = "state"\n'
    for name, unit in (("first", 1), ("second", 2)):
        (tmp_path / f"{name}.csv").write_text("name,address,type,low,span\nw,0,None,0,65535\n")
        text += f'\n[[device]]\nname = "{name}"\nunit = {unit}\npoints = "{name}.csv"\n{serial}'
    config = tmp_path / "line.toml"
    config.write_text(text + '\n[[sink]]\nkind = "stdout"\n')
    serve = started(Serve(kvrsig, config, tmp_path))
    records = serve.records(2.5)
    assert serve.stop() == 0
    for device, value in (("first", 111), ("second", 222)):
        got = by_point(records, device, "w")
        assert len(got) >= 5 and all(r["value"] == value and r["quality"] == GOOD and r["unit"] in (1, 2) for r in got)

    # Units of one line share its settings: another timeout is refused.
    config.write_text(text.replace("timeout = 1.0", "timeout = 2.0", 1) + '\n[[sink]]\nkind = "stdout"\n')
    result = check(kvrsig, config)
    assert result.returncode == 2 and "share its baud, parity, stop, echo, timeout and quiet_time" in result.stderr
