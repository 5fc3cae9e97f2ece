/*
 * Splits, writes and checks the lines that a front end and its worker exchange. Writing goes
 * through WriteProtocolLine in the end, which keeps its check for forked copies and its flush in
 * one place. Reading fails with EWorkerError on text of the wrong form.
 */
#include "lab/worker/Protocol.h"

#include <nlohmann/json.hpp>

#include "platform/Isolation.h"

namespace sortbench::lab {

TProtocolLine SplitProtocolLine(const std::string& Line) {
  // Only the first space separates, as the JSON may hold more. A space in front would mean an
  // empty kind.
  const auto Space = Line.find(' ');
  if (Space == std::string::npos || Space == 0) {
    throw EWorkerError("malformed protocol line: \"" + Line.substr(0, 80) + "\"");
  }
  return {Line.substr(0, Space), Line.substr(Space + 1)};
}

void WriteProtocolLine(std::FILE* Out, const char* Kind, const std::string& Json) {
  // The last guard: a copy a plugin forked, however, never speaks here.
  platform::LeaveIfForkedCopy(true);
  const std::string Line = std::string(Kind) + " " + Json + "\n";
  std::fwrite(Line.data(), 1, Line.size(), Out);
  std::fflush(Out);
}

void WriteProtocolJson(std::FILE* Out, const char* Kind, const nlohmann::json& Body) {
  WriteProtocolLine(Out, Kind, Body.dump());
}

std::vector<int32_t> ProtocolIntegers(const nlohmann::json& Items, const char* Field) {
  if (!Items.is_array())
    throw EWorkerError(std::string(Field) + " is not an array");
  std::vector<int32_t> Values;
  Values.reserve(Items.size());
  for (const nlohmann::json& Item : Items) {
    if (!Item.is_number_integer())
      throw EWorkerError(std::string(Field) + ": not an integer");
    const auto Value = Item.get<int64_t>();
    // An unsigned value above the int64 range turns negative in get: 18446744073709551615 becomes
    // -1, which the range test alone would let through.
    if (Value < INT32_MIN || Value > INT32_MAX || (Item.is_number_unsigned() && Value < 0)) {
      throw EWorkerError(std::string(Field) + ": out of range");
    }
    Values.push_back(static_cast<int32_t>(Value));
  }
  return Values;
}

}  // namespace sortbench::lab
