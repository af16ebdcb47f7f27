"""The MQTT sink against Debian's mosquitto, read back by paho-mqtt: every
reading arrives, in order, through outages and a kill -9; the status topic;
TLS, client certificates and passwords; the queue's bound."""
import collections
import json
import os
import socket
import threading
import time

import pytest

from services import wait_for


def readings(subscriber, prefix="plant/"):
    """(device, point, scan) -> how many times it arrived, per-point layout."""
    got = collections.Counter()
    for m in subscriber.payloads(prefix):
        got[(m["device"], m["name"], m["value"])] += 1
    return got


def device_readings(subscriber, prefix="plant/"):
    got = collections.Counter()
    for m in subscriber.payloads(prefix):
        for p in m["points"]:
            got[(m["device"], p["name"], p["value"])] += 1
    return got


def expected(devices, points, scans, first=0):
    return {(f"d{d}", f"p{p}", n) for d in range(devices) for p in range(points) for n in range(first, first + scans)}


def common(broker, state):
    return ["--state", state, "--port", broker.port, "--host", "127.0.0.1"]


@pytest.mark.parametrize("layout,qos", [("point", 1), ("device", 1), ("point", 0), ("point", 2)])
def test_every_reading_arrives_in_order_with_its_payload(services, driver, tmp_path, layout, qos):
    broker = services.mosquitto()
    sub = services.subscriber(broker)
    d = driver(*common(broker, tmp_path), "--layout", layout, "--qos", qos, "--devices", 3, "--points", 4, "--scans", 25,
               "--interval-ms", 10, "--drain", "--status", '{"health":1}')
    assert d.wait() == 0, d.stderr()
    assert d.health()["delivered"] == (300 if layout == "point" else 75) and d.health()["queued"] == 0
    want = expected(3, 4, 25)
    wait_for(lambda: status_messages(sub)[-1:] == ["offline"], 10, "the offline status")
    got = readings(sub) if layout == "point" else device_readings(sub)
    assert set(got) == want and all(c == 1 for c in got.values())
    messages = sub.payloads("plant/")
    if layout == "point":
        assert len(messages) == 300
        sample = messages[0]
        assert set(sample) == {"device", "name", "value", "quality", "ua_status", "ua_status_name", "unix_ms", "raw"}
        assert (sample["quality"], sample["ua_status"], sample["ua_status_name"], sample["raw"]) == (192, 0, "Good", 0)
        assert abs(sample["unix_ms"] / 1000 - time.time()) < 60
        # In order on every topic.
        by_topic = collections.defaultdict(list)
        for topic, payload, _, _ in sub.taken():
            if topic.startswith("plant/"):
                by_topic[topic].append(json.loads(payload)["value"])
        assert sorted(by_topic) == sorted(f"plant/d{d}/p{p}" for d in range(3) for p in range(4))
        assert all(values == list(range(25)) for values in by_topic.values())
    else:
        # One message per device scan, on the device's topic.
        assert len(messages) == 75
        assert {t for t, *_ in sub.taken() if t.startswith("plant/")} == {"plant/d0", "plant/d1", "plant/d2"}
        assert all(len(m["points"]) == 4 for m in messages)
    statuses = status_messages(sub)
    assert statuses[0] == "online" and '{"health":1}' in statuses and statuses[-1] == "offline"
    # offline is retained: a subscriber that comes later is told.
    late = services.subscriber(broker, topics=("kvrsig/status",))
    wait_for(lambda: late.taken(), 5, "the retained status")
    assert late.taken()[0][1:3] == (b"offline", True)


def status_messages(sub):
    return [m[1].decode() for m in sub.taken() if m[0] == "kvrsig/status"]


def test_the_will_says_offline_when_the_service_dies(services, driver, tmp_path):
    broker = services.mosquitto()
    sub = services.subscriber(broker, topics=("kvrsig/status",))
    d = driver(*common(broker, tmp_path), "--scans", 1, "--linger-ms", 60000)
    wait_for(lambda: status_messages(sub) == ["online"], 10, "online")
    d.stop()  # kill -9: no clean disconnect
    wait_for(lambda: status_messages(sub) == ["online", "offline"], 10, "the last will")


def test_a_broker_outage_loses_nothing(services, driver, tmp_path):
    broker = services.mosquitto()
    sub = services.subscriber(broker)
    d = driver(*common(broker, tmp_path), "--devices", 2, "--points", 5, "--scans", 60, "--interval-ms", 100, "--drain")
    wait_for(lambda: (d.accepted or 0) >= 10, 10, "ten scans")
    broker.stop()
    time.sleep(3)
    broker.start()
    assert d.wait(60) == 0, d.stderr()
    wait_for(lambda: set(readings(sub)) >= expected(2, 5, 60), 20, "every reading after the outage")
    assert set(readings(sub)) == expected(2, 5, 60)
    assert "connection lost" in d.stderr() or "cannot connect" in d.stderr()


def test_kill_9_during_an_outage_loses_nothing_that_was_queued(services, driver, tmp_path):
    broker = services.mosquitto()
    sub = services.subscriber(broker)
    state = str(tmp_path / "state")
    os.makedirs(state)
    d = driver(*common(broker, state), "--devices", 2, "--points", 5, "--scans", 1000, "--interval-ms", 50)
    wait_for(lambda: (d.accepted or 0) >= 10, 10, "ten scans")
    broker.stop()
    accepted_before = d.accepted
    wait_for(lambda: d.accepted >= accepted_before + 20, 10, "scans during the outage")
    d.stop()  # kill -9
    last = d.accepted
    broker.start()
    again = driver(*common(broker, state), "--scans", 0, "--drain")
    assert again.wait(60) == 0, again.stderr()
    want = expected(2, 5, last + 1)
    wait_for(lambda: set(readings(sub)) >= want, 20, "every queued reading after the restart")
    got = readings(sub)
    # At least once: what was sent but not acknowledged before the kill may
    # come twice; nothing queued is missing.
    assert want <= set(got)
    assert sum(got.values()) - len(got) <= 1000


def test_past_the_bound_the_oldest_are_dropped_said_and_counted(services, driver, tmp_path):
    broker = services.mosquitto()
    port = broker.port
    broker.stop()
    d = driver("--state", tmp_path, "--port", port, "--points", 10, "--scans", 10, "--interval-ms", 1,
               "--queue-max", 35, "--stop-ms", 100)
    assert d.wait() == 0, d.stderr()
    assert d.health()["dropped"] == 65 and d.health()["queued"] == 35
    assert "dropped the oldest" in d.stderr()
    broker.start()
    sub = services.subscriber(broker)
    again = driver("--state", tmp_path, "--port", port, "--scans", 0, "--drain")
    assert again.wait() == 0, again.stderr()
    wait_for(lambda: len(readings(sub)) >= 35, 10, "the newest 35")
    got = readings(sub)
    assert set(got) == {("d0", f"p{p}", n) for p in range(10) for n in range(10)
                        if n * 10 + p >= 65}


TLS_CASES = [
    # (what, broker options, driver options, delivered, a word stderr must hold)
    ("TLS and password", {"users": {"plant": "s3cret-pw"}}, {"host": "localhost", "user": "plant", "pw": "s3cret-pw"}, True, None),
    ("wrong password", {"users": {"plant": "s3cret-pw"}}, {"host": "localhost", "user": "plant", "pw": "wrong-pw"}, False, "refused"),
    ("host name not in the certificate", {"users": {"plant": "s3cret-pw"}}, {"host": "127.0.0.1", "user": "plant", "pw": "s3cret-pw"}, False, "cannot connect"),
    ("client certificate", {"require_certificate": True}, {"host": "localhost", "client_cert": True}, True, None),
    ("client certificate missing", {"require_certificate": True}, {"host": "localhost"}, False, None),
]


@pytest.mark.parametrize("what,broker_options,options,delivered,said", TLS_CASES, ids=[c[0] for c in TLS_CASES])
def test_tls_certificates_and_passwords(services, driver, tmp_path, what, broker_options, options, delivered, said):
    tls = services.tls()
    broker = services.mosquitto(tls=tls, **broker_options)
    users = broker_options.get("users", {})
    user = next(iter(users), None)
    sub = services.subscriber(broker, host="localhost", username=user, password=users.get(user),
                              client_cert=broker_options.get("require_certificate", False))
    args = ["--state", tmp_path, "--port", broker.port, "--host", options["host"], "--ca-file", tls.ca,
            "--points", 3, "--scans", 5, "--interval-ms", 10]
    if "user" in options:
        password_file = tmp_path / "password"
        password_file.write_text(options["pw"] + "\n")
        args += ["--username", options["user"], "--password-file", password_file]
    if options.get("client_cert"):
        args += ["--cert-file", tls.client_cert, "--key-file", tls.client_key]
    if delivered:
        d = driver(*args, "--drain")
        assert d.wait(30) == 0, d.stderr()
        wait_for(lambda: len(readings(sub)) == 15, 10, "the readings")
    else:
        d = driver(*args, "--linger-ms", 60000)
        time.sleep(2.5)
        # It keeps running, keeps the readings and publishes nothing.
        assert d.process.poll() is None
        assert readings(sub) == {}
        assert not [m for m in sub.taken() if m[0] == "kvrsig/status"]
        if said:
            wait_for(lambda: said in d.stderr(), 5, f"'{said}' on stderr")
        d.process.terminate()
        assert d.wait() == 0
        assert d.health()["queued"] == 15 and d.health()["delivered"] == 0 and d.health()["last_error"]
    if "pw" in options:
        # Never printed, never on a command line.
        assert options["pw"] not in d.stderr() and options["pw"] not in "".join(d.lines)
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    assert options["pw"].encode() not in f.read()
            except OSError:
                pass


def test_a_broker_that_never_answers_the_connect_is_given_up_on_and_tried_again(driver, tmp_path):
    """A port that accepts TCP connections and says nothing (a hung broker,
    or something else listening there)."""
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(16)
    accepted = []
    stop = threading.Event()

    def take():
        silent.settimeout(0.1)
        while not stop.is_set():
            try:
                accepted.append(silent.accept()[0])
            except OSError:
                pass

    taker = threading.Thread(target=take, daemon=True)
    taker.start()
    try:
        d = driver("--state", tmp_path, "--port", silent.getsockname()[1], "--points", 2, "--scans", 3,
                   "--connect-timeout-ms", 300, "--linger-ms", 60000)
        wait_for(lambda: "no answer from the broker" in d.stderr(), 10, "the give-up on stderr")
        wait_for(lambda: len(accepted) >= 2, 10, "a second attempt")
        assert d.process.poll() is None
        d.process.terminate()
        assert d.wait() == 0
        assert d.health()["queued"] == 6 and d.health()["delivered"] == 0
    finally:
        stop.set()
        taker.join()
        for connection in accepted:
            connection.close()
        silent.close()
