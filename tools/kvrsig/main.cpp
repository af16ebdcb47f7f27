// kvrsig - the command-line face of the KVRSig library, for commissioning a
// data point and checking its conversions on the spot. It calls the library
// only through its six exported functions.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "modbus_cli.h"
#include "output.h"
#include "text.h"
#ifdef KVRSIG_WITH_SERVE
#include "serve.h"
#endif

#ifndef KVRSIG_VERSION
#define KVRSIG_VERSION "unknown"
#endif

namespace {

using namespace kvrsig_tool;

constexpr const char* kFooter =
    "A type is named by its code, in any case (12AL, lin), or by its index (0 to 20).\n"
    "Raw values: decimal, negative decimal (two's complement) or 0x hex, 32 bits.\n"
    "Engineering values: decimal or hex float (0x1.9p+6), rounded once to float32;\n"
    "inf, -inf and nan are accepted on purpose.\n"
    "Standard input: one value per line, at most 1024 bytes a line.\n"
    "--json: one JSON object per line; NaN and infinities as \"nan\", \"inf\", \"-inf\".\n"
    "Exit status: 0 done; 1 bad standard-input lines (the rest converted), an\n"
    "explain that disagrees with the library, a check row that does not hold, or\n"
    "a poll or write that failed on the line to the device; 2 bad command line or\n"
    "list; 3 output or library failure.";

// CLI11's message, made one safe line: control and non-ASCII bytes escaped,
// a huge argument cut to its start.
std::string OneLine(const std::string& message) { return Printable(message, 240); }

// A value that begins with '-': a negative number ("-5", "-0x10", "-.5") or
// "-inf", "-nan". CLI11 takes some of them for options, and once the values
// are moved behind a "--" every one of them must move with the others.
bool IsNegativeValueText(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  if (arg[1] >= '0' && arg[1] <= '9') return true;
  if (arg[1] == '.') return arg.size() > 2 && arg[2] >= '0' && arg[2] <= '9';
  std::string lower;
  for (const char c : arg.substr(1)) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "inf" || lower == "infinity" || lower == "nan";
}

bool TakesValue(const CLI::App& command, const std::string& arg) {
  for (const CLI::Option* option : command.get_options()) {
    if (option->get_positional() || option->get_items_expected_max() == 0) continue;
    for (const auto& name : option->get_lnames()) {
      if (arg == "--" + name) return true;
    }
    for (const auto& name : option->get_snames()) {
      if (arg == "-" + name) return true;
    }
  }
  return false;
}

// The arguments as CLI11 is to see them. When a positional value of the
// command begins with '-' (kvrsig out 12BN -inf 5), the command's positional
// arguments are all put, in their order, after a "--", where CLI11 takes
// each for a value; options and their values stay ahead of it. Nothing is
// marked or rewritten: every argument reaches its parser as typed.
std::vector<std::string> ArrangeArguments(const CLI::App& app, int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::size_t at = 0;
  const CLI::App* command = nullptr;
  for (; at < args.size() && !command; ++at) {
    if (args[at] == "--") return args;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
      if (sub->get_name() == args[at]) command = sub;
    }
  }
  if (!command) return args;

  std::vector<std::string> options, positionals;
  bool negative = false;
  for (std::size_t i = at; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      positionals.insert(positionals.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (TakesValue(*command, arg)) {
      options.push_back(arg);
      if (i + 1 < args.size()) options.push_back(args[++i]);
    } else if (IsNegativeValueText(arg)) {
      positionals.push_back(arg);
      negative = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      options.push_back(arg);
    } else {
      positionals.push_back(arg);
    }
  }
  if (!negative) return args;
  std::vector<std::string> arranged(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(at));
  arranged.insert(arranged.end(), options.begin(), options.end());
  arranged.push_back("--");
  arranged.insert(arranged.end(), positionals.begin(), positionals.end());
  return arranged;
}

// A command line CLI11 refused: one line naming what was wrong.
int ReportParseError(const CLI::App& app, const Commands& commands, const CLI::ParseError& e, int argc,
                     char** argv) {
  // "list, show, ... or completion", from the command table itself.
  std::string names;
  const auto all = app.get_subcommands([](const CLI::App*) { return true; });
  for (std::size_t i = 0; i < all.size(); ++i) {
    names += (i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + all[i]->get_name();
  }
  if (app.get_subcommands().empty()) {
    // CLI11 would only say that a subcommand is required; name what was typed.
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "-h" || arg == "--help" || arg == "--version") continue;
      Complain("unknown command " + Quote(arg) + ": give one of " + names + " (see 'kvrsig --help')");
      return kExitUsage;
    }
    Complain("a command is required: " + names + " (see 'kvrsig --help')");
    return kExitUsage;
  }
  std::string where = "kvrsig";
  for (const auto* sub : app.get_subcommands()) where += " " + sub->get_name();
  std::string hint;
  const std::string_view message = e.what();
  const auto dash = message.find(" -");
  const bool negativeLooking = dash != std::string_view::npos && dash + 2 < message.size() && message[dash + 2] != '-';
  bool takesValues = false;
  for (const Command& command : commands) takesValues = takesValues || (command.takesValues && *command.app);
  if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::ExtrasError) && negativeLooking && takesValues) {
    hint = "; put -- before the values when one begins with '-', as in: " + where + " TYPE -- -x";
  }
  Complain(OneLine(e.what()) + hint + " (see '" + where + " --help')");
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  static char outputBuffer[1 << 16];
  std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);

  CLI::App app{"kvrsig: convert, tabulate, check and explain signal conditioning through the KVRSig library", "kvrsig"};
  app.set_version_flag("--version", std::string("kvrsig ") + KVRSIG_VERSION);
  app.require_subcommand(1);
  app.footer(kFooter);

  Commands commands;
  AddCatalogueCommands(app, commands);
  AddConvertCommands(app, commands);
  AddExplainCommand(app, commands);
  AddRoundTripCommand(app, commands);
  AddCheckCommand(app, commands);
  AddCompletionCommand(app, commands);
  AddModbusCommands(app, commands);
#ifdef KVRSIG_WITH_SERVE
  kvrsig_serve::AddServeCommand(app, commands);
#endif

  try {
    std::vector<std::string> args = ArrangeArguments(app, argc, argv);
    std::reverse(args.begin(), args.end());  // CLI11 takes its vector last argument first
    app.parse(args);
  } catch (const CLI::CallForHelp& e) {
    return FinishOutput(app.exit(e));
  } catch (const CLI::CallForAllHelp& e) {
    return FinishOutput(app.exit(e));
  } catch (const CLI::CallForVersion& e) {
    return FinishOutput(app.exit(e));
  } catch (const CLI::ParseError& e) {
    return ReportParseError(app, commands, e, argc, argv);
  }

  try {
    int status = kExitUsage;
    const auto chosen = std::find_if(commands.begin(), commands.end(), [](const Command& c) { return c.app->parsed(); });
    if (chosen != commands.end()) status = chosen->run();
    return FinishOutput(status);
  } catch (const std::exception& e) {
    Complain(std::string("internal error: ") + OneLine(e.what()));
    return kExitSystem;
  }
}
