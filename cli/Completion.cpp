/*
 * Writes a bash or zsh completion script from the CLI11 definitions of the program, so options and
 * subcommands are not listed a second time by hand. Describe reduces a command to a TCommandInfo,
 * with the caller's TValueWords taking precedence over the choices found in the option itself.
 * Commands collects these with the program first and under an empty name; both script writers rely
 * on that name, and ZshScript also on the position. CompletionScript then picks the writer by
 * shell.
 */
#include "cli/Completion.h"

#include <CLI/CLI.hpp>
#include <algorithm>

namespace sortbench::cli {
namespace {

// What completion needs of one option.
struct TOptionInfo {
  std::vector<std::string> Names;  // "--seed", "-h"
  std::string Help;
  bool TakesValue = false;
  bool Repeatable = false;
  std::vector<std::string> Words;  // its value's words; none: any text or a file
  // The value is several of Words joined by commas, so completion has to go on after each comma.
  bool List = false;
};

struct TCommandInfo {
  std::string Name;  // empty: the program itself
  std::string Help;
  std::vector<TOptionInfo> Options;
  std::vector<std::string> Positionals;  // their names, in order
};

// The choices of a check such as CLI::IsMember, as its type name shows
// them in the help: "TEXT:{table,csv}".
std::vector<std::string> Choices(const CLI::Option& Option) {
  // For "TEXT:{table,csv}" the braces are at 5 and 15. The first round takes "table" up to the
  // comma at 11, the second finds no comma, stops at the closing brace and takes "csv"; Start is
  // then 16 and the loop ends. A type name without braces gives no words.
  const std::string Type = Option.get_type_name();
  const std::size_t Open = Type.find('{');
  const std::size_t Close = Type.find('}', Open);
  std::vector<std::string> Words;
  if (Open == std::string::npos || Close == std::string::npos)
    return Words;
  std::size_t Start = Open + 1;
  while (Start <= Close) {
    const std::size_t Comma = std::min(Type.find(',', Start), Close);
    if (Comma > Start)
      Words.push_back(Type.substr(Start, Comma - Start));
    Start = Comma + 1;
  }
  return Words;
}

TCommandInfo Describe(const CLI::App& Command, const std::vector<TValueWords>& Values) {
  // Only the program has no parent, and its name is dropped so that the empty name marks it.
  TCommandInfo Info{
      Command.get_parent() != nullptr ? Command.get_name() : "", Command.get_description(), {}, {}};
  for (const CLI::Option* Option : Command.get_options()) {
    if (Option->get_group().empty())
      continue;  // a hidden test hook
    // A positional keeps just its name: its choices and the caller's words are not looked at.
    if (!Option->nonpositional()) {
      Info.Positionals.push_back(Option->get_name());
      continue;
    }
    TOptionInfo Each;
    // Long names go in before short ones, so Names.front() is a long name whenever there is one;
    // ZshArguments labels the value with it.
    for (const std::string& Name : Option->get_lnames())
      Each.Names.push_back("--" + Name);
    for (const std::string& Name : Option->get_snames())
      Each.Names.push_back("-" + Name);
    Each.Help = Option->get_description();
    // A flag expects no value; a list (--plugin) expects one each time.
    Each.TakesValue = Option->get_expected_max() != 0 && Option->get_type_size() != 0;
    Each.Repeatable = Option->get_expected_max() > 1;
    Each.Words = Choices(*Option);
    // Value.Option is compared with the dashes on, as in "--seed", and matches any of the option's
    // names. The words replace those from Choices, in every command that has the option; if two
    // entries match, the later one wins.
    for (const TValueWords& Value : Values) {
      if (std::find(Each.Names.begin(), Each.Names.end(), Value.Option) != Each.Names.end()) {
        Each.Words = Value.Words;
        Each.List = Value.List;
      }
    }
    Info.Options.push_back(std::move(Each));
  }
  return Info;
}

std::vector<TCommandInfo> Commands(const CLI::App& App, const std::vector<TValueWords>& Values) {
  std::vector<TCommandInfo> All{Describe(App, Values)};
  // The filter that accepts everything matters: without an argument get_subcommands returns only
  // those parsed from the current command line. A subcommand with an empty group is hidden and
  // left out, and subcommands of subcommands are not visited.
  for (const CLI::App* Sub : App.get_subcommands([](const CLI::App*) { return true; })) {
    if (!Sub->get_group().empty())
      All.push_back(Describe(*Sub, Values));
  }
  return All;
}

std::string Join(const std::vector<std::string>& Words, const std::string& Between) {
  std::string Text;
  for (const std::string& Word : Words)
    Text += (Text.empty() ? "" : Between) + Word;
  return Text;
}

// ---------------------------------------------------------------------------
// bash
// ---------------------------------------------------------------------------
std::string BashScript(const std::vector<TCommandInfo>& All) {
  std::vector<std::string> Names;
  for (const TCommandInfo& Command : All) {
    if (!Command.Name.empty())
      Names.push_back(Command.Name);
  }
  std::string Values, Words;
  std::vector<std::string> FreeValues;  // any text, or a file by readline's default
  for (const TCommandInfo& Command : All) {
    std::vector<std::string> Offered;
    for (const TOptionInfo& Option : Command.Options) {
      Offered.insert(Offered.end(), Option.Names.begin(), Option.Names.end());
      if (!Option.TakesValue)
        continue;
      std::vector<std::string> Cases;
      // The script looks up "$command:$prev", so the same option can have different words in two
      // commands. The program's own options have nothing before the colon, as in ":--seed".
      for (const std::string& Name : Option.Names)
        Cases.push_back("\"" + Command.Name + ":" + Name + "\"");
      // These share one arm that returns without any words; "complete -o default" then lets
      // readline offer files. Without that arm the script would go on and could offer options
      // where a value belongs.
      if (Option.Words.empty()) {
        FreeValues.insert(FreeValues.end(), Cases.begin(), Cases.end());
        continue;
      }
      Values += "        " + Join(Cases, "|") + ")\n";
      if (Option.List)
        Values +=
            "            _sortbench_cli_list \"" + Join(Option.Words, " ") + "\"; return ;;\n";
      else
        Values += "            COMPREPLY=($(compgen -W \"" + Join(Option.Words, " ") +
                  "\" -- \"$cur\")); return ;;\n";
    }
    // Subcommand names are offered only while no command has been typed.
    if (Command.Name.empty())
      Offered.insert(Offered.end(), Names.begin(), Names.end());
    Words += "        \"" + Command.Name + "\") words=\"" + Join(Offered, " ") + "\" ;;\n";
  }
  // An arm with no pattern before its parenthesis would be a syntax error in the whole script.
  if (!FreeValues.empty())
    Values += "        " + Join(FreeValues, "|") + ")\n            return ;;\n";
  // The command is the first word before the cursor that equals a subcommand's name. For a list
  // typed as "a,b,c", head is "a,b," and only "c" is completed, with head put back by -P; nospace
  // leaves the cursor ready for another comma. After a command, a word that does not start with a
  // dash gets no words, so readline offers files.
  return "# bash completion for sortbench-cli, made by \"sortbench-cli completion bash\"\n"
         "\n"
         "# A comma-separated list: completes the word after the last comma.\n"
         "_sortbench_cli_list() {\n"
         "    local head=\"\"\n"
         "    [[ \"$cur\" == *,* ]] && head=\"${cur%,*},\"\n"
         "    COMPREPLY=($(compgen -P \"$head\" -W \"$1\" -- \"${cur##*,}\"))\n"
         "    compopt -o nospace 2>/dev/null\n"
         "}\n"
         "\n"
         "_sortbench_cli() {\n"
         "    local cur prev command words i\n"
         "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
         "    prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
         "    command=\"\"\n"
         "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "        case \"${COMP_WORDS[i]}\" in\n"
         "            " +
         Join(Names, "|") +
         ") command=\"${COMP_WORDS[i]}\"; break ;;\n"
         "        esac\n"
         "    done\n"
         "    case \"$command:$prev\" in\n" +
         Values +
         "    esac\n"
         "    case \"$command\" in\n" +
         Words +
         "    esac\n"
         "    if [[ -z \"$command\" || \"$cur\" == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
         "    fi\n"
         "}\n"
         "\n"
         "complete -o default -F _sortbench_cli sortbench-cli\n";
}

// ---------------------------------------------------------------------------
// zsh
// ---------------------------------------------------------------------------
// A help text as a short description inside '...' and [...]: its first
// clause, without the characters either would take for its end.
std::string ZshText(const std::string& Help) {
  constexpr std::size_t kMaxDescription = 60;
  // Cutting at the colon also matters for _describe, which splits each entry into name and
  // description at a colon.
  std::string Text = Help.substr(0, std::min(Help.find_first_of(";(:"), Help.size()));
  while (!Text.empty() && Text.back() == ' ')
    Text.pop_back();
  // Cuts at the last space at or before position 60, so no word is split; a text with no space
  // there stays whole.
  if (Text.size() > kMaxDescription)
    Text = Text.substr(0, Text.rfind(' ', kMaxDescription));
  std::string Out;
  for (const char C : Text) {
    // A single-quoted string cannot hold a quote, so it is closed, an escaped quote is added and
    // it is opened again: don't becomes don'\''t.
    if (C == '\'')
      Out += "'\\''";
    else if (C == '[' || C == ']' || C == '\\')
      Out += std::string("\\") + C;
    else
      Out += C;
  }
  return Out;
}

std::string ZshArguments(const TCommandInfo& Command, const std::string& Indent) {
  std::vector<std::string> Arguments;
  for (const TOptionInfo& Option : Command.Options) {
    const std::string Description = "[" + ZshText(Option.Help) + "]";
    std::string Action;
    if (Option.TakesValue) {
      // The label zsh shows for the value, without dashes: "--seed" gives "seed".
      const std::string Name =
          Option.Names.front().substr(Option.Names.front().find_first_not_of('-'));
      if (Option.Words.empty())
        Action = ":" + Name + ":_files";
      else if (Option.List)
        Action = ":" + Name + ":_sequence compadd - " + Join(Option.Words, " ");
      else
        Action = ":" + Name + ":(" + Join(Option.Words, " ") + ")";
    }
    const std::string Many = Option.Repeatable ? "*" : "";
    if (Option.Names.size() == 1) {
      Arguments.push_back("'" + Many + Option.Names.front() + Description + Action + "'");
    } else {
      // With several names, the group in parentheses stops zsh from offering one after another was
      // used, and the braces, left outside the quotes, expand to one specification for each name.
      Arguments.push_back("'(" + Join(Option.Names, " ") + ")'{" + Join(Option.Names, ",") + "}'" +
                          Description + Action + "'");
    }
  }
  // zsh counts positional arguments from 1, and each completes as a file.
  for (std::size_t i = 0; i < Command.Positionals.size(); ++i)
    Arguments.push_back("'" + std::to_string(i + 1) + ":" + Command.Positionals[i] + ":_files'");
  return Join(Arguments, " \\\n" + Indent);
}

std::string ZshScript(const std::vector<TCommandInfo>& All) {
  std::string Described, Cases;
  for (const TCommandInfo& Command : All) {
    // The program's own options go into the outer _arguments call below, through All.front(), and
    // not into a case of their own.
    if (Command.Name.empty())
      continue;
    Described += "    '" + Command.Name + ":" + ZshText(Command.Help) + "'\n";
    Cases += "        " + Command.Name + ")\n          _arguments \\\n            " +
             ZshArguments(Command, "            ") + "\n          ;;\n";
  }
  // The outer call handles the first word as a command and passes the rest on as a state. The two
  // colons in '*:: ' narrow the words to those remaining, so the inner _arguments sees the
  // subcommand's line as if it were a command by itself.
  return "#compdef sortbench-cli\n"
         "# zsh completion for sortbench-cli, made by \"sortbench-cli completion zsh\"\n"
         "\n"
         "_sortbench_cli() {\n"
         "  local curcontext=\"$curcontext\" state line\n"
         "  local -a commands\n"
         "  commands=(\n" +
         Described +
         "  )\n"
         "  _arguments -C \\\n"
         "    " +
         ZshArguments(All.front(), "    ") +
         " \\\n"
         "    '1: :->command' \\\n"
         "    '*:: :->argument'\n"
         "  case $state in\n"
         "    command)\n"
         "      _describe -t commands 'sortbench-cli command' commands\n"
         "      ;;\n"
         "    argument)\n"
         "      case $line[1] in\n" +
         Cases +
         "      esac\n"
         "      ;;\n"
         "  esac\n"
         "}\n"
         "\n"
         "_sortbench_cli \"$@\"\n";
}

}  // namespace

std::string CompletionScript(const CLI::App& App, const std::string& Shell,
                             const std::vector<TValueWords>& Values) {
  const std::vector<TCommandInfo> All = Commands(App, Values);
  // Any name other than "zsh" gets the bash script; there is no error for an unknown shell here.
  return Shell == "zsh" ? ZshScript(All) : BashScript(All);
}

}  // namespace sortbench::cli
