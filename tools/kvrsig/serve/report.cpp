// report.cpp - one line to stderr, written by one write().
#include "report.h"

#include <unistd.h>

#include <string>

namespace kvrsig_serve {

void ReportLine(std::string_view line) {
  std::string text = "kvrsig serve: ";
  text += line;
  text += '\n';
  std::string_view left = text;
  while (!left.empty()) {
    ssize_t written = ::write(STDERR_FILENO, left.data(), left.size());
    if (written <= 0) return;  // stderr closed: nowhere left to say it
    left.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace kvrsig_serve
