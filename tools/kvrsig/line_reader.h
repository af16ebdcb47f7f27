// line_reader.h - standard input, one line at a time, in constant memory.
#ifndef KVRSIG_TOOL_LINE_READER_H
#define KVRSIG_TOOL_LINE_READER_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kvrsig_tool {

// Longer standard-input lines are refused.
inline constexpr std::size_t kMaxLine = 1024;

// Reads standard input in fixed blocks and hands out one line at a time, so a
// log of any length converts in constant memory. Before each block is read,
// what has been written so far is flushed: a pipeline fed slowly sees each
// result as soon as its line is complete.
class LineReader {
 public:
  enum class Status { kLine, kTooLong, kEnd, kError };

  Status Next(std::string& line);
  int ErrorNumber() const { return errno_; }

 private:
  bool Fill();

  std::vector<char> buffer_ = std::vector<char>(1 << 16);
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
  bool error_ = false;
  int errno_ = 0;
};

// Whether standard input is a terminal (a person, not a pipe).
bool StandardInputIsTerminal();

// The line without the blanks around it (and a CR before its LF).
std::string_view Trim(std::string_view text);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_LINE_READER_H
