// commands.h - the subcommands of kvrsig, behind the command-line parsing.
//
// Every command takes the texts the user typed, parses all of them before it
// writes anything, and returns the exit status:
//   0 done; 1 some standard-input lines were bad (the others were converted),
//   or explain found the library disagreeing with the worked steps;
//   2 a bad command line (unknown type, malformed or out-of-range value);
//   3 the output could not be written, or the library misbehaved.
#ifndef KVRSIG_TOOL_COMMANDS_H
#define KVRSIG_TOOL_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "model.h"

namespace kvrsig_tool {

constexpr int kExitOk = 0;
constexpr int kExitSomeBad = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSystem = 3;

// One line on standard error: "kvrsig: <message>".
void Complain(const std::string& message);

// The conversion options as typed.
struct ConversionText {
  std::string type;
  std::string low = "0";
  std::string span = "100";
  std::string quality = "0";
  bool isSigned = false;
  bool is32Bit = false;
  bool bits = false;
  bool csv = false;
};

int RunList(bool csv);
int RunShow(const std::string& type);
int RunConvert(Direction direction, const ConversionText& options, const std::vector<std::string>& values);
int RunSweep(Direction direction, const ConversionText& options, const std::string& from, const std::string& to,
             const std::string& steps);
int RunExplain(const std::string& direction, const ConversionText& options, const std::string& value);

// The end of explain, apart so that a test can hand it a library result that
// disagrees: prints the verdict and returns 0 or 1.
int ReportExplained(const Call& call, const Result& model, const Result& library);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_COMMANDS_H
