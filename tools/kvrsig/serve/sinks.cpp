// sinks.cpp - a [[sink]]'s keys read into the configuration of its kind,
// checked against every device and point it will be handed, and the sink
// made.
#include "sinks.h"

#include <stdexcept>

#include "influx_sink.h"
#include "line_protocol.h"
#include "mqtt_message.h"
#include "mqtt_sink.h"
#include "record_queue.h"
#include "secret_file.h"
#include "toml_keys.h"

namespace kvrsig_serve {
namespace {

// Turns one sink's TOML table into a typed configuration, and that into a sink. CheckSink and
// MakeSink go through the same readers, so a start applies the rules the check applied. A reader
// takes the keys, lets Finish close the table, adds the queue path, then tests the configuration
// as a whole and against the device and point names. Faults travel up as ConfigError, and the two
// entry points turn them into text for the caller.
constexpr int64_t kMaxQueueRecords = 1000000000000;

// A relative path counts from the configuration's directory, not the working directory: "ca.pem"
// beside /etc/kvrsig/plant.toml is /etc/kvrsig/ca.pem.
std::string PathOf(const SinkContext& c, const std::string& path) {
  const std::filesystem::path p(path);
  return (p.is_absolute() ? p : c.configDir / p).string();
}

// The service builds queueName from the sink's position and kind, as in sink-1-mqtt. Moving a sink
// within the configuration therefore gives it another queue file, and records waiting in the old
// one do not follow it.
std::string QueuePath(const SinkContext& c) { return (c.stateDir / (c.queueName + ".sqlite")).string(); }

// The keys of an MQTT sink. With `readSecret`, the password is read from its
// file (a fault names the file, never what it holds).
MqttSinkConfig ReadMqtt(const SinkConfig& sink, const SinkContext& c, bool readSecret) {
  Keys keys(c.configPath, *sink.table, sink.line);
  keys.Has("kind");
  MqttSinkConfig m;
  // Here and below, a key that yields no value leaves the field at its struct's default.
  if (auto v = keys.String("host")) m.host = *v;
  if (auto v = keys.Integer("port", 1, 65535)) m.port = static_cast<int>(*v);
  if (auto v = keys.String("layout")) {
    if (*v == "point") {
      m.layout = MqttLayout::kPoint;
    } else if (*v == "device") {
      m.layout = MqttLayout::kDevice;
      // This replaces only the default topic. The topic key is read after the layout, so a topic
      // given in the file still wins.
      m.topic = "plant/{device}";
    } else {
      keys.Fail("layout", kvrsig_tool::Quote(*v) + " is not a layout (point or device)");
    }
  }
  if (auto v = keys.String("topic")) m.topic = *v;
  if (auto v = keys.Integer("qos", 0, 2)) m.qos = static_cast<int>(*v);
  if (auto v = keys.String("client_id")) m.clientId = *v;
  if (auto v = keys.Integer("keepalive", 5, 65535)) m.keepaliveSeconds = static_cast<int>(*v);
  if (auto v = keys.String("status_topic")) m.statusTopic = *v;
  if (auto v = keys.String("ca_file")) m.caFile = PathOf(c, *v);
  if (auto v = keys.String("cert_file")) m.certFile = PathOf(c, *v);
  if (auto v = keys.String("key_file")) m.keyFile = PathOf(c, *v);
  if (auto v = keys.String("username")) m.username = *v;
  if (auto v = keys.String("password_file")) {
    // Relies on username having been read above; keep that order.
    if (m.username.empty()) keys.Fail("password_file", "goes with username, and the sink gives none");
    if (readSecret) {
      try {
        m.password = ReadSecretFile(PathOf(c, *v));
      } catch (const SecretFileError& e) {
        // The entry points catch ConfigError but not SecretFileError, so the fault is reported
        // here as one of this key.
        keys.Fail("password_file", e.what());
      }
    }
  }
  if (auto v = keys.Integer("queue_max_records", 1, kMaxQueueRecords)) m.queueMaxRecords = static_cast<uint64_t>(*v);
  if (auto v = keys.Integer("max_in_flight", 1, 65535)) m.maxInFlight = static_cast<std::size_t>(*v);
  keys.Finish("an mqtt sink (kind, host, port, topic, layout, qos, client_id, keepalive, status_topic, ca_file, "
              "cert_file, key_file, username, password_file, queue_max_records, max_in_flight)");
  m.queuePath = QueuePath(c);
  // The topic first, so that its fault names its key; then every point's
  // topic, so that no record can sit in the queue undeliverable.
  std::string error;
  const auto topic = TopicTemplate::Parse(m.topic, m.layout, error);
  // Without a topic key the template came from the defaults, so the layout is the key to blame.
  if (!topic) keys.Fail(sink.table->contains("topic") ? "topic" : "layout", error);
  // True when just one of the two is given; the fault is put on the one left out.
  if (m.certFile.empty() != m.keyFile.empty()) {
    keys.Fail(m.certFile.empty() ? "key_file" : "cert_file", "a client certificate needs cert_file and key_file, both");
  }
  if (const auto why = MqttConfigProblem(m)) throw ConfigError{KeyWhere(c.configPath, sink.line, "kind") + ": " + *why};
  for (const DeviceConfig& d : c.config->devices) {
    for (const ServePoint& p : d.points) {
      // Expanded from the real device and point names, since a template that parses can still give
      // a topic the broker side refuses.
      const std::string t = topic->For(d.name, p.point.name);
      if (const auto why = MqttTopicProblem(t)) {
        throw ConfigError{d.pointsPath + " line " + std::to_string(p.point.line) + ": the topic " +
                          kvrsig_tool::Quote(t) + " of device " + kvrsig_tool::Quote(d.name) + " cannot be published to: " +
                          *why};
      }
      // In the device layout a device's points share one topic, so its first point stands for them
      // all. Only the inner loop ends; the next device is still checked.
      if (m.layout == MqttLayout::kDevice) break;
    }
  }
  return m;
}

InfluxSinkConfig ReadInflux(const SinkConfig& sink, const SinkContext& c) {
  Keys keys(c.configPath, *sink.table, sink.line);
  keys.Has("kind");
  InfluxSinkConfig f;
  if (auto v = keys.String("url")) f.url = *v;
  if (auto v = keys.String("measurement")) f.measurement = *v;
  if (auto v = keys.String("ca_file")) f.caFile = PathOf(c, *v);
  if (auto v = keys.Integer("queue_max_records", 1, kMaxQueueRecords)) f.queueMaxRecords = static_cast<uint64_t>(*v);
  if (auto v = keys.Integer("batch_lines", 1, 1000000)) f.batchLines = static_cast<std::size_t>(*v);
  // Seconds to whole milliseconds, the fraction cut off: 2.5 gives 2500, and the lowest value,
  // 0.1, gives 100.
  if (auto v = keys.Number("timeout", 0.1, 3600)) f.requestTimeout = std::chrono::milliseconds(static_cast<int64_t>(*v * 1000));
  keys.Finish("an influx sink (kind, url, measurement, ca_file, queue_max_records, batch_lines, timeout)");
  f.queuePath = QueuePath(c);
  if (const auto why = InfluxConfigProblem(f)) throw ConfigError{KeyWhere(c.configPath, sink.line, "kind") + ": " + *why};
  // Device, point and unit names become tags: each one checked now.
  for (const DeviceConfig& d : c.config->devices) {
    if (const auto why = LineProtocolNameProblem(d.name)) {
      throw ConfigError{KeyWhere(c.configPath, d.line, "name") + ": cannot be an InfluxDB tag: " + *why};
    }
    for (const ServePoint& p : d.points) {
      for (const std::string* name : {&p.point.name, &p.point.eu}) {
        // A point without an engineering unit has an empty eu, which is no fault.
        if (name->empty()) continue;
        if (const auto why = LineProtocolNameProblem(*name)) {
          throw ConfigError{d.pointsPath + " line " + std::to_string(p.point.line) + ": " + kvrsig_tool::Quote(*name) +
                            " cannot be an InfluxDB tag: " + *why};
        }
      }
    }
  }
  return f;
}

// The stdout sink has no keys but its kind.
void CheckStdout(const SinkConfig& sink, const SinkContext& c) {
  Keys keys(c.configPath, *sink.table, sink.line);
  keys.Has("kind");
  keys.Finish("a stdout sink (kind)");
}

}  // namespace

// Returns an empty string when the sink is acceptable. The configuration read is thrown away and
// no sink is made, but the password file is read, so an unreadable one is found before a reload
// stops the running service.
std::string CheckSink(const SinkConfig& sink, const SinkContext& context) {
  try {
    if (sink.kind == "mqtt") {
      ReadMqtt(sink, context, true);
    } else if (sink.kind == "influx") {
      ReadInflux(sink, context);
    } else {
      // Whatever is neither mqtt nor influx lands here, so a new kind needs its own branch both
      // here and in MakeSink.
      CheckStdout(sink, context);
    }
  } catch (const ConfigError& e) {
    return e.text;
  }
  return "";
}

// Reads the table afresh, then builds the sink without starting it; the caller calls Start.
// Returns null with `error` set on failure. A ConfigError already says where it arose, while the
// faults of a queue or a constructor do not, so they get the sink's place and kind in front.
std::unique_ptr<Sink> MakeSink(const SinkConfig& sink, const SinkContext& context, std::string* error) {
  try {
    if (sink.kind == "mqtt") return std::make_unique<MqttSink>(ReadMqtt(sink, context, true));
    if (sink.kind == "influx") return std::make_unique<InfluxSink>(ReadInflux(sink, context));
    CheckStdout(sink, context);
    return MakeStdoutSink();
  } catch (const ConfigError& e) {
    *error = e.text;
  } catch (const QueueError& e) {
    *error = KeyWhere(context.configPath, sink.line, "kind") + ": " + sink.kind + " sink: " + e.what();
  } catch (const std::invalid_argument& e) {
    *error = KeyWhere(context.configPath, sink.line, "kind") + ": " + sink.kind + " sink: " + e.what();
  }
  return nullptr;
}

}  // namespace kvrsig_serve
