#!/usr/bin/python3
"""kvrsig's MQTT output under a gateway's load, beside the Python script a
user would write for the same job, in one run on one machine.

    bench/serve_load.py --driver build/release/tests/serve/kvrsig-serve-sink-driver [--seconds 10] [--rounds 3]

The load: 20 devices x 50 points at 10 Hz (10,000 readings a second) into
Debian's mosquitto at QoS 1, one topic per point (plant/{device}/{point}),
the payload one JSON object (device, name, value, quality, ua_status,
ua_status_name, unix_ms, raw). An independent subscriber (paho-mqtt) counts
every reading and its delivery latency: arrival minus the unix_ms of the read.
The subscriber is Debian's mosquitto_sub (C, writing each message with its
arrival time to a file) where it is installed (mosquitto-clients), so that
the subscriber's own slowness does not count as latency; else paho-mqtt.

Measured side by side, in alternating rounds:
- kvrsig: the MQTT sink of kvrsig serve with its SQLite queue, fed by the
  sink driver (tests/serve/sink_driver.cpp) in place of the scan threads,
  so without the Modbus reads; in the per-point layout and in the device
  layout (one message per device scan);
- the script: pymodbus clients reading 50 holding registers from each of 20
  pymodbus servers, one thread per device, publishing each reading with
  paho-mqtt (one client, its network thread), as such a script is written.

The figures are CPU seconds (user + system of the publishing process alone)
per 1,000 readings, the p99 latency, and whether every reading arrived. Only
their ratios mean anything, and only within one run on one machine. Nothing
here is a test.
"""
import argparse
import collections
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "serve"))
from services import Mosquitto, Subscriber  # noqa: E402

SERVER = ROOT / "tests" / "modbus" / "modbus_server.py"
DEVICES, POINTS, HZ = 20, 50, 10
# "all at once": the 20 devices are scanned at the same moment of each
# 100 ms, as the script's threads do, so that each scan is a burst of 1,000
# messages through the broker; "staggered": each device at its own moment,
# spread over the 100 ms, as devices polled on their own timers are.
CASES = ("kvrsig point, all at once", "kvrsig point, staggered", "kvrsig device, all at once", "script")

USER_SCRIPT = r'''
import json, sys, threading, time
import paho.mqtt.client as mqtt
from pymodbus.client import ModbusTcpClient

port, ports, seconds = int(sys.argv[1]), [int(p) for p in sys.argv[2].split(",")], float(sys.argv[3])
client = mqtt.Client()
client.max_inflight_messages_set(1000)
client.max_queued_messages_set(0)
client.connect("127.0.0.1", port)
client.loop_start()
stop = time.monotonic() + seconds

def device(index, modbus_port):
    name = f"d{index}"
    modbus = ModbusTcpClient("127.0.0.1", port=modbus_port)
    modbus.connect()
    next_scan = time.monotonic()
    while next_scan < stop:
        time.sleep(max(0.0, next_scan - time.monotonic()))
        next_scan += 0.1
        reply = modbus.read_holding_registers(0, 50, slave=1)
        unix_ms = int(time.time() * 1000)
        for point, raw in enumerate(reply.registers):
            payload = {"device": name, "name": f"p{point}", "value": raw / 10, "quality": 192, "ua_status": 0,
                       "ua_status_name": "Good", "unix_ms": unix_ms, "raw": raw}
            client.publish(f"plant/{name}/p{point}", json.dumps(payload), qos=1)
    modbus.close()

threads = [threading.Thread(target=device, args=(i, p)) for i, p in enumerate(ports)]
for t in threads: t.start()
for t in threads: t.join()
while client._out_messages:
    time.sleep(0.05)
client.loop_stop()
client.disconnect()
'''


def cpu_of(process_run):
    """Runs process_run() (which waits for a child) and returns the child's CPU s."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    process_run()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def process_cpu(pid):
    """CPU s (user + system) a running process has used, from /proc."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def start_modbus_servers():
    servers, ports = [], []
    words = ",".join(str(k) for k in range(POINTS))
    for _ in range(DEVICES):
        server = subprocess.Popen(["/usr/bin/python3", str(SERVER), "tcp", f"holding:1:0={words}"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = server.stdout.readline()
        if not line.startswith("serving tcp "):
            sys.exit("a pymodbus server did not start")
        servers.append(server)
        ports.append(int(line.split()[3]))
    return servers, ports


class FastSubscriber:
    """mosquitto_sub at QoS 1 on plant/#, each message a line: arrival time, topic, payload."""

    def __init__(self, broker, directory):
        self.path = os.path.join(directory, "arrivals.txt")
        self.out = open(self.path, "w")
        self.process = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1",
                                         "-t", "plant/#", "-F", "%U %t %p"], stdout=self.out)
        time.sleep(1)

    def taken(self):
        self.out.flush()
        taken = []
        with open(self.path) as f:
            for line in f:
                arrived, topic, payload = line.rstrip("\n").split(" ", 2)
                taken.append((topic, payload, False, float(arrived)))
        return taken

    def close(self):
        self.process.terminate()
        self.process.wait()
        self.out.close()


def delivered(subscriber, since):
    """(unique readings, p99 latency ms, messages) of what arrived after `since`."""
    seen, latencies, messages = set(), [], 0
    for topic, payload, _, arrived in subscriber.taken():
        if not topic.startswith("plant/") or arrived < since:
            continue
        messages += 1
        m = json.loads(payload)
        for p in m.get("points", [m]):
            seen.add((m["device"], p["name"], p["unix_ms"]))
            latencies.append(arrived * 1000 - p["unix_ms"])
    p99 = statistics.quantiles(latencies, n=100)[98] if len(latencies) > 100 else float("nan")
    return len(seen), p99, messages


def run_kvrsig(driver, broker, seconds, layout, stagger, state, extra):
    scans = int(seconds * HZ)
    args = [driver, "--state", state, "--port", str(broker.port), "--devices", str(DEVICES), "--points", str(POINTS),
            "--scans", str(scans), "--interval-ms", str(1000 // HZ), "--layout", layout, "--drain"] + (["--stagger"] if stagger else []) + extra
    ran = []
    cpu = cpu_of(lambda: ran.append(subprocess.run(args, check=True, stdout=subprocess.PIPE, text=True)))
    health = json.loads(ran[0].stdout.splitlines()[-1])
    print(f"  one device scan's Accept (its readings taken, not yet queued): p99 {health['accept_p99_us']:.0f} us, "
          f"max {health['accept_max_us']:.0f} us", flush=True)
    return cpu, scans * DEVICES * POINTS


def run_script(broker, ports, seconds):
    args = ["/usr/bin/python3", "-c", USER_SCRIPT, str(broker.port), ",".join(map(str, ports)), str(seconds)]
    cpu = cpu_of(lambda: subprocess.run(args, check=True))
    return cpu, int(seconds * HZ) * DEVICES * POINTS


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--driver", required=True, help="the built kvrsig-serve-sink-driver (a release build)")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--case", dest="cases", action="append", choices=CASES, help="run only these cases")
    parser.add_argument("--driver-option", action="append", default=[],
                        help="passed on to the driver, e.g. --driver-option=--max-in-flight=200")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="kvrsig-serve-load-") as tmp:
        broker = Mosquitto(os.path.join(tmp, "mosquitto"))
        if shutil.which("mosquitto_sub"):
            subscriber = FastSubscriber(broker, tmp)
        else:
            subscriber = Subscriber(broker, topics=("plant/#",))
        print(f"subscriber: {type(subscriber).__name__}", flush=True)
        servers, ports = start_modbus_servers()
        results = collections.defaultdict(list)
        try:
            for round_ in range(options.rounds):
                for name in options.cases or CASES:
                    since = time.time()
                    broker_before = process_cpu(broker.process.pid)
                    state = tempfile.mkdtemp(dir=tmp)
                    if name == "script":
                        cpu, readings = run_script(broker, ports, options.seconds)
                    else:
                        cpu, readings = run_kvrsig(options.driver, broker, options.seconds, name.split()[1].rstrip(","),
                                                   "staggered" in name, state, options.driver_option)
                    time.sleep(1)  # the subscriber's last messages
                    unique, p99, messages = delivered(subscriber, since)
                    broker_cpu = process_cpu(broker.process.pid) - broker_before
                    results[name].append((cpu / readings * 1000, p99, unique, readings, messages))
                    print(f"round {round_ + 1} {name:27s}: {cpu / readings * 1000:.4f} CPU s per 1,000 readings, "
                          f"p99 {p99:.1f} ms, {unique}/{readings} readings in {messages} messages; "
                          f"the broker's CPU {broker_cpu / readings * 1000:.4f} s per 1,000", flush=True)
        finally:
            subscriber.close()
            for server in servers:
                server.kill()
            broker.stop()

    print()
    print("| publisher | CPU s per 1,000 readings (median) | p99 latency ms (median) | every reading arrived |")
    print("|---|---|---|---|")
    medians = {}
    for name, rows in results.items():
        medians[name] = statistics.median(r[0] for r in rows)
        every = all(r[2] == r[3] for r in rows)
        print(f"| {name} | {medians[name]:.4f} | {statistics.median(r[1] for r in rows):.1f} | {'yes' if every else 'NO'} |")
    print()
    point = medians["kvrsig point, all at once"]
    print(f"kvrsig per point / script: 1/{medians['script'] / point:.1f}")
    print(f"kvrsig device layout / per point: 1/{point / medians['kvrsig device, all at once']:.1f}")


if __name__ == "__main__":
    main()
