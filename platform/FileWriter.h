// Replacing a file's contents with a block of bytes, keeping the old contents
// when the new ones cannot be written in full.
#pragma once

#include <string>
#include <string_view>

namespace sortbench::platform {

enum class TWriteStatus {
  Written,
  CannotCreate,  // the file cannot be created or opened for writing
  WriteFailed,   // opened, but the bytes could not all be written
};

struct TWriteResult {
  TWriteStatus Status;
  int Error;  // the system's error number when not Written
};

// Creates Path or replaces its contents with Bytes. Where the folder allows
// it the bytes go to a temporary file first, which then takes the place of
// Path, so a failed write leaves the old file as it was.
TWriteResult ReplaceFileContents(const std::string& Path, std::string_view Bytes);

// The absolute, lexically normal form of Path against the working directory.
std::string AbsolutePath(const std::string& Path);

// The system's text for an error number, e.g. "Permission denied".
std::string SystemErrorText(int Error);

}  // namespace sortbench::platform
