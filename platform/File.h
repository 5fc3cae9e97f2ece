// Reading a whole file, read-only. Every call the system may refuse returns
// an I/O result code: 0 on success, otherwise the code the data file loader
// raises. IoResultFromErrno is the one place that decides which code a
// refusal of the system becomes.
#pragma once

#include <string>
#include <vector>

namespace sortbench::platform {

inline constexpr int kIoSuccess = 0;
inline constexpr int kIoFileNotFound = 2;
inline constexpr int kIoInvalidFilename = 3;
inline constexpr int kIoTooManyOpenFiles = 4;
inline constexpr int kIoAccessDenied = 5;
// Any other error number E becomes kIoSystemErrorBase + E, so that no error
// number can land on a code that stands for something else (EIO is 5, the
// code of "File access denied").
inline constexpr int kIoSystemErrorBase = 1000;

// The result code of the system's error number Error, met while opening,
// reading or closing FileName. A missing entry is "file not found" when the
// folder that should hold it exists, and "invalid filename" when the folder
// itself is missing.
int IoResultFromErrno(int Error, const std::string& FileName);

// One file open for reading; closed at the latest when the object goes.
class TInputFile {
 public:
  TInputFile() = default;
  ~TInputFile();
  TInputFile(const TInputFile&) = delete;
  TInputFile& operator=(const TInputFile&) = delete;

  // Opens FileName for reading. A folder is refused as access denied.
  int Open(const std::string& FileName);

  // Bytes becomes everything from the current position to the end of the
  // file. A broken pipe counts as the end. On failure Bytes holds what was
  // read before it.
  int ReadAll(std::vector<unsigned char>& Bytes);

  // Closes the file; closing a file that is not open succeeds.
  int Close();

  bool IsOpen() const { return FHandle >= 0; }

 private:
  std::string FFileName;
  int FHandle = -1;
};

}  // namespace sortbench::platform
