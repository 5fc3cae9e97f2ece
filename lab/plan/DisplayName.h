// Names that come from outside the program (a plugin's table, a record from
// someone else) are shown in tables, legends and terminals: they must be
// plain text, never markup, a terminal command or text that reads
// backwards.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sortbench::lab {

inline constexpr std::size_t kMaxDisplayNameCharacters = 64;

// Empty when Name is 1 to kMaxDisplayNameCharacters characters of
// well-formed UTF-8 with none of: control characters (C0, DEL, C1),
// bidirectional controls, line or paragraph separators, zero-width and
// byte-order marks. Otherwise the rule it breaks, in English, naming the
// first character that breaks it ("U+202E, a bidirectional control").
std::string DisplayNameProblem(std::string_view Name);

// Text from outside for a terminal or a log: control characters (C0, DEL,
// C1), bidirectional controls and separators written as \xNN or \u{NNNN},
// a backslash as "\\"; ill-formed UTF-8 bytes as \xNN. Printable text
// passes unchanged.
std::string EscapeControls(std::string_view Text);

}  // namespace sortbench::lab
