// completion.cpp - bash and zsh completion from the command table.
#include "completion.h"

#include <CLI/CLI.hpp>

#include <memory>

#include "catalogue.h"
#include "commands.h"
#include "output.h"
#include "text.h"

namespace kvrsig_tool {
namespace {

// Nothing is quoted here. The result goes into double-quoted strings and array literals of the
// scripts, so each word must be one plain shell word, without spaces, quotes or dollar signs.
std::string Words(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// "--low|--span" for a shell case pattern; a pattern that never matches
// when there is none.
std::string Alternatives(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += '|';
    out += w;
  }
  // The result stands before the ')' of a case branch. Left empty it would be a syntax error, and
  // bash would reject the whole function.
  return out.empty() ? "--kvrsig-no-such-option" : out;
}

std::vector<std::string> Names(const std::vector<CommandSyntax>& commands) {
  std::vector<std::string> names;
  for (const auto& c : commands) names.push_back(c.name);
  return names;
}

// The script first looks for the command name; until one is typed it offers commands and global
// flags. After that the order of the tests matters: the word after a value option gets no
// suggestions, even if it begins with '-', then '-' brings up the options, and only then are the
// positionals counted.
std::string Bash(const std::vector<CommandSyntax>& commands, const std::vector<std::string>& globalFlags,
                 const std::vector<std::string>& codes) {
  std::string s =
      "# bash completion for kvrsig; written by 'kvrsig completion bash' from the tool's command table.\n"
      "_kvrsig() {\n"
      "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      "  local types=\"" + Words(codes) + "\"\n"
      "  local i at=0 cmd=\"\"\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    case \"${COMP_WORDS[i]}\" in\n"
      "      " + Alternatives(Names(commands)) + ") cmd=\"${COMP_WORDS[i]}\"; at=$i; break ;;\n"
      "    esac\n"
      "  done\n"
      "  if [[ -z $cmd ]]; then\n"
      "    COMPREPLY=($(compgen -W \"" + Words(Names(commands)) + " " + Words(globalFlags) + "\" -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  local opts=\"\" valueopts=\"\" kinds=()\n"
      "  case \"$cmd\" in\n";
  // A value option goes into both lists: `opts` is what is offered, `valueopts` tells which
  // options take the next word. Missing from the second, its value would count as a positional.
  for (const auto& c : commands) {
    std::vector<std::string> all = c.flags;
    all.insert(all.end(), c.valueOptions.begin(), c.valueOptions.end());
    s += "    " + c.name + ") opts=\"" + Words(all) + "\"; valueopts=\"" + Words(c.valueOptions) + "\"; kinds=(" +
         Words(c.positionals) + ") ;;\n";
  }
  // For `kvrsig in --low 4 12AL 20` with the cursor on 20, --low sets skip, 4 is passed over and
  // 12AL makes n 1, so the kind is kinds[1], `raw`, which has no branch and offers nothing. Later
  // values give n 2 and up, clamped back to 1.
  s +=
      "  esac\n"
      "  local v\n"
      "  for v in $valueopts; do [[ $prev == \"$v\" ]] && return; done\n"
      "  if [[ $cur == -* ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  local n=0 j w skip=0\n"
      "  for ((j = at + 1; j < COMP_CWORD; j++)); do\n"
      "    w=\"${COMP_WORDS[j]}\"\n"
      "    if ((skip)); then skip=0; continue; fi\n"
      "    if [[ $w == -* ]]; then\n"
      "      for v in $valueopts; do [[ $w == \"$v\" ]] && skip=1; done\n"
      "      continue\n"
      "    fi\n"
      "    n=$((n + 1))\n"
      "  done\n"
      "  ((${#kinds[@]})) || return\n"
      "  ((n < ${#kinds[@]})) || n=$((${#kinds[@]} - 1))\n"
      "  case \"${kinds[n]}\" in\n"
      // A type is accepted in any case: the codes are matched without case,
      // and offered in lower case when that is how the user began.
      "    type)\n"
      "      local t lc=\"${cur,,}\"\n"
      "      for t in $types; do\n"
      "        [[ ${t,,} == \"$lc\"* ]] || continue\n"
      "        if [[ -n $cur && $cur == \"$lc\" && $cur != \"${cur^^}\" ]]; then COMPREPLY+=(\"${t,,}\"); else COMPREPLY+=(\"$cur${t:${#cur}}\"); fi\n"
      "      done ;;\n"
      "    direction) COMPREPLY=($(compgen -W \"in out\" -- \"$cur\")) ;;\n"
      "    shell) COMPREPLY=($(compgen -W \"bash zsh\" -- \"$cur\")) ;;\n"
      "    file) COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n"
      "  esac\n"
      "}\n"
      "complete -F _kvrsig kvrsig\n";
  return s;
}

// The same walk as in bash, but zsh arrays start at 1: words[1] is the program, so the search
// starts at 2 and the kind is kinds[n+1]. `(Ie)` gives the index of an exact match or 0, hence its
// use as a condition.
std::string Zsh(const std::vector<CommandSyntax>& commands, const std::vector<std::string>& globalFlags,
                const std::vector<std::string>& codes) {
  std::string s =
      "#compdef kvrsig\n"
      "# zsh completion for kvrsig; written by 'kvrsig completion zsh' from the tool's command table.\n"
      "_kvrsig() {\n"
      "  local -a commands types opts valueopts kinds\n"
      "  commands=(" + Words(Names(commands)) + ")\n"
      "  types=(" + Words(codes) + ")\n"
      "  local i at=0 cmd=\n"
      "  for (( i = 2; i < CURRENT; i++ )); do\n"
      "    if (( ${commands[(Ie)${words[i]}]} )); then cmd=${words[i]}; at=$i; break; fi\n"
      "  done\n"
      "  if [[ -z $cmd ]]; then\n"
      "    compadd -- $commands " + Words(globalFlags) + "\n"
      "    return\n"
      "  fi\n"
      "  case $cmd in\n";
  for (const auto& c : commands) {
    s += "    " + c.name + ") opts=(" + Words(c.flags) + " " + Words(c.valueOptions) + "); valueopts=(" +
         Words(c.valueOptions) + "); kinds=(" + Words(c.positionals) + ") ;;\n";
  }
  s +=
      "  esac\n"
      "  (( ${valueopts[(Ie)${words[CURRENT-1]}]} )) && return\n"
      "  if [[ $PREFIX == -* ]]; then\n"
      "    compadd -- $opts\n"
      "    return\n"
      "  fi\n"
      "  local n=0 j skip=0\n"
      "  for (( j = at + 1; j < CURRENT; j++ )); do\n"
      "    if (( skip )); then skip=0; continue; fi\n"
      "    if [[ ${words[j]} == -* ]]; then\n"
      "      (( ${valueopts[(Ie)${words[j]}]} )) && skip=1\n"
      "      continue\n"
      "    fi\n"
      "    (( n++ ))\n"
      "  done\n"
      "  (( ${#kinds} )) || return\n"
      "  (( n < ${#kinds} )) || n=$(( ${#kinds} - 1 ))\n"
      "  case ${kinds[n+1]} in\n"
      "    type) compadd -M 'm:{a-zA-Z}={A-Za-z}' -- $types ;;\n"
      "    direction) compadd -- in out ;;\n"
      "    shell) compadd -- bash zsh ;;\n"
      "    file) _files ;;\n"
      "  esac\n"
      "}\n"
      "_kvrsig \"$@\"\n";
  return s;
}

}  // namespace

std::string CompletionScript(const std::string& shell, const std::vector<CommandSyntax>& commands,
                             const std::vector<std::string>& globalFlags, const std::vector<std::string>& codes) {
  if (shell == "bash") return Bash(commands, globalFlags, codes);
  if (shell == "zsh") return Zsh(commands, globalFlags, codes);
  // The match is exact, so `Bash` ends here too; RunCompletion reads the empty text as an unknown
  // shell.
  return {};
}

namespace {

// The command table, as the completion scripts need it.
std::vector<CommandSyntax> CommandTable(const CLI::App& app) {
  std::vector<CommandSyntax> table;
  // Given a filter, get_subcommands searches all registered subcommands; without one it returns
  // just those chosen on this command line.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    CommandSyntax syntax;
    syntax.name = sub->get_name();
    for (const CLI::Option* option : sub->get_options()) {
      // A positional's registered name is its kind in the scripts, so renaming `type` or `shell`
      // in an add_option call ends the completion of that argument.
      if (option->get_positional()) {
        syntax.positionals.push_back(option->get_name());
        continue;
      }
      // CLI11 stores names without dashes. A flag expects no items, so --json lands in `flags` and
      // --low in `valueOptions`.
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
  // CommandTable reads the options of the subcommands, not of the root, so the root's flags are
  // listed by hand and a new one must be added here.
  const std::string script = CompletionScript(shell, CommandTable(app), {"--help", "--version"}, codes);
  if (script.empty()) {
    Complain("completion: shell " + Quote(shell) + " is neither 'bash' nor 'zsh'");
    return kExitUsage;
  }
  Write(script);
  return FinishOutput(kExitOk);
}

}  // namespace

void AddCompletionCommand(CLI::App& app, Commands& commands) {
  // The option writes into this string during parsing, after this function has returned; the
  // lambda's share of the pointer keeps it alive until then.
  const auto shell = std::make_shared<std::string>();
  auto* completion = app.add_subcommand("completion", "the shell completion script for bash or zsh");
  completion->add_option("shell", *shell, "bash or zsh")->required();
  completion->footer("Example: source <(kvrsig completion bash)");
  // The table is read when the command runs, so commands registered after this one are included.
  // `app` must still exist then.
  CLI::App* root = &app;
  commands.push_back({completion, [root, shell] { return RunCompletion(*root, *shell); }});
}

}  // namespace kvrsig_tool
