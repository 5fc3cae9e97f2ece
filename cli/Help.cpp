#include "cli/Help.h"

#include <sstream>
#include <string>

#include "cli/Format.h"

namespace sortbench::cli {
namespace {

// Each of Text's own lines wrapped within Columns, none indented: CLI11
// indents a description's later lines to its column.
std::string Wrapped(const std::string& Text, std::size_t Columns) {
  std::string Out;
  for (std::size_t From = 0;;) {
    const std::size_t To = Text.find('\n', From);
    Out += WrapText(Text.substr(From, To == std::string::npos ? To : To - From), Columns, 0);
    if (To == std::string::npos)
      return Out;
    Out += "\n";
    From = To + 1;
  }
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
