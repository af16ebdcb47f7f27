// modbus_settings.cpp - the options of poll and write checked, and the
// point list read, before anything is sent; then the link built.
#include "modbus_settings.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "output.h"
#include "point_list.h"
#include "text.h"

namespace kvrsig_tool {
namespace {

constexpr double kMaxTimeoutSeconds = 3600.0;

}  // namespace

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

namespace {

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

}  // namespace

// HOST, HOST:PORT, [IPV6] or [IPV6]:PORT.
std::string TcpAddressProblem(const std::string& text, TcpAddress* out) {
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
  if (bad) return " is not HOST or HOST:PORT";
  if (!port.empty()) {
    const auto number = ParseCount(port, 65535);
    if (!number.value || *number.value == 0) return ": port " + Quote(port) + " is not a port number (1 to 65535)";
    a.port = std::to_string(*number.value);
  }
  if (const std::string why = HostProblem(a.host); !why.empty()) return ": host " + Quote(a.host) + " " + why;
  *out = std::move(a);
  return "";
}

bool IsSettableBaud(uint64_t baud) {
  // The rates libmodbus sets a serial line to (3.1.6, on Linux); it would
  // set any other one to 9600 without a word.
  static constexpr uint64_t kRates[] = {110,     300,     600,     1200,    2400,    4800,    9600,    19200,
                                        38400,   57600,   115200,  230400,  460800,  500000,  576000,  921600,
                                        1000000, 1152000, 1500000, 2500000, 3000000, 3500000, 4000000};
  return std::find(std::begin(kRates), std::end(kRates), baud) != std::end(kRates);
}

namespace {

std::optional<TcpAddress> ParseTcp(const std::string& text) {
  TcpAddress a;
  if (const std::string why = TcpAddressProblem(text, &a); !why.empty()) {
    Complain("--tcp " + Quote(text) + why);
    return std::nullopt;
  }
  return a;
}

// A list whose addresses are small but for one of 40001 and up (30001 for
// input registers, 10001 for discrete inputs) was most likely written with
// register numbers: a warning, since a device may really have registers
// there. Coils number from 00001, which tells nothing.
void WarnOfRegisterNumbers(const std::string& source, const std::vector<Point>& points) {
  const auto looksNumbered = [](const Point& p) {
    switch (p.table) {
      case Table::kHolding: return p.address >= 40001;
      case Table::kInput: return p.address >= 30001 && p.address < 40000;
      case Table::kDiscrete: return p.address >= 10001 && p.address < 20000;
      case Table::kCoil: break;
    }
    return false;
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

// --rtu's line settings.
std::optional<SerialLine> ParseSerial(const ModbusText& t) {
  SerialLine line;
  line.device = t.rtu;
  const auto baud = ParseCount(t.baud, 4000000);
  if (!baud.value || !IsSettableBaud(*baud.value)) {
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
  line.echo = t.echo;
  return line;
}

// Unit ids a request can carry: on a serial line 1 to 247 (0 is a
// broadcast that no device answers); over TCP also 0 and 255, which
// gateways and single devices use, but not the reserved 248 to 254.
bool CheckUnits(const ModbusText& t, const LinkOptions& o) {
  const bool serial = o.serial.has_value();
  for (const Point& p : o.points) {
    const int u = p.unit.value_or(o.defaultUnit);
    if (serial ? (u >= 1 && u <= 247) : (u <= 247 || u == 255)) continue;
    const std::string where = p.unit ? t.points + " line " + std::to_string(p.line) + ", column 'unit'"
                                     : "--unit " + Quote(t.unit) + " (for point " + Quote(p.name) + ")";
    Complain(where + ": unit " + std::to_string(u) + " cannot be addressed " +
             (serial ? "on a serial line (units 1 to 247)" : "over TCP (units 0 to 247 and 255)"));
    return false;
  }
  return true;
}

// --max-registers: 1 up to the protocol's most (2000, for bits); no point
// may need more registers than it allows.
bool ParseMaxPerRequest(const ModbusText& t, LinkOptions& o) {
  if (t.maxRegisters.empty()) return true;
  const auto most = ParseCount(t.maxRegisters, kMaxBitsPerRead);
  if (!most.value || *most.value == 0) {
    Complain("--max-registers " + Quote(t.maxRegisters) + " is not a number of registers a request may carry (1 to " +
             std::to_string(kMaxRegistersPerRead) + ", or to " + std::to_string(kMaxBitsPerRead) +
             " coils or discrete inputs)");
    return false;
  }
  for (const Point& p : o.points) {
    if (p.Words() <= *most.value) continue;
    Complain("--max-registers " + Quote(t.maxRegisters) + ": point " + Quote(p.name) + " (" + t.points + " line " +
             std::to_string(p.line) + ") spans " + std::to_string(p.Words()) +
             " registers, more than a request may carry (a point is never split)");
    return false;
  }
  o.maxPerRequest = static_cast<std::size_t>(*most.value);
  return true;
}

}  // namespace

std::optional<LinkOptions> ParseLinkOptions(const ModbusText& t) {
  LinkOptions o;
  o.source = t.points;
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
  o.points = std::move(*list);
  o.form = t.json ? OutputForm::kJson : t.csv ? OutputForm::kCsv : OutputForm::kText;
  const auto unit = ParseCount(t.unit, kMaxUnit);
  if (!unit.value) {
    Complain("--unit " + Quote(t.unit) + " " + unit.error);
    return std::nullopt;
  }
  o.defaultUnit = static_cast<int>(*unit.value);
  const auto timeout = ParseSeconds("--timeout", t.timeout, 0.001, kMaxTimeoutSeconds, false);
  if (!timeout) return std::nullopt;
  o.timeout = *timeout;
  if (!ParseMaxPerRequest(t, o)) return std::nullopt;

  if (t.tcp.empty() == t.rtu.empty()) {
    Complain("give the device with --tcp HOST[:PORT] or --rtu DEVICE (one of them)");
    return std::nullopt;
  }
  if (!t.tcp.empty()) {
    o.tcp = ParseTcp(t.tcp);
    if (!o.tcp) return std::nullopt;
  } else {
    o.serial = ParseSerial(t);
    if (!o.serial) return std::nullopt;
    o.quiet = *timeout;
    if (!t.quiet.empty()) {
      const auto q = ParseSeconds("--quiet-time", t.quiet, 0.001, kMaxTimeoutSeconds, false);
      if (!q) return std::nullopt;
      o.quiet = *q;
    }
  }
  if (!CheckUnits(t, o)) return std::nullopt;
  WarnOfRegisterNumbers(t.points, o.points);
  return o;
}

std::unique_ptr<ModbusLink> BuildLink(const LinkOptions& o) {
  std::string error;
  auto link = o.tcp ? ModbusLink::Tcp(*o.tcp, o.timeout, &error) : ModbusLink::Rtu(*o.serial, o.timeout, o.quiet, &error);
  if (!link) Complain("cannot set up the Modbus connection: " + error);
  return link;
}

// The stderr text of a failed exchange: an exception 2 (illegal data
// address) with the hint that addresses are 0-based.
std::string ErrorLine(const LinkError& error) {
  if (error.exception && error.exceptionCode == 2) return error.text + "; " + kZeroBasedHint;
  return error.text;
}

// Built by appending: GCC 12's -Wrestrict misreads "-" + std::string&& at -O3.
std::string RequestText(const ReadRequest& q) {
  std::string out = "unit " + std::to_string(q.unit) + " " + TableName(q.table) + " " + std::to_string(q.start);
  if (q.count > 1) {
    out += '-';
    out += std::to_string(q.start + q.count - 1);
  }
  return out;
}

}  // namespace kvrsig_tool
