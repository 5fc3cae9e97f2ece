#include "testing/DataFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "platform/File.h"

namespace sortbench {
namespace {

static_assert(kIoFileNotFound == platform::kIoFileNotFound);
static_assert(kIoInvalidFilename == platform::kIoInvalidFilename);
static_assert(kIoTooManyOpenFiles == platform::kIoTooManyOpenFiles);
static_assert(kIoAccessDenied == platform::kIoAccessDenied);
static_assert(kIoFileChanged == platform::kIoFileChanged);

constexpr int kIoReadBeyondEnd = 100;
constexpr int kIoDiskFull = 101;

constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kEndOfData = 26;  // Ctrl-Z: nothing behind it counts
constexpr unsigned char kLastSeparator = 32;

// The loader reads the file in pieces of this size: large enough that each
// read costs little per byte, small enough to stay in the cache while the
// parser goes over it.
constexpr std::size_t kReadPiece = std::size_t{1} << 20;

constexpr uint32_t kMaxHexPattern = 0xFFFFFFFFu;
constexpr uint32_t kMaxPositive = 2147483647u;
constexpr uint32_t kMaxNegative = 2147483648u;

static_assert(kMaxArrayValues == std::numeric_limits<int32_t>::max());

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

// The value of the complete value text [P, TextEnd), not empty, as the
// parser's loop reads it: false when it is invalid.
bool TextValue(const unsigned char* P, const unsigned char* TextEnd, int32_t& Value) {
  return ReadDecimal(P, TextEnd, Value) == TextEnd || ConvertValueText(P, TextEnd, Value);
}

// Room for the values of the bytes before the end-of-data mark, counted
// piece by piece: every pass takes a line feed of its own, but a last one
// that meets the end of data first. Exactly the room a canonical file needs.
class TValueRoom {
 public:
  void Count(const unsigned char* P, const unsigned char* End) {
    if (P != End) {
      FLineFeeds += CountLineFeeds(P, End);
      FLastIsLineFeed = End[-1] == kLineFeed;
      FAny = true;
    }
  }
  std::size_t Values() const { return FLineFeeds + (FAny && !FLastIsLineFeed ? 1 : 0); }

 private:
  std::size_t FLineFeeds = 0;
  bool FLastIsLineFeed = false;
  bool FAny = false;
};

// The values of bytes given piece by piece, counted exactly as the parser
// takes them but without reading one: one for every line with a byte above
// the separators, and one (a 0) for the separators behind the last such
// line. Slower than TValueRoom's count of line feeds, which bounds it from
// above; for files that may hold more values than accepted.
class TValueCount {
 public:
  void Count(const unsigned char* P, const unsigned char* End) {
    while (P != End) {
      const auto* LineFeed = static_cast<const unsigned char*>(
          std::memchr(P, kLineFeed, static_cast<std::size_t>(End - P)));
      const unsigned char* LineEnd = LineFeed != nullptr ? LineFeed : End;
      FLineHasText = FLineHasText || std::any_of(P, LineEnd, [](unsigned char Byte) {
                       return Byte > kLastSeparator;
                     });
      if (LineFeed == nullptr) {
        FBehind = true;  // the line goes on in the next piece, or ends the data
        return;
      }
      FLines += FLineHasText ? 1 : 0;
      FBehind = !FLineHasText;
      FLineHasText = false;
      P = LineFeed + 1;
    }
  }
  std::size_t Values() const { return FLines + (FBehind ? 1 : 0); }

 private:
  std::size_t FLines = 0;     // ended lines that hold a value
  bool FLineHasText = false;  // the line not yet ended holds a value
  bool FBehind = false;       // bytes behind the last ended line that holds a value
};

}  // namespace

EInOutError::EInOutError(int Code)
    : std::runtime_error(InOutErrorMessage(Code)), FErrorCode(Code) {}

EInvalidValueError::EInvalidValueError(std::size_t ValueNumber, std::string Text)
    : EInOutError(kIoInvalidNumericInput), FValueNumber(ValueNumber), FText(std::move(Text)) {}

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
    case kIoTooManyValues:
      return "Too many values: an array holds at most " + std::to_string(kMaxArrayValues);
    case kIoReadBeyondEnd:
      return "Read beyond end of file";
    case kIoDiskFull:
      return "Disk full";
    case kIoInvalidNumericInput:
      return "Invalid numeric input";
    case kIoFileChanged:
      return "The file changed while it was read.";
    case kIoOutOfMemory:
      return "Not enough memory for the values.";
    default:
      return "I/O error " + std::to_string(Code);
  }
}

TDataFileParser::TDataFileParser(std::size_t MaxValues)
    : FMaxValues(std::min(MaxValues, kMaxArrayValues)) {}

void TDataFileParser::Reserve(std::size_t Count) {
  try {
    FValues.reserve(std::min(Count, FMaxValues));
  } catch (const std::bad_alloc&) {
    throw EInOutError(kIoOutOfMemory);
  }
}

void TDataFileParser::Push(int32_t Value) {
  if (FValues.size() == FMaxValues) {
    throw EInOutError(kIoTooManyValues);
  }
  FValues.push_back(Value);
}

bool TDataFileParser::Feed(std::span<const unsigned char> Bytes) {
  if (FEnded || Bytes.empty()) {
    return !FEnded;
  }
  const unsigned char* P = Bytes.data();
  const unsigned char* End = P + Bytes.size();
  if (const void* EndMark = std::memchr(P, kEndOfData, Bytes.size())) {
    End = static_cast<const unsigned char*>(EndMark);
    FEnded = true;
  }
  if (FState == TState::InText) {
    P = ContinueText(P, End);
    if (FState == TState::InText) {
      return !FEnded;  // the whole piece went into the text
    }
  }
  if (FState == TState::InRestOfLine) {
    const void* LineFeed = std::memchr(P, kLineFeed, static_cast<std::size_t>(End - P));
    if (LineFeed == nullptr) {
      return !FEnded;
    }
    P = static_cast<const unsigned char*>(LineFeed) + 1;
    FState = TState::BetweenValues;
  }
  ParseValues(P, End);
  return !FEnded;
}

// Adds [P, End) to the value text held from the pieces before. Once the
// text is complete (a separator, kMaxValueText bytes) its value is taken
// and the rest of the line follows; returns where the text stopped.
const unsigned char* TDataFileParser::ContinueText(const unsigned char* P,
                                                   const unsigned char* End) {
  for (; P != End && FTextSize < kMaxValueText; ++P) {
    if (*P <= kLastSeparator) {
      break;
    }
    FText[FTextSize++] = *P;
  }
  if (P == End && FTextSize < kMaxValueText) {
    return P;  // the next piece may continue the text
  }
  int32_t Value = 0;
  if (!TextValue(FText, FText + FTextSize, Value)) {
    throw EInvalidValueError(FValues.size() + 1, std::string(FText, FText + FTextSize));
  }
  Push(Value);
  FState = TState::InRestOfLine;
  return P;
}

// The loop of ParseDataFile over one piece [P, End) that starts between
// values or among the separators of a pass begun before. Where the piece
// ends inside a pass the state says how far that pass has come.
void TDataFileParser::ParseValues(const unsigned char* P, const unsigned char* End) {
  if (P == End) {
    return;  // nothing that could change the state
  }
  // The values are a local while the loop runs, so that the compiler keeps
  // the array's ends in registers; a throw leaves the parser spent anyway.
  IntArray Values = std::move(FValues);
  const std::size_t MaxValues = FMaxValues;
  const auto Leave = [&](TState State) {
    FValues = std::move(Values);
    FState = State;
  };
  // A pass begins whenever a byte remains, even if only separators follow:
  // those read as one value 0.
  while (P < End) {
    while (P < End && *P <= kLastSeparator) {
      ++P;  // across line ends too
    }
    if (P == End) {
      return Leave(TState::InBlanks);
    }
    const unsigned char* TextLimit = End - P > kMaxValueText ? P + kMaxValueText : End;
    int32_t Value = 0;
    const unsigned char* TextEnd = ReadDecimal(P, TextLimit, Value);
    const bool Decimal = TextEnd != nullptr;
    if (!Decimal) {
      TextEnd = P;
      while (TextEnd != TextLimit && *TextEnd > kLastSeparator) {
        ++TextEnd;
      }
    }
    // A text that runs into the piece's end short of kMaxValueText bytes
    // may go on in the next piece: hold it until it is complete.
    if (TextEnd == End && End - P < kMaxValueText) {
      std::memcpy(FText, P, static_cast<std::size_t>(End - P));
      FTextSize = static_cast<int>(End - P);
      return Leave(TState::InText);
    }
    if (!Decimal && !ConvertValueText(P, TextEnd, Value)) {
      throw EInvalidValueError(Values.size() + 1, std::string(P, TextEnd));
    }
    if (Values.size() == MaxValues) {
      throw EInOutError(kIoTooManyValues);
    }
    Values.push_back(Value);
    // The rest of the line, up to and including its line feed, is ignored.
    // Mostly a CR or nothing: a loop beats a call here.
    P = TextEnd;
    while (P < End && *P != kLineFeed) {
      ++P;
    }
    if (P == End) {
      return Leave(TState::InRestOfLine);
    }
    ++P;
  }
  Leave(TState::BetweenValues);
}

void TDataFileParser::Finish(IntArray& A) {
  if (FState == TState::InBlanks) {
    Push(0);
  } else if (FState == TState::InText) {
    int32_t Value = 0;
    if (!TextValue(FText, FText + FTextSize, Value)) {
      throw EInvalidValueError(FValues.size() + 1, std::string(FText, FText + FTextSize));
    }
    Push(Value);
  }
  FState = TState::BetweenValues;
  FEnded = true;
  // A file with many blank lines leaves most of the room unused.
  if (FValues.capacity() / 2 > FValues.size()) {
    FValues.shrink_to_fit();
  }
  A = std::move(FValues);
}

void ParseDataFile(std::span<const unsigned char> Bytes, IntArray& A) {
  const unsigned char* Data = Bytes.data();
  const std::size_t Size = Bytes.size();
  const void* EndMark = Size == 0 ? nullptr : std::memchr(Data, kEndOfData, Size);
  TValueRoom Room;
  Room.Count(Data, EndMark ? static_cast<const unsigned char*>(EndMark) : Data + Size);
  TDataFileParser Parser;
  Parser.Reserve(Room.Values());
  Parser.Feed(Bytes);
  Parser.Finish(A);
}

void LoadArrayFromFile(const std::string& FileName, IntArray& A) {
  LoadArrayFromFile(FileName, A, kMaxArrayValues);
}

void LoadArrayFromFile(const std::string& FileName, IntArray& A, std::size_t MaxValues,
                       void (*AfterOpen)(const std::string& FileName)) {
  platform::TInputFile File;
  if (const int Code = File.Open(FileName)) {
    throw EInOutError(Code);
  }
  if (AfterOpen != nullptr) {
    AfterOpen(FileName);
  }
  std::vector<unsigned char> Piece(kReadPiece);
  // Reads the piece at Offset; false at the end of the file.
  const auto ReadPiece = [&](uint64_t Offset, std::span<const unsigned char>& Bytes) {
    std::size_t Got = 0;
    if (const int Code = File.ReadAt(Offset, Piece, Got)) {
      throw EInOutError(Code);  // File's destructor closes it
    }
    Bytes = std::span<const unsigned char>(Piece.data(), Got);
    return Got != 0;
  };
  // Gives Counter the bytes of the file up to the end-of-data mark.
  const auto CountAll = [&](auto& Counter) {
    std::span<const unsigned char> Bytes;
    for (uint64_t Offset = 0; ReadPiece(Offset, Bytes); Offset += Bytes.size()) {
      const void* EndMark = std::memchr(Bytes.data(), kEndOfData, Bytes.size());
      Counter.Count(Bytes.data(), EndMark ? static_cast<const unsigned char*>(EndMark)
                                          : Bytes.data() + Bytes.size());
      if (EndMark != nullptr) {
        break;
      }
    }
  };
  TDataFileParser Parser(MaxValues);
  try {
    // A first pass counts the values, so that they get their room at once
    // and never move: moving them would hold them twice at the peak. The
    // line feeds are counted fast and bound the values from above. A file
    // large enough to hold more values than accepted has them counted
    // exactly instead, so that too many are refused before taking memory
    // and time for them.
    const uint64_t Size = File.Size();
    const std::size_t Limit = std::min(MaxValues, kMaxArrayValues);
    std::size_t Values = 0;
    if (Size / 2 + Size % 2 <= Limit) {
      TValueRoom Room;
      CountAll(Room);
      Values = Room.Values();
    } else {
      TValueCount Count;
      CountAll(Count);
      Values = Count.Values();
      if (Values > Limit) {
        throw EInOutError(kIoTooManyValues);
      }
    }
    Parser.Reserve(Values);
    std::span<const unsigned char> Bytes;
    for (uint64_t Offset = 0; ReadPiece(Offset, Bytes); Offset += Bytes.size()) {
      if (!Parser.Feed(Bytes)) {
        break;  // nothing behind the end-of-data mark counts
      }
    }
    if (const int Code = File.CheckUnchanged()) {
      throw EInOutError(Code);
    }
  } catch (const EInOutError& Error) {
    // In a file written meanwhile, a fault may be the writer's doing rather
    // than the file's: the change is what is reported then.
    if (Error.ErrorCode() != kIoFileChanged && File.CheckUnchanged() == kIoFileChanged) {
      throw EInOutError(kIoFileChanged);
    }
    throw;
  }
  if (const int Code = File.Close()) {
    throw EInOutError(Code);
  }
  Parser.Finish(A);
}

}  // namespace sortbench
