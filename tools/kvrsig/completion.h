// completion.h - shell completion scripts, written from the tool's own
// command table, so that a command or option added to the tool is completed
// without anyone editing a script.
#ifndef KVRSIG_TOOL_COMPLETION_H
#define KVRSIG_TOOL_COMPLETION_H

#include <string>
#include <vector>

namespace kvrsig_tool {

// One command as the parser declares it.
struct CommandSyntax {
  std::string name;
  std::vector<std::string> flags;         // options without a value
  std::vector<std::string> valueOptions;  // options that take one
  // The kinds of the positional arguments in order, named by what they
  // are: "type", "direction", "file", "shell", or anything else for a
  // value the shell cannot guess. The last one repeats.
  std::vector<std::string> positionals;
};

// The script for `shell` ("bash" or "zsh"), completing these commands and
// the type codes `codes`; empty for another shell.
std::string CompletionScript(const std::string& shell, const std::vector<CommandSyntax>& commands,
                             const std::vector<std::string>& globalFlags, const std::vector<std::string>& codes);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_COMPLETION_H
