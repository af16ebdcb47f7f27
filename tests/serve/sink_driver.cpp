// sink_driver.cpp - feeds samples to one sink of kvrsig serve, without the
// service: the sink tests' and the load benchmark's stand-in for the scan
// threads.
//
// Every scan gives each point of each device the scan's number as its value
// and raw word, so that a reader can tell exactly which readings arrived.
// After a scan's Accept returns (the readings are queued), "accepted N" goes
// to stdout; at the end the sink's health goes there as one JSON line.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "influx_sink.h"
#include "json.h"
#include "mqtt_sink.h"
#include "secret_file.h"

namespace {

// Turns the command line into the configuration of one MQTT or InfluxDB sink and runs that sink
// through its life on the main thread: construct, Start, Accept once per device in each scan, an
// optional Status, Stop, then Health. Between the scans and Stop it can linger or wait for the
// queue to empty. A signal only sets the flag below, which the scan loop and the waiting loop
// poll, so Stop and the health line still follow. The exit code is 2 when the sink cannot be built
// and 1 when Accept throws.
volatile std::sig_atomic_t stopRequested = 0;
// Storing to a sig_atomic_t is about all a handler may portably do. The scan loop reads the flag
// between scans, so a scan under way is finished for all devices first.
void OnTerm(int) { stopRequested = 1; }

// Wall-clock time for the samples' timestamps; pacing and deadlines use the steady clock, which
// clock adjustments do not move.
int64_t UnixNsNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("feeds numbered samples to one sink of kvrsig serve");
  std::string kind = "mqtt", state, layout = "point", passwordFile, valueKind = "number";
  std::vector<std::string> devices, points;
  int deviceCount = 1, pointCount = 1;
  long scans = 1, firstScan = 0;
  int intervalMs = 100, lingerMs = 0, stopMs = 5000;
  bool drain = false, stagger = false;
  std::string status;
  std::string eu;
  kvrsig_serve::MqttSinkConfig mqtt;
  kvrsig_serve::InfluxSinkConfig influx;
  uint64_t queueMax = kvrsig_serve::RecordQueue::kDefaultMaxRecords;

  app.add_option("--sink", kind, "mqtt or influx")->check(CLI::IsMember({"mqtt", "influx"}));
  app.add_option("--state", state, "directory of the queue file")->required();
  app.add_option("--queue-max", queueMax);
  app.add_option("--device", devices, "device names (else d0, d1, ...)");
  app.add_option("--point", points, "point names (else p0, p1, ...)");
  app.add_option("--devices", deviceCount);
  app.add_option("--points", pointCount);
  app.add_option("--eu", eu);
  app.add_option("--values", valueKind, "number, string or unread")->check(CLI::IsMember({"number", "string", "unread"}));
  app.add_option("--scans", scans, "0: only deliver what is queued");
  app.add_option("--first-scan", firstScan);
  app.add_option("--interval-ms", intervalMs);
  app.add_option("--linger-ms", lingerMs, "time to run on after the last scan");
  app.add_flag("--drain", drain, "after the scans, run until the queue is empty");
  app.add_flag("--stagger", stagger, "spread the devices' scans over the interval, as devices of their own do, rather than all at once");
  app.add_option("--stop-ms", stopMs, "the deadline handed to Stop");
  app.add_option("--status", status, "a status message handed over after the scans");
  app.add_option("--host", mqtt.host);
  app.add_option("--port", mqtt.port);
  app.add_option("--qos", mqtt.qos);
  app.add_option("--topic", mqtt.topic);
  app.add_option("--layout", layout)->check(CLI::IsMember({"point", "device"}));
  app.add_option("--status-topic", mqtt.statusTopic);
  app.add_option("--client-id", mqtt.clientId);
  app.add_option("--max-in-flight", mqtt.maxInFlight);
  // The option is parsed as a plain number of milliseconds, starting from the configuration's own
  // default, and turned back into a duration after parsing.
  long connectTimeoutMs = mqtt.connectTimeout.count();
  app.add_option("--connect-timeout-ms", connectTimeoutMs);
  app.add_option("--ca-file", mqtt.caFile);
  app.add_option("--cert-file", mqtt.certFile);
  app.add_option("--key-file", mqtt.keyFile);
  app.add_option("--username", mqtt.username);
  app.add_option("--password-file", passwordFile);
  app.add_option("--url", influx.url);
  app.add_option("--measurement", influx.measurement);
  CLI11_PARSE(app, argc, argv);

  mqtt.connectTimeout = std::chrono::milliseconds(connectTimeoutMs);
  // Without this, a write to a connection the peer has closed would end the process instead of
  // returning an error.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGTERM, OnTerm);
  std::signal(SIGINT, OnTerm);
  // Generated names fill up after the given ones: "--device a --devices 3" gives a, d1, d2. More
  // names than the count are all kept.
  for (int i = static_cast<int>(devices.size()); i < deviceCount; ++i) devices.push_back("d" + std::to_string(i));
  for (int i = static_cast<int>(points.size()); i < pointCount; ++i) points.push_back("p" + std::to_string(i));

  std::unique_ptr<kvrsig_serve::Sink> sink;
  try {
    if (kind == "mqtt") {
      mqtt.layout = layout == "device" ? kvrsig_serve::MqttLayout::kDevice : kvrsig_serve::MqttLayout::kPoint;
      // Under the device layout this per-point template loses its {point} level; a different topic
      // is used as given.
      if (layout == "device" && mqtt.topic == "plant/{device}/{point}") mqtt.topic = "plant/{device}";
      if (!passwordFile.empty()) mqtt.password = kvrsig_serve::ReadSecretFile(passwordFile);
      mqtt.queuePath = state + "/mqtt.sqlite";
      mqtt.queueMaxRecords = queueMax;
      sink = std::make_unique<kvrsig_serve::MqttSink>(mqtt);
    } else {
      influx.queuePath = state + "/influx.sqlite";
      influx.queueMaxRecords = queueMax;
      sink = std::make_unique<kvrsig_serve::InfluxSink>(influx);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "sink_driver: %s\n", error.what());
    return 2;
  }
  sink->Start();

  auto next = std::chrono::steady_clock::now();
  // One buffer serves every device in turn, so Accept must be done with the samples when it
  // returns: the next device overwrites them.
  std::vector<kvrsig_serve::Sample> scan(points.size());
  // How long each Accept took: the time a scan's readings are taken but not
  // yet durable, what a kill -9 can lose.
  std::vector<double> acceptUs;
  // "--first-scan 100 --scans 3" sends 100, 101 and 102; with 0 scans the body never runs.
  for (long n = firstScan; n < firstScan + scans && !stopRequested; ++n) {
    auto tick = next;
    // Advanced from the plan, not from the current time, so a late scan does not shift later ones:
    // sleep_until returns at once for a time already past, and the loop catches up.
    next += std::chrono::milliseconds(intervalMs);
    for (std::size_t d = 0; d < devices.size(); ++d) {
      const std::string& device = devices[d];
      // With four devices and an interval of 100 ms, staggering starts them at 0, 25, 50 and 75 ms
      // after the tick. Multiplying before dividing keeps the fraction.
      std::this_thread::sleep_until(
          stagger ? tick + std::chrono::microseconds(1000 * intervalMs) * static_cast<long>(d) / static_cast<long>(devices.size())
                  : tick);
      // Taken once per device, so all its points carry the same time.
      int64_t readAt = UnixNsNow();
      for (std::size_t p = 0; p < points.size(); ++p) {
        kvrsig_serve::Sample& s = scan[p];
        s.device = device;
        s.point = points[p];
        s.eu = eu;
        s.unixNs = readAt;
        if (valueKind == "unread") {
          s.valueJson = "null";
          s.valueNumber.reset();
          s.rawJson = "null";
          s.raw.reset();
          s.quality = 0x18;
          s.uaStatus = 0x808A0000u;
          s.uaStatusName = "BadNoCommunication";
        } else {
          if (valueKind == "string") {
            // The text is appended, and the sample still holds what the last device or scan put
            // there.
            s.valueJson.clear();
            kvrsig_tool::AppendJsonString(s.valueJson, "text " + std::to_string(n));
            s.valueNumber.reset();
          } else {
            s.valueJson = std::to_string(n);
            s.valueNumber = static_cast<double>(n);
          }
          s.rawJson = std::to_string(n);
          s.raw = static_cast<uint64_t>(n);
          s.quality = 0xC0;
          s.uaStatus = 0;
          s.uaStatusName = "Good";
        }
      }
      try {
        auto acceptStart = std::chrono::steady_clock::now();
        sink->Accept(scan);
        acceptUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - acceptStart).count());
      } catch (const std::exception& error) {
        std::fprintf(stderr, "sink_driver: %s\n", error.what());
        // Leaves without Stop or a health line, and "accepted N" is not printed for this scan.
        return 1;
      }
    }
    std::printf("accepted %ld\n", n);
    // Output to a pipe is buffered in blocks; without the flush a reader would learn of the scan
    // late, or not at all after a kill.
    std::fflush(stdout);
  }
  if (!status.empty()) sink->Status(status);
  auto lingerUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(lingerMs);
  // Runs until the linger time is over and, with --drain, the queue is empty as well. Draining has
  // no time limit of its own; a signal ends it.
  while (!stopRequested && (std::chrono::steady_clock::now() < lingerUntil || (drain && sink->Health().queued > 0)))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  sink->Stop(std::chrono::steady_clock::now() + std::chrono::milliseconds(stopMs));

  // Read after Stop, so that the counts include what happened during it.
  kvrsig_serve::SinkHealth health = sink->Health();
  std::string line;
  kvrsig_tool::JsonObject object(line);
  object.Uint("accepted", health.accepted)
      .Uint("delivered", health.delivered)
      .Uint("queued", health.queued)
      .Uint("dropped", health.dropped)
      .Bool("connected", health.connected)
      .String("last_error", health.lastError);
  // With no Accept timed there is no last element to read, and both figures are left out.
  if (!acceptUs.empty()) {
    std::sort(acceptUs.begin(), acceptUs.end());
    // For 200 timings the index is 198, the second largest; for a single one it is 0. It always
    // stays below the size.
    object.Double("accept_p99_us", acceptUs[acceptUs.size() * 99 / 100]).Double("accept_max_us", acceptUs.back());
  }
  object.End();
  std::fputs(line.c_str(), stdout);
  return 0;
}
