// sinks.h - the sinks of a configuration made by their kind: stdout here,
// MQTT and InfluxDB in their own files. Each checks its own keys.
#ifndef KVRSIG_SERVE_SINKS_H
#define KVRSIG_SERVE_SINKS_H

#include <filesystem>
#include <memory>
#include <string>

#include "config.h"
#include "sink.h"

namespace kvrsig_serve {

// What a sink needs to know of the service around it.
struct SinkContext {
  const ServeConfig* config = nullptr;  // the devices and points it will be handed
  std::string configPath;            // for messages: "plant.toml line 12, key 'port'"
  std::filesystem::path configDir;   // relative paths (password_file, ca_file) start here
  std::filesystem::path stateDir;    // its queue lives below it
  std::string queueName;             // the queue's file name, unique to the sink ("sink-2-mqtt")
};

// Checks the [[sink]]'s keys and makes it. Nothing connects and nothing is
// written until Start(). On a fault nothing, and `error` is one line naming
// the file, the line and the key.
std::unique_ptr<Sink> MakeSink(const SinkConfig& sink, const SinkContext& context, std::string* error);

// Checks the keys alone, as --check does: no queue is opened, nothing is
// created. "" when they hold; otherwise the line.
std::string CheckSink(const SinkConfig& sink, const SinkContext& context);

std::unique_ptr<Sink> MakeStdoutSink();

}  // namespace kvrsig_serve

#endif  // KVRSIG_SERVE_SINKS_H
