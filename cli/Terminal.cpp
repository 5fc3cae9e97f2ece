/*
 * Asks the terminal driver for the window size; a reported width of zero counts as unknown.
 */
#include "cli/Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace sortbench::cli {

std::optional<std::size_t> TerminalColumns(int Descriptor) {
  winsize Size{};
  if (isatty(Descriptor) != 1 || ioctl(Descriptor, TIOCGWINSZ, &Size) != 0 || Size.ws_col == 0)
    return std::nullopt;
  return Size.ws_col;
}

}  // namespace sortbench::cli
