// config.cpp - the serve configuration read with toml++ and checked key by
// key; the point lists read with poll's reader and three columns more.
#include "config.h"

#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "csv.h"
#include "json.h"
#include "utf8.h"
#include "modbus_settings.h"
#include "point_list.h"
#include "text.h"
#include "toml_keys.h"

namespace kvrsig_serve {

using kvrsig_tool::Quote;
using kvrsig_tool::Shortest;

std::string KeyWhere(const std::string& path, std::size_t line, std::string_view key) {
  return path + " line " + std::to_string(line) + ", key '" + std::string(key) + "'";
}

namespace {

constexpr double kMaxTimeoutSeconds = 3600.0;
constexpr double kMaxIntervalSeconds = 86400.0;
constexpr double kMinIntervalSeconds = 0.001;

// A duration or deadband column of a point list: a plain decimal number.
std::optional<double> ParseColumnNumber(std::string_view text, double min, double max, bool minIncluded,
                                        std::string* why) {
  const auto value = kvrsig_tool::ParseFactor(text);
  if (!value.value) {
    *why = Quote(text) + " " + value.error;
    return std::nullopt;
  }
  const double v = *value.value;
  if (v < min || (!minIncluded && v == min) || v > max) {
    *why = Quote(text) + " is not " + (minIncluded ? "from " : "above ") + Shortest(min) + " to " + Shortest(max);
    return std::nullopt;
  }
  return v;
}

// The point list: poll's columns, and interval, deadband and max_silence
// after them, each overriding the device's rule for its row.
enum ServeColumn : std::size_t { kColInterval = kvrsig_tool::kColumnCount, kColDeadband, kColMaxSilence };

std::vector<ServePoint> ReadServePoints(const std::string& path, const PublishRule& device) {
  std::vector<kvrsig_tool::CsvColumn> columns = kvrsig_tool::ListColumns(kvrsig_tool::ListUse::kDevice);
  columns.push_back({"interval", false});
  columns.push_back({"deadband", false});
  columns.push_back({"max_silence", false});
  std::string error;
  const auto table = kvrsig_tool::CsvTable::ReadFile(path, columns, &error);
  if (!table) throw ConfigError{error};
  std::vector<ServePoint> points;
  std::map<std::string, uint64_t, std::less<>> lineOfName;
  for (const kvrsig_tool::CsvRow& row : table->Rows()) {
    auto point = kvrsig_tool::PointOfRow(*table, row, kvrsig_tool::ListUse::kDevice, &error);
    if (!point) throw ConfigError{error};
    const auto [at, fresh] = lineOfName.emplace(point->name, row.line);
    if (!fresh) {
      throw ConfigError{table->Where(row, kvrsig_tool::kColName) + ": " + Quote(point->name) +
                        " names the point of line " + std::to_string(at->second) +
                        " already (a point is published by its name)"};
    }
    ServePoint p{std::move(*point), device};
    std::string why;
    if (const std::string& t = row.fields[kColInterval]; !t.empty()) {
      const auto v = ParseColumnNumber(t, kMinIntervalSeconds, kMaxIntervalSeconds, true, &why);
      if (!v) throw ConfigError{table->Where(row, kColInterval) + ": " + why + " (seconds)"};
      p.rule.interval = *v;
    }
    if (const std::string& t = row.fields[kColDeadband]; !t.empty()) {
      const auto v = ParseColumnNumber(t, 0.0, 3.4e38, true, &why);
      if (!v) throw ConfigError{table->Where(row, kColDeadband) + ": " + why};
      p.rule.deadband = *v;
    }
    if (const std::string& t = row.fields[kColMaxSilence]; !t.empty()) {
      const auto v = ParseColumnNumber(t, 0.0, kMaxIntervalSeconds, false, &why);
      if (!v) throw ConfigError{table->Where(row, kColMaxSilence) + ": " + why + " (seconds)"};
      p.rule.maxSilence = *v;
    }
    points.push_back(std::move(p));
  }
  if (points.empty()) throw ConfigError{Quote(path) + " lists no points"};
  return points;
}

std::filesystem::path Resolve(const std::filesystem::path& dir, const std::string& path) {
  const std::filesystem::path p(path);
  return p.is_absolute() ? p : dir / p;
}

DeviceConfig ReadDevice(const ServeConfig& config, const toml::table& table, std::size_t line) {
  Keys keys(config.path, table, line);
  DeviceConfig d;
  d.line = line;
  const auto name = keys.String("name");
  if (!name || name->empty()) keys.Fail("name", "is missing: every [[device]] needs a name");
  if (const std::size_t at = kvrsig_tool::FirstInvalidUtf8(*name); at != std::string::npos) {
    keys.Fail("name", "is not UTF-8 text");
  }
  d.name = *name;
  const auto tcp = keys.String("tcp");
  const auto rtu = keys.String("rtu");
  if (tcp.has_value() == rtu.has_value()) {
    throw ConfigError{KeyWhere(config.path, line, tcp ? "rtu" : "tcp") +
                      ": give the device as tcp = \"HOST[:PORT]\" or rtu = \"DEVICE\", one of them"};
  }
  d.serial = rtu.has_value();
  if (tcp) {
    if (const std::string why = kvrsig_tool::TcpAddressProblem(*tcp, &d.tcp); !why.empty()) {
      keys.Fail("tcp", Quote(*tcp) + why);
    }
  } else {
    if (rtu->empty()) keys.Fail("rtu", "is empty: name the serial device");
    d.rtu.device = *rtu;
  }
  // The serial settings mean nothing over TCP: given there, they are a mistake.
  for (const char* key : {"baud", "parity", "stop", "quiet_time", "echo"}) {
    if (!d.serial && keys.Has(key)) keys.Fail(key, "is a serial line's setting, and this device is on tcp");
  }
  if (const auto baud = keys.Integer("baud", 1, 4000000)) {
    if (!kvrsig_tool::IsSettableBaud(static_cast<uint64_t>(*baud))) {
      keys.Fail("baud", std::to_string(*baud) + " is not a baud rate libmodbus can set (9600, 19200, 38400, "
                                                "57600, 115200, ...)");
    }
    d.rtu.baud = static_cast<int>(*baud);
  }
  if (const auto parity = keys.String("parity")) {
    if (*parity != "N" && *parity != "E" && *parity != "O") keys.Fail("parity", Quote(*parity) + " is not N, E or O");
    d.rtu.parity = (*parity)[0];
  }
  if (const auto stop = keys.Integer("stop", 1, 2)) d.rtu.stopBits = static_cast<int>(*stop);
  // An adapter that hears its own transmission: each request is read back
  // before its reply, as poll's --echo.
  if (const auto echo = keys.Boolean("echo")) d.rtu.echo = *echo;
  // The most a request may carry, as poll's --max-registers (bits for coils
  // and discrete inputs): 1 for devices that answer nothing longer.
  if (const auto most = keys.Integer("max_registers", 1, static_cast<int64_t>(kvrsig_tool::kMaxBitsPerRead))) {
    d.maxPerRequest = static_cast<std::size_t>(*most);
  }
  // Unit ids a request can carry: on a serial line 1 to 247; over TCP also
  // 0 and 255, which gateways and single devices use.
  if (const auto unit = keys.Integer("unit", 0, 255)) d.unit = static_cast<int>(*unit);
  if (const auto timeout = keys.Number("timeout", 0.001, kMaxTimeoutSeconds)) d.timeout = *timeout;
  d.quietTime = keys.Number("quiet_time", 0.001, kMaxTimeoutSeconds).value_or(d.timeout);

  PublishRule rule;
  if (const auto v = keys.Number("interval", kMinIntervalSeconds, kMaxIntervalSeconds)) rule.interval = *v;
  if (const auto v = keys.Number("deadband", 0.0, 3.4e38)) rule.deadband = *v;
  if (const auto v = keys.Number("max_silence", 0.0, kMaxIntervalSeconds, false)) rule.maxSilence = *v;
  const auto points = keys.String("points");
  if (!points || points->empty()) keys.Fail("points", "is missing: name the device's point list");
  const bool hasUnit = table.contains("unit");
  keys.Finish("a [[device]] (name, tcp, rtu, baud, parity, stop, quiet_time, echo, unit, timeout, max_registers, "
              "interval, deadband, max_silence, points)");

  d.pointsPath = Resolve(config.dir, *points).string();
  d.points = ReadServePoints(d.pointsPath, rule);
  for (const ServePoint& sp : d.points) {
    const int u = sp.point.unit.value_or(d.unit);
    if (d.serial ? (u >= 1 && u <= 247) : (u <= 247 || u == 255)) continue;
    const std::string where = sp.point.unit
                                  ? d.pointsPath + " line " + std::to_string(sp.point.line) + ", column 'unit'"
                                  : (hasUnit ? keys.Where("unit") : KeyWhere(config.path, line, "unit")) +
                                        " (for point " + Quote(sp.point.name) + ")";
    throw ConfigError{where + ": unit " + std::to_string(u) + " cannot be addressed " +
                      (d.serial ? "on a serial line (units 1 to 247)" : "over TCP (units 0 to 247 and 255)")};
  }
  return d;
}

constexpr const char* kSinkKinds = "mqtt, influx or stdout";

ServeConfig Read(const std::string& path) {
  // Held by every sink's table: a copy of a node would lose its lines.
  auto owner = std::make_shared<toml::table>();
  toml::table& root = *owner;
  if (std::error_code ec; std::filesystem::is_directory(path, ec)) {
    throw ConfigError{path + ": is a directory, not a configuration file"};
  }
  try {
    root = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    std::ostringstream message;
    message << path;
    if (e.source().begin.line > 0) {
      message << " line " << e.source().begin.line << ": " << e.description();
    } else {
      // Not a fault of the text: the file itself could not be read.
      std::error_code ec;
      const bool exists = std::filesystem::exists(path, ec);
      message << ": " << (exists ? "cannot be read" : "no such file");
    }
    throw ConfigError{message.str()};
  }
  ServeConfig config;
  config.path = path;
  config.dir = std::filesystem::path(path).parent_path();
  if (config.dir.empty()) config.dir = ".";
  Keys keys(path, root, 1);
  const auto state = keys.String("state_dir");
  if (!state || state->empty()) keys.Fail("state_dir", "is missing: name the directory of the sinks' queues");
  config.stateDir = Resolve(config.dir, *state);
  if (const auto v = keys.Number("status_interval", 0.1, kMaxIntervalSeconds)) config.statusInterval = *v;

  const bool hasDevices = keys.Has("device"), hasSinks = keys.Has("sink");
  keys.Finish("the file (state_dir, status_interval, [[device]], [[sink]])");

  std::set<std::string, std::less<>> names;
  if (hasDevices) {
    const toml::array* devices = root.get("device")->as_array();
    if (!devices) keys.Fail("device", "is not an array of tables: write each device as [[device]]");
    for (const toml::node& node : *devices) {
      const toml::table* table = node.as_table();
      if (!table) keys.Fail("device", "is not an array of tables: write each device as [[device]]");
      DeviceConfig device = ReadDevice(config, *table, LineOf(node));
      if (!names.insert(device.name).second) {
        throw ConfigError{KeyWhere(path, LineOf(*table->get("name")), "name") + ": " + Quote(device.name) +
                          " names another [[device]] already"};
      }
      config.devices.push_back(std::move(device));
    }
  }
  // The units of one serial line share its settings: one port, one framing.
  std::map<std::string, const DeviceConfig*> lineOwner;
  for (const DeviceConfig& d : config.devices) {
    if (!d.serial) continue;
    const auto [at, fresh] = lineOwner.emplace(d.rtu.device, &d);
    const DeviceConfig& o = *at->second;
    if (fresh) continue;
    const bool same = o.rtu.baud == d.rtu.baud && o.rtu.parity == d.rtu.parity && o.rtu.stopBits == d.rtu.stopBits &&
                      o.rtu.echo == d.rtu.echo && o.timeout == d.timeout && o.quietTime == d.quietTime;
    if (!same) {
      throw ConfigError{KeyWhere(path, d.line, "rtu") + ": " + Quote(d.rtu.device) + " is the serial line of [[device]] " +
                        Quote(o.name) + " as well, with other settings: units of one line share its baud, parity, "
                        "stop, echo, timeout and quiet_time"};
    }
  }
  if (config.devices.empty()) throw ConfigError{path + ": no [[device]]: name at least one device to read"};

  if (hasSinks) {
    const toml::array* sinks = root.get("sink")->as_array();
    if (!sinks) keys.Fail("sink", "is not an array of tables: write each sink as [[sink]]");
    for (const toml::node& node : *sinks) {
      const toml::table* table = node.as_table();
      if (!table) keys.Fail("sink", "is not an array of tables: write each sink as [[sink]]");
      SinkConfig sink;
      sink.line = LineOf(node);
      const toml::node* kind = table->get("kind");
      const auto text = kind ? kind->value_exact<std::string>() : std::nullopt;
      if (!text) throw ConfigError{KeyWhere(path, kind ? LineOf(*kind) : sink.line, "kind") +
                                   ": give the sink's kind as a string (" + kSinkKinds + ")"};
      if (*text != "mqtt" && *text != "influx" && *text != "stdout") {
        throw ConfigError{KeyWhere(path, LineOf(*kind), "kind") + ": " + Quote(*text) + " is not a sink (" +
                          kSinkKinds + ")"};
      }
      sink.kind = *text;
      sink.table = std::shared_ptr<const toml::table>(owner, table);
      config.sinks.push_back(std::move(sink));
    }
  }
  if (config.sinks.empty()) throw ConfigError{path + ": no [[sink]]: name at least one place to publish to"};
  return config;
}

}  // namespace

std::optional<ServeConfig> LoadConfig(const std::string& path, std::string* error) {
  try {
    return Read(path);
  } catch (const ConfigError& e) {
    *error = e.text;
    return std::nullopt;
  }
}

}  // namespace kvrsig_serve
