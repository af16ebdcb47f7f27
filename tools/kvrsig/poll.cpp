// poll.cpp - kvrsig poll: the poll cycle. Every point of the list read in
// as few requests as the plan allows, conditioned through the library and
// printed, cycle after cycle at a steady pace.
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <optional>
#include <vector>

#include "modbus_settings.h"
#include "output.h"
#include "poll.h"
#include "printers.h"
#include "reading.h"
#include "text.h"

namespace kvrsig_tool {
namespace {

constexpr double kMaxIntervalSeconds = 86400.0;
constexpr uint64_t kMaxCount = 1000000000000ull;


volatile sig_atomic_t gStopRequested = 0;

// The first Ctrl-C ends the poll after the cycle in hand; a second one
// stops it at once.
void OnStop(int number) {
  gStopRequested = 1;
  signal(number, SIG_DFL);
}

void InstallStop() {
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: the sleep between cycles ends at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A device that closes the connection must be a failed read, not the end
  // of the process.
  signal(SIGPIPE, SIG_IGN);
}

// Sleeps until `deadline` (CLOCK_MONOTONIC) unless a stop is requested.
void SleepUntil(const timespec& deadline) {
  while (!gStopRequested) {
    const int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    if (rc == 0) return;
    if (rc != EINTR) return;
  }
}

timespec Add(timespec t, double seconds) {
  const auto whole = static_cast<time_t>(seconds);
  t.tv_sec += whole;
  t.tv_nsec += static_cast<long>(std::lround((seconds - static_cast<double>(whole)) * 1e9));
  while (t.tv_nsec >= 1000000000L) {
    t.tv_nsec -= 1000000000L;
    ++t.tv_sec;
  }
  return t;
}

}  // namespace

int RunPoll(const PollText& text) {
  std::vector<Point> points;
  auto settings = ParseLink(text.link, &points);
  if (!settings) return kExitUsage;
  const auto interval = ParseSeconds("--interval", text.interval, 0.0, kMaxIntervalSeconds, true);
  if (!interval) return kExitUsage;
  std::optional<uint64_t> count;
  if (!text.count.empty()) {
    const auto n = ParseCount(text.count, kMaxCount);
    if (!n.value || *n.value == 0) {
      Complain("--count " + Quote(text.count) + " is not a number of cycles (1 to " + std::to_string(kMaxCount) + ")");
      return kExitUsage;
    }
    count = *n.value;
  }

  ModbusLink& link = *settings->link;
  const ReadPlan plan = PlanReads(points, settings->defaultUnit);
  std::vector<PointQuality> qualities(points.size());
  std::vector<Reading> readings(points.size());
  std::vector<std::vector<uint16_t>> replies(plan.requests.size());
  std::vector<std::string> failures(plan.requests.size());
  std::vector<uint8_t> failureQuality(plan.requests.size(), kQualityNoCommunication);
  std::vector<Instant> times(plan.requests.size());
  for (std::size_t i = 0; i < plan.requests.size(); ++i) replies[i].resize(plan.requests[i].count);
  const auto printer = MakePrinter(settings->form, DeviceOptions(points));

  InstallStop();
  Write(printer->Header());

  bool anyFailed = false;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  std::string out;
  for (uint64_t cycle = 0; !count || cycle < *count; ++cycle) {
    // A request that fails on an open link (a timeout, a reset) closes it,
    // and the next request connects again: behind a gateway one silent unit
    // must not cost the others their reads. When no connection can be made
    // at all, the rest of the cycle fails with that error untried, so that a
    // cycle costs at most one connect timeout; the next cycle tries again.
    std::string linkDown;
    for (std::size_t i = 0; i < plan.requests.size(); ++i) {
      const ReadRequest& q = plan.requests[i];
      failures[i].clear();
      failureQuality[i] = kQualityNoCommunication;
      if (!linkDown.empty()) {
        failures[i] = linkDown;
      } else {
        LinkError error;
        if (!link.Read(q.unit, q.table, q.start, q.count, replies[i].data(), &error)) {
          failures[i] = error.text;
          failureQuality[i] = error.quality;
          Complain(link.Name() + ": " + RequestText(q) + ": " + ErrorLine(error));
          if (error.connect) linkDown = error.text;
        }
        if (const std::string notice = link.TakeNotice(); !notice.empty()) {
          Complain(link.Name() + ": before " + RequestText(q) + ": " + notice);
        }
      }
      times[i] = Now();
    }
    bool cycleFailed = false;
    out.clear();
    for (std::size_t k = 0; k < points.size(); ++k) {
      const Point& p = points[k];
      const Placement& at = plan.placements[k];
      Reading& r = readings[k];
      r.time = times[at.request];
      r.error = failures[at.request];
      if (!r.error.empty()) {
        cycleFailed = true;
        r.words.clear();
        qualities[k].MarkFailure(failureQuality[at.request]);
        r.result = {false, 0, qualities[k].Word()};
      } else {
        const uint16_t* words = replies[at.request].data() + at.offset;
        r.words.assign(words, words + p.Words());
        r.raw = RawOfRegisters(p, words);
        r.result = ConditionPoint(p, r.raw, qualities[k]);
      }
      DeviceReading device;
      printer->Append(out, RecordOfReading(p, p.unit.value_or(settings->defaultUnit), r, device));
    }
    anyFailed = anyFailed || cycleFailed;
    Write(out);
    if (!Flush()) return kExitSystem;
    if (gStopRequested) break;
    if (count && cycle + 1 == *count) break;
    // Cycles keep their pace from start to start; one that overran (a
    // timeout, a slow device) is followed at once, and the slots it missed
    // are dropped rather than run back to back to catch up.
    next = Add(next, *interval);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec > next.tv_nsec)) next = now;
    SleepUntil(next);
    if (gStopRequested) break;
  }
  return anyFailed ? kExitSomeBad : kExitOk;
}

}  // namespace kvrsig_tool
