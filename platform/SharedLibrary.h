// A shared library loaded into the running process: every symbol bound at
// once (a missing one fails the load, not a later call), and none of its
// symbols offered to libraries loaded after it. It stays loaded for the
// life of the process, as code of it may be referenced anywhere.
#pragma once

#include <stdexcept>
#include <string>

namespace sortbench::platform {

// A library that cannot be loaded; the message is the system's, which
// names the file.
class ESharedLibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TSharedLibrary {
 public:
  // Loads Path (a path with a slash, so the system's search path is never
  // used). Throws ESharedLibraryError.
  explicit TSharedLibrary(const std::string& Path);
  TSharedLibrary(const TSharedLibrary&) = delete;
  TSharedLibrary& operator=(const TSharedLibrary&) = delete;

  // The address of the exported symbol Name, or nullptr when there is none.
  void* Symbol(const char* Name) const;

 private:
  void* FHandle = nullptr;
};

}  // namespace sortbench::platform
