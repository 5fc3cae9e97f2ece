// A 64 KB tmpfs mounted over a folder for one test, and unmounted after:
// a real full disk, and a real read-only file system once remounted. Needs
// root (or CAP_SYS_ADMIN); Mounted() says whether it worked.
#pragma once

#include <sys/mount.h>

#include <filesystem>

namespace sortbench::test {

class TSmallTmpfs {
 public:
  explicit TSmallTmpfs(const std::filesystem::path& Folder) : FFolder(Folder) {
    std::filesystem::create_directory(FFolder);
    FMounted = ::mount("tmpfs", FFolder.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~TSmallTmpfs() {
    if (FMounted) {
      ::umount2(FFolder.c_str(), MNT_DETACH);
    }
  }
  TSmallTmpfs(const TSmallTmpfs&) = delete;
  TSmallTmpfs& operator=(const TSmallTmpfs&) = delete;

  bool Mounted() const { return FMounted; }
  bool MakeReadOnly() {
    return ::mount("tmpfs", FFolder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k") == 0;
  }

 private:
  std::filesystem::path FFolder;
  bool FMounted = false;
};

}  // namespace sortbench::test
