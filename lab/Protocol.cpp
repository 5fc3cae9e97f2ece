/*
 * Splits a protocol line at its first space, so the JSON may contain more of them, and writes
 * lines whole.
 */
#include "lab/Protocol.h"

namespace sortbench::lab {

TProtocolLine SplitProtocolLine(const std::string& Line) {
  const auto Space = Line.find(' ');
  // A space at index 0 would mean an empty kind.
  if (Space == std::string::npos || Space == 0) {
    throw EWorkerError("malformed protocol line: \"" + Line.substr(0, 80) + "\"");
  }
  return {Line.substr(0, Space), Line.substr(Space + 1)};
}

void WriteProtocolLine(std::FILE* Out, const char* Kind, const std::string& Json) {
  const std::string Line = std::string(Kind) + " " + Json + "\n";
  std::fwrite(Line.data(), 1, Line.size(), Out);
  std::fflush(Out);
}

}  // namespace sortbench::lab
