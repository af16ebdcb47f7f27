// scanner.cpp - a line's scan loop: the scan group that is due next is read,
// conditioned through the library, filtered by report by exception and
// handed to the sinks.
#include "scanner.h"

#include <time.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <map>
#include <stdexcept>

#include "host/ua_status.h"
#include "json.h"
#include "modbus_link.h"
#include "modbus_settings.h"
#include "output.h"
#include "printers.h"
#include "reading.h"
#include "report_by_exception.h"

namespace kvrsig_serve {

using kvrsig_tool::LinkError;
using kvrsig_tool::ModbusLink;
using kvrsig_tool::Point;
using kvrsig_tool::PointQuality;
using kvrsig_tool::ReadPlan;

int64_t SteadyNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

namespace {

// A reading's value into `out` (valueJson, valueNumber, rawJson, raw), as
// poll prints it: a conditioned point's float, or a value of the point's own
// format kept as read (a 64-bit integer digit for digit, a float64 whole).
// Returns the value as a number, for the deadband; none for a string or a
// read that gave no value.
std::optional<double> SampleValue(const Point& p, const kvrsig_tool::Reading& r, Sample& out) {
  using Kind = kvrsig_tool::OwnValue::Kind;
  out.valueJson = "null";
  out.rawJson = "null";
  if (!r.error.empty()) return std::nullopt;
  std::optional<double> number;
  if (p.IsConditioned()) {
    out.raw = r.raw;
    if (r.result.written) {
      const float f = std::bit_cast<float>(r.result.bits);
      out.valueJson.clear();
      kvrsig_tool::AppendJsonFloat(out.valueJson, f);
      number = static_cast<double>(f);
    }
  } else {
    const kvrsig_tool::OwnValue& v = r.own;
    out.raw = v.raw;
    out.valueJson.clear();
    kvrsig_tool::AppendJsonOwnValue(out.valueJson, v);
    switch (v.kind) {
      case Kind::kFloat: number = static_cast<double>(v.f); break;
      case Kind::kDouble: number = v.d; break;
      case Kind::kSigned: number = static_cast<double>(v.i); break;
      case Kind::kUnsigned: number = static_cast<double>(v.u); break;
      case Kind::kText: break;
    }
  }
  if (out.raw) out.rawJson = std::to_string(*out.raw);
  if (number && std::isfinite(*number)) out.valueNumber = number;
  return number;
}

int64_t UnixNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The points of one device read at one interval, and their requests.
struct ScanGroup {
  std::size_t device = 0;
  int64_t intervalNs = 0;
  std::vector<std::size_t> points;  // indices into the device's points
  ReadPlan plan;
  std::vector<std::vector<uint16_t>> words;  // one buffer a request
  int64_t dueNs = 0;
};

// The ISO 8601 form of a read's time, as poll prints it.
kvrsig_tool::Instant InstantOf(int64_t unixNs) {
  const time_t seconds = static_cast<time_t>(unixNs / 1000000000LL);
  const int ms = static_cast<int>((unixNs / 1000000LL) % 1000);
  tm parts{};
  gmtime_r(&seconds, &parts);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, ms);
  return {buf, unixNs / 1000000LL};
}

}  // namespace

struct LineScanner::State {
  struct Device {
    const DeviceConfig* config = nullptr;
    std::vector<PointQuality> qualities;
    std::vector<ExceptionFilter> filters;
    DeviceHealth health;
    std::string said;  // the failure last said on stderr; empty while it answers
  };
  std::vector<Device> devices;
  std::vector<ScanGroup> groups;
  std::vector<Sink*> sinks;
  bool withRecords = false;
  std::unique_ptr<ModbusLink> link;
  std::unique_ptr<kvrsig_tool::RecordPrinter> printer;
  mutable std::mutex healthMutex;
};

LineScanner::LineScanner(std::vector<const DeviceConfig*> devices, std::vector<Sink*> sinks, bool withRecords,
                         double phase)
    : state_(std::make_unique<State>()) {
  state_->sinks = std::move(sinks);
  state_->withRecords = withRecords;
  if (withRecords) state_->printer = kvrsig_tool::MakeJsonPrinter();
  const int64_t start = SteadyNs();
  for (std::size_t d = 0; d < devices.size(); ++d) {
    State::Device device;
    device.config = devices[d];
    device.qualities.resize(devices[d]->points.size());
    device.filters.resize(devices[d]->points.size());
    device.health.device = devices[d]->name;
    state_->devices.push_back(std::move(device));
    // Points of one interval form one scan group, planned as poll plans.
    std::map<int64_t, std::vector<std::size_t>> byInterval;
    for (std::size_t k = 0; k < devices[d]->points.size(); ++k) {
      const auto ns = static_cast<int64_t>(std::llround(devices[d]->points[k].rule.interval * 1e9));
      byInterval[ns].push_back(k);
    }
    for (auto& [ns, indices] : byInterval) {
      ScanGroup g;
      g.device = d;
      g.intervalNs = ns;
      g.points = std::move(indices);
      std::vector<Point> points;
      for (const std::size_t k : g.points) points.push_back(devices[d]->points[k].point);
      g.plan = kvrsig_tool::PlanReads(points, devices[d]->unit, devices[d]->maxPerRequest);
      for (const auto& q : g.plan.requests) g.words.emplace_back(q.count);
      g.dueNs = start + static_cast<int64_t>(phase * static_cast<double>(ns));
      state_->groups.push_back(std::move(g));
    }
  }
}

LineScanner::~LineScanner() {
  RequestStop();
  Join();
}

bool LineScanner::Start(std::string* error) {
  const DeviceConfig& first = *state_->devices.front().config;
  state_->link = first.serial ? ModbusLink::Rtu(first.rtu, first.timeout, first.quietTime, error)
                              : ModbusLink::Tcp(first.tcp, first.timeout, error);
  if (!state_->link) {
    *error = first.name + ": cannot set up the Modbus connection: " + *error;
    return false;
  }
  alive_ = SteadyNs();
  thread_ = std::thread([this] { Run(); });
  return true;
}

void LineScanner::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    stop_ = true;
  }
  stopSignal_.notify_all();
}

void LineScanner::Join() {
  if (thread_.joinable()) thread_.join();
}

std::vector<DeviceHealth> LineScanner::Health() const {
  std::lock_guard<std::mutex> lock(state_->healthMutex);
  std::vector<DeviceHealth> out;
  for (const auto& d : state_->devices) out.push_back(d.health);
  return out;
}

namespace {

enum class FailureKind { kConnect, kTimeout, kException, kOther };

FailureKind KindOf(const LinkError& e) {
  if (e.connect) return FailureKind::kConnect;
  if (e.exception) return FailureKind::kException;
  if (e.text.find("timed out") != std::string::npos) return FailureKind::kTimeout;
  return FailureKind::kOther;
}

}  // namespace

void LineScanner::Run() {
  State& s = *state_;
  std::vector<Sample> samples;
  std::vector<std::string> failures;
  std::vector<uint8_t> failureQuality;
  std::vector<int64_t> times;
  std::string record;
  while (true) {
    // The group due first; ties go in the file's order.
    auto next = std::min_element(s.groups.begin(), s.groups.end(),
                                 [](const ScanGroup& a, const ScanGroup& b) { return a.dueNs < b.dueNs; });
    {
      std::unique_lock<std::mutex> lock(stopMutex_);
      while (!stop_) {
        const int64_t now = SteadyNs();
        alive_ = now;
        if (now >= next->dueNs) break;
        // At most a second at a time, so that the watchdog sees the line alive.
        const int64_t wait = std::min<int64_t>(next->dueNs - now, 1000000000LL);
        stopSignal_.wait_for(lock, std::chrono::nanoseconds(wait));
      }
      if (stop_) return;
    }
    ScanGroup& g = *next;
    State::Device& device = s.devices[g.device];
    const DeviceConfig& config = *device.config;

    // Every request once. A failed one closes the link and the next one
    // connects again; once no connection can be made, the rest of the scan
    // fails with that error untried, so a scan costs one connect timeout.
    const std::size_t n = g.plan.requests.size();
    failures.assign(n, {});
    failureQuality.assign(n, kvrsig_tool::kQualityNoCommunication);
    times.assign(n, 0);
    std::string linkDown;
    for (std::size_t i = 0; i < n; ++i) {
      const auto& q = g.plan.requests[i];
      if (!linkDown.empty()) {
        failures[i] = linkDown;
      } else {
        LinkError error;
        const int64_t sent = SteadyNs();
        const bool ok = s.link->Read(q.unit, q.table, q.start, q.count, g.words[i].data(), &error, q.limit);
        const int64_t answered = SteadyNs();
        std::lock_guard<std::mutex> lock(s.healthMutex);
        ++device.health.requests;
        if (ok) {
          device.health.lastLatencyMs = static_cast<double>(answered - sent) / 1e6;
        } else {
          failures[i] = error.text.empty() ? "failed" : error.text;
          failureQuality[i] = error.quality;
          switch (KindOf(error)) {
            case FailureKind::kConnect: ++device.health.failedConnect; break;
            case FailureKind::kTimeout: ++device.health.failedTimeout; break;
            case FailureKind::kException: ++device.health.failedException; break;
            case FailureKind::kOther: ++device.health.failedOther; break;
          }
          if (error.connect) linkDown = failures[i];
        }
      }
      // A failure is said once, when it starts or changes, and so is the
      // recovery: a dead device must not fill the journal scan after scan
      // (its counters and its points' quality say the rest).
      if (!failures[i].empty() && failures[i] != device.said) {
        kvrsig_tool::Complain(config.name + ": " + kvrsig_tool::RequestText(q) + ": " + failures[i]);
        device.said = failures[i];
      } else if (failures[i].empty() && !device.said.empty()) {
        kvrsig_tool::Complain(config.name + ": " + kvrsig_tool::RequestText(q) + ": answered again");
        device.said.clear();
      }
      times[i] = UnixNs();
      alive_ = SteadyNs();
    }

    // Each point conditioned with the quality word it keeps, and published
    // as report by exception says.
    samples.clear();
    const int64_t now = SteadyNs();
    for (std::size_t j = 0; j < g.points.size(); ++j) {
      const std::size_t k = g.points[j];
      const ServePoint& sp = config.points[k];
      const Point& p = sp.point;
      const auto& at = g.plan.placements[j];
      PointQuality& quality = device.qualities[k];
      kvrsig_tool::Reading r;
      const int64_t unixNs = times[at.request];
      if (!failures[at.request].empty()) {
        kvrsig_tool::FailReading(failures[at.request], failureQuality[at.request], quality, r);
      } else {
        kvrsig_tool::ReadPoint(p, g.words[at.request].data() + at.offset, quality, r);
      }
      Sample out;
      // The value as a number for the deadband and numeric fields (none for
      // a string or a failed read), and as JSON, as poll prints it.
      const std::optional<double> value = SampleValue(p, r, out);
      // A string has no distance for a deadband: without one it is
      // published on every read, as every other point is.
      const bool text = r.error.empty() && !p.IsConditioned() && r.own.kind == kvrsig_tool::OwnValue::Kind::kText;
      const std::optional<double> moved = text ? std::optional<double>(0.0) : value;
      if (!device.filters[k].Publish(sp.rule.deadband, sp.rule.maxSilence, r.result.quality, moved, now)) continue;

      out.device = config.name;
      out.point = p.name;
      out.eu = p.eu;
      out.quality = r.result.quality;
      out.uaStatus = kvrsig::UaStatusOfQuality(out.quality);
      out.uaStatusName = kvrsig::UaStatusName(out.uaStatus);
      out.unixNs = unixNs;
      if (s.withRecords) {
        r.time = InstantOf(unixNs);
        kvrsig_tool::DeviceReading where;
        record.clear();
        s.printer->Append(record, kvrsig_tool::RecordOfReading(p, p.unit.value_or(config.unit), r, where));
        out.record = "{\"device\":";
        kvrsig_tool::AppendJsonString(out.record, config.name);
        out.record += ',';
        out.record.append(record, 1);
      }
      samples.push_back(std::move(out));
    }
    if (!samples.empty()) {
      for (Sink* sink : s.sinks) {
        // A sink that cannot take the scan (its queue's disk failing) must
        // not end the line for the others; it says why, each time.
        try {
          sink->Accept(samples);
        } catch (const std::exception& e) {
          kvrsig_tool::Complain(config.name + ": " + std::string(sink->Name()) + " sink refused " +
                                std::to_string(samples.size()) + " readings: " + e.what());
        }
      }
      std::lock_guard<std::mutex> lock(s.healthMutex);
      device.health.published += samples.size();
    }

    // Scans keep their pace from start to start; one that overran is
    // followed at once, and the slots it missed are dropped rather than
    // run back to back.
    g.dueNs += g.intervalNs;
    const int64_t after = SteadyNs();
    if (g.dueNs < after) g.dueNs = after;
  }
}

std::vector<std::vector<const DeviceConfig*>> GroupByLine(const ServeConfig& config) {
  std::vector<std::vector<const DeviceConfig*>> lines;
  std::map<std::string, std::size_t> serialLine;
  for (const DeviceConfig& d : config.devices) {
    if (d.serial) {
      const auto [at, fresh] = serialLine.emplace(d.rtu.device, lines.size());
      if (!fresh) {
        lines[at->second].push_back(&d);
        continue;
      }
    }
    lines.push_back({&d});
  }
  return lines;
}

}  // namespace kvrsig_serve
