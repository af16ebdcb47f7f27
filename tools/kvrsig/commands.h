// commands.h - the subcommands of kvrsig, each registered beside its code.
//
// Every command takes the texts the user typed, parses all of them before it
// writes anything, and returns one of the exit statuses of output.h.
#ifndef KVRSIG_TOOL_COMMANDS_H
#define KVRSIG_TOOL_COMMANDS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model.h"
#include "output.h"
#include "settings.h"

namespace CLI {
class App;
}

namespace kvrsig_tool {

// One registered command: its parser, and what runs when it was chosen.
struct Command {
  CLI::App* app = nullptr;
  std::function<int()> run;
  // Its positional values may begin with '-' (a negative number).
  bool takesValues = false;
};
using Commands = std::vector<Command>;

// Each adds its commands to `app` and to `commands`, in the order of the
// help text.
void AddCatalogueCommands(CLI::App& app, Commands& commands);  // list, show
void AddConvertCommands(CLI::App& app, Commands& commands);    // in, out, sweep
void AddExplainCommand(CLI::App& app, Commands& commands);
void AddRoundTripCommand(CLI::App& app, Commands& commands);
void AddCheckCommand(CLI::App& app, Commands& commands);
void AddCompletionCommand(CLI::App& app, Commands& commands);

// The conversion options every converting command takes (--low, --span,
// --range, --signal, --signed, --32bit, --quality, --json; `withOutputForm`
// adds --bits and --csv, `readsRaw` --no-sign-extend).
void AddConversionOptions(CLI::App* app, ConversionText& text, bool withOutputForm, bool readsRaw);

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

// The check's tolerances as typed; empty: exact.
struct CheckText {
  std::string path;
  std::string tolerance;        // engineering units
  std::string toleranceCounts;  // raw counts
  bool json = false;
};
int RunCheck(const CheckText& text);

// The end of explain, apart so that a test can hand it a library result that
// disagrees: prints the verdict and returns 0 or 1.
int ReportExplained(const Call& call, const Result& model, const Result& library);

// The JSON form of the same verdict, one object with the worked steps.
int ReportExplainedJson(const Call& call, const std::string& code, const Trace& trace, const Result& model,
                        const Result& library);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_COMMANDS_H
