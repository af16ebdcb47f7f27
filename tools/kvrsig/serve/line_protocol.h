// line_protocol.h - a sample as one line of InfluxDB 1.x line protocol:
//
//   <measurement>,device=<d>,point=<p>[,eu=<u>] value=<float>,quality=<n>i,raw=<n>i <unix ns>
//
// value is written only when the sample has a number (not for a string
// point, a failed read, NaN or an infinity, none of which a float field can
// hold); raw only when it fits InfluxDB's signed 64-bit integer; quality
// always, so that every reading, bad ones too, is a row.
#ifndef KVRSIG_SERVE_LINE_PROTOCOL_H
#define KVRSIG_SERVE_LINE_PROTOCOL_H

#include <optional>
#include <string>
#include <string_view>

#include "sink.h"

namespace kvrsig_serve {

// Why `name` cannot be a measurement or tag value: it is empty, holds a line
// ending (a line is one point), or a backslash before a comma, space or
// equals sign or at its end (the protocol has no escape for the backslash
// itself there). nullopt when it can.
std::optional<std::string> LineProtocolNameProblem(std::string_view name);

// Appends the sample's line, with its ending, to `out`.
void AppendLine(std::string& out, std::string_view measurement, const Sample& sample);

}  // namespace kvrsig_serve

#endif  // KVRSIG_SERVE_LINE_PROTOCOL_H
