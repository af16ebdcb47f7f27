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

#include "catalogue.h"
#include "commands.h"
#include "completion.h"
#include "modbus_cli.h"
#include "output.h"
#include "text.h"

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

void AddConversionOptions(CLI::App* app, ConversionText& t, bool withOutputForm, bool readsRaw) {
  auto* low = app->add_option("--low", t.low, "engineering value at the low end of the raw scale (default 0)")->option_text("L");
  auto* span = app->add_option("--span", t.span, "engineering span, high end minus low end (default 100)")->option_text("S");
  auto* range = app->add_option("--range", t.range, "the engineering range LO:HI, instead of --low and --span")->option_text("LO:HI");
  range->excludes(low)->excludes(span);
  app->add_option("--signal", t.signal, "signal range LO:HI (4:20 for mA) mapped onto the engineering range")
      ->option_text("LO:HI");
  app->add_flag("--signed", t.isSigned, "set RAW_SIGNED (read by None and Lin)");
  app->add_flag("--32bit", t.is32Bit, "set RAW_32BIT (read by Lin)");
  if (readsRaw) {
    app->add_flag("--no-sign-extend", t.noSignExtend,
                  "pass raw words as typed: by default a 16-bit register of 0x8000 to 0xFFFF is sign-extended "
                  "for signed 16-bit Lin, as a host does");
  }
  app->add_option("--quality", t.quality, "quality word passed in, 0 to 0xFFFF (default 0)")->option_text("Q");
  auto* json = app->add_flag("--json", t.json, "one JSON object per line");
  if (withOutputForm) {
    app->add_flag("--bits", t.bits, "also print float bit patterns");
    app->add_flag("--csv", t.csv, "CSV with a header line")->excludes(json);
  }
}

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

// The command table, as the completion scripts need it.
std::vector<CommandSyntax> CommandTable(const CLI::App& app) {
  std::vector<CommandSyntax> table;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    CommandSyntax syntax;
    syntax.name = sub->get_name();
    for (const CLI::Option* option : sub->get_options()) {
      if (option->get_positional()) {
        std::string kind = option->get_name();
        syntax.positionals.push_back(kind);
        continue;
      }
      for (const auto& name : option->get_lnames()) {
        (option->get_items_expected_max() == 0 ? syntax.flags : syntax.valueOptions).push_back("--" + name);
      }
      for (const auto& name : option->get_snames()) {
        (option->get_items_expected_max() == 0 ? syntax.flags : syntax.valueOptions).push_back("-" + name);
      }
    }
    table.push_back(syntax);
  }
  return table;
}

int RunCompletion(const CLI::App& app, const std::string& shell) {
  std::string error;
  std::vector<std::string> codes;
  for (const auto& row : Enumerate(&error)) codes.push_back(row.code);
  if (!error.empty()) {
    Complain(error);
    return kExitSystem;
  }
  const std::string script = CompletionScript(shell, CommandTable(app), {"--help", "--version"}, codes);
  if (script.empty()) {
    Complain("completion: shell " + Quote(shell) + " is neither 'bash' nor 'zsh'");
    return kExitUsage;
  }
  Write(script);
  return FinishOutput(kExitOk);
}

}  // namespace

int main(int argc, char** argv) {
  static char outputBuffer[1 << 16];
  std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);

  CLI::App app{"kvrsig: convert, tabulate, check and explain signal conditioning through the KVRSig library", "kvrsig"};
  app.set_version_flag("--version", std::string("kvrsig ") + KVRSIG_VERSION);
  app.require_subcommand(1);
  app.footer(kFooter);

  bool listCsv = false, listJson = false;
  auto* list = app.add_subcommand("list", "the catalogue: index, code, description");
  auto* listCsvFlag = list->add_flag("--csv", listCsv, "CSV with a header line");
  list->add_flag("--json", listJson, "one JSON object per type")->excludes(listCsvFlag);

  std::string showType;
  bool showJson = false;
  auto* show = app.add_subcommand("show", "one type's datasheet: scale, checks, quality updates, rounding, limits, one count");
  show->add_option("type", showType, "code or index")->required();
  show->add_flag("--json", showJson, "the datasheet facts as one JSON object");

  ConversionText inText;
  std::vector<std::string> inValues;
  auto* in = app.add_subcommand("in", "raw -> engineering: RAW values, or one per line from standard input");
  in->add_option("type", inText.type, "code or index")->required();
  in->add_option("raw", inValues, "raw values; none: read standard input");
  AddConversionOptions(in, inText, true, true);
  in->footer("Example: kvrsig in 12AL 2048 5000   (eguLow 0, eguSpan 100)");

  ConversionText outText;
  std::vector<std::string> outValues;
  auto* out = app.add_subcommand("out", "engineering -> raw: ENG values, or one per line from standard input");
  out->add_option("type", outText.type, "code or index")->required();
  out->add_option("eng", outValues, "engineering values (signal values with --signal); none: read standard input");
  AddConversionOptions(out, outText, true, false);
  out->footer("Examples: kvrsig out LVZ 12.0 --low 4 --span 16   (a 4 to 20 mA loop)\n"
              "          kvrsig out LVZ 12.5 --signal 4:20       (12.5 mA on a point of 0 to 100)");

  ConversionText sweepText;
  SweepText sweepRange;
  bool sweepIn = false, sweepOut = false;
  auto* sweep = app.add_subcommand("sweep", "a transfer table, by default over the type's whole scale in 10 steps");
  sweep->add_option("type", sweepText.type, "code or index")->required();
  sweep->add_option("--from", sweepRange.from, "first value (raw with --in, engineering with --out; default: the start of the scale)")->option_text("A");
  sweep->add_option("--to", sweepRange.to, "last value (default: the end of the scale)")->option_text("B");
  sweep->add_option("--steps", sweepRange.steps, "number of steps, 0 to 10000000 (default 10); N steps give N + 1 rows")->option_text("N");
  auto* sweepInFlag = sweep->add_flag("--in", sweepIn, "raw -> engineering (the default)");
  auto* sweepOutFlag = sweep->add_flag("--out", sweepOut, "engineering -> raw");
  sweepInFlag->excludes(sweepOutFlag);
  AddConversionOptions(sweep, sweepText, true, true);
  sweep->footer("Example: kvrsig sweep SQR --out --from 0 --to 100 --steps 4");

  ConversionText explainText;
  std::string explainDirection, explainValue;
  auto* explain = app.add_subcommand("explain", "every arithmetic step of one conversion, checked against the library");
  explain->add_option("direction", explainDirection, "in or out")->required();
  explain->add_option("type", explainText.type, "code or index")->required();
  explain->add_option("value", explainValue, "one raw value (in) or engineering value (out)")->required();
  AddConversionOptions(explain, explainText, false, true);
  explain->footer("Example: kvrsig explain out SQR 100");

  ConversionText roundText;
  std::string roundValue;
  auto* roundtrip = app.add_subcommand("roundtrip", "write an engineering value, read the raw word back, and compare");
  roundtrip->add_option("type", roundText.type, "code or index")->required();
  roundtrip->add_option("value", roundValue, "the engineering value written (a signal value with --signal)")->required();
  AddConversionOptions(roundtrip, roundText, false, false);
  roundtrip->footer("Example: kvrsig roundtrip 15AL 33.3");

  std::string checkPath;
  bool checkJson = false;
  auto* check = app.add_subcommand("check", "convert every row of a commissioning list and compare with its expectation");
  check->add_option("points", checkPath, "CSV list: name,type,low,span,direction,input,expect[,format,quality]")->required();
  check->add_flag("--json", checkJson, "one JSON object per row");
  check->footer("Example: kvrsig check points.csv");

  std::string shell;
  auto* completion = app.add_subcommand("completion", "the shell completion script for bash or zsh");
  completion->add_option("shell", shell, "bash or zsh")->required();
  completion->footer("Example: source <(kvrsig completion bash)");

  ModbusCommands modbus;
  AddModbusCommands(app, modbus);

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
    // "list, show, ... or completion", from the command table itself.
    std::string kCommands;
    const auto all = app.get_subcommands([](const CLI::App*) { return true; });
    for (std::size_t i = 0; i < all.size(); ++i) {
      kCommands += (i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + all[i]->get_name();
    }
    if (app.get_subcommands().empty()) {
      // CLI11 would only say that a subcommand is required; name what was typed.
      for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help" || arg == "--version") continue;
        Complain("unknown command " + Quote(arg) + ": give one of " + kCommands + " (see 'kvrsig --help')");
        return kExitUsage;
      }
      Complain("a command is required: " + kCommands + " (see 'kvrsig --help')");
      return kExitUsage;
    }
    std::string where = "kvrsig";
    for (const auto* sub : app.get_subcommands()) where += " " + sub->get_name();
    std::string hint;
    const std::string_view message = e.what();
    const auto dash = message.find(" -");
    const bool negativeLooking = dash != std::string_view::npos && dash + 2 < message.size() && message[dash + 2] != '-';
    const bool takesValues = *in || *out || *explain || *roundtrip;
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::ExtrasError) && negativeLooking && takesValues) {
      hint = "; put -- before the values when one begins with '-', as in: " + where + " TYPE -- -x";
    }
    Complain(OneLine(e.what()) + hint + " (see '" + where + " --help')");
    return kExitUsage;
  }

  try {
    int status = kExitUsage;
    if (*list) status = RunList(listCsv, listJson);
    else if (*show) status = RunShow(showType, showJson);
    else if (*in) status = RunConvert(Direction::kIn, inText, inValues);
    else if (*out) status = RunConvert(Direction::kOut, outText, outValues);
    else if (*sweep) status = RunSweep(sweepOut ? Direction::kOut : Direction::kIn, sweepText, sweepRange);
    else if (*explain) status = RunExplain(explainDirection, explainText, explainValue);
    else if (*roundtrip) status = RunRoundTrip(roundText, roundValue);
    else if (*check) status = RunCheck(checkPath, checkJson);
    else if (*completion) status = RunCompletion(app, shell);
    else if (const auto modbusStatus = RunModbusCommand(modbus)) status = *modbusStatus;
    return FinishOutput(status);
  } catch (const std::exception& e) {
    Complain(std::string("internal error: ") + OneLine(e.what()));
    return kExitSystem;
  }
}
