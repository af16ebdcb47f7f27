// serve.cpp - the service's life: start the sinks and the lines, feed the
// watchdog, publish the health counters, reload on SIGHUP, stop on SIGTERM.
#include "serve.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>

#include "config.h"
#include "json.h"
#include "notify.h"
#include "output.h"
#include "scanner.h"
#include "sinks.h"

namespace kvrsig_serve {

using kvrsig_tool::Complain;

namespace {

// How long SIGTERM (and a reload) gives the sinks to deliver what they
// hold; what is left stays queued for the next start.
constexpr auto kFlushTime = std::chrono::seconds(5);

// One configuration running: its sinks and its lines.
struct Running {
  ServeConfig config;
  std::vector<std::unique_ptr<Sink>> sinks;
  std::vector<std::unique_ptr<LineScanner>> lines;
};

SinkContext ContextOf(const ServeConfig& config, std::size_t index, const SinkConfig& sink) {
  return {&config, config.path, config.dir, config.stateDir, "sink-" + std::to_string(index + 1) + "-" + sink.kind};
}

void Stop(Running& r) {
  for (auto& line : r.lines) line->RequestStop();
  for (auto& line : r.lines) line->Join();
  // Every scan the lines took is in the sinks now; they deliver what they can.
  const auto deadline = std::chrono::steady_clock::now() + kFlushTime;
  for (auto& sink : r.sinks) sink->Stop(deadline);
  r.lines.clear();
  r.sinks.clear();
}

std::unique_ptr<Running> Start(const ServeConfig& config, std::string* error) {
  auto r = std::make_unique<Running>();
  r->config = config;
  std::error_code ec;
  std::filesystem::create_directories(config.stateDir, ec);
  if (ec) {
    *error = "cannot make the state directory " + config.stateDir.string() + ": " + ec.message();
    return nullptr;
  }
  bool withRecords = false;
  for (std::size_t i = 0; i < config.sinks.size(); ++i) {
    auto sink = MakeSink(config.sinks[i], ContextOf(config, i, config.sinks[i]), error);
    if (!sink) return nullptr;
    withRecords = withRecords || config.sinks[i].kind == "stdout";
    r->sinks.push_back(std::move(sink));
  }
  for (auto& sink : r->sinks) sink->Start();
  std::vector<Sink*> sinks;
  for (auto& sink : r->sinks) sinks.push_back(sink.get());
  // Everything owned by r->config, which lives as long as the lines.
  const auto lines = GroupByLine(r->config);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const double phase = static_cast<double>(i) / static_cast<double>(lines.size());
    auto line = std::make_unique<LineScanner>(lines[i], sinks, withRecords, phase);
    if (!line->Start(error)) {
      Stop(*r);
      return nullptr;
    }
    r->lines.push_back(std::move(line));
  }
  return r;
}

std::size_t PointCount(const ServeConfig& config) {
  std::size_t n = 0;
  for (const auto& d : config.devices) n += d.points.size();
  return n;
}

std::string Summary(const ServeConfig& config) {
  return std::to_string(config.devices.size()) + " devices, " + std::to_string(PointCount(config)) + " points, " +
         std::to_string(config.sinks.size()) + " sinks";
}

// The health message: every device's counters and every sink's.
std::string HealthJson(const Running& r) {
  std::string out;
  kvrsig_tool::JsonObject o(out);
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  o.String("status", "health").Int("unix_ms", static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
  std::string devices = "[";
  for (const auto& line : r.lines) {
    for (const DeviceHealth& h : line->Health()) {
      if (devices.size() > 1) devices += ',';
      kvrsig_tool::JsonObject d(devices);
      d.String("device", h.device).Uint("requests", h.requests);
      std::string failures;
      kvrsig_tool::JsonObject f(failures);
      f.Uint("connect", h.failedConnect).Uint("timeout", h.failedTimeout).Uint("exception", h.failedException);
      f.Uint("other", h.failedOther);
      f.Close();
      d.Json("failures", failures).Double("last_latency_ms", h.lastLatencyMs).Uint("published", h.published);
      d.Close();
    }
  }
  o.Json("devices", devices + "]");
  std::string sinks = "[";
  for (const auto& sink : r.sinks) {
    const SinkHealth h = sink->Health();
    if (sinks.size() > 1) sinks += ',';
    kvrsig_tool::JsonObject s(sinks);
    s.String("sink", sink->Name()).Bool("connected", h.connected).Uint("accepted", h.accepted);
    s.Uint("delivered", h.delivered).Uint("queued", h.queued).Uint("dropped", h.dropped);
    if (h.lastError.empty()) {
      s.Null("last_error");
    } else {
      s.String("last_error", h.lastError);
    }
    s.Close();
  }
  o.Json("sinks", sinks + "]");
  o.Close();
  return out;
}

// The watchdog is fed only while every line goes round its loop: a line
// stuck in an exchange for longer than its timeout allows is a hung service.
bool AllLinesAlive(const Running& r) {
  const int64_t now = SteadyNs();
  double longest = 0.0;
  for (const auto& d : r.config.devices) longest = std::max(longest, d.timeout + d.quietTime);
  const auto limit = static_cast<int64_t>((longest + 5.0) * 1e9);
  return std::all_of(r.lines.begin(), r.lines.end(),
                     [&](const auto& line) { return now - line->LastAliveNs() <= limit; });
}

// The configuration as the command line amends it, every sink's keys
// checked: what --check, the start and a reload all take or refuse.
std::optional<ServeConfig> LoadChecked(const std::string& path, const std::string& stateDir, std::string* error) {
  auto config = LoadConfig(path, error);
  if (!config) return std::nullopt;
  if (!stateDir.empty()) config->stateDir = stateDir;
  for (std::size_t i = 0; i < config->sinks.size(); ++i) {
    if (std::string why = CheckSink(config->sinks[i], ContextOf(*config, i, config->sinks[i])); !why.empty()) {
      *error = std::move(why);
      return std::nullopt;
    }
  }
  return config;
}

}  // namespace

int CheckServe(const std::string& path, const std::string& stateDir) {
  std::string error;
  const auto config = LoadChecked(path, stateDir, &error);
  if (!config) {
    Complain(error);
    return kvrsig_tool::kExitUsage;
  }
  kvrsig_tool::Write(path + ": " + Summary(*config) + ": ok\n");
  return kvrsig_tool::FinishOutput(kvrsig_tool::kExitOk);
}

int RunServe(const std::string& path, const std::string& stateDir) {
  std::string error;
  auto config = LoadChecked(path, stateDir, &error);
  if (!config) {
    Complain(error);
    return kvrsig_tool::kExitUsage;
  }

  // The signals are taken by this thread alone, waited for below; every
  // thread started from here on inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A peer that closes its connection is a failed exchange, not the end.
  signal(SIGPIPE, SIG_IGN);

  auto running = Start(*config, &error);
  if (!running) {
    Complain(error);
    return kvrsig_tool::kExitSomeBad;
  }
  Complain("serving " + path + ": " + Summary(*config));
  Notify("READY=1\nSTATUS=serving " + Summary(*config));

  const int64_t watchdogNs = WatchdogIntervalNs();
  const auto statusNs = static_cast<int64_t>(config->statusInterval * 1e9);
  int64_t nextStatus = SteadyNs() + statusNs;
  int64_t nextWatchdog = SteadyNs();
  while (true) {
    const int64_t now = SteadyNs();
    if (watchdogNs > 0 && now >= nextWatchdog) {
      if (AllLinesAlive(*running)) Notify("WATCHDOG=1");
      nextWatchdog = now + watchdogNs / 2;
    }
    if (now >= nextStatus) {
      const std::string health = HealthJson(*running);
      for (auto& sink : running->sinks) sink->Status(health);
      nextStatus = now + statusNs;
    }
    int64_t wait = nextStatus - now;
    if (watchdogNs > 0) wait = std::min(wait, nextWatchdog - now);
    wait = std::clamp<int64_t>(wait, 1000000, 1000000000);
    const timespec timeout{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
    const int number = sigtimedwait(&signals, nullptr, &timeout);
    if (number == SIGTERM || number == SIGINT) break;
    if (number != SIGHUP) continue;

    auto fresh = LoadChecked(path, stateDir, &error);
    if (!fresh) {
      Complain("reload refused: " + error + "; the running configuration carries on");
      Notify("STATUS=reload refused: " + error);
      continue;
    }
    Notify("RELOADING=1");
    Stop(*running);
    running = Start(*fresh, &error);
    if (!running) {
      Complain("reload failed: " + error + "; back to the configuration that ran");
      running = Start(*config, &error);
      if (!running) {
        Complain(error);
        return kvrsig_tool::kExitSomeBad;
      }
    } else {
      config = std::move(fresh);
    }
    Complain("reloaded " + path + ": " + Summary(running->config));
    Notify("READY=1\nSTATUS=serving " + Summary(running->config));
  }
  Notify("STOPPING=1");
  Stop(*running);
  Complain("stopped");
  return kvrsig_tool::FinishOutput(kvrsig_tool::kExitOk);
}

}  // namespace kvrsig_serve
