// serve.h - kvrsig serve CONFIG.toml: the gateway's acquisition service.
// Every device of the configuration read in parallel, each point at its own
// interval, published by exception to every sink, until SIGTERM; SIGHUP
// reloads the configuration. kvrsig serve --check CONFIG.toml reads and
// checks the configuration and every point list and connects to nothing.
//
// Exit status: 0 stopped by SIGTERM (or SIGINT), or --check found nothing
// wrong; 1 the service could not start (its state directory, a sink's
// queue); 2 a bad command line, configuration or point list; 3 standard
// output could not be written (the stdout sink, or --check's line).
#ifndef KVRSIG_SERVE_SERVE_H
#define KVRSIG_SERVE_SERVE_H

#include <string>

#include "commands.h"

namespace kvrsig_serve {

// `stateDir`, when not empty, stands in for the configuration's state_dir.
int RunServe(const std::string& path, const std::string& stateDir);
int CheckServe(const std::string& path, const std::string& stateDir);

// Adds `serve` to the tool's command table.
void AddServeCommand(CLI::App& app, kvrsig_tool::Commands& commands);

}  // namespace kvrsig_serve

#endif  // KVRSIG_SERVE_SERVE_H
