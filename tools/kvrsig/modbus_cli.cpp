// modbus_cli.cpp - the options of poll and write.
#include "modbus_cli.h"

#include <memory>

#include "poll.h"

namespace kvrsig_tool {
namespace {

// Binds the options poll and write share to the fields of `t`. CLI11 keeps references to those
// fields and fills them only when main parses, so `t` must outlive this call. The defaults named
// in the help are text only: no option here sets one, so changing a default means changing it
// where it is applied too.
void AddLinkOptions(CLI::App* app, ModbusText& t) {
  app->add_option("points", t.points, "the point list (CSV: name,address,type, a range as low,span or low,high or scale[,offset], "
                  "and [table,format,unit,word_order,byte_swap,bit,length,read_only,max_registers,eu,description]; "
                  "check's columns may stand beside them)")
      ->required();
  auto* tcp = app->add_option("--tcp", t.tcp, "Modbus TCP device, port 502 by default")->option_text("HOST[:PORT]");
  auto* rtu = app->add_option("--rtu", t.rtu, "Modbus RTU device (serial line)")->option_text("DEVICE");
  // Parsing refuses both together but accepts neither, as neither option is marked required.
  tcp->excludes(rtu);
  // The serial settings mean nothing over TCP: given there, they are a mistake.
  app->add_option("--baud", t.baud, "RTU baud rate (default 19200)")->option_text("N")->needs(rtu);
  app->add_option("--parity", t.parity, "RTU parity N, E or O (default E)")->option_text("N|E|O")->needs(rtu);
  app->add_option("--stop", t.stop, "RTU stop bits 1 or 2 (default 1)")->option_text("1|2")->needs(rtu);
  app->add_option("--unit", t.unit, "unit id for points without one of their own (default 1)")->option_text("N");
  // The connection and the exchange each get the full time: with 1, a request that must first
  // connect may take up to 1 s for that and another 1 s for its reply.
  app->add_option("--timeout", t.timeout,
                  "seconds for a connection, and for an exchange from its request to the last byte of its reply "
                  "(default 1)")
      ->option_text("SECONDS");
  // Each byte that arrives restarts the silence, and WaitQuiet gives up after timeout plus quiet
  // time: with 1 and 1, a line that keeps sending fails the request after 2 s.
  app->add_option("--quiet-time", t.quiet,
                  "RTU: seconds the line must be silent after a failed exchange before the next request "
                  "(default: the timeout)")
      ->option_text("SECONDS")
      ->needs(rtu);
  app->add_option("--max-registers", t.maxRegisters,
                  "the most registers (coils, discrete inputs) one request may carry: 1 to 125 (2000 for bits); "
                  "1 for devices that answer nothing longer (default: the protocol's most)")
      ->option_text("N");
  // With echo on, ExchangeRtu reads back as many bytes as it sent before it looks for a reply; a
  // missing or differing copy fails the exchange.
  app->add_flag("--echo", t.echo,
                "RTU: the adapter hears its own transmission (local echo): read each request back before its reply")
      ->needs(rtu);
  auto* json = app->add_flag("--json", t.json, "one JSON object per line");
  auto* csv = app->add_flag("--csv", t.csv, "CSV with a header line");
  json->excludes(csv);
}

}  // namespace

void AddModbusCommands(CLI::App& app, Commands& commands) {
  // The texts live as long as the commands that run on them.
  const auto pollText = std::make_shared<PollText>();
  const auto writeText = std::make_shared<WriteText>();
  CLI::App* poll = app.add_subcommand("poll", "read a Modbus device's points and condition them as the host does");
  AddLinkOptions(poll, pollText->link);
  poll->add_option("--interval", pollText->interval, "seconds from one cycle's start to the next (default 1)")
      ->option_text("SECONDS");
  poll->add_option("--count", pollText->count, "cycles to run (default: until Ctrl-C)")->option_text("N");
  poll->footer(
      "Example: kvrsig poll examples/points.csv --tcp 127.0.0.1:5020 --count 3\n"
      "Exit status: 0 every cycle read; 1 some cycle failed on the line; 2 bad command\n"
      "line or point list (nothing polled); 3 output failure.");

  CLI::App* write = app.add_subcommand("write", "write one point's value to its holding registers or coil, and read it back");
  // The link options come first because CLI11 fills positionals in the order they are added:
  // points, then name, then value.
  AddLinkOptions(write, writeText->link);
  write->add_option("name", writeText->name, "the point's name in the list")->required();
  // A negative value reaches this positional through ArrangeArguments: `write p.csv sp -5 --tcp H`
  // is parsed as `write --tcp H -- p.csv sp -5`.
  write->add_option("value", writeText->value, "the engineering value (a coil: 0 or 1, true or false, on or off)")
      ->required();
  write->add_flag("--force", writeText->force,
                    "write a value outside the point's range (a raw word that does not fit the register is "
                    "never written)");
  write->footer(
      "Example: kvrsig write examples/points.csv setpoint 42.5 --tcp 127.0.0.1:5020\n"
      "Exit status: 0 written and read back equal; 1 the write or the read-back failed,\n"
      "or the device holds another word; 2 bad command line, point list, name or value\n"
      "(nothing sent); 3 output or library failure.");
  // The closures capture the shared pointers by value, since the local ones end with this
  // function, before main parses into the texts and calls run().
  commands.push_back({poll, [pollText] { return RunPoll(*pollText); }});
  // A value to write may be negative.
  commands.push_back({write, [writeText] { return RunWrite(*writeText); }, true});
}

}  // namespace kvrsig_tool
