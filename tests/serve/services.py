"""The real services the tests of kvrsig serve talk to, each started on a
free 127.0.0.1 port with a generated config and stopped when done:

- Mosquitto: Debian's broker, plain or with TLS and a password file
  (certificates made by openssl at test time: make_tls);
- Subscriber: an independent MQTT client (paho-mqtt) that keeps every
  message it receives, with the time it arrived;
- Influx: Debian's influxd 1.x with its own directories and ports, read
  back through its /query API.

Each can be stopped and started again on the same port, for outages.
"""
import json
import os
import signal
import socket
import subprocess
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

import paho.mqtt.client as mqtt


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, timeout, what):
    """Polls condition() until it is true; fails naming `what` after timeout s."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


def _port_open(port):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


class Tls:
    """A CA, a server certificate for localhost (and no other name), and a
    client certificate, made with openssl."""

    def __init__(self, directory):
        self.dir = directory
        self.ca = os.path.join(directory, "ca.crt")
        self.server_cert = os.path.join(directory, "server.crt")
        self.server_key = os.path.join(directory, "server.key")
        self.client_cert = os.path.join(directory, "client.crt")
        self.client_key = os.path.join(directory, "client.key")


def make_tls(directory):
    os.makedirs(directory, exist_ok=True)
    tls = Tls(directory)

    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=directory)

    ca_key = os.path.join(directory, "ca.key")
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", tls.ca,
        "-days", "2", "-subj", "/CN=kvrsig test CA")
    for name, key, cert, extension in (
            ("localhost", tls.server_key, tls.server_cert, "subjectAltName=DNS:localhost"),
            ("kvrsig test client", tls.client_key, tls.client_cert, "extendedKeyUsage=clientAuth")):
        request = os.path.join(directory, os.path.basename(cert) + ".csr")
        ext_file = os.path.join(directory, os.path.basename(cert) + ".ext")
        with open(ext_file, "w") as f:
            f.write(extension + "\n")
        run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request, "-subj", f"/CN={name}")
        run("x509", "-req", "-in", request, "-CA", tls.ca, "-CAkey", ca_key, "-CAcreateserial",
            "-out", cert, "-days", "2", "-extfile", ext_file)
    return tls


class Mosquitto:
    """Debian's mosquitto on 127.0.0.1. With `tls` (make_tls) it speaks only
    TLS; with `users` ({name: password}) it lets in only those."""

    def __init__(self, directory, tls=None, users=None, require_certificate=False):
        os.makedirs(directory, exist_ok=True)
        self.dir = directory
        self.port = free_port()
        self.tls = tls
        self.users = users or {}
        self.config = os.path.join(directory, "mosquitto.conf")
        self.log = os.path.join(directory, "mosquitto.log")
        lines = [
            f"listener {self.port} 127.0.0.1",
            # Sessions and retained messages outlive a restart (an outage),
            # so a subscriber that was away gets what it missed.
            "persistence true",
            f"persistence_location {directory}/",
            # The default of 1000 queued messages a client drops QoS 1
            # messages to a subscriber that falls behind; the tests count
            # every message, so none may be dropped by the broker.
            "max_queued_messages 0",
            "max_inflight_messages 0",
            "log_dest stderr",
            "log_type error",
            "log_type warning",
            "log_type notice",
        ]
        if os.geteuid() == 0:
            # As root (CI) mosquitto would become the user mosquitto, who
            # cannot read the test's private directory.
            lines.append("user root")
        if tls:
            lines += [f"cafile {tls.ca}", f"certfile {tls.server_cert}", f"keyfile {tls.server_key}"]
            if require_certificate:
                lines.append("require_certificate true")
        if self.users:
            passwords = os.path.join(directory, "passwords")
            with open(passwords, "w") as f:
                for user, password in self.users.items():
                    f.write(f"{user}:{password}\n")
            # Hashed in place, so that no password is on a command line.
            subprocess.run(["mosquitto_passwd", "-U", passwords], check=True, capture_output=True)
            lines += ["allow_anonymous false", f"password_file {passwords}"]
        else:
            lines.append("allow_anonymous true")
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.process = None
        self.start()

    def start(self):
        log = open(self.log, "a")
        self.process = subprocess.Popen(["/usr/sbin/mosquitto", "-c", self.config], stdout=log, stderr=log)
        log.close()
        wait_for(lambda: _port_open(self.port) or self.process.poll() is not None, 10, "mosquitto to listen")
        if self.process.poll() is not None:
            raise AssertionError(f"mosquitto did not start: {open(self.log).read()}")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None


class Subscriber:
    """paho-mqtt subscribed to `topics` at QoS 1 on `broker`; .messages holds
    (topic, payload bytes, retained, arrival time.time()) in arrival order."""

    def __init__(self, broker, topics=("#",), username=None, password=None, host="127.0.0.1", client_cert=False):
        self.messages = []
        self.lock = threading.Lock()
        self.connected = threading.Event()
        # A session of its own that the broker keeps over an outage.
        self.client = mqtt.Client(client_id=f"kvrsig-test-{os.getpid()}-{id(self)}", clean_session=False)
        if broker.tls:
            self.client.tls_set(ca_certs=broker.tls.ca,
                                certfile=broker.tls.client_cert if client_cert else None,
                                keyfile=broker.tls.client_key if client_cert else None)
        if username:
            self.client.username_pw_set(username, password)
        self.topics = topics

        def on_connect(client, userdata, flags, rc):
            if rc == 0:
                client.subscribe([(t, 1) for t in self.topics])

        def on_subscribe(client, userdata, mid, granted):
            self.connected.set()

        def on_message(client, userdata, message):
            now = time.time()
            with self.lock:
                self.messages.append((message.topic, message.payload, message.retain, now))

        self.client.on_connect = on_connect
        self.client.on_subscribe = on_subscribe
        self.client.on_message = on_message
        # A broker taken down for an outage comes back: paho reconnects and
        # subscribes again (the readings it missed meanwhile are the
        # publisher's to send again, which is what the tests check).
        self.client.reconnect_delay_set(0.1, 0.5)
        self.client.connect(host, broker.port, keepalive=30)
        self.client.loop_start()
        if not self.connected.wait(10):
            raise AssertionError("the test subscriber could not subscribe")

    def taken(self):
        with self.lock:
            return list(self.messages)

    def payloads(self, prefix=""):
        return [json.loads(m[1]) for m in self.taken() if m[0].startswith(prefix)]

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


class Influx:
    """Debian's influxd 1.x with its own directories and ports; database
    `database` made at the first start."""

    def __init__(self, directory, database="plant"):
        os.makedirs(directory, exist_ok=True)
        self.dir = directory
        self.port = free_port()
        self.database = database
        self.config = os.path.join(directory, "influxdb.conf")
        self.log = os.path.join(directory, "influxd.log")
        with open(self.config, "w") as f:
            f.write(f"""reporting-disabled = true
bind-address = "127.0.0.1:{free_port()}"
[meta]
  dir = "{directory}/meta"
[data]
  dir = "{directory}/data"
  wal-dir = "{directory}/wal"
  query-log-enabled = false
[coordinator]
[retention]
  enabled = false
[shard-precreation]
  enabled = false
[monitor]
  store-enabled = false
[http]
  bind-address = "127.0.0.1:{self.port}"
  log-enabled = false
[continuous_queries]
  enabled = false
""")
        self.process = None
        self.start()
        self.query(f'CREATE DATABASE "{database}"', method="POST")

    @property
    def write_url(self):
        return f"http://127.0.0.1:{self.port}/write?db={self.database}"

    def _ping(self):
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/ping", timeout=0.5) as r:
                return r.status == 204
        except (urllib.error.URLError, OSError):
            return False

    def start(self):
        log = open(self.log, "a")
        self.process = subprocess.Popen(["/usr/bin/influxd", "run", "-config", self.config],
                                        stdout=log, stderr=log, env={**os.environ, "INFLUXDB_DATA_QUERY_LOG_ENABLED": "false"})
        log.close()
        wait_for(lambda: self._ping() or self.process.poll() is not None, 30, "influxd to answer /ping")
        if self.process.poll() is not None:
            raise AssertionError(f"influxd did not start: {open(self.log).read()[-2000:]}")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def query(self, q, method="GET"):
        """The /query API's JSON answer for `q` in this database."""
        params = urllib.parse.urlencode({"db": self.database, "q": q, "epoch": "ns"})
        url = f"http://127.0.0.1:{self.port}/query"
        if method == "POST":
            request = urllib.request.Request(url, data=params.encode(), method="POST")
        else:
            request = urllib.request.Request(f"{url}?{params}")
        with urllib.request.urlopen(request, timeout=10) as r:
            answer = json.load(r)
        for result in answer.get("results", []):
            if "error" in result:
                raise AssertionError(f"influx query {q!r}: {result['error']}")
        return answer

    def rows(self, q):
        """The rows of `q` as dicts (column: value), tags included."""
        rows = []
        for result in self.query(q).get("results", []):
            for series in result.get("series", []):
                tags = series.get("tags", {})
                for values in series["values"]:
                    row = dict(zip(series["columns"], values))
                    row.update(tags)
                    rows.append(row)
        return rows
