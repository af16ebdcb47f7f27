// modbus_cli.cpp - the options of poll and write.
#include "modbus_cli.h"

namespace kvrsig_tool {
namespace {

void AddLinkOptions(CLI::App* app, ModbusText& t) {
  app->add_option("points", t.points, "the point list (CSV: name,address,type, a range as low,span or low,high or scale[,offset], "
                  "and [table,format,unit,word_order,eu,description]; check's columns may stand beside them)")
      ->required();
  auto* tcp = app->add_option("--tcp", t.tcp, "Modbus TCP device, port 502 by default")->option_text("HOST[:PORT]");
  auto* rtu = app->add_option("--rtu", t.rtu, "Modbus RTU device (serial line)")->option_text("DEVICE");
  tcp->excludes(rtu);
  // The serial settings mean nothing over TCP: given there, they are a mistake.
  app->add_option("--baud", t.baud, "RTU baud rate (default 19200)")->option_text("N")->needs(rtu);
  app->add_option("--parity", t.parity, "RTU parity N, E or O (default E)")->option_text("N|E|O")->needs(rtu);
  app->add_option("--stop", t.stop, "RTU stop bits 1 or 2 (default 1)")->option_text("1|2")->needs(rtu);
  app->add_option("--unit", t.unit, "unit id for points without one of their own (default 1)")->option_text("N");
  app->add_option("--timeout", t.timeout,
                  "seconds for a connection, and for an exchange from its request to the last byte of its reply "
                  "(default 1)")
      ->option_text("SECONDS");
  app->add_option("--quiet-time", t.quiet,
                  "RTU: seconds the line must be silent after a failed exchange before the next request "
                  "(default: the timeout)")
      ->option_text("SECONDS")
      ->needs(rtu);
  app->add_flag("--echo", t.echo,
                "RTU: the adapter hears its own transmission (local echo): read each request back before its reply")
      ->needs(rtu);
  auto* json = app->add_flag("--json", t.json, "one JSON object per line");
  auto* csv = app->add_flag("--csv", t.csv, "CSV with a header line");
  json->excludes(csv);
}

}  // namespace

void AddModbusCommands(CLI::App& app, ModbusCommands& c) {
  c.poll = app.add_subcommand("poll", "read a Modbus device's points and condition them as the host does");
  AddLinkOptions(c.poll, c.pollText.link);
  c.poll->add_option("--interval", c.pollText.interval, "seconds from one cycle's start to the next (default 1)")
      ->option_text("SECONDS");
  c.poll->add_option("--count", c.pollText.count, "cycles to run (default: until Ctrl-C)")->option_text("N");
  c.poll->footer(
      "Example: kvrsig poll examples/points.csv --tcp 127.0.0.1:5020 --count 3\n"
      "Exit status: 0 every cycle read; 1 some cycle failed on the line; 2 bad command\n"
      "line or point list (nothing polled); 3 output failure.");

  c.write = app.add_subcommand("write", "write one point's engineering value to its holding register, and read it back");
  AddLinkOptions(c.write, c.writeText.link);
  c.write->add_option("name", c.writeText.name, "the point's name in the list")->required();
  c.write->add_option("value", c.writeText.value, "the engineering value")->required();
  c.write->add_flag("--force", c.writeText.force,
                    "write a value outside the point's range (a raw word that does not fit the register is "
                    "never written)");
  c.write->footer(
      "Example: kvrsig write examples/points.csv setpoint 42.5 --tcp 127.0.0.1:5020\n"
      "Exit status: 0 written and read back; 1 the write or read-back failed; 2 bad\n"
      "command line, point list or value (nothing sent); 3 output failure.");
}

std::optional<int> RunModbusCommand(const ModbusCommands& c) {
  if (c.poll && *c.poll) return RunPoll(c.pollText);
  if (c.write && *c.write) return RunWrite(c.writeText);
  return std::nullopt;
}

}  // namespace kvrsig_tool
