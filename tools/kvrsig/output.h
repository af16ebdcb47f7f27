// output.h - what the tool says: standard output, written in blocks and
// checked, and complaints on standard error. Output that cannot be written
// ends the tool with status 3 and one line on standard error, on every path
// (results, help, version, explain).
#ifndef KVRSIG_TOOL_OUTPUT_H
#define KVRSIG_TOOL_OUTPUT_H

#include <string>
#include <string_view>

namespace kvrsig_tool {

// The exit statuses:
//   0 done; 1 some standard-input lines were bad (the others were converted),
//   explain found the library disagreeing with the worked steps, or a check
//   found a row that does not hold;
//   2 a bad command line (unknown type, malformed or out-of-range value);
//   3 the output could not be written, or the library misbehaved.
constexpr int kExitOk = 0;
constexpr int kExitSomeBad = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSystem = 3;

void Write(std::string_view text);

// Whether a write has failed so far (without flushing).
bool OutputFailed();

// Writes what is buffered, as a live poll does after each cycle; false
// when the output cannot be written (FinishOutput then says so).
bool FlushOutput();

// Flushes standard output. If anything could not be written, says so once
// on standard error and returns 3; otherwise returns `status`.
int FinishOutput(int status);

// One line on standard error: "kvrsig: <message>", after what standard
// output holds so far.
void Complain(const std::string& message);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_OUTPUT_H
