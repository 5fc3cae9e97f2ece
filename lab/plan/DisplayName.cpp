/*
 * Decodes UTF-8 one code point at a time and uses the result in two ways: to refuse a name that
 * may not be shown, and to rewrite arbitrary text so that it can be. Both public functions walk
 * their text by byte offset, ask Forbidden about each decoded code point and step on by the
 * decoded length. DisplayNameProblem stops at the first offence and returns a sentence about it;
 * EscapeControls refuses nothing and turns bytes it cannot decode into escapes. No state is kept
 * between calls.
 */
#include "lab/plan/DisplayName.h"

#include <cstdint>
#include <cstdio>
#include <optional>

namespace sortbench::lab {
namespace {

struct TDecoded {
  char32_t Code = 0;
  std::size_t Length = 0;  // bytes
};

// The code point at Text[At], or none for an ill-formed sequence (a stray
// or missing continuation byte, an overlong form, a surrogate, beyond
// U+10FFFF).
std::optional<TDecoded> Decode(std::string_view Text, std::size_t At) {
  const auto Byte = static_cast<unsigned char>(Text[At]);
  std::size_t Follow = 0;
  char32_t Code = 0;
  if (Byte < 0x80) {
    return TDecoded{Byte, 1};
  } else if ((Byte & 0xe0) == 0xc0 && Byte >= 0xc2) {
    Follow = 1;
    Code = Byte & 0x1f;
  } else if ((Byte & 0xf0) == 0xe0) {
    Follow = 2;
    Code = Byte & 0x0f;
  } else if ((Byte & 0xf8) == 0xf0 && Byte <= 0xf4) {
    Follow = 3;
    Code = Byte & 0x07;
  } else {
    return std::nullopt;
  }
  // The last continuation byte sits at At + Follow and must lie inside the view: a three-byte lead
  // at offset 4 of a six-byte text would need byte 6, so it is refused before the loop reads it.
  if (At + Follow >= Text.size()) {
    return std::nullopt;
  }
  for (std::size_t k = 1; k <= Follow; ++k) {
    const auto Next = static_cast<unsigned char>(Text[At + k]);
    if ((Next & 0xc0) != 0x80)
      return std::nullopt;
    Code = Code << 6 | (Next & 0x3f);
  }
  // Two-byte overlong forms were already stopped by the 0xc2 lower bound on the lead byte, so only
  // the longer forms are tested. The bytes E0 80 AF give Code 0x2F with Follow 2, which is below
  // 0x800 and refused.
  const bool Overlong = (Follow == 2 && Code < 0x800) || (Follow == 3 && Code < 0x10000);
  if (Overlong || (Code >= 0xd800 && Code <= 0xdfff) || Code > 0x10ffff) {
    return std::nullopt;
  }
  return TDecoded{Code, Follow + 1};
}

// Why Code may not stand in a shown name; nullptr when it may.
const char* Forbidden(char32_t Code) {
  if (Code < 0x20 || Code == 0x7f || (Code >= 0x80 && Code <= 0x9f))
    return "a control character";
  if (Code == 0x061c || Code == 0x200e || Code == 0x200f || (Code >= 0x202a && Code <= 0x202e) ||
      (Code >= 0x2066 && Code <= 0x2069))
    return "a bidirectional control";
  if (Code == 0x2028 || Code == 0x2029)
    return "a line or paragraph separator";
  if ((Code >= 0x200b && Code <= 0x200d) || Code == 0x2060 || Code == 0xfeff)
    return "an invisible character";
  return nullptr;
}

std::string CodeName(char32_t Code) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "U+%04X", static_cast<unsigned>(Code));
  return Text;
}

}  // namespace

std::string DisplayNameProblem(std::string_view Name) {
  const std::string Rule = "a name is 1 to " + std::to_string(kMaxDisplayNameCharacters) +
                           " printable characters of UTF-8";
  if (Name.empty()) {
    return Rule + "; this one is empty";
  }
  std::size_t Characters = 0;
  // Characters counts code points while At counts bytes. The length is judged after the whole
  // walk, so a name that is both too long and holds a forbidden character is reported for the
  // character.
  for (std::size_t At = 0; At < Name.size(); ++Characters) {
    const std::optional<TDecoded> Decoded = Decode(Name, At);
    if (!Decoded) {
      return Rule + "; this one is not valid UTF-8 at byte " + std::to_string(At);
    }
    if (const char* Why = Forbidden(Decoded->Code)) {
      return Rule + "; this one holds " + CodeName(Decoded->Code) + ", " + Why;
    }
    At += Decoded->Length;
  }
  if (Characters > kMaxDisplayNameCharacters) {
    return Rule + "; this one has " + std::to_string(Characters);
  }
  return {};
}

std::string EscapeControls(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  char Escape[16];
  for (std::size_t At = 0; At < Text.size();) {
    const std::optional<TDecoded> Decoded = Decode(Text, At);
    if (!Decoded) {
      // The cast keeps a byte such as 0xFF from being sign-extended to a negative int where char
      // is signed, which would print more than two digits.
      std::snprintf(Escape, sizeof Escape, "\\x%02X", static_cast<unsigned char>(Text[At]));
      Out += Escape;
      // Only one byte is skipped, so decoding picks up again at the next byte and a valid
      // character right after a stray byte survives.
      ++At;
      continue;
    }
    // Doubling the backslash keeps the output unambiguous: a literal \x1B in the text comes out as
    // \\x1B, unlike an escaped control character.
    if (Decoded->Code == '\\') {
      Out += "\\\\";
    } else if (Forbidden(Decoded->Code) != nullptr) {
      if (Decoded->Code < 0x80) {
        std::snprintf(Escape, sizeof Escape, "\\x%02X", static_cast<unsigned>(Decoded->Code));
      } else {
        std::snprintf(Escape, sizeof Escape, "\\u{%04X}", static_cast<unsigned>(Decoded->Code));
      }
      Out += Escape;
    } else {
      Out.append(Text.substr(At, Decoded->Length));
    }
    At += Decoded->Length;
  }
  return Out;
}

}  // namespace sortbench::lab
