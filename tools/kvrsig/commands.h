// commands.h - the subcommands of kvrsig, behind the command-line parsing.
//
// Every command takes the texts the user typed, parses all of them before it
// writes anything, and returns the exit status:
//   0 done; 1 some standard-input lines were bad (the others were converted),
//   explain found the library disagreeing with the worked steps, or a check
//   found a row that does not hold;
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
  std::string range;   // "LO:HI", instead of --low and --span
  std::string signal;  // "LO:HI", the signal range mapped onto the point's range
  std::string quality = "0";
  bool isSigned = false;
  bool is32Bit = false;
  bool noSignExtend = false;  // raw words as typed, no 16-bit register rule
  bool bits = false;
  bool csv = false;
  bool json = false;
};

// A sweep's ends and steps as typed; empty: the default.
struct SweepText {
  std::string from;
  std::string to;
  std::string steps;
};

int RunList(bool csv, bool json);
int RunShow(const std::string& type, bool json);
int RunConvert(Direction direction, const ConversionText& options, const std::vector<std::string>& values);
int RunSweep(Direction direction, const ConversionText& options, const SweepText& sweep);
int RunExplain(const std::string& direction, const ConversionText& options, const std::string& value);
int RunRoundTrip(const ConversionText& options, const std::string& value);
int RunCheck(const std::string& path, bool json);

// The end of explain, apart so that a test can hand it a library result that
// disagrees: prints the verdict and returns 0 or 1.
int ReportExplained(const Call& call, const Result& model, const Result& library);

// The JSON form of the same verdict, one object with the worked steps.
int ReportExplainedJson(const Call& call, const std::string& code, const Trace& trace, const Result& model,
                        const Result& library);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_COMMANDS_H
