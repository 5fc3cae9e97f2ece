// The data file: a single-byte text of integers, one value per line, read
// into an IntArray. Split into a parser over bytes and a thin file reader so
// tests and the fuzzer can feed bytes directly.
#pragma once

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

// The result codes the loader raises.
inline constexpr int kIoFileNotFound = 2;
inline constexpr int kIoInvalidFilename = 3;
inline constexpr int kIoTooManyOpenFiles = 4;
inline constexpr int kIoAccessDenied = 5;
inline constexpr int kIoInvalidNumericInput = 106;

// "File not found" for 2, ..., "I/O error %d" for codes without a text.
std::string InOutErrorMessage(int Code);

// The most values a data file is meant to hold: 100001, one more than the
// largest test series. A longer file is still read completely.
inline constexpr int32_t MaxFileItems = 100001;

// A becomes the values of Bytes in order. On an invalid value text throws
// EInOutError 106 and leaves A exactly as it was.
void ParseDataFile(std::span<const unsigned char> Bytes, IntArray& A);

// Reads the file FileName and parses it as ParseDataFile does. Every failure
// (open, read, close, invalid value) throws EInOutError and leaves A as it
// was; the file is closed on every path.
void LoadArrayFromFile(const std::string& FileName, IntArray& A);

}  // namespace sortbench
