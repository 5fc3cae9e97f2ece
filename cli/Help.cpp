#include "cli/Help.h"

#include <sstream>
#include <string>
#include <vector>

#include "cli/Columns.h"

namespace sortbench::cli {
namespace {

// A word longer than a line, broken after its commas and slashes (a list
// of methods, a path) into pieces that fit where it can be.
std::vector<std::string> Pieces(const std::string& Word, std::size_t Columns) {
  std::vector<std::string> Out{""};
  std::string Part;
  for (const char Character : Word) {
    Part += Character;
    if (Character != ',' && Character != '/')
      continue;
    if (!Out.back().empty() && TextColumns(Out.back() + Part) > Columns)
      Out.emplace_back();
    Out.back() += Part;
    Part.clear();
  }
  if (!Out.back().empty() && TextColumns(Out.back() + Part) > Columns)
    Out.emplace_back();
  Out.back() += Part;
  return Out;
}

// Text broken at blanks into lines of at most Columns, joined by "\n"
// (which CLI11 indents to the description's column); a word longer than a
// line breaks after a comma or slash or stands alone, and the text's own
// line breaks stay.
std::string Wrapped(const std::string& Text, std::size_t Columns) {
  std::string Out, Line, Word;
  const auto EndWord = [&] {
    if (Word.empty())
      return;
    // The pieces of a long word each open a line of their own but the first.
    const std::vector<std::string> Parts = Pieces(Word, Columns);
    for (std::size_t i = 0; i < Parts.size(); ++i) {
      if (!Line.empty() && (i > 0 || TextColumns(Line) + 1 + TextColumns(Parts[i]) > Columns)) {
        Out += Line + "\n";
        Line.clear();
      }
      Line += (Line.empty() ? "" : " ") + Parts[i];
    }
    Word.clear();
  };
  for (const char Character : Text) {
    if (Character == ' ') {
      EndWord();
    } else if (Character == '\n') {
      EndWord();
      Out += Line + "\n";
      Line.clear();
    } else {
      Word += Character;
    }
  }
  EndWord();
  return Out + Line;
}

class TWrappingFormatter : public CLI::Formatter {
 public:
  explicit TWrappingFormatter(std::size_t Columns) : FColumns(Columns) {}

  std::string make_option_desc(const CLI::Option* Option) const override {
    return InColumn(CLI::Formatter::make_option_desc(Option));
  }

  std::string make_subcommand(const CLI::App* Command) const override {
    std::stringstream Out;
    CLI::detail::format_help(Out, Command->get_display_name(true),
                             InColumn(Command->get_description()), get_column_width());
    return Out.str();
  }

  std::string make_description(const CLI::App* App) const override {
    return Wrapped(CLI::Formatter::make_description(App), FColumns);
  }

  std::string make_footer(const CLI::App* App) const override {
    return Wrapped(CLI::Formatter::make_footer(App), FColumns);
  }

 private:
  // A description column too narrow to wrap into is left as it was.
  std::string InColumn(const std::string& Text) const {
    constexpr std::size_t kNarrowest = 20;
    const std::size_t Room = FColumns > get_column_width() ? FColumns - get_column_width() : 0;
    return Room >= kNarrowest ? Wrapped(Text, Room) : Text;
  }

  std::size_t FColumns;
};

}  // namespace

std::shared_ptr<CLI::Formatter> WrappingHelp(std::size_t Columns) {
  return std::make_shared<TWrappingFormatter>(Columns);
}

}  // namespace sortbench::cli
