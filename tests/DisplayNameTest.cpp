// Names from outside (plugins, records) are refused unless they are plain
// printable text; text from outside is escaped before a terminal sees it.
#include "lab/plan/DisplayName.h"

#include <gtest/gtest.h>

#include <string>

namespace sortbench::lab {
namespace {

TEST(DisplayNameTest, OnlyPlainPrintableNamesPass) {
  struct TCase {
    std::string Name;
    const char* Problem;  // in the message; nullptr: accepted
  };
  const TCase Cases[] = {
      {"quick", nullptr},
      {"Вставки с барьером", nullptr},
      {"merge (k = 2) <fast>", nullptr},  // markup characters are text; front ends escape them
      {std::string(64, 'x'), nullptr},
      {"", "this one is empty"},
      {std::string(65, 'x'), "this one has 65"},
      {std::string(64, 'x') + "\xC3\xA9", "this one has 65"},  // characters, not bytes
      {"\x1B]0;title\x07", "U+001B, a control character"},
      {"a\rb", "U+000D, a control character"},
      {"a\x7F", "U+007F, a control character"},
      {"csi\xC2\x9B", "U+009B, a control character"},
      {"std-sort \xE2\x80\xAE"
       "evil",
       "U+202E, a bidirectional control"},
      {"isolate\xE2\x81\xA6", "U+2066, a bidirectional control"},
      {"two\xE2\x80\xA8lines", "U+2028, a line or paragraph separator"},
      {"zero\xE2\x80\x8Bwidth", "U+200B, an invisible character"},
      {"cut \xD0", "not valid UTF-8 at byte 4"},
      {"overlong \xC0\xAF", "not valid UTF-8 at byte 9"},
      {"surrogate \xED\xA0\x80", "not valid UTF-8 at byte 10"},
  };
  for (const TCase& Case : Cases) {
    const std::string Problem = DisplayNameProblem(Case.Name);
    if (Case.Problem == nullptr) {
      EXPECT_EQ(Problem, "") << Case.Name;
    } else {
      EXPECT_NE(Problem.find(Case.Problem), std::string::npos) << Case.Name << ": " << Problem;
    }
  }
}

TEST(DisplayNameTest, EscapingLeavesNoTerminalCommandAndKeepsText) {
  const std::pair<std::string, std::string> Cases[] = {
      {"quick", "quick"},
      {"Слияние", "Слияние"},
      {"\x1B]0;owned\x07", "\\x1B]0;owned\\x07"},
      {"\x1B[2K\rquick", "\\x1B[2K\\x0Dquick"},
      {"csi\xC2\x9B"
       "2J",
       "csi\\u{009B}2J"},
      {"\xE2\x80\xAE"
       "evil",
       "\\u{202E}evil"},
      {"back\\slash", "back\\\\slash"},  // so an escape in the text cannot pass for ours
      {"bad \xFF byte", "bad \\xFF byte"},
  };
  for (const auto& [Text, Escaped] : Cases) {
    EXPECT_EQ(EscapeControls(Text), Escaped);
  }
}

}  // namespace
}  // namespace sortbench::lab
