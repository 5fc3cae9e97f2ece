// The help as a terminal shows it: CLI11's layout, its descriptions
// wrapped at blanks to the width given, each line under its column.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <memory>

namespace sortbench::cli {

std::shared_ptr<CLI::Formatter> WrappingHelp(std::size_t Columns);

}  // namespace sortbench::cli
