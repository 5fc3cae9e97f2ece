// Saving the report as the log file: every line followed by CR LF, in
// Windows-1251, replacing the file.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace sortbench {

inline constexpr const char* kLogFileName = "log.txt";

// The file could not be created or opened for writing:
// "Cannot create file "<full path>". <system's error text>".
class EFCreateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writing failed part way (no room left, file size limit): "Stream write
// error". The previous file stays as it was.
class EWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes Lines (UTF-8) to FileName in Windows-1251, each followed by CR LF.
// A relative name is taken against the working directory. A failed write
// leaves the previous file as it was.
void SaveReportToFile(const std::vector<std::string>& Lines, const std::string& FileName);

}  // namespace sortbench
