// csv.h - the one reader of the tool's lists: the commissioning list of
// `check` and the Modbus point list of `poll`.
//
// The first line that is not blank and not a comment names the columns; the
// caller declares which columns it knows and which of them are required.
// Every later line is one row, with exactly as many fields as the header.
// Fields are separated by commas; a field may be quoted ("a, b"; "" is one
// quote) to hold commas or keep surrounding spaces; spaces and tabs around an
// unquoted field are dropped. A line of nothing but blanks, and a line whose
// first character is '#', is no row. Lines end in LF or CR LF; a UTF-8
// byte-order mark before the header, as spreadsheets write it, is skipped.
//
// Nothing is skipped silently: an unknown or repeated column, a missing
// required one, a row with too few or too many fields, an open quote or a
// NUL byte is an error that names the source, the line and, where there is
// one, the column.
#ifndef KVRSIG_TOOL_CSV_H
#define KVRSIG_TOOL_CSV_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvrsig_tool {

struct CsvColumn {
  std::string name;
  bool required;
};

struct CsvRow {
  uint64_t line = 0;  // 1-based line number in the source
  // One field per declared column, in the order of the declaration; an
  // optional column the header does not name reads as the empty string.
  std::vector<std::string> fields;
};

class CsvTable {
 public:
  // `source` names the list in messages (its file name, say).
  static std::optional<CsvTable> Parse(std::string_view text, std::string source, const std::vector<CsvColumn>& columns,
                                       std::string* error);

  // Reads the file at `path` (at most kMaxBytes) and parses it.
  static constexpr std::size_t kMaxBytes = 64u << 20;
  static std::optional<CsvTable> ReadFile(const std::string& path, const std::vector<CsvColumn>& columns,
                                          std::string* error);

  const std::vector<CsvRow>& Rows() const { return rows_; }
  // Whether the header named declared column `column`.
  bool HasColumn(std::size_t column) const { return present_[column]; }
  const std::string& Source() const { return source_; }

  // "POINTS.csv line 4, column 'span'": the start of a message about one field.
  std::string Where(const CsvRow& row, std::size_t column) const;
  // "POINTS.csv line 4": about a whole row.
  std::string Where(const CsvRow& row) const;

 private:
  std::string source_;
  std::vector<std::string> names_;
  std::vector<bool> present_;
  std::vector<CsvRow> rows_;
};

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_CSV_H
