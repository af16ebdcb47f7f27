// csv.cpp - the list reader: strict, line-numbered, nothing skipped silently.
#include "csv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text.h"

namespace kvrsig_tool {
namespace {

// Turns the text of a comma-separated list into rows whose fields stand in the caller's column
// order, whatever order the header uses. ReadFile loads a file within the size limit and hands its
// bytes to Parse, which cuts them into lines, drops those that are no row and has SplitLine break
// up the rest. The first line left is the header and fixes the map from field position to declared
// column that later lines are stored through. The first fault ends the parse with a message in
// *error and no table. Both forms of Where build message prefixes from the stored source and
// names.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Splits one line into fields. A quoted field runs to its closing quote;
// only blanks may stand between that quote and the next comma.
bool SplitLine(std::string_view line, std::vector<std::string>& fields, std::string* error) {
  fields.clear();
  std::size_t at = 0;
  for (;;) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    std::string field;
    if (at < line.size() && line[at] == '"') {
      ++at;
      for (;;) {
        // Quoted fields cannot span lines, since the caller has already cut the text at each
        // newline; reaching the end here means the quote stays open.
        if (at >= line.size()) {
          *error = "field " + std::to_string(fields.size() + 1) + " opens a quote that the line does not close";
          return false;
        }
        if (line[at] == '"') {
          // Two quotes in a row stand for one and keep the field open. The field "a""b" is stored
          // as a"b, while a quote followed by anything else closes it.
          if (at + 1 < line.size() && line[at + 1] == '"') {
            field += '"';
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        field += line[at++];
      }
      while (at < line.size() && IsBlank(line[at])) ++at;
      if (at < line.size() && line[at] != ',') {
        *error = "field " + std::to_string(fields.size() + 1) + " has text after its closing quote";
        return false;
      }
    } else {
      // An unquoted field runs to the next comma or the end of the line. Blanks inside it stay;
      // only those at its ends go.
      const std::size_t comma = line.find(',', at);
      const std::size_t end = comma == std::string_view::npos ? line.size() : comma;
      const std::string_view raw = TrimBlanks(line.substr(at, end - at));
      if (raw.find('"') != std::string_view::npos) {
        *error = "field " + std::to_string(fields.size() + 1) + " has a quote inside it (quote the whole field)";
        return false;
      }
      field.assign(raw);
      at = end;
    }
    fields.push_back(std::move(field));
    // Tested after the push and before the comma is stepped over, so a trailing comma yields one
    // more, empty field: "a," gives "a" and "".
    if (at >= line.size()) return true;
    ++at;  // the comma
  }
}

// The '#' must be the very first character: with a blank before it the line counts as a row. The
// empty test comes first because front() may not be called on an empty view.
bool IsNoRow(std::string_view line) {
  const std::string_view text = TrimBlanks(line);
  return text.empty() || line.front() == '#';
}

}  // namespace

std::string CsvTable::Where(const CsvRow& row) const { return source_ + " line " + std::to_string(row.line); }

// The column is an index into the declared columns, not a position in the header, and must be
// below their number.
std::string CsvTable::Where(const CsvRow& row, std::size_t column) const {
  return Where(row) + ", column '" + names_[column] + "'";
}

std::optional<CsvTable> CsvTable::Parse(std::string_view text, std::string source, const std::vector<CsvColumn>& columns,
                                        std::string* error) {
  CsvTable table;
  table.source_ = std::move(source);
  for (const auto& c : columns) table.names_.push_back(c.name);
  table.present_.assign(columns.size(), false);

  // Returning nullopt from here lets each check below set the message and leave Parse in one
  // statement.
  const auto fail = [&](uint64_t line, const std::string& what) {
    *error = table.source_ + " line " + std::to_string(line) + ": " + what;
    return std::nullopt;
  };

  // A spreadsheet's UTF-8 export may begin with a byte-order mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  std::vector<int> position;  // header field -> declared column
  bool haveHeader = false;
  std::vector<std::string> fields;
  uint64_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    // Counted before any line is dropped, so blank and comment lines keep the numbers in step with
    // what an editor shows.
    ++number;
    const std::size_t newline = text.find('\n', start);
    std::string_view line = text.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
    start = newline == std::string_view::npos ? text.size() : newline + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Stands before the IsNoRow test, so a NUL inside a comment line is an error too.
    if (line.find('\0') != std::string_view::npos) return fail(number, "holds a NUL byte");
    if (IsNoRow(line)) continue;
    std::string why;
    if (!SplitLine(line, fields, &why)) return fail(number, why);

    if (!haveHeader) {
      haveHeader = true;
      for (const auto& name : fields) {
        int found = -1;
        for (std::size_t i = 0; i < columns.size(); ++i) {
          if (columns[i].name == name) found = static_cast<int>(i);
        }
        // Names must match exactly, case included. An empty header field, as a trailing comma
        // leaves, fails here too unless a column with an empty name is declared.
        if (found < 0) {
          std::string known;
          for (const auto& c : columns) known += (known.empty() ? "" : ",") + c.name;
          return fail(number, "the header names an unknown column " + Quote(name) + " (columns: " + known + ")");
        }
        if (table.present_[static_cast<std::size_t>(found)]) {
          return fail(number, "the header names column " + Quote(name) + " twice");
        }
        table.present_[static_cast<std::size_t>(found)] = true;
        position.push_back(found);
      }
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].required && !table.present_[i]) {
          return fail(number, "the header lacks the required column '" + columns[i].name + "'");
        }
      }
      continue;
    }

    if (fields.size() != position.size()) {
      return fail(number, "has " + std::to_string(fields.size()) + " fields, the header " +
                              std::to_string(position.size()));
    }
    CsvRow row;
    row.line = number;
    row.fields.assign(columns.size(), std::string());
    // With columns type, low, span and the header "span,type", position is {2, 0}. The row "5,LIN"
    // then puts "5" in slot 2 and "LIN" in slot 0, and slot 1 keeps its empty string.
    for (std::size_t i = 0; i < fields.size(); ++i) row.fields[static_cast<std::size_t>(position[i])] = std::move(fields[i]);
    table.rows_.push_back(std::move(row));
  }
  if (!haveHeader) {
    *error = table.source_ + ": no header line (the first line names the columns)";
    return std::nullopt;
  }
  return table;
}

std::optional<CsvTable> CsvTable::ReadFile(const std::string& path, const std::vector<CsvColumn>& columns,
                                           std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = "cannot open " + Quote(path, 200) + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  char buffer[1 << 16];
  bool tooBig = false;
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
    text.append(buffer, got);
    // Checked after each block, so an oversized file costs at most one buffer beyond the limit. A
    // file of exactly kMaxBytes passes.
    if (text.size() > kMaxBytes) {
      tooBig = true;
      break;
    }
    if (got < sizeof buffer) break;
  }
  const bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may itself change errno.
  const int errorNumber = errno;
  std::fclose(file);
  if (failed) {
    *error = "cannot read " + Quote(path, 200) + ": " + std::strerror(errorNumber);
    return std::nullopt;
  }
  if (tooBig) {
    *error = Quote(path, 200) + " is larger than " + std::to_string(kMaxBytes >> 20) + " MiB";
    return std::nullopt;
  }
  return Parse(text, Printable(path, 200), columns, error);
}

}  // namespace kvrsig_tool
