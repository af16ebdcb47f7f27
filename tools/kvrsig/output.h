// output.h - standard output, written in blocks and checked: output that
// cannot be written ends the tool with status 3 and one line on standard
// error, on every path (results, help, version, explain).
#ifndef KVRSIG_TOOL_OUTPUT_H
#define KVRSIG_TOOL_OUTPUT_H

#include <string_view>

namespace kvrsig_tool {

void Write(std::string_view text);

// Whether a write has failed so far (without flushing).
bool OutputFailed();

// Flushes standard output. If anything could not be written, says so once
// on standard error and returns 3; otherwise returns `status`.
int FinishOutput(int status);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_OUTPUT_H
