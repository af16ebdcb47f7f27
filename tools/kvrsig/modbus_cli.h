// modbus_cli.h - the command-line face of poll and write.
#ifndef KVRSIG_TOOL_MODBUS_CLI_H
#define KVRSIG_TOOL_MODBUS_CLI_H

#include <CLI/CLI.hpp>

#include <optional>

#include "poll.h"

namespace kvrsig_tool {

struct ModbusCommands {
  CLI::App* poll = nullptr;
  CLI::App* write = nullptr;
  PollText pollText;
  WriteText writeText;
};

// Adds `poll` and `write` to the tool's command table.
void AddModbusCommands(CLI::App& app, ModbusCommands& commands);

// Runs the one that was given; nothing if neither was.
std::optional<int> RunModbusCommand(const ModbusCommands& commands);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_MODBUS_CLI_H
