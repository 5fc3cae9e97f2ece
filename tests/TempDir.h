// A private folder for one test, removed with everything in it afterwards.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace sortbench::test {

// Creates a uniquely named folder under the system's temporary directory when constructed and
// deletes it with its contents when destroyed. Path and File give locations only; a test creates
// its own files.
class TTempDir {
 public:
  TTempDir() {
    std::string Template = (std::filesystem::temp_directory_path() / "sortbench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string must be writable and holds the real name
    // afterwards.
    if (::mkdtemp(Template.data()) == nullptr) {
      std::abort();
    }
    FPath = Template;
  }
  ~TTempDir() {
    std::error_code Ignored;
    // A test may have taken away its own rights to the folder; without them the removal would
    // fail. The error codes keep filesystem errors from throwing out of the destructor.
    std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, Ignored);
    std::filesystem::remove_all(FPath, Ignored);
  }
  // A copy would remove the same folder a second time, perhaps while the other object still uses
  // it.
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  std::string File(const std::string& Name) const { return (FPath / Name).string(); }

 private:
  std::filesystem::path FPath;
};

}  // namespace sortbench::test
