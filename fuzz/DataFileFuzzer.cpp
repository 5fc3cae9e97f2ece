// The data file parser over arbitrary bytes. Beyond not crashing it must
// agree with a second, line-by-line reading of the rules: fail with
// "Invalid numeric input" leaving the array as it was, or give exactly the
// values that reading gives. Values derived from the input, written as a
// canonical file, must read back equal.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "testing/DataFile.h"

namespace {

using sortbench::IntArray;

constexpr char kEndOfData = '\x1a';
constexpr std::size_t kMaxValueText = 32;

[[noreturn]] void Violated(const char* Property) {
  std::fprintf(stderr, "data file fuzzer: %s\n", Property);
  std::abort();
}

bool IsTextByte(char Byte) {
  return static_cast<unsigned char>(Byte) > 32;
}

// One value text by the number syntax; false when it is not a number.
bool ReferenceValue(std::string_view Text, int32_t& Value) {
  const bool Negative = !Text.empty() && Text.front() == '-';
  if (!Text.empty() && (Text.front() == '-' || Text.front() == '+')) {
    Text.remove_prefix(1);
  }
  int Base = 10;
  if (Text.starts_with("0x") || Text.starts_with("0X")) {
    Base = 16;
    Text.remove_prefix(2);
  } else if (Text.starts_with('$') || Text.starts_with('x') || Text.starts_with('X')) {
    Base = 16;
    Text.remove_prefix(1);
  }
  // from_chars into an unsigned type takes neither a sign nor a prefix.
  uint64_t Magnitude = 0;
  const auto [End, Error] =
      std::from_chars(Text.data(), Text.data() + Text.size(), Magnitude, Base);
  if (Text.empty() || Error != std::errc() || End != Text.data() + Text.size()) {
    return false;
  }
  if (Base == 16) {
    if (Magnitude > 0xFFFFFFFFu) {
      return false;
    }
    const auto Pattern = static_cast<uint32_t>(Magnitude);
    Value = static_cast<int32_t>(Negative ? 0u - Pattern : Pattern);
    return true;
  }
  if (Magnitude > (Negative ? 2147483648u : 2147483647u)) {
    return false;
  }
  Value = static_cast<int32_t>(Negative ? -static_cast<int64_t>(Magnitude)
                                        : static_cast<int64_t>(Magnitude));
  return true;
}

// The values of Data read line by line: the first text of every line that
// has one, and a last 0 when anything is left behind the last such line's
// line end. False when a value text is invalid.
bool ReferenceRead(std::string_view Data, IntArray& Out) {
  Data = Data.substr(0, Data.find(kEndOfData));
  std::vector<std::string_view> Lines;
  std::size_t Start = 0;
  for (std::size_t LineFeed; (LineFeed = Data.find('\n', Start)) != std::string_view::npos;
       Start = LineFeed + 1) {
    Lines.push_back(Data.substr(Start, LineFeed - Start));
  }
  Lines.push_back(Data.substr(Start));  // the unterminated last line, maybe empty

  std::size_t Rest = 0;  // where the part behind the last used line starts in Data
  for (std::size_t i = 0, Offset = 0; i < Lines.size(); Offset += Lines[i].size() + 1, ++i) {
    const std::string_view Line = Lines[i];
    const auto First = std::find_if(Line.begin(), Line.end(), IsTextByte);
    if (First == Line.end()) {
      continue;
    }
    const auto Last = std::find_if_not(First, Line.end(), IsTextByte);
    std::string_view Text(&*First, static_cast<std::size_t>(Last - First));
    int32_t Value = 0;
    if (!ReferenceValue(Text.substr(0, kMaxValueText), Value)) {
      return false;
    }
    Out.push_back(Value);
    Rest = std::min(Offset + Line.size() + 1, Data.size());
  }
  if (Rest < Data.size()) {
    Out.push_back(0);  // only separators behind: one value 0
  }
  return true;
}

void CheckAgainstReference(const uint8_t* Data, std::size_t Size) {
  // A copy of exactly Size bytes, so that AddressSanitizer sees any read
  // past the end.
  const std::unique_ptr<unsigned char[]> Copy(new unsigned char[Size]);
  if (Size > 0) {
    std::memcpy(Copy.get(), Data, Size);
  }

  IntArray Expected;
  const bool Valid =
      ReferenceRead(std::string_view(reinterpret_cast<const char*>(Data), Size), Expected);

  const IntArray Before{-5, 1, 2};
  IntArray A = Before;
  try {
    sortbench::ParseDataFile(std::span<const unsigned char>(Copy.get(), Size), A);
  } catch (const sortbench::EInOutError& E) {
    if (E.ErrorCode() != sortbench::kIoInvalidNumericInput) {
      Violated("error other than 106");
    }
    if (A != Before) {
      Violated("a failed parse changed the array");
    }
    if (Valid) {
      Violated("failed on input the reference reads");
    }
    return;
  }
  if (!Valid) {
    Violated("read input the reference refuses");
  }
  if (A != Expected) {
    Violated("values differ from the reference");
  }
}

void CheckCanonicalRoundTrip(const uint8_t* Data, std::size_t Size) {
  IntArray Values;
  for (std::size_t i = 0; i + 4 <= Size; i += 4) {
    uint32_t Bits = 0;
    std::memcpy(&Bits, Data + i, 4);
    Values.push_back(static_cast<int32_t>(Bits));
  }
  std::string Text;
  char Buffer[16];
  for (int32_t Value : Values) {
    const auto Result = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
    Text.append(Buffer, Result.ptr);
    Text += "\r\n";
  }
  const std::unique_ptr<unsigned char[]> Copy(new unsigned char[Text.size()]);
  if (!Text.empty()) {
    std::memcpy(Copy.get(), Text.data(), Text.size());
  }
  IntArray A{7};
  sortbench::ParseDataFile(std::span<const unsigned char>(Copy.get(), Text.size()), A);
  if (A != Values) {
    Violated("a canonical file did not read back equal");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  CheckAgainstReference(Data, Size);
  CheckCanonicalRoundTrip(Data, Size);
  return 0;
}
