// modbus_settings.h - the options of poll and write parsed: the device
// link, the default unit, the output form, and the point list, each checked
// before anything is sent.
#ifndef KVRSIG_TOOL_MODBUS_SETTINGS_H
#define KVRSIG_TOOL_MODBUS_SETTINGS_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modbus_link.h"
#include "points.h"
#include "poll.h"
#include "printers.h"

namespace kvrsig_tool {

struct LinkSettings {
  std::unique_ptr<ModbusLink> link;
  int defaultUnit = 1;
  OutputForm form = OutputForm::kText;
};

// Reads the point list and checks every option; on a fault complains and
// returns nothing (exit status 2, nothing sent).
std::optional<LinkSettings> ParseLink(const ModbusText& text, std::vector<Point>* points);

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
