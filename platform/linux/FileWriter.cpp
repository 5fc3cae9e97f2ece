#include "platform/FileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace sortbench::platform {
namespace {

class TFileDescriptor {
 public:
  explicit TFileDescriptor(int Descriptor = -1) : FDescriptor(Descriptor) {}
  ~TFileDescriptor() { Close(); }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;

  int Get() const { return FDescriptor; }
  bool Valid() const { return FDescriptor >= 0; }

  // Closes now; false when the close reported an error (a lost write).
  bool Close() {
    if (FDescriptor < 0)
      return true;
    const bool Closed = ::close(FDescriptor) == 0;
    FDescriptor = -1;
    return Closed;
  }

 private:
  int FDescriptor;
};

// Writes all of Bytes; false with errno set when the system refuses part.
bool WriteAll(int Descriptor, std::string_view Bytes) {
  while (!Bytes.empty()) {
    const ssize_t Written = ::write(Descriptor, Bytes.data(), Bytes.size());
    if (Written < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    Bytes.remove_prefix(static_cast<std::size_t>(Written));
  }
  return true;
}

TWriteResult Failure(TWriteStatus Status) {
  return TWriteResult{Status, errno};
}

// The new contents go to a temporary file beside Path, which then replaces
// Path in one rename. Returns false, changing nothing, when the folder does
// not allow a temporary file there; Result then says nothing.
bool ReplaceThroughTemporary(const std::string& Path, const struct stat& Existing,
                             std::string_view Bytes, TWriteResult& Result) {
  const std::filesystem::path Target(Path);
  std::string Template =
      (Target.parent_path() / ("." + Target.filename().string() + ".XXXXXX")).string();
  TFileDescriptor Temporary(::mkostemp(Template.data(), O_CLOEXEC));
  if (!Temporary.Valid()) {
    return false;
  }
  // Keep the file's own permissions and, where allowed, its owner.
  ::fchmod(Temporary.Get(), Existing.st_mode & 07777);
  if (::fchown(Temporary.Get(), Existing.st_uid, Existing.st_gid) != 0) {
    // Only the owner's own files can be given away; the mode still holds.
  }
  if (!WriteAll(Temporary.Get(), Bytes) || ::fsync(Temporary.Get()) != 0 || !Temporary.Close()) {
    Result = Failure(TWriteStatus::WriteFailed);
    ::unlink(Template.c_str());
    return true;
  }
  if (::rename(Template.c_str(), Path.c_str()) != 0) {
    Result = Failure(TWriteStatus::WriteFailed);
    ::unlink(Template.c_str());
    return true;
  }
  Result = TWriteResult{TWriteStatus::Written, 0};
  return true;
}

}  // namespace

TWriteResult ReplaceFileContents(const std::string& Path, std::string_view Bytes) {
  // Opening for writing first decides whether the file may be written at
  // all: a read-only file or a folder of that name is refused here, before
  // anything changes.
  TFileDescriptor File(::open(Path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
  if (!File.Valid()) {
    return Failure(TWriteStatus::CannotCreate);
  }
  struct stat Existing {};
  struct stat Link {};
  const bool PlainFile = ::fstat(File.Get(), &Existing) == 0 && S_ISREG(Existing.st_mode) &&
                         Existing.st_nlink == 1 && ::lstat(Path.c_str(), &Link) == 0 &&
                         !S_ISLNK(Link.st_mode);
  // A link or a special file must be written in place: a rename would
  // replace the link itself rather than the file it names.
  TWriteResult Result{TWriteStatus::Written, 0};
  if (PlainFile && ReplaceThroughTemporary(Path, Existing, Bytes, Result)) {
    return Result;
  }
  if (::ftruncate(File.Get(), 0) != 0 && S_ISREG(Existing.st_mode)) {
    return Failure(TWriteStatus::WriteFailed);
  }
  if (!WriteAll(File.Get(), Bytes) || !File.Close()) {
    return Failure(TWriteStatus::WriteFailed);
  }
  return Result;
}

std::string AbsolutePath(const std::string& Path) {
  std::error_code Ignored;
  const std::filesystem::path Absolute = std::filesystem::absolute(Path, Ignored);
  return (Absolute.empty() ? std::filesystem::path(Path) : Absolute).lexically_normal().string();
}

std::string SystemErrorText(int Error) {
  char Buffer[256];
  // GNU strerror_r returns the text, which may or may not be in Buffer.
  return ::strerror_r(Error, Buffer, sizeof Buffer);
}

}  // namespace sortbench::platform
