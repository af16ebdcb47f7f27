// point_list.h - the point list (CSV) that check, poll and write read, and
// the reader of its rows.
//
//   name,type,RANGE[,address,table,format,unit,word_order,byte_swap,bit,
//       length,read_only,max_registers][,eu,description]
//       [,direction,input,expect,quality,tolerance,tolerance_counts]
//
// A row is one point: its name (UTF-8 text) and type; its range as low and
// span, low and high (span = high - low, rounded once to float), or scale
// and offset (value = raw * scale + offset at the two ends of the type's raw
// scale, translated once into low and span; "None" needs no range); its
// format: a raw format (empty, signed, 32bit or signed32, only for "None"
// and "Lin", the types that read it) or one the tool reads itself under
// "None" (float32, float64, int64, uint64, string of `length` registers),
// where scale and offset give value = read * scale + offset; its
// engineering unit and description. The device columns say where poll and
// write find it: address (the 0-based protocol address), table (holding,
// the default, input, coil or discrete), unit (0 to 255, empty for the
// command's --unit), word_order (high-first, the default, or low-first, for
// points of more than one register), byte_swap (yes: the two bytes of every
// register exchanged), bit (0 to 15: one bit of a register), read_only
// (yes: every write refused) and max_registers (the most registers, or
// bits, a request holding the point may carry). The check columns say what
// check expects of it: direction (in or out), input, expect, and optionally
// quality, tolerance and tolerance_counts. poll and write need the device
// columns and pass over the check's; check needs its own and reads the
// device columns as poll does, so one list serves all three.
#ifndef KVRSIG_TOOL_POINT_LIST_H
#define KVRSIG_TOOL_POINT_LIST_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv.h"
#include "device_point.h"

namespace kvrsig_tool {

// The columns every list may name, in the order of CsvRow::fields.
enum ListColumn : std::size_t {
  kColName, kColAddress, kColType, kColLow, kColSpan, kColTable, kColFormat, kColUnit, kColWordOrder,
  kColHigh, kColScale, kColOffset, kColEu, kColDescription,
  kColByteSwap, kColBit, kColLength, kColReadOnly, kColMaxRegisters,
  kColDirection, kColInput, kColExpect, kColQuality, kColTolerance, kColToleranceCounts,
  kColumnCount
};

// What a list is read for: the device (poll, write: address required) or
// the check (direction, input and expect required).
enum class ListUse { kDevice, kCheck };

// The declared columns of a list read for `use`.
const std::vector<CsvColumn>& ListColumns(ListUse use);

// The texts of one row's point, by column; an optional column that is
// absent or empty is the empty text. `address` may be empty where the
// device columns are not needed (check); then the point has address 0.
struct PointFields {
  std::string_view name, address, type, low, span, table, format, unit, wordOrder;
  std::string_view high, scale, offset, eu, description;
  std::string_view byteSwap, bit, length, readOnly, maxRegisters;
  bool needsAddress = true;
};

// What is wrong with a row: the column and a phrase ("'12XX' is not a
// conditioning type").
struct FieldError {
  std::string column;
  std::string message;
};

// One row checked and turned into a point; `line` is recorded in it.
std::optional<Point> ParsePointRow(const PointFields& fields, std::size_t line, FieldError* error);

// The point of one row of a table read with ListColumns(use); on a fault,
// `error` is one line naming the list, the line and the column.
std::optional<Point> PointOfRow(const CsvTable& table, const CsvRow& row, ListUse use, std::string* error);

// The whole list for poll and write: every row checked before anything is
// polled. On the first bad row: nothing, and `error` holds one line naming
// the file, the line and the column. Names must be unique (write finds a
// point by its name).
std::optional<std::vector<Point>> ReadPointList(const std::string& path, std::string* error);
// The same for a list already in memory; `source` names it in messages.
std::optional<std::vector<Point>> ParsePointList(std::string_view text, const std::string& source,
                                                 std::string* error);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_POINT_LIST_H
