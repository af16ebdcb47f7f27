// output.cpp - checked writes to standard output.
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>


namespace kvrsig_tool {
namespace {

// Sends text through stdio's buffer and turns a failed write into one complaint and status 3.
// Write drops fwrite's count, because stdio's error flag keeps the failure until FinishOutput or
// OutputFailed looks at it.
bool complained = false;

}  // namespace

void Complain(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "kvrsig: %s\n", message.c_str());
  std::fflush(stderr);
}

void Write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

bool FlushOutput() { return FinishOutput(kExitOk) == kExitOk; }

bool OutputFailed() { return std::ferror(stdout) != 0; }

int FinishOutput(int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  // Saved at once, since the library calls that follow may change errno.
  const int errorNumber = errno;
  if (flushed && !OutputFailed()) return status;
  if (!complained) {
    complained = true;
    Complain(std::string("cannot write standard output") +
             (errorNumber != 0 ? std::string(": ") + std::strerror(errorNumber) : std::string()));
  }
  return kExitSystem;
}

}  // namespace kvrsig_tool
