// modbus_cli.h - the command-line face of poll and write.
#ifndef KVRSIG_TOOL_MODBUS_CLI_H
#define KVRSIG_TOOL_MODBUS_CLI_H

#include <CLI/CLI.hpp>

#include "commands.h"

namespace kvrsig_tool {

// Adds `poll` and `write` to the tool's command table, as every other
// command is added.
void AddModbusCommands(CLI::App& app, Commands& commands);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_MODBUS_CLI_H
