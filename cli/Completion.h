// Shell completion scripts made from the parser's own definitions: every
// subcommand and option the help shows, the choices their checks allow,
// and the words an option's value is made of (method ids, pattern names).
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace sortbench::cli {

// The words Option's value takes, beyond a check's choices; List: a
// comma-separated list of them.
struct TValueWords {
  std::string Option;  // "--methods"
  std::vector<std::string> Words;
  bool List = false;
};

// Shell: "bash" (for bash-completion) or "zsh" (a #compdef file).
std::string CompletionScript(const CLI::App& App, const std::string& Shell,
                             const std::vector<TValueWords>& Values);

}  // namespace sortbench::cli
