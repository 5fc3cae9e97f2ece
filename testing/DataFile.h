// The data file: a single-byte text of integers, one value per line, read
// into an IntArray. Split into a parser over bytes and a thin file reader so
// tests and the fuzzer can feed bytes directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "sorting/IntArray.h"

namespace sortbench {

// An input/output failure, carrying its numeric result code and the message
// that code stands for (see InOutErrorMessage).
class EInOutError : public std::runtime_error {
 public:
  explicit EInOutError(int Code);
  int ErrorCode() const { return FErrorCode; }

 private:
  int FErrorCode;
};

// An invalid value text (kIoInvalidNumericInput) and where it stands: the
// number of the value in the file (1 for the first; blank lines between
// values hold none) and its bytes as the file has them, at most
// kMaxValueText. Its message is EInOutError's.
class EInvalidValueError : public EInOutError {
 public:
  EInvalidValueError(std::size_t ValueNumber, std::string Text);
  std::size_t ValueNumber() const { return FValueNumber; }
  const std::string& Text() const { return FText; }

 private:
  std::size_t FValueNumber;
  std::string FText;
};

// The result codes the loader raises.
inline constexpr int kIoFileNotFound = 2;
inline constexpr int kIoInvalidFilename = 3;
inline constexpr int kIoTooManyOpenFiles = 4;
inline constexpr int kIoAccessDenied = 5;
// More values than one array holds (kMaxArrayValues): "Too many values: an
// array holds at most 2147483647". DOS's code for "not enough memory".
inline constexpr int kIoTooManyValues = 8;
inline constexpr int kIoInvalidNumericInput = 106;
// The file was written while it was read: "The file changed while it was
// read." A code of our own, next to Delphi's I/O codes.
inline constexpr int kIoFileChanged = 107;
// No memory for the values: "Not enough memory for the values." Delphi's
// runtime error for an exhausted heap.
inline constexpr int kIoOutOfMemory = 203;

// "File not found" for 2, ..., "I/O error %d" for codes without a text.
std::string InOutErrorMessage(int Code);

// The most values a data file is meant to hold: 100001, one more than the
// largest test series. A longer file is still read completely.
inline constexpr int32_t MaxFileItems = 100001;

// The most values one array holds: the sorting routines take the highest
// index as a 32-bit integer.
inline constexpr std::size_t kMaxArrayValues = 2147483647;

// Only this many bytes of a value text count; the rest of its line is skipped.
inline constexpr int kMaxValueText = 32;

// A becomes the values of Bytes in order. On an invalid value text throws
// EInvalidValueError (code 106), on more than kMaxArrayValues values EInOutError
// kIoTooManyValues, and leaves A exactly as it was.
void ParseDataFile(std::span<const unsigned char> Bytes, IntArray& A);

// The parser of ParseDataFile for bytes that arrive in pieces: Feed them in
// order, cut anywhere, then Finish. The values and errors are exactly those
// of ParseDataFile on all the bytes at once, and memory beyond the values
// does not grow with the input: a value text cut by a piece's end is held,
// the rest of a long line is not.
class TDataFileParser {
 public:
  // MaxValues: the most values accepted; more throw kIoTooManyValues.
  explicit TDataFileParser(std::size_t MaxValues = kMaxArrayValues);

  // Room for Count values (at most MaxValues), so the values never move.
  // Throws EInOutError kIoOutOfMemory when the memory is not there.
  void Reserve(std::size_t Count);

  // Takes the next piece. False once the end-of-data mark (Ctrl-Z) has been
  // met: nothing behind it counts, so the caller can stop. Throws as
  // ParseDataFile does for every value the piece completes.
  bool Feed(std::span<const unsigned char> Bytes);

  // Ends the data: A becomes the values, unless the value the end completes
  // is invalid or one too many, which throws and leaves A as it was. The
  // parser is spent afterwards.
  void Finish(IntArray& A);

 private:
  enum class TState {
    BetweenValues,  // a value and its line end taken, or nothing yet
    InBlanks,       // a pass has begun, only separators so far
    InText,         // FText holds the start of a value text
    InRestOfLine,   // the value is taken; skipping to the line feed
  };

  void Push(int32_t Value);
  const unsigned char* ContinueText(const unsigned char* P, const unsigned char* End);
  void ParseValues(const unsigned char* P, const unsigned char* End);

  std::size_t FMaxValues;
  IntArray FValues;
  TState FState = TState::BetweenValues;
  bool FEnded = false;  // the end-of-data mark was met
  unsigned char FText[kMaxValueText] = {};
  int FTextSize = 0;
};

// Reads the regular file FileName and parses it as ParseDataFile does, in
// pieces of fixed size, so memory holds the values and one piece, however
// large the file. A file is read only up to the size it had when opened; a
// file written meanwhile (another size or modification time at the end,
// see platform::TInputFile::CheckUnchanged) is refused as kIoFileChanged,
// also when what was read from it failed otherwise. A pseudo-file of /proc,
// whose size is 0, reads as no values. Anything that is not a regular file
// (a folder, a pipe, a device, a socket) is refused as access denied (5)
// before a byte is read and without waiting. A file large enough to hold
// more values than accepted (two bytes a value, one for the last) has them
// counted before any room is taken: too many are refused then, even where
// one of them is invalid. Every failure (open, read, close, invalid value, too
// many values, no memory for them) throws EInOutError and leaves A as it
// was; the file is closed on every path.
void LoadArrayFromFile(const std::string& FileName, IntArray& A);

// As above, accepting at most MaxValues values: the limit of one array made
// small enough to reach in a test. AfterOpen, when given, runs once the file
// is open and before a byte of it is read: a test changes the file there.
void LoadArrayFromFile(const std::string& FileName, IntArray& A, std::size_t MaxValues,
                       void (*AfterOpen)(const std::string& FileName) = nullptr);

}  // namespace sortbench
