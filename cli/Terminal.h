// What the terminal a stream goes to tells of itself.
#pragma once

#include <cstddef>
#include <optional>

namespace sortbench::cli {

// The width in columns of the terminal Descriptor writes to; none when it
// is no terminal or does not say.
std::optional<std::size_t> TerminalColumns(int Descriptor);

}  // namespace sortbench::cli
