// poll.cpp - kvrsig poll and kvrsig write.
#include "poll.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "commands.h"
#include "host/ua_status.h"
#include "json.h"
#include "kvrsig.h"
#include "modbus_link.h"
#include "modbus_reply.h"
#include "output.h"
#include "point_list.h"
#include "points.h"
#include "text.h"

namespace kvrsig_tool {
namespace {

constexpr uint64_t kMaxUnit = 255;
constexpr double kMaxIntervalSeconds = 86400.0;
constexpr double kMaxTimeoutSeconds = 3600.0;
constexpr uint64_t kMaxCount = 1000000000000ull;

enum class Form { kText, kCsv, kJson };

struct LinkSettings {
  std::unique_ptr<ModbusLink> link;
  int defaultUnit = 1;
  Form form = Form::kText;
};

// A duration in seconds: a plain decimal such as 0.2 or 5, no sign, no
// exponent, from `min` (or 0 where zero is allowed) to `max`.
std::optional<double> ParseSeconds(const char* option, const std::string& text, double min, double max,
                                   bool zeroAllowed) {
  const bool plain = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos &&
                     text.find('.') == text.rfind('.') && text != ".";
  double value = 0.0;
  if (plain) {
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0') value = -1.0;
  }
  if (!plain || value < 0.0 || value > max || (!zeroAllowed && value < min)) {
    Complain(std::string(option) + " " + Quote(text) + " is not a number of seconds " +
             (zeroAllowed ? "from 0" : "from " + Shortest(min)) + " to " + Shortest(max));
    return std::nullopt;
  }
  return value;
}

constexpr std::size_t kMaxHostLength = 253;  // the longest DNS name

// "" when `host` is an IPv4 or IPv6 address or a host name that resolves;
// otherwise why not. A name is letters, digits and hyphens in dot-separated
// labels of at most 63 (RFC 1123); one of digits and dots alone must be a
// dotted quad, so that "-1" or "1.2.3" is not read as some address.
std::string HostProblem(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  if (host.find(':') != std::string::npos) {
    return inet_pton(AF_INET6, host.c_str(), buf) == 1 ? "" : "is not an IPv6 address";
  }
  if (host.size() > kMaxHostLength) {
    return "is " + std::to_string(host.size()) + " characters long, longer than a host name can be (" +
           std::to_string(kMaxHostLength) + ")";
  }
  if (host.find_first_not_of("0123456789.") == std::string::npos) {
    return inet_pton(AF_INET, host.c_str(), buf) == 1 ? "" : "is not an IPv4 address (four numbers 0 to 255)";
  }
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view label(host.data() + start, dot - start);
    const bool ok = !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
                    label.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") ==
                        std::string_view::npos;
    if (!ok && !(dot == host.size() && label.empty() && start > 0)) {  // a trailing dot is allowed
      return "is not a host name (letters, digits and hyphens, in labels separated by dots)";
    }
    start = dot + 1;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (found) freeaddrinfo(found);
  if (rc != 0) return std::string("does not resolve: ") + gai_strerror(rc);
  return "";
}

// HOST, HOST:PORT, [IPV6] or [IPV6]:PORT.
std::optional<TcpAddress> ParseTcp(const std::string& text) {
  TcpAddress a;
  std::string port;
  bool bad = text.empty();
  if (!bad && text[0] == '[') {
    const auto close = text.find(']');
    bad = close == std::string::npos || close == 1;
    if (!bad) {
      a.host = text.substr(1, close - 1);
      const std::string rest = text.substr(close + 1);
      if (!rest.empty()) {
        bad = rest[0] != ':';
        port = rest.substr(1);
        if (port.empty()) bad = true;
      }
    }
  } else if (!bad) {
    const auto colon = text.find(':');
    if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
      a.host = text;  // a bare IPv6 address: no port
    } else {
      a.host = text.substr(0, colon);
      if (colon != std::string::npos) {
        port = text.substr(colon + 1);
        if (port.empty()) bad = true;
      }
    }
    if (a.host.empty()) bad = true;
  }
  if (bad) {
    Complain("--tcp " + Quote(text) + " is not HOST or HOST:PORT");
    return std::nullopt;
  }
  if (!port.empty()) {
    const auto number = ParseCount(port, 65535);
    if (!number.value || *number.value == 0) {
      Complain("--tcp " + Quote(text) + ": port " + Quote(port) + " is not a port number (1 to 65535)");
      return std::nullopt;
    }
    a.port = std::to_string(*number.value);
  }
  if (const std::string why = HostProblem(a.host); !why.empty()) {
    Complain("--tcp " + Quote(text) + ": host " + Quote(a.host) + " " + why);
    return std::nullopt;
  }
  return a;
}

constexpr const char* kZeroBasedHint =
    "the point list's addresses are 0-based protocol addresses: register 40001 or 30001 is address 0";

// A list whose addresses are small but for one of 40001 and up (30001 for
// input registers) was most likely written with register numbers: a warning,
// since a device may really have registers there.
void WarnOfRegisterNumbers(const std::string& source, const std::vector<Point>& points) {
  const auto looksNumbered = [](const Point& p) {
    return p.table == Table::kHolding ? p.address >= 40001 : (p.address >= 30001 && p.address < 40000);
  };
  const bool anySmall = std::any_of(points.begin(), points.end(), [](const Point& p) { return p.address < 10000; });
  if (!anySmall) return;
  for (const Point& p : points) {
    if (!looksNumbered(p)) continue;
    Complain("warning: " + source + " line " + std::to_string(p.line) + ": address " + std::to_string(p.address) +
             " looks like a register number while the other addresses are small; " + kZeroBasedHint);
    return;
  }
}

std::optional<LinkSettings> ParseLink(const ModbusText& t, std::vector<Point>* points) {
  std::string error;
  auto list = ReadPointList(t.points, &error);
  if (!list) {
    Complain(error);
    return std::nullopt;
  }
  if (list->empty()) {
    Complain(Quote(t.points) + " lists no points");
    return std::nullopt;
  }
  LinkSettings s;
  s.form = t.json ? Form::kJson : t.csv ? Form::kCsv : Form::kText;
  const auto unit = ParseCount(t.unit, kMaxUnit);
  if (!unit.value) {
    Complain("--unit " + Quote(t.unit) + " " + unit.error);
    return std::nullopt;
  }
  s.defaultUnit = static_cast<int>(*unit.value);
  const auto timeout = ParseSeconds("--timeout", t.timeout, 0.001, kMaxTimeoutSeconds, false);
  if (!timeout) return std::nullopt;

  if (t.tcp.empty() == t.rtu.empty()) {
    Complain("give the device with --tcp HOST[:PORT] or --rtu DEVICE (one of them)");
    return std::nullopt;
  }
  if (!t.tcp.empty()) {
    const auto address = ParseTcp(t.tcp);
    if (!address) return std::nullopt;
    s.link = ModbusLink::Tcp(*address, *timeout, &error);
  } else {
    SerialLine line;
    line.device = t.rtu;
    // The rates libmodbus sets a serial line to (3.1.6, on Linux); it would
    // set any other one to 9600 without a word.
    static constexpr uint64_t kRates[] = {110,     300,     600,     1200,    2400,    4800,    9600,    19200,
                                          38400,   57600,   115200,  230400,  460800,  500000,  576000,  921600,
                                          1000000, 1152000, 1500000, 2500000, 3000000, 3500000, 4000000};
    const auto baud = ParseCount(t.baud, 4000000);
    if (!baud.value || std::find(std::begin(kRates), std::end(kRates), *baud.value) == std::end(kRates)) {
      Complain("--baud " + Quote(t.baud) + " is not a baud rate libmodbus can set (one of 110 to 4000000 that "
               "the manual page lists: 9600, 19200, 38400, 57600, 115200, ...)");
      return std::nullopt;
    }
    line.baud = static_cast<int>(*baud.value);
    if (t.parity != "N" && t.parity != "E" && t.parity != "O") {
      Complain("--parity " + Quote(t.parity) + " is not N, E or O");
      return std::nullopt;
    }
    line.parity = t.parity[0];
    if (t.stop != "1" && t.stop != "2") {
      Complain("--stop " + Quote(t.stop) + " is not 1 or 2");
      return std::nullopt;
    }
    line.stopBits = t.stop[0] - '0';
    double quiet = *timeout;
    if (!t.quiet.empty()) {
      const auto q = ParseSeconds("--quiet-time", t.quiet, 0.001, kMaxTimeoutSeconds, false);
      if (!q) return std::nullopt;
      quiet = *q;
    }
    s.link = ModbusLink::Rtu(line, *timeout, quiet, &error);
  }
  if (!s.link) {
    Complain("cannot set up the Modbus connection: " + error);
    return std::nullopt;
  }
  // Unit ids a request can carry: on a serial line 1 to 247 (0 is a
  // broadcast that no device answers); over TCP also 0 and 255, which
  // gateways and single devices use, but not the reserved 248 to 254.
  const bool serial = !t.rtu.empty();
  for (const Point& p : *list) {
    const int u = p.unit.value_or(s.defaultUnit);
    if (serial ? (u >= 1 && u <= 247) : (u <= 247 || u == 255)) continue;
    const std::string where = p.unit ? t.points + " line " + std::to_string(p.line) + ", column 'unit'"
                                     : "--unit " + Quote(t.unit) + " (for point " + Quote(p.name) + ")";
    Complain(where + ": unit " + std::to_string(u) + " cannot be addressed " +
             (serial ? "on a serial line (units 1 to 247)" : "over TCP (units 0 to 247 and 255)"));
    return std::nullopt;
  }
  WarnOfRegisterNumbers(t.points, *list);
  *points = std::move(*list);
  return s;
}

// ISO 8601 in UTC, to the millisecond: 2026-12-22T07:30:00.123Z.
std::string Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  gmtime_r(&ts.tv_sec, &parts);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
  return buf;
}

bool ReadsSigned(const Point& p) {
  if (p.type == SIGCOND_NONE || p.type == SIGCOND_LIN) return (p.rawFormat & RAW_SIGNED) != 0;
  const TypeFacts* facts = Facts(p.type);
  return facts && facts->readsSigned;
}

// One point's reading, as printed.
struct Reading {
  std::string time;
  std::vector<uint16_t> words;  // empty when the read failed
  uint32_t raw = 0;
  Result result;
  std::string error;
};

std::string WordsText(const std::vector<uint16_t>& words, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += separator;
    out += Hex(words[i], 4);
  }
  return out;
}

std::string RegisterJson(const std::vector<uint16_t>& words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(words[i]);
  }
  return out + "]";
}

// One point read, as an object that names its conversion exactly as `in`
// does, with the point's own fields around it. A read that failed has no raw
// word and no value: both are null.
void AddReading(JsonObject& o, const Point& p, int unit, const Reading& r) {
  o.String("name", p.name);
  if (!r.words.empty()) {
    ConversionRecord record;
    record.line = p.line;
    record.direction = Direction::kIn;
    record.type = p.type;
    record.code = p.code;
    record.low = p.eguLow;
    record.span = p.eguSpan;
    record.format = p.rawFormat;
    record.rawIn = r.raw;
    record.result = r.result;
    AddConversionFields(o, record);
  } else {
    o.Uint(field::kLine, p.line).String(field::kDirection, "in").String(field::kType, p.code);
    o.Uint(field::kIndex, p.type).Float(field::kLow, p.eguLow).Float(field::kSpan, p.eguSpan);
    o.Uint(field::kFormat, p.rawFormat).Null(field::kRaw).Null(field::kValue).Bool(field::kWritten, false);
    o.Uint(field::kQuality, r.result.quality).String(field::kQualityText, QualityText(r.result.quality));
    const uint32_t status = kvrsig::UaStatusOfQuality(r.result.quality);
    o.Uint(field::kUaStatus, status).String(field::kUaStatusName, kvrsig::UaStatusName(status));
  }
  o.Uint("unit", static_cast<uint64_t>(unit)).String("table", TableName(p.table)).Uint("address", p.address);
  if (r.words.empty()) {
    o.Null("register");
  } else {
    o.Json("register", RegisterJson(r.words));
  }
  o.String("time", r.time);
  if (r.error.empty()) {
    o.Null(field::kError);
  } else {
    o.String(field::kError, r.error);
  }
}

std::string JsonReading(const Point& p, int unit, const Reading& r) {
  std::string out;
  JsonObject o(out);
  AddReading(o, p, unit, r);
  o.End();
  out.pop_back();  // the caller ends the line
  return out;
}

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

constexpr const char* kCsvHeader = "time,name,unit,table,address,register,raw,value,written,quality,quality_text,ua_status";

// A name as CSV shows it: control characters as \xNN and a backslash
// doubled, as the text form shows them, so that no two names look alike and
// no byte of a name moves a terminal; UTF-8 text (the list holds no other)
// as it is.
std::string CsvName(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\\') {
      out += "\\\\";
    } else if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += "0123456789ABCDEF"[b >> 4];
      out += "0123456789ABCDEF"[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string CsvReading(const Point& p, int unit, const Reading& r) {
  std::string out = r.time + "," + CsvField(CsvName(p.name)) + "," + std::to_string(unit) + "," + TableName(p.table) + "," +
                    std::to_string(p.address) + "," + WordsText(r.words, " ") + ",";
  if (!r.words.empty()) out += std::to_string(r.raw);
  out += ",";
  if (r.result.written) out += Shortest(std::bit_cast<float>(r.result.bits));
  out += std::string(",") + (r.result.written ? "yes" : "no") + "," + Hex(r.result.quality, 4) + "," +
         CsvField(QualityText(r.result.quality)) + "," + Hex(kvrsig::UaStatusOfQuality(r.result.quality), 8);
  return out;
}

// A name as a terminal shows it: control and non-ASCII bytes escaped.
std::string ShownName(const Point& p) { return Printable(p.name, 200); }

std::string TextReading(const Point& p, std::size_t nameWidth, const Reading& r) {
  const std::string name = ShownName(p);
  std::string out = r.time + "  " + name;
  if (name.size() < nameWidth) out.append(nameWidth - name.size(), ' ');
  out += "  ";
  if (r.words.empty()) {
    out += "no value (" + r.error + ")";
  } else {
    out += "register " + WordsText(r.words, " ") + "  raw ";
    out += ReadsSigned(p) ? std::to_string(static_cast<int32_t>(r.raw)) : std::to_string(r.raw);
    out += "  ";
    out += r.result.written ? Shortest(std::bit_cast<float>(r.result.bits)) : std::string("not written");
  }
  out += "  quality " + Hex(r.result.quality, 4) + " " + QualityText(r.result.quality);
  const uint32_t status = kvrsig::UaStatusOfQuality(r.result.quality);
  out += "  ua_status " + Hex(status, 8) + " " + kvrsig::UaStatusName(status);
  if (const char* limit = kvrsig::UaLimitName(status)) out += std::string(" (limit ") + limit + ")";
  return out;
}

// Flushed after each cycle, so that a live poll shows each cycle as it
// ends; output that cannot be written ends the poll at once.
bool Flush() { return FinishOutput(kExitOk) == kExitOk; }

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

// The stderr text of a failed exchange: an exception 2 (illegal data
// address) with the hint that addresses are 0-based.
std::string ErrorLine(const LinkError& error) {
  if (error.exception && error.exceptionCode == 2) return error.text + "; " + kZeroBasedHint;
  return error.text;
}

std::string RequestText(const ReadRequest& q) {
  return "unit " + std::to_string(q.unit) + " " + TableName(q.table) + " " + std::to_string(q.start) +
         (q.count > 1 ? "-" + std::to_string(q.start + q.count - 1) : std::string());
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
  std::vector<std::string> times(plan.requests.size());
  for (std::size_t i = 0; i < plan.requests.size(); ++i) replies[i].resize(plan.requests[i].count);
  std::size_t nameWidth = 0;
  for (const Point& p : points) nameWidth = std::max(nameWidth, ShownName(p).size());

  InstallStop();
  if (settings->form == Form::kCsv) Write(std::string(kCsvHeader) + "\n");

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
      const int unit = p.unit.value_or(settings->defaultUnit);
      switch (settings->form) {
        case Form::kJson: out += JsonReading(p, unit, r); break;
        case Form::kCsv: out += CsvReading(p, unit, r); break;
        case Form::kText: out += TextReading(p, nameWidth, r); break;
      }
      out += '\n';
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

int RunWrite(const WriteText& text) {
  std::vector<Point> points;
  auto settings = ParseLink(text.link, &points);
  if (!settings) return kExitUsage;
  const Point* point = nullptr;
  for (const Point& p : points) {
    if (p.name == text.name) point = &p;
  }
  if (!point) {
    Complain("no point named " + Quote(text.name) + " in " + Quote(text.link.points) + "; nothing written");
    return kExitUsage;
  }
  const Point& p = *point;
  if (p.table == Table::kInput) {
    Complain("point " + Quote(p.name) + " is an input register, which cannot be written; nothing written");
    return kExitUsage;
  }
  const auto value = ParseEngineering(text.value);
  if (!value.value) {
    Complain("value " + Quote(text.value) + " " + value.error + "; nothing written");
    return kExitUsage;
  }
  const float eng = *value.value;

  // The point's range runs from low to low + span, as the host shows its ends.
  const float top = static_cast<float>(static_cast<double>(p.eguLow) + static_cast<double>(p.eguSpan));
  const float lo = std::fmin(p.eguLow, top);
  const float hi = std::fmax(p.eguLow, top);
  const bool inRange = eng >= lo && eng <= hi;  // false for NaN

  Call call = CallOf(p, Direction::kOut);
  call.eng = eng;
  const Result out = Library(call);
  if (!out.written) {
    Complain("the library wrote no raw word for " + Quote(p.name) + " (quality " + Hex(out.quality, 4) + " " +
             QualityText(out.quality) + "); nothing written");
    return kExitSystem;
  }
  const auto raw = static_cast<int32_t>(out.bits);
  std::string refusal;
  if (!inRange) {
    refusal = Shortest(eng) + " is outside the range of " + Quote(p.name) + " (" + Shortest(lo) + " to " +
              Shortest(hi) + ")";
  }
  // A word that does not fit the register would reach the device wrapped
  // (or as 0): another value than the one asked for. It is never written,
  // not even with --force, which is for engineering values outside the range.
  if (const std::string fitError = RawFitProblem(p, eng, out.bits); !fitError.empty()) {
    Complain((refusal.empty() ? Shortest(eng) + " for " + Quote(p.name) + ": " : refusal + ", and ") + fitError +
             ": the device would see another value; nothing written" +
             (text.force ? " (--force writes a value outside the range, never a word that does not fit)" : ""));
    return kExitUsage;
  }
  if (!refusal.empty()) {
    if (!text.force) {
      Complain(refusal + ": the device would see a value beyond the point's range; "
                         "nothing written (give --force to write it anyway)");
      return kExitUsage;
    }
    Complain("--force: " + refusal + "; writing it anyway");
  }

  const std::vector<uint16_t> sent = RegistersOfRaw(p, out.bits);
  const int unit = p.unit.value_or(settings->defaultUnit);
  ModbusLink& link = *settings->link;
  signal(SIGPIPE, SIG_IGN);
  ReadRequest where{unit, p.table, p.address, p.Words()};
  LinkError error;
  if (!link.Write(unit, p.address, sent.data(), sent.size(), &error)) {
    Complain(link.Name() + ": writing " + RequestText(where) + ": " + ErrorLine(error));
    return kExitSomeBad;
  }
  std::vector<uint16_t> back(p.Words());
  Reading r;
  const bool readBack = link.Read(unit, p.table, p.address, back.size(), back.data(), &error);
  r.time = Now();
  PointQuality quality;
  if (!readBack) {
    Complain(link.Name() + ": reading back " + RequestText(where) + ": " + ErrorLine(error));
    r.error = error.text;
    quality.MarkFailure(error.quality);
    r.result = {false, 0, quality.Word()};
  } else {
    r.words = back;
    r.raw = RawOfRegisters(p, back.data());
    r.result = ConditionPoint(p, r.raw, quality);
  }

  std::string line;
  switch (settings->form) {
    case Form::kJson: {
      JsonObject o(line);
      AddReading(o, p, unit, r);
      std::string sentJson;
      JsonObject w(sentJson);
      w.Float("value", eng).Uint("raw", out.bits).Json("register", RegisterJson(sent)).Bool("forced", !refusal.empty());
      w.End();
      sentJson.pop_back();
      o.Json("write", sentJson);
      o.End();
      line.pop_back();
      break;
    }
    case Form::kCsv:
      line = std::string(kCsvHeader) + ",write_value,write_raw,write_register\n" + CsvReading(p, unit, r) + "," +
             Shortest(eng) + "," + std::to_string(out.bits) + "," + WordsText(sent, " ");
      break;
    case Form::kText:
      line = "wrote " + Shortest(eng) + " to " + ShownName(p) + " as raw " +
             (ReadsSigned(p) ? std::to_string(raw) : std::to_string(out.bits)) + ", register " +
             WordsText(sent, " ") + " (" + RequestText(where) + ")\n" + TextReading(p, 0, r);
      break;
  }
  Write(line + "\n");
  if (!Flush()) return kExitSystem;
  if (!readBack) return kExitSomeBad;
  if (back != sent) {
    Complain(link.Name() + ": " + RequestText(where) + " reads back " + WordsText(back, " ") + ", not the " +
             WordsText(sent, " ") + " written");
    return kExitSomeBad;
  }
  return kExitOk;
}

}  // namespace kvrsig_tool
