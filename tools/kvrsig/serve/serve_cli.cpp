// serve_cli.cpp - the command line of kvrsig serve.
#include <CLI/CLI.hpp>

#include "serve.h"

namespace kvrsig_serve {

// Binds the words after `serve` to one Text and pushes the subcommand with a callback that returns
// the exit status of CheckServe or RunServe.
void AddServeCommand(CLI::App& app, kvrsig_tool::Commands& commands) {
  struct Text {
    std::string config;
    std::string stateDir;
    bool check = false;
  };
  // Static because CLI11 keeps references to the bound fields and fills them at parsing, after
  // this function has returned. A second call would bind its options to the same object.
  static Text text;
  CLI::App* serve = app.add_subcommand("serve", "run as a service: read many Modbus devices and publish their points "
                                                "to MQTT, InfluxDB or stdout");
  serve->add_option("config", text.config, "the configuration (TOML)")->required();
  serve->add_option("--state-dir", text.stateDir,
                    "the directory of the sinks' queues, in place of the configuration's state_dir "
                    "(the systemd unit gives its StateDirectory)")
      ->option_text("DIR");
  serve->add_flag("--check", text.check, "read and check the configuration and its point lists, connect to nothing");
  serve->footer(
      "Example: kvrsig serve --check /etc/kvrsig/plant.toml\n"
      "Signals: SIGHUP reloads the configuration (a broken one is refused and the running one\n"
      "carries on); SIGTERM delivers what it can, keeps the rest queued and exits.\n"
      "Exit status: 0 stopped by SIGTERM, or the check passed; 1 the service could not start;\n"
      "2 bad command line, configuration or point list; 3 output failure.");
  // Text is read when the callback runs, not here, so it must be called after parsing. The lambda
  // needs no capture, as the object is static.
  commands.push_back({serve, [] { return text.check ? CheckServe(text.config, text.stateDir) : RunServe(text.config, text.stateDir); }});
}

}  // namespace kvrsig_serve
