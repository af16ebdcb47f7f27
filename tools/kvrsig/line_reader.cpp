// line_reader.cpp - standard input read in blocks.
#include "line_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#define KVRSIG_READ _read
#define KVRSIG_ISATTY _isatty
#else
#include <unistd.h>
#define KVRSIG_READ ::read
#define KVRSIG_ISATTY ::isatty
#endif

namespace kvrsig_tool {

// Hands out standard input line by line from a block buffer that Fill replaces whenever Next has
// used it up. A line that spans blocks is pieced together in the caller's string, without its
// newline. An overlong line is dropped but still consumed to its end, so the next call starts on a
// fresh line.
LineReader::Status LineReader::Next(std::string& line) {
  line.clear();
  bool any = false;
  bool tooLong = false;
  for (;;) {
    if (pos_ == len_) {
      if (eof_ || !Fill()) {
        if (error_) return Status::kError;
        if (!any) return Status::kEnd;
        return tooLong ? Status::kTooLong : Status::kLine;  // a last line without its newline
      }
    }
    any = true;
    const char* start = buffer_.data() + pos_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
    const std::size_t chunk = newline ? static_cast<std::size_t>(newline - start) : len_ - pos_;
    if (!tooLong) {
      // The newline is not counted, but a CR before it is; exactly kMaxLine bytes still pass.
      if (line.size() + chunk > kMaxLine) {
        tooLong = true;
        line.clear();
      } else {
        line.append(start, chunk);
      }
    }
    pos_ += chunk;
    if (newline) {
      ++pos_;
      return tooLong ? Status::kTooLong : Status::kLine;
    }
  }
}

// Overwrites the whole buffer, so it may run only when pos_ has reached len_.
bool LineReader::Fill() {
  std::fflush(stdout);
  for (;;) {
    const auto got = KVRSIG_READ(0, buffer_.data(), static_cast<unsigned>(buffer_.size()));
    if (got > 0) {
      pos_ = 0;
      len_ = static_cast<std::size_t>(got);
      return true;
    }
    if (got == 0) {
      eof_ = true;
      return false;
    }
    // A read interrupted by a signal is simply tried again.
    if (errno != EINTR) {
      error_ = true;
      errno_ = errno;
      return false;
    }
  }
}

bool StandardInputIsTerminal() { return KVRSIG_ISATTY(0) != 0; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace kvrsig_tool
