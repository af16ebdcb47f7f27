// config.h - kvrsig serve's configuration: one TOML file naming the state
// directory, the devices (each with its point list) and the sinks, every key
// checked before anything connects.
//
//   state_dir = "state"            # relative to the file; the sinks' queues
//   status_interval = 10.0         # s between health messages
//   [[device]]  name, tcp | rtu (+ baud, parity, stop, quiet_time, echo), unit, max_registers,
//               timeout, interval, deadband, max_silence, points
//   [[sink]]    kind = "mqtt" | "influx" | "stdout", and the kind's keys
//
// A point list is poll's, with three more columns that override the
// device's keys point by point: interval, deadband and max_silence.
//
// A key the file may not hold is refused, never passed over: every fault is
// one line naming the file, the line and the key ("plant.toml line 7, key
// 'intervall': ..."), or the list, its line and column.
#ifndef KVRSIG_SERVE_CONFIG_H
#define KVRSIG_SERVE_CONFIG_H

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "modbus_link.h"
#include "device_point.h"
#include "read_plan.h"

namespace kvrsig_serve {

// When a point is published (report by exception).
struct PublishRule {
  double interval = 1.0;             // s between reads of the point
  std::optional<double> deadband;    // none: every read is published
  double maxSilence = 60.0;          // s after which the point is published anyway
};

struct ServePoint {
  kvrsig_tool::Point point;
  PublishRule rule;
};

struct DeviceConfig {
  std::string name;
  std::size_t line = 0;  // of its [[device]] in the file
  bool serial = false;
  kvrsig_tool::TcpAddress tcp;
  kvrsig_tool::SerialLine rtu;
  int unit = 1;
  double timeout = 1.0;
  double quietTime = 0.0;  // RTU; the timeout unless given
  std::optional<std::size_t> maxPerRequest;  // registers (bits) a request may carry; none: the protocol's most
  std::string pointsPath;  // as resolved against the file's directory
  std::vector<ServePoint> points;
};

// A [[sink]]: its kind and its own keys, which the sink checks itself
// (sinks.h).
struct SinkConfig {
  std::string kind;
  std::size_t line = 0;
  std::shared_ptr<const toml::table> table;
};

struct ServeConfig {
  std::string path;                  // the file as named
  std::filesystem::path dir;         // its directory, which relative paths start from
  std::filesystem::path stateDir;
  double statusInterval = 10.0;
  std::vector<DeviceConfig> devices;
  std::vector<SinkConfig> sinks;
};

// Reads and checks the file and every point list it names; on the first
// fault nothing, and `error` is one line naming where.
std::optional<ServeConfig> LoadConfig(const std::string& path, std::string* error);

// "plant.toml line 7, key 'timeout'": the start of a message about one key.
std::string KeyWhere(const std::string& path, std::size_t line, std::string_view key);

}  // namespace kvrsig_serve

#endif  // KVRSIG_SERVE_CONFIG_H
