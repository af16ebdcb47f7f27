#!/usr/bin/python3
"""The whole of kvrsig serve under a gateway's load: its scan threads reading
real Modbus devices, report by exception, its SQLite queue and MQTT, beside
the Python script a user would write (bench/serve_load.py's), in one run.

    bench/serve_service_load.py --kvrsig build/release/tools/kvrsig/kvrsig [--seconds 10] [--rounds 3]

20 pymodbus devices x 50 points at 10 Hz (10,000 readings a second), into
Debian's mosquitto at QoS 1, counted by mosquitto_sub (or paho-mqtt). Where
serve_load.py feeds the MQTT sink alone from a driver, here the service reads
every register itself, so the CPU figure is the service's whole cost per
published reading. Figures: CPU s (user + system of the publishing process)
per 1,000 readings, p99 delivery latency (the subscriber's arrival minus the
read's unix_ms), and whether every reading arrived. Only their ratios mean
anything, within one run on one machine. Nothing here is a test.
"""
import argparse
import collections
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from serve_load import (DEVICES, HZ, POINTS, FastSubscriber, Mosquitto, Subscriber, cpu_of,  # noqa: E402
                        delivered, run_script, start_modbus_servers)


def write_config(directory, ports, broker, layout):
    points = Path(directory) / "points.csv"
    points.write_text("name,address,type,low,span\n" + "".join(f"p{k},{k},None,0,6553.5\n" for k in range(POINTS)))
    text = 'state_dir = "state"\nstatus_interval = 5\n'
    for i, port in enumerate(ports):
        text += f'\n[[device]]\nname = "d{i}"\ntcp = "127.0.0.1:{port}"\ninterval = {1 / HZ}\npoints = "points.csv"\n'
    topic = "plant/{device}/{point}" if layout == "point" else "plant/{device}"
    text += f'\n[[sink]]\nkind = "mqtt"\nport = {broker.port}\nqos = 1\nlayout = "{layout}"\ntopic = "{topic}"\n'
    config = Path(directory) / f"serve-{layout}.toml"
    config.write_text(text)
    return config


def run_service(kvrsig, config, seconds):
    """The service for `seconds`, stopped by SIGTERM; its CPU s."""
    def run():
        process = subprocess.Popen([kvrsig, "serve", str(config)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   text=True)
        time.sleep(seconds)
        process.send_signal(signal.SIGTERM)
        _, err = process.communicate(timeout=60)
        if process.returncode != 0:
            sys.exit(f"kvrsig serve exited {process.returncode}: {err}")
    return cpu_of(run)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kvrsig", required=True, help="the built kvrsig (a release build)")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()
    cases = ("kvrsig serve, per point", "kvrsig serve, per device", "script")
    with tempfile.TemporaryDirectory(prefix="kvrsig-serve-service-") as tmp:
        broker = Mosquitto(os.path.join(tmp, "mosquitto"))
        subscriber = FastSubscriber(broker, tmp) if shutil.which("mosquitto_sub") else Subscriber(broker, ("plant/#",))
        servers, ports = start_modbus_servers()
        results = collections.defaultdict(list)
        try:
            for round_ in range(options.rounds):
                for name in cases:
                    since = time.time()
                    if name == "script":
                        cpu, _ = run_script(broker, ports, options.seconds)
                    else:
                        run_dir = tempfile.mkdtemp(dir=tmp)
                        layout = "point" if name.endswith("point") else "device"
                        cpu = run_service(options.kvrsig, write_config(run_dir, ports, broker, layout), options.seconds)
                    time.sleep(1)  # the subscriber's last messages
                    unique, p99, messages = delivered(subscriber, since)
                    readings = max(unique, 1)
                    results[name].append((cpu / readings * 1000, p99))
                    print(f"round {round_ + 1} {name:25s}: {cpu / readings * 1000:.4f} CPU s per 1,000 readings, "
                          f"p99 {p99:.1f} ms, {unique} readings in {messages} messages", flush=True)
        finally:
            subscriber.close()
            for server in servers:
                server.kill()
            broker.stop()
    medians = {name: statistics.median(r[0] for r in runs) for name, runs in results.items()}
    for name in cases:
        print(f"median {name:25s}: {medians[name]:.4f} CPU s per 1,000 readings, "
              f"p99 {statistics.median(r[1] for r in results[name]):.1f} ms")
    print(f"kvrsig serve per point / script: 1/{medians['script'] / medians['kvrsig serve, per point']:.1f}")
    print(f"kvrsig serve per device / per point: 1/{medians['kvrsig serve, per point'] / medians['kvrsig serve, per device']:.1f}")


if __name__ == "__main__":
    main()
