// Text as a terminal lays it out. Everything the command line prints is one
// column a character (µ, ✓, ≠, Cyrillic), so a column is a UTF-8 code point.
// Header-only: pure functions the tests check without the program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sortbench::cli {

inline bool StartsCodePoint(char Byte) {
  return (static_cast<unsigned char>(Byte) & 0xC0) != 0x80;
}

inline std::size_t TextColumns(std::string_view Text) {
  std::size_t Columns = 0;
  for (const char Byte : Text)
    Columns += StartsCodePoint(Byte) ? 1 : 0;
  return Columns;
}

// Text cut to a line of a terminal Columns wide, "…" marking the cut. The
// last column stays empty: a line that fills it makes some terminals wrap
// at once, and a redrawn line would then scroll instead of redrawing.
inline std::string FitColumns(std::string_view Text, std::size_t Columns) {
  const std::size_t Room = Columns > 0 ? Columns - 1 : 0;
  if (TextColumns(Text) <= Room)
    return std::string(Text);
  if (Room == 0)
    return "";
  std::size_t Kept = 0, End = 0;
  for (; End < Text.size(); ++End) {
    if (StartsCodePoint(Text[End])) {
      if (Kept == Room - 1)
        break;  // a whole code point kept, its continuation bytes with it
      ++Kept;
    }
  }
  return std::string(Text.substr(0, End)) + "…";
}

}  // namespace sortbench::cli
