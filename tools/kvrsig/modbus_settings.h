// modbus_settings.h - the options of poll and write: first parsed and
// checked, every one, with the point list read (nothing opened, nothing
// sent), then the device link built from them.
#ifndef KVRSIG_TOOL_MODBUS_SETTINGS_H
#define KVRSIG_TOOL_MODBUS_SETTINGS_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modbus_link.h"
#include "read_plan.h"
#include "poll.h"
#include "printers.h"

namespace kvrsig_tool {

// The options of poll and write, checked.
struct LinkOptions {
  std::string source;          // the point list's path, for messages
  std::vector<Point> points;
  int defaultUnit = 1;
  OutputForm form = OutputForm::kText;
  double timeout = 1.0;
  std::optional<TcpAddress> tcp;     // one of tcp and serial
  std::optional<SerialLine> serial;
  double quiet = 1.0;                // RTU
  std::optional<std::size_t> maxPerRequest;  // --max-registers
};

// Reads the point list and checks every option; on a fault complains and
// returns nothing (exit status 2, nothing sent).
std::optional<LinkOptions> ParseLinkOptions(const ModbusText& text);

// The link the options name, not yet opened; nullptr after a complaint
// when libmodbus cannot make one.
std::unique_ptr<ModbusLink> BuildLink(const LinkOptions& options);

// A TCP device as --tcp takes it: HOST, HOST:PORT, [IPV6] or [IPV6]:PORT,
// the host an address or a name that resolves. "" when it is one (and
// `address` is set); otherwise the rest of a message after the text, as
// " is not HOST or HOST:PORT" or ": port '0' is not a port number ...".
std::string TcpAddressProblem(const std::string& text, TcpAddress* address);

// Whether libmodbus can set a serial line to `baud` (on Linux).
bool IsSettableBaud(uint64_t baud);

// A duration in seconds: a plain decimal such as 0.2 or 5, no sign, no
// exponent, from `min` (or 0 where zero is allowed) to `max`; complains and
// returns nothing otherwise.
std::optional<double> ParseSeconds(const char* option, const std::string& text, double min, double max,
                                   bool zeroAllowed);

inline constexpr const char* kZeroBasedHint =
    "the point list's addresses are 0-based protocol addresses: register 40001 or 30001 is address 0";

// The stderr text of a failed exchange: an exception 2 (illegal data
// address) with the hint that addresses are 0-based.
std::string ErrorLine(const LinkError& error);

// "unit 1 holding 5-6": one request, for messages.
std::string RequestText(const ReadRequest& request);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_MODBUS_SETTINGS_H
