#include "testing/DataFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "platform/File.h"

namespace sortbench {
namespace {

static_assert(kIoFileNotFound == platform::kIoFileNotFound);
static_assert(kIoInvalidFilename == platform::kIoInvalidFilename);
static_assert(kIoTooManyOpenFiles == platform::kIoTooManyOpenFiles);
static_assert(kIoAccessDenied == platform::kIoAccessDenied);

constexpr int kIoReadBeyondEnd = 100;
constexpr int kIoDiskFull = 101;

constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kEndOfData = 26;  // Ctrl-Z: nothing behind it counts
constexpr unsigned char kLastSeparator = 32;
// Only this many bytes of a value text count; the rest of its line is skipped.
constexpr std::ptrdiff_t kMaxValueText = 32;

constexpr uint32_t kMaxHexPattern = 0xFFFFFFFFu;
constexpr uint32_t kMaxPositive = 2147483647u;
constexpr uint32_t kMaxNegative = 2147483648u;

// The sorting routines take the highest index as a 32-bit integer.
constexpr std::size_t kMaxArrayLength = std::numeric_limits<int32_t>::max();

int HexDigit(unsigned char Byte) {
  if (Byte >= '0' && Byte <= '9') {
    return Byte - '0';
  }
  if (Byte >= 'A' && Byte <= 'F') {
    return Byte - 'A' + 10;
  }
  if (Byte >= 'a' && Byte <= 'f') {
    return Byte - 'a' + 10;
  }
  return -1;
}

// Converts the value text [P, Last), which is not empty. False when the
// text as a whole is not a decimal or hexadecimal integer of 32 bits.
bool ConvertValueText(const unsigned char* P, const unsigned char* Last, int32_t& Value) {
  const bool Negative = *P == '-';
  if (*P == '-' || *P == '+') {
    ++P;
  }
  bool Hex = false;
  if (P < Last && (*P == '$' || *P == 'x' || *P == 'X')) {
    Hex = true;
    P += 1;
  } else if (Last - P >= 2 && P[0] == '0' && (P[1] == 'x' || P[1] == 'X')) {
    Hex = true;
    P += 2;
  }
  if (P == Last) {
    return false;  // a sign or a prefix without digits
  }
  // At most 32 digits: each step stays far below 2^64 because a value
  // past the limit ends the loop at once.
  uint64_t Magnitude = 0;
  if (Hex) {
    for (; P < Last; ++P) {
      const int Digit = HexDigit(*P);
      if (Digit < 0) {
        return false;
      }
      Magnitude = Magnitude * 16 + static_cast<uint64_t>(Digit);
      if (Magnitude > kMaxHexPattern) {
        return false;
      }
    }
    // A two's-complement pattern: $FFFFFFFF is -1, and '-' negates the pattern.
    const uint32_t Pattern = static_cast<uint32_t>(Magnitude);
    Value = static_cast<int32_t>(Negative ? 0u - Pattern : Pattern);
    return true;
  }
  const uint64_t Limit = Negative ? kMaxNegative : kMaxPositive;
  for (; P < Last; ++P) {
    const unsigned Digit = static_cast<unsigned>(*P) - '0';
    if (Digit > 9) {
      return false;
    }
    Magnitude = Magnitude * 10 + Digit;
    if (Magnitude > Limit) {
      return false;
    }
  }
  const uint32_t Bits = static_cast<uint32_t>(Magnitude);
  Value = static_cast<int32_t>(Negative ? 0u - Bits : Bits);
  return true;
}

// The number of line feeds in [P, End), eight bytes at a time: per byte
// lane, the high bit of ~(((X & 0x7F..) + 0x7F..) | X | 0x7F..) is set
// exactly where X is zero, X being the word with every line feed turned to
// zero. The lane counts stay below 256 for up to 255 words.
std::size_t CountLineFeeds(const unsigned char* P, const unsigned char* End) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr uint64_t kLineFeeds = 0x0A0A0A0A0A0A0A0Aull;
  constexpr uint64_t kEvenLanes = 0x00FF00FF00FF00FFull;
  constexpr std::ptrdiff_t kWordsPerBlock = 255;
  std::size_t Count = 0;
  while (End - P >= 8) {
    const std::ptrdiff_t Words = std::min((End - P) / 8, kWordsPerBlock);
    uint64_t LaneCounts = 0;
    for (std::ptrdiff_t i = 0; i < Words; ++i, P += 8) {
      uint64_t Word;
      std::memcpy(&Word, P, sizeof Word);
      const uint64_t X = Word ^ kLineFeeds;
      LaneCounts += ~(((X & kLow7) + kLow7) | X | kLow7) >> 7;
    }
    // Add the eight lane counts: pairs into 16-bit lanes, then those four.
    const uint64_t Pairs = (LaneCounts & kEvenLanes) + ((LaneCounts >> 8) & kEvenLanes);
    Count += static_cast<std::size_t>((Pairs * 0x0001000100010001ull) >> 48);
  }
  for (; P < End; ++P) {
    Count += *P == kLineFeed;
  }
  return Count;
}

// The common case of a plain decimal value, read in one pass over its
// text [P, Limit). Returns the end of the text, or nullptr when the text is
// anything else (hexadecimal, invalid, out of range) and needs the general
// conversion.
const unsigned char* ReadDecimal(const unsigned char* P, const unsigned char* Limit,
                                 int32_t& Value) {
  const bool Negative = *P == '-';
  if (*P == '-' || *P == '+') {
    ++P;
  }
  const uint64_t Most = Negative ? kMaxNegative : kMaxPositive;
  const unsigned char* Digits = P;
  uint64_t Magnitude = 0;
  for (; P < Limit; ++P) {
    const unsigned Digit = static_cast<unsigned>(*P) - '0';
    if (Digit > 9) {
      break;
    }
    Magnitude = Magnitude * 10 + Digit;
    if (Magnitude > Most) {
      return nullptr;
    }
  }
  if (P == Digits || (P != Limit && *P > kLastSeparator)) {
    return nullptr;
  }
  const uint32_t Bits = static_cast<uint32_t>(Magnitude);
  Value = static_cast<int32_t>(Negative ? 0u - Bits : Bits);
  return P;
}

}  // namespace

EInOutError::EInOutError(int Code)
    : std::runtime_error(InOutErrorMessage(Code)), FErrorCode(Code) {}

std::string InOutErrorMessage(int Code) {
  switch (Code) {
    case kIoFileNotFound:
      return "File not found";
    case kIoInvalidFilename:
      return "Invalid filename";
    case kIoTooManyOpenFiles:
      return "Too many open files";
    case kIoAccessDenied:
      return "File access denied";
    case kIoReadBeyondEnd:
      return "Read beyond end of file";
    case kIoDiskFull:
      return "Disk full";
    case kIoInvalidNumericInput:
      return "Invalid numeric input";
    default:
      return "I/O error " + std::to_string(Code);
  }
}

void ParseDataFile(std::span<const unsigned char> Bytes, IntArray& A) {
  const unsigned char* P = Bytes.data();
  const unsigned char* End = P + Bytes.size();
  if (!Bytes.empty()) {
    if (const void* EndMark = std::memchr(P, kEndOfData, Bytes.size())) {
      End = static_cast<const unsigned char*>(EndMark);
    }
  }
  // Every pass takes a line feed of its own, but a last one that meets the
  // end of data first: exactly the room a canonical file needs.
  const bool LastLineOpen = P < End && End[-1] != kLineFeed;
  IntArray Staging;
  Staging.reserve(std::min(CountLineFeeds(P, End) + (LastLineOpen ? 1 : 0), kMaxArrayLength));

  // A pass begins whenever a byte remains, even if only separators follow:
  // those read as one value 0.
  while (P < End) {
    while (P < End && *P <= kLastSeparator) {
      ++P;  // across line ends too
    }
    int32_t Value = 0;
    if (P < End) {
      const unsigned char* TextLimit = End - P > kMaxValueText ? P + kMaxValueText : End;
      const unsigned char* TextEnd = ReadDecimal(P, TextLimit, Value);
      if (TextEnd == nullptr) {
        TextEnd = P;
        while (TextEnd != TextLimit && *TextEnd > kLastSeparator) {
          ++TextEnd;
        }
        if (!ConvertValueText(P, TextEnd, Value)) {
          throw EInOutError(kIoInvalidNumericInput);
        }
      }
      // The rest of the line, up to and including its line feed, is ignored.
      P = TextEnd;
      while (P < End && *P != kLineFeed) {
        ++P;
      }
      if (P < End) {
        ++P;
      }
    }
    if (Staging.size() == kMaxArrayLength) {
      throw std::bad_alloc();  // more values than an array of the program can hold
    }
    Staging.push_back(Value);
  }

  // A file with many blank lines leaves most of the room unused.
  if (Staging.capacity() / 2 > Staging.size()) {
    Staging.shrink_to_fit();
  }
  A = std::move(Staging);
}

void LoadArrayFromFile(const std::string& FileName, IntArray& A) {
  platform::TInputFile File;
  if (const int Code = File.Open(FileName)) {
    throw EInOutError(Code);
  }
  std::vector<unsigned char> Bytes;
  if (const int Code = File.ReadAll(Bytes)) {
    throw EInOutError(Code);  // File's destructor closes it
  }
  if (const int Code = File.Close()) {
    throw EInOutError(Code);
  }
  ParseDataFile(Bytes, A);
}

}  // namespace sortbench
