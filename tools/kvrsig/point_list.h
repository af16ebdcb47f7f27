// point_list.h - reading the Modbus point list of poll and write (CSV).
//
//   name,address,type,low,span[,table][,format][,unit][,word_order]
//
// name: UTF-8 text; low and span finite, and low + span (in float) finite;
// address: the 0-based protocol address; table: holding (default) or input;
// format: empty, signed, 32bit or signed32 (the RAW_ flags); unit: 0 to 255,
// empty for the command's --unit; word_order: high-first (default) or
// low-first, for 32-bit points.
#ifndef KVRSIG_TOOL_POINT_LIST_H
#define KVRSIG_TOOL_POINT_LIST_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "points.h"

namespace kvrsig_tool {

// The texts of one row, by column; an optional column that is absent or
// empty is the empty text.
struct PointFields {
  std::string_view name, address, type, low, span, table, format, unit, wordOrder;
};

// What is wrong with a row: the column and a phrase ("'12XX' is not a
// conditioning type").
struct FieldError {
  std::string column;
  std::string message;
};

// One row checked and turned into a point; `line` is recorded in it.
std::optional<Point> ParsePointRow(const PointFields& fields, std::size_t line, FieldError* error);

// The whole list: every row checked before anything is polled. On the first
// bad row: nothing, and `error` holds one line naming the file, the line and
// the column. Names must be unique (write finds a point by its name).
std::optional<std::vector<Point>> ReadPointList(const std::string& path, std::string* error);
// The same for a list already in memory; `source` names it in messages.
std::optional<std::vector<Point>> ParsePointList(std::string_view text, const std::string& source,
                                                 std::string* error);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_POINT_LIST_H
