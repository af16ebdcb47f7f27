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
    "Exit status: 0 done; 1 bad standard-input lines (the rest converted) or an\n"
    "explain that disagrees with the library; 2 bad command line; 3 output or\n"
    "library failure.";

void AddConversionOptions(CLI::App* app, ConversionText& t, bool withOutputForm) {
  app->add_option("--low", t.low, "engineering value at the low end of the raw scale (default 0)")->option_text("L");
  app->add_option("--span", t.span, "engineering span, high end minus low end (default 100)")->option_text("S");
  app->add_flag("--signed", t.isSigned, "set RAW_SIGNED (read by None and Lin)");
  app->add_flag("--32bit", t.is32Bit, "set RAW_32BIT (read by Lin)");
  app->add_option("--quality", t.quality, "quality word passed in, 0 to 0xFFFF (default 0)")->option_text("Q");
  if (withOutputForm) {
    app->add_flag("--bits", t.bits, "also print float bit patterns");
    app->add_flag("--csv", t.csv, "CSV with a header line");
  }
}

// CLI11's message, made one safe line: control and non-ASCII bytes escaped,
// a huge argument cut to its start.
std::string OneLine(const std::string& message) { return Printable(message, 240); }

// CLI11 takes an argument that begins with '-' for an option unless a digit
// follows, so "-inf", "-nan" and "-.5" would be refused although they are
// values. Such arguments are marked before parsing (or joined to the option
// they follow, "--low=-inf") and unmarked afterwards.
const std::string kValueMark = "\x01value:";

bool IsNegativeValueText(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  if (arg[1] == '.') return arg.size() > 2 && arg[2] >= '0' && arg[2] <= '9';
  std::string lower;
  for (const char c : arg.substr(1)) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "inf" || lower == "infinity" || lower == "nan";
}

std::vector<std::string> MarkNegativeValues(int argc, char** argv) {
  std::vector<std::string> args;
  bool positionalOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") positionalOnly = true;
    if (!positionalOnly && IsNegativeValueText(arg)) {
      const bool takesValue = !args.empty() && (args.back() == "--low" || args.back() == "--span" ||
                                                args.back() == "--from" || args.back() == "--to");
      if (takesValue) {
        args.back() += "=" + arg;
      } else {
        args.push_back(kValueMark + arg);
      }
      continue;
    }
    args.push_back(arg);
  }
  return args;
}

void Unmark(std::string& text) {
  for (std::size_t at = text.find(kValueMark); at != std::string::npos; at = text.find(kValueMark, at)) {
    text.erase(at, kValueMark.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  static char outputBuffer[1 << 16];
  std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);

  CLI::App app{"kvrsig: convert, tabulate and explain signal conditioning through the KVRSig library", "kvrsig"};
  app.set_version_flag("--version", std::string("kvrsig ") + KVRSIG_VERSION);
  app.require_subcommand(1);
  app.footer(kFooter);

  bool listCsv = false;
  auto* list = app.add_subcommand("list", "the catalogue: index, code, description");
  list->add_flag("--csv", listCsv, "CSV with a header line");

  std::string showType;
  auto* show = app.add_subcommand("show", "one type's datasheet: scale, checks, quality updates, rounding, limits");
  show->add_option("type", showType, "code or index")->required();

  ConversionText inText;
  std::vector<std::string> inValues;
  auto* in = app.add_subcommand("in", "raw -> engineering: RAW values, or one per line from standard input");
  in->add_option("type", inText.type, "code or index")->required();
  in->add_option("raw", inValues, "raw values; none: read standard input");
  AddConversionOptions(in, inText, true);
  in->footer("Example: kvrsig in 12AL 2048 5000   (eguLow 0, eguSpan 100)");

  ConversionText outText;
  std::vector<std::string> outValues;
  auto* out = app.add_subcommand("out", "engineering -> raw: ENG values, or one per line from standard input");
  out->add_option("type", outText.type, "code or index")->required();
  out->add_option("eng", outValues, "engineering values; none: read standard input");
  AddConversionOptions(out, outText, true);
  out->footer("Example: kvrsig out LVZ 12.0 --low 4 --span 16   (a 4 to 20 mA loop)");

  ConversionText sweepText;
  std::string from, to, steps;
  bool sweepIn = false, sweepOut = false;
  auto* sweep = app.add_subcommand("sweep", "a transfer table from --from to --to in --steps equal steps");
  sweep->add_option("type", sweepText.type, "code or index")->required();
  sweep->add_option("--from", from, "first value (raw with --in, engineering with --out)")->required()->option_text("A");
  sweep->add_option("--to", to, "last value")->required()->option_text("B");
  sweep->add_option("--steps", steps, "number of steps, 0 to 10000000; N steps give N + 1 rows")->required()->option_text("N");
  auto* sweepInFlag = sweep->add_flag("--in", sweepIn, "raw -> engineering (the default)");
  auto* sweepOutFlag = sweep->add_flag("--out", sweepOut, "engineering -> raw");
  sweepInFlag->excludes(sweepOutFlag);
  AddConversionOptions(sweep, sweepText, true);
  sweep->footer("Example: kvrsig sweep SQR --out --from 0 --to 100 --steps 4");

  ConversionText explainText;
  std::string explainDirection, explainValue;
  auto* explain = app.add_subcommand("explain", "every arithmetic step of one conversion, checked against the library");
  explain->add_option("direction", explainDirection, "in or out")->required();
  explain->add_option("type", explainText.type, "code or index")->required();
  explain->add_option("value", explainValue, "one raw value (in) or engineering value (out)")->required();
  AddConversionOptions(explain, explainText, false);
  explain->footer("Example: kvrsig explain out SQR 100");

  ModbusCommands modbus;
  AddModbusCommands(app, modbus);

  try {
    std::vector<std::string> args = MarkNegativeValues(argc, argv);
    std::reverse(args.begin(), args.end());  // CLI11 takes its vector last argument first
    app.parse(args);
    for (std::string* text : {&showType, &inText.type, &outText.type, &sweepText.type, &explainText.type,
                              &explainDirection, &explainValue}) {
      Unmark(*text);
    }
    for (auto* values : {&inValues, &outValues}) {
      for (auto& value : *values) Unmark(value);
    }
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    constexpr const char* kCommands = "list, show, in, out, sweep, explain, poll or write";
    if (app.get_subcommands().empty()) {
      // CLI11 would only say that a subcommand is required; name what was typed.
      for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        Unmark(arg);
        if (arg == "-h" || arg == "--help" || arg == "--version") continue;
        Complain("unknown command " + Quote(arg) + ": give one of " + kCommands + " (see 'kvrsig --help')");
        return kExitUsage;
      }
      Complain(std::string("a command is required: ") + kCommands + " (see 'kvrsig --help')");
      return kExitUsage;
    }
    std::string where = "kvrsig";
    for (const auto* sub : app.get_subcommands()) where += " " + sub->get_name();
    std::string hint;
    std::string unmarked = e.what();
    Unmark(unmarked);
    const std::string_view message = unmarked;
    const auto dash = message.find(" -");
    const bool negativeLooking = dash != std::string_view::npos && dash + 2 < message.size() && message[dash + 2] != '-';
    const bool takesValues = *in || *out || *explain;
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::ExtrasError) && negativeLooking && takesValues) {
      hint = "; put -- before the values when one begins with '-', as in: " + where + " TYPE -- -x";
    }
    Complain(OneLine(unmarked) + hint + " (see '" + where + " --help')");
    return kExitUsage;
  }

  try {
    if (*list) return RunList(listCsv);
    if (*show) return RunShow(showType);
    if (*in) return RunConvert(Direction::kIn, inText, inValues);
    if (*out) return RunConvert(Direction::kOut, outText, outValues);
    if (*sweep) return RunSweep(sweepOut ? Direction::kOut : Direction::kIn, sweepText, from, to, steps);
    if (*explain) return RunExplain(explainDirection, explainText, explainValue);
    if (const auto status = RunModbusCommand(modbus)) return *status;
  } catch (const std::exception& e) {
    Complain(std::string("internal error: ") + OneLine(e.what()));
    return kExitSystem;
  }
  return kExitUsage;
}
