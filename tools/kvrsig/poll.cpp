// poll.cpp - kvrsig poll: the poll cycle. Every point of the list read in
// as few requests as the plan allows, conditioned through the library and
// printed, cycle after cycle at a steady pace.
#include <signal.h>
#include <sys/poll.h>  // not <poll.h>: the tool has a poll.h of its own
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
// Ctrl-C and SIGTERM are held back from the look at the flag until ppoll
// lets them in, atomically, as it starts to wait: one that comes in between
// ends the wait at once, where a plain sleep after the look would sleep out
// the whole interval (a minute, an hour) before the poll ended.
void SleepUntil(const timespec& deadline) {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &stops, &before);
  sigset_t waiting = before;
  sigdelset(&waiting, SIGINT);
  sigdelset(&waiting, SIGTERM);
  while (!gStopRequested) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
      left.tv_nsec += 1000000000L;
      left.tv_sec -= 1;
    }
    if (left.tv_sec < 0) break;
    if (ppoll(nullptr, 0, &left, &waiting) == 0) break;  // 0: the deadline; -1 EINTR: a signal
  }
  // A second Ctrl-C held back meanwhile takes its default action here.
  sigprocmask(SIG_SETMASK, &before, nullptr);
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

namespace {

// What one cycle's requests brought back, request by request.
struct Replies {
  explicit Replies(const ReadPlan& plan)
      : words(plan.requests.size()), failures(plan.requests.size()),
        failureQuality(plan.requests.size(), kQualityNoCommunication), times(plan.requests.size()) {
    for (std::size_t i = 0; i < plan.requests.size(); ++i) words[i].resize(plan.requests[i].count);
  }
  std::vector<std::vector<uint16_t>> words;
  std::vector<std::string> failures;  // empty: the request was answered
  std::vector<uint8_t> failureQuality;
  std::vector<Instant> times;
};

// Sends every request of the plan once. A request that fails on an open
// link (a timeout, a reset) closes it, and the next request connects again:
// behind a gateway one silent unit must not cost the others their reads.
// When no connection can be made at all, the rest of the cycle fails with
// that error untried, so that a cycle costs at most one connect timeout; the
// next cycle tries again.
void ReadAll(ModbusLink& link, const ReadPlan& plan, Replies& replies) {
  std::string linkDown;
  for (std::size_t i = 0; i < plan.requests.size(); ++i) {
    const ReadRequest& q = plan.requests[i];
    replies.failures[i].clear();
    replies.failureQuality[i] = kQualityNoCommunication;
    if (!linkDown.empty()) {
      replies.failures[i] = linkDown;
    } else {
      LinkError error;
      if (!link.Read(q.unit, q.table, q.start, q.count, replies.words[i].data(), &error, q.limit)) {
        replies.failures[i] = error.text;
        replies.failureQuality[i] = error.quality;
        Complain(link.Name() + ": " + RequestText(q) + ": " + ErrorLine(error));
        if (error.connect) linkDown = error.text;
      }
      if (const std::string notice = link.TakeNotice(); !notice.empty()) {
        Complain(link.Name() + ": before " + RequestText(q) + ": " + notice);
      }
    }
    replies.times[i] = Now();
  }
}

// One point's reading from its request's reply, with the quality word the
// point keeps; false when it failed.
bool Condition(const Point& p, const Placement& at, const Replies& replies, PointQuality& quality, Reading& r) {
  r.time = replies.times[at.request];
  if (!replies.failures[at.request].empty()) {
    FailReading(replies.failures[at.request], replies.failureQuality[at.request], quality, r);
    return false;
  }
  ReadPoint(p, replies.words[at.request].data() + at.offset, quality, r);
  return true;
}

// --interval and --count; nothing (after a complaint) when one is bad.
bool ParseCycles(const PollText& text, double* interval, std::optional<uint64_t>* count) {
  const auto seconds = ParseSeconds("--interval", text.interval, 0.0, kMaxIntervalSeconds, true);
  if (!seconds) return false;
  *interval = *seconds;
  if (!text.count.empty()) {
    const auto n = ParseCount(text.count, kMaxCount);
    if (!n.value || *n.value == 0) {
      Complain("--count " + Quote(text.count) + " is not a number of cycles (1 to " + std::to_string(kMaxCount) + ")");
      return false;
    }
    *count = *n.value;
  }
  return true;
}

}  // namespace

int RunPoll(const PollText& text) {
  const auto options = ParseLinkOptions(text.link);
  if (!options) return kExitUsage;
  double interval = 0.0;
  std::optional<uint64_t> count;
  if (!ParseCycles(text, &interval, &count)) return kExitUsage;
  const auto link = BuildLink(*options);
  if (!link) return kExitUsage;

  const std::vector<Point>& points = options->points;
  const ReadPlan plan = PlanReads(points, options->defaultUnit, options->maxPerRequest);
  std::vector<PointQuality> qualities(points.size());
  std::vector<Reading> readings(points.size());
  Replies replies(plan);
  const auto printer = MakePrinter(options->form, DeviceOptions(points));

  InstallStop();
  Write(printer->Header());

  bool anyFailed = false;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  std::string out;
  for (uint64_t cycle = 0; !count || cycle < *count; ++cycle) {
    ReadAll(*link, plan, replies);
    out.clear();
    for (std::size_t k = 0; k < points.size(); ++k) {
      const Point& p = points[k];
      if (!Condition(p, plan.placements[k], replies, qualities[k], readings[k])) anyFailed = true;
      DeviceReading device;
      printer->Append(out, RecordOfReading(p, p.unit.value_or(options->defaultUnit), readings[k], device));
    }
    Write(out);
    // Each cycle shows as it ends; output that cannot be written ends the
    // poll at once.
    if (!FlushOutput()) return kExitSystem;
    if (gStopRequested) break;
    if (count && cycle + 1 == *count) break;
    // Cycles keep their pace from start to start; one that overran (a
    // timeout, a slow device) is followed at once, and the slots it missed
    // are dropped rather than run back to back to catch up.
    next = Add(next, interval);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec > next.tv_nsec)) next = now;
    SleepUntil(next);
    if (gStopRequested) break;
  }
  return anyFailed ? kExitSomeBad : kExitOk;
}

}  // namespace kvrsig_tool
