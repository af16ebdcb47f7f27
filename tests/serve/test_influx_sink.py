"""The InfluxDB sink against Debian's influxd 1.x, read back through its
/query API: tags, fields, timestamps and escaping as InfluxDB reads them;
every reading through an outage and a kill -9; a refused write stays
queued."""
import os
import time

from services import wait_for


def common(influx, state):
    return ["--sink", "influx", "--state", state, "--url", influx.write_url]


def scans_in(influx, measurement="kvrsig"):
    """(device, point, raw) of every row."""
    return {(r["device"], r["point"], r["raw"]) for r in influx.rows(f'SELECT * FROM "{measurement}"')}


def expected(devices, points, scans, first=0):
    return {(f"d{d}", f"p{p}", n) for d in range(devices) for p in range(points) for n in range(first, first + scans)}


def test_tags_fields_and_escaping_as_influxdb_reads_them(services, driver, tmp_path):
    influx = services.influx()
    names = ["boiler room,1=a", 'pump "2"', "°C\\x"]
    points = ["flow rate", "t=1,2", "level"]
    args = [a for n in names for a in ("--device", n)] + [a for p in points for a in ("--point", p)]
    before = time.time_ns()
    d = driver(*common(influx, tmp_path), *args, "--eu", "m3/h, net", "--scans", 3, "--interval-ms", 10,
               "--measurement", "my plant", "--drain")
    assert d.wait() == 0, d.stderr()
    rows = influx.rows('SELECT * FROM "my plant" GROUP BY *')
    assert {(r["device"], r["point"], r["raw"]) for r in rows} == {(n, p, s) for n in names for p in points for s in range(3)}
    for r in rows:
        assert r["eu"] == "m3/h, net"
        assert r["value"] == r["raw"]
        assert r["quality"] == 192
        assert before <= r["time"] <= time.time_ns()
    # value is a float field, quality and raw integers.
    kinds = {row["fieldKey"]: row["fieldType"] for row in influx.rows('SHOW FIELD KEYS FROM "my plant"')}
    assert kinds == {"value": "float", "quality": "integer", "raw": "integer"}


def test_unread_and_string_points_keep_quality_without_a_value(services, driver, tmp_path):
    influx = services.influx()
    for values, device in (("unread", "dead"), ("string", "texts")):
        d = driver(*common(influx, tmp_path), "--device", device, "--values", values, "--scans", 2, "--drain")
        assert d.wait() == 0, d.stderr()
    rows = influx.rows("SELECT * FROM kvrsig")
    dead = [r for r in rows if r["device"] == "dead"]
    texts = [r for r in rows if r["device"] == "texts"]
    assert len(dead) == 2 and all(r["quality"] == 24 and r.get("value") is None and r.get("raw") is None for r in dead)
    assert len(texts) == 2 and all(r["quality"] == 192 and r.get("value") is None and r["raw"] is not None for r in texts)
    # No eu given: no eu tag.
    assert "eu" not in {row["tagKey"] for row in influx.rows("SHOW TAG KEYS FROM kvrsig")}


def test_an_outage_of_influxdb_loses_nothing(services, driver, tmp_path):
    influx = services.influx()
    d = driver(*common(influx, tmp_path), "--devices", 2, "--points", 5, "--scans", 60, "--interval-ms", 100, "--drain")
    wait_for(lambda: (d.accepted or 0) >= 10, 10, "ten scans")
    influx.stop()
    time.sleep(3)
    influx.start()
    assert d.wait(90) == 0, d.stderr()
    assert scans_in(influx) == expected(2, 5, 60)
    assert "cannot write" in d.stderr() and "writing again" in d.stderr()


def test_kill_9_during_an_outage_loses_nothing_that_was_queued(services, driver, tmp_path):
    influx = services.influx()
    state = str(tmp_path / "state")
    os.makedirs(state)
    d = driver(*common(influx, state), "--devices", 2, "--points", 5, "--scans", 1000, "--interval-ms", 50)
    wait_for(lambda: (d.accepted or 0) >= 10, 10, "ten scans")
    influx.stop()
    accepted_before = d.accepted
    wait_for(lambda: d.accepted >= accepted_before + 20, 10, "scans during the outage")
    d.stop()  # kill -9
    last = d.accepted
    influx.start()
    again = driver(*common(influx, state), "--scans", 0, "--drain")
    assert again.wait(60) == 0, again.stderr()
    assert scans_in(influx) >= expected(2, 5, last + 1)


def test_a_refused_write_stays_queued_until_it_is_accepted(services, driver, tmp_path):
    influx = services.influx(database="plant")
    url = f"http://127.0.0.1:{influx.port}/write?db=later"
    d = driver("--sink", "influx", "--state", tmp_path, "--url", url, "--points", 4, "--scans", 3, "--drain")
    wait_for(lambda: "HTTP 404" in d.stderr(), 10, "the refusal on stderr")
    assert "database not found" in d.stderr() and d.process.poll() is None
    influx.query('CREATE DATABASE "later"', method="POST")
    assert d.wait(60) == 0, d.stderr()
    assert d.health()["delivered"] == 12 and d.health()["queued"] == 0
    influx.database = "later"
    assert scans_in(influx) == expected(1, 4, 3)
