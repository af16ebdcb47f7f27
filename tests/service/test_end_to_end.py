"""kvrsig serve end to end: real devices into a real broker (read back by
paho-mqtt) and a real InfluxDB (read back through its query API), through
outages of each, a kill -9, and a broker that wants TLS and a password.

The stdout sink, listed last, is the witness: a record is printed only after
every sink before it has queued it, so whatever stdout shows must arrive."""
import json
import os
import signal
import sys
import time
from pathlib import Path

import pytest

from service_support import Device, Serve, silent_device, write_config

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "serve"))
from services import Influx, Mosquitto, Subscriber, make_tls, wait_for  # noqa: E402

STDOUT = '[[sink]]\nkind = "stdout"\n'


def mqtt_sink(broker, extra=""):
    return f'[[sink]]\nkind = "mqtt"\nhost = "127.0.0.1"\nport = {broker.port}\nqos = 1\n' \
           f'topic = "plant/{{device}}/{{point}}"\n{extra}'


def influx_sink(influx):
    return f'[[sink]]\nkind = "influx"\nurl = "{influx.write_url}"\n'


def key(r):
    return (r["device"], r["name"], r["unix_ms"])


@pytest.fixture
def started():
    things = []

    def add(thing):
        things.append(thing)
        return thing

    yield add
    for thing in reversed(things):
        (thing.close if isinstance(thing, Subscriber) else thing.stop)()


def live_devices(tmp_path, started, n):
    devices = [started(Device(tmp_path, 1000 * (i + 1))) for i in range(n)]
    rows = ["count,0,None,0,65535,,2.5,", "a,3,None,0,65535,,,", "b,4,None,0,65535,,,"]
    return devices, [(f"d{i}", d.address, rows, "interval = 0.2\ntimeout = 0.5\n") for i, d in enumerate(devices)]


def influx_keys(influx):
    rows = influx.rows('SELECT "value", "quality", "raw", "device", "point" FROM "kvrsig"')
    return {(r["device"], r["point"], r["time"] // 1000000): r for r in rows}


def test_six_devices_and_a_silent_one_through_outages_of_broker_and_influx(kvrsig, tmp_path, started):
    devices, entries = live_devices(tmp_path, started, 6)
    dead = started(silent_device(tmp_path))
    entries.append(("dead", dead.address, ["x,1,None,0,65535,,,"], "interval = 0.2\ntimeout = 0.3\nmax_silence = 2\n"))
    broker = started(Mosquitto(str(tmp_path / "broker")))
    influx = started(Influx(str(tmp_path / "influx")))
    subscriber = started(Subscriber(broker, topics=("plant/#",)))
    config = write_config(tmp_path / "plant.toml", entries, sinks=(mqtt_sink(broker), influx_sink(influx), STDOUT))
    serve = started(Serve(kvrsig, config, tmp_path))

    records = serve.records(2.0)
    broker.stop()
    records += serve.records(3.0)
    broker.start()
    records += serve.records(1.5)
    influx.stop()
    records += serve.records(3.0)
    influx.start()
    records += serve.records(1.5)

    live = [r for r in records if r["device"] != "dead"]
    # Every point of every live device at its interval, good, its own register's.
    for i, d in enumerate(devices):
        for name, address in (("a", 3), ("b", 4)):
            got = [r for r in live if r["device"] == f"d{i}" and r["name"] == name]
            assert len(got) >= 40 and all(r["quality"] == 0xC0 and r["value"] == d.base + address for r in got)
        counts = [r["value"] for r in live if r["device"] == f"d{i}" and r["name"] == "count"]
        assert counts == [3 * k for k in range(len(counts))] and len(counts) >= 10, counts

    # Nothing the devices answered is missing from either sink.
    want = {key(r): r for r in records}

    def mqtt_has_all():
        got = {key(p): p for p in subscriber.payloads("plant/")}
        return all(k in got for k in want)

    wait_for(mqtt_has_all, 30, "every reading on MQTT")
    got = {key(p): p for p in subscriber.payloads("plant/")}
    for k, r in want.items():
        p = got[k]
        assert (p["value"], p["quality"], p["raw"], p["ua_status"]) == (r["value"], r["quality"], r["raw"], r["ua_status"])
    wait_for(lambda: all(k in influx_keys(influx) for k in want), 30, "every reading in InfluxDB")
    rows = influx_keys(influx)
    for k, r in want.items():
        assert rows[k]["quality"] == r["quality"] and rows[k]["value"] == r["value"], (k, rows[k], r)

    # The silent device: bad, never good, on both.
    dead_mqtt = [p for p in subscriber.payloads("plant/dead/")]
    assert dead_mqtt and all(p["quality"] & 0xFF == 0x18 and p["value"] is None for p in dead_mqtt)
    assert all(r["quality"] & 0xFF == 0x18 and r["value"] is None for k, r in rows.items() if k[0] == "dead")
    assert serve.stop() == 0


def test_kill_9_while_the_broker_is_down_loses_nothing_queued(kvrsig, tmp_path, started):
    devices, entries = live_devices(tmp_path, started, 2)
    broker = started(Mosquitto(str(tmp_path / "broker")))
    subscriber = started(Subscriber(broker, topics=("plant/#",)))
    config = write_config(tmp_path / "plant.toml", entries, sinks=(mqtt_sink(broker), STDOUT))
    serve = started(Serve(kvrsig, config, tmp_path))
    records = serve.records(1.0)
    broker.stop()
    records += serve.records(2.0)
    os.kill(serve.pid, signal.SIGKILL)
    serve.popen.wait()
    broker.start()
    again = started(Serve(kvrsig, config, tmp_path))
    records += again.records(1.0)
    want = {key(r) for r in records}

    def missing():
        return want - {key(p) for p in subscriber.payloads("plant/")}

    try:
        wait_for(lambda: not missing(), 30, "every reading after the replay")
    except AssertionError:
        raise AssertionError(f"{len(missing())} of {len(want)} missing, e.g. {sorted(missing())[:5]}; "
                             f"stderr: {serve.err_text()[-2000:]} / {again.err_text()[-2000:]}")
    assert again.stop() == 0


def test_a_broker_that_wants_tls_and_a_password(kvrsig, tmp_path, started):
    tls = make_tls(str(tmp_path / "tls"))
    secret = "s3cret-never-shown"
    broker = started(Mosquitto(str(tmp_path / "broker"), tls=tls, users={"kvrsig": secret, "reader": "r"}))
    subscriber = started(Subscriber(broker, topics=("plant/#", "kvrsig/#"), username="reader", password="r",
                                    host="localhost"))
    device = started(Device(tmp_path, 1000))
    (tmp_path / "password").write_text(secret + "\n")
    (tmp_path / "wrong-password").write_text("not-it\n")
    entry = [("d0", device.address, ["a,3,None,0,65535,,,"], "interval = 0.2\n")]

    def sink(password_file):
        return (f'[[sink]]\nkind = "mqtt"\nhost = "localhost"\nport = {broker.port}\nqos = 1\n'
                f'ca_file = "{tls.ca}"\nusername = "kvrsig"\npassword_file = "{password_file}"\nstatus_topic = "kvrsig/status"\n')

    good = write_config(tmp_path / "good.toml", entry, sinks=(sink("password"), STDOUT), head='state_dir = "good"\nstatus_interval = 0.5\n')
    serve = started(Serve(kvrsig, good, tmp_path))
    wait_for(lambda: subscriber.payloads("plant/d0/a"), 20, "a reading over TLS")
    # The retained birth, and the health counters on the status topic.
    wait_for(lambda: any(t == "kvrsig/status" and p == b"online" for t, p, *_ in subscriber.taken()), 10, "online")
    wait_for(lambda: any(t == "kvrsig/status" and p.startswith(b"{") for t, p, *_ in subscriber.taken()), 10, "health")
    health = next(json.loads(p) for t, p, *_ in subscriber.taken() if t == "kvrsig/status" and p.startswith(b"{"))
    assert health["devices"][0]["device"] == "d0" and health["devices"][0]["requests"] > 0
    assert set(health["devices"][0]["failures"]) == {"connect", "timeout", "exception", "other"}
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                assert secret.encode() not in Path(f"/proc/{pid}/cmdline").read_bytes()
            except OSError:
                pass
    assert serve.stop() == 0

    wrong = write_config(tmp_path / "wrong.toml", [("d1", device.address, ["a,3,None,0,65535,,,"], "interval = 0.2\n")],
                         sinks=(sink("wrong-password"), STDOUT), head='state_dir = "wrong"\n')
    refused = started(Serve(kvrsig, wrong, tmp_path))
    refused.wait_err("refused")
    assert refused.records(1.0)  # still reading and printing
    assert not subscriber.payloads("plant/d1/")
    assert refused.popen.poll() is None
    assert refused.stop() == 0
    for said in (serve.err_text(), refused.err_text()):
        assert secret not in said and "not-it" not in said


def test_a_full_queue_drops_the_oldest_and_says_so(kvrsig, tmp_path, started):
    devices, entries = live_devices(tmp_path, started, 1)
    broker = started(Mosquitto(str(tmp_path / "broker")))
    subscriber = started(Subscriber(broker, topics=("plant/#", "kvrsig/#")))
    config = write_config(tmp_path / "plant.toml", entries,
                          sinks=(mqtt_sink(broker, "queue_max_records = 20\n"), STDOUT),
                          head='state_dir = "state"\nstatus_interval = 0.5\n')
    broker.stop()
    serve = started(Serve(kvrsig, config, tmp_path))
    records = serve.records(2.0)
    serve.wait_err("dropped the oldest")
    broker.start()
    wait_for(lambda: subscriber.payloads("plant/"), 20, "the service back on the broker")
    # Connected again, nothing more is dropped: what is read now arrives.
    later = serve.records(1.0)
    wait_for(lambda: {key(r) for r in later} <= {key(p) for p in subscriber.payloads("plant/")}, 20,
             "the readings after the reconnect")
    # The oldest went, and the health says how many.
    assert key(records[0]) not in {key(p) for p in subscriber.payloads("plant/")}

    def dropped():
        for topic, payload, *_ in subscriber.taken():
            if topic == "kvrsig/status" and payload.startswith(b"{"):
                sink = json.loads(payload)["sinks"][0]
                if sink["dropped"] > 0:
                    return sink["dropped"]
        return 0

    wait_for(dropped, 10, "a health message counting the dropped records")
    assert dropped() <= len(records)
    assert serve.stop() == 0


def test_sigterm_delivers_what_was_read_and_exits_0(kvrsig, tmp_path, started):
    devices, entries = live_devices(tmp_path, started, 2)
    broker = started(Mosquitto(str(tmp_path / "broker")))
    subscriber = started(Subscriber(broker, topics=("plant/#",)))
    config = write_config(tmp_path / "plant.toml", entries, sinks=(mqtt_sink(broker), STDOUT))
    serve = started(Serve(kvrsig, config, tmp_path))
    printed = serve.records(1.0)
    began = time.monotonic()
    assert serve.stop() == 0
    assert time.monotonic() - began < 7.0  # the exchange in hand and the 5 s flush bound
    printed += serve.records(0.1)  # what it printed up to its end
    want = {key(r) for r in printed}
    # Delivered before it exited: the broker has every one (the subscriber
    # may take a moment to be handed the last).
    wait_for(lambda: want <= {key(p) for p in subscriber.payloads("plant/")}, 10, "every reading read before SIGTERM")
