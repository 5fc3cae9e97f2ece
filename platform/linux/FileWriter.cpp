#include "platform/FileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

namespace sortbench::platform {
namespace {

class TFileDescriptor {
 public:
  explicit TFileDescriptor(int Descriptor = -1) : FDescriptor(Descriptor) {}
  ~TFileDescriptor() { Close(); }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  TFileDescriptor(TFileDescriptor&& Other) noexcept
      : FDescriptor(std::exchange(Other.FDescriptor, -1)) {}
  TFileDescriptor& operator=(TFileDescriptor&& Other) noexcept {
    if (this != &Other) {
      Close();
      FDescriptor = std::exchange(Other.FDescriptor, -1);
    }
    return *this;
  }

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

// Temporary names are tried until one is free; more would mean a folder
// full of them.
constexpr int kTemporaryNameTries = 100;

// A hidden name beside Target, of this process and not used by it before.
std::string TemporaryName(const std::filesystem::path& Target) {
  static std::atomic<unsigned> Counter{0};
  return (Target.parent_path() /
          ("." + Target.filename().string() + "." + std::to_string(::getpid()) + "-" +
           std::to_string(Counter.fetch_add(1)) + ".tmp"))
      .string();
}

// The folder that holds Path, "." for a bare name.
std::string FolderOf(const std::string& Path) {
  const std::filesystem::path Folder = std::filesystem::path(Path).parent_path();
  return Folder.empty() ? std::string(".") : Folder.string();
}

// Creates a new, empty file beside Target under a name of its own, with
// the mode a new file gets (0666 less the umask). Invalid and errno set when
// the folder allows none.
TFileDescriptor CreateTemporary(const std::filesystem::path& Target, std::string& Name) {
  for (int Try = 0; Try < kTemporaryNameTries; ++Try) {
    Name = TemporaryName(Target);
    const int Descriptor =
        ::open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (Descriptor >= 0 || errno != EEXIST) {
      return TFileDescriptor(Descriptor);
    }
  }
  return TFileDescriptor();
}

// A new file in Folder without a name, gone with its descriptor unless
// linked. Invalid with errno set when there is none; Unsupported then says
// whether the file system (or the kernel) makes no such files at all,
// rather than the folder refusing one.
TFileDescriptor OpenUnnamed(const std::string& Folder, bool& Unsupported) {
  TFileDescriptor File(::open(Folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  Unsupported = !File.Valid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
  return File;
}

// Gives the unnamed file File the name Path; EEXIST when Path is taken, by
// anything, a symbolic link included, which is never followed.
int LinkUnnamed(const TFileDescriptor& File, const std::string& Path) {
  const std::string Source = "/proc/self/fd/" + std::to_string(File.Get());
  return ::linkat(AT_FDCWD, Source.c_str(), AT_FDCWD, Path.c_str(), AT_SYMLINK_FOLLOW);
}

// Gives File the mode and owner of Existing, when there is one, before a
// byte is in it.
void TakeModeAndOwner(const TFileDescriptor& File, const struct stat* Existing) {
  if (Existing == nullptr)
    return;
  ::fchmod(File.Get(), Existing->st_mode & 07777);
  if (::fchown(File.Get(), Existing->st_uid, Existing->st_gid) != 0) {
    // Only the owner's own files can be given away; the mode still holds.
  }
}

// So that the rename just made outlasts a crash. A failure is not reported:
// the file is in place already, and some file systems cannot sync a folder.
void SyncFolder(const std::string& Folder) {
  const TFileDescriptor Handle(::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (Handle.Valid() && ::fsync(Handle.Get()) != 0) {
    // See above.
  }
}

// ReplaceThroughTemporary where the file system makes no unnamed files:
// the same through a hidden name from the start.
TWriteResult ReplaceThroughNamed(const std::string& Target, const struct stat* Existing,
                                 std::string_view Bytes) {
  std::string Temporary;
  TFileDescriptor File = CreateTemporary(Target, Temporary);
  if (!File.Valid()) {
    return Failure(TWriteStatus::CannotCreate);
  }
  TakeModeAndOwner(File, Existing);
  if (!WriteAll(File.Get(), Bytes) || ::fsync(File.Get()) != 0 || !File.Close() ||
      ::rename(Temporary.c_str(), Target.c_str()) != 0) {
    const TWriteResult Result = Failure(TWriteStatus::WriteFailed);
    ::unlink(Temporary.c_str());
    return Result;
  }
  SyncFolder(FolderOf(Target));
  return TWriteResult{TWriteStatus::Written, 0};
}

// The new contents go to an unnamed file beside Target, which then
// replaces Target in one rename: until then Target is untouched, and a
// killed program leaves it whole. Existing, when Target exists, gives the
// mode and owner to keep.
TWriteResult ReplaceThroughTemporary(const std::string& Target, const struct stat* Existing,
                                     std::string_view Bytes) {
  const std::string Folder = FolderOf(Target);
  bool Unsupported = false;
  TFileDescriptor File = OpenUnnamed(Folder, Unsupported);
  if (Unsupported) {
    return ReplaceThroughNamed(Target, Existing, Bytes);
  }
  if (!File.Valid()) {
    // No new file here (read-only folder or file system, no room): writing
    // in place instead could leave the old file half overwritten.
    return Failure(TWriteStatus::CannotCreate);
  }
  TakeModeAndOwner(File, Existing);
  if (!WriteAll(File.Get(), Bytes) || ::fsync(File.Get()) != 0) {
    return Failure(TWriteStatus::WriteFailed);  // the unnamed file goes with File
  }
  // A link cannot take the place of a file that is there, a rename can: the
  // file gets a hidden name first.
  std::string Hidden;
  int Linked = -1;
  for (int Try = 0; Try < kTemporaryNameTries && Linked != 0; ++Try) {
    Hidden = TemporaryName(Target);
    Linked = LinkUnnamed(File, Hidden);
    if (Linked != 0 && errno != EEXIST)
      break;
  }
  if (Linked != 0) {
    if (errno == ENOENT) {
      // No /proc to name the descriptor by (or the folder has gone, which
      // the named file meets as well).
      return ReplaceThroughNamed(Target, Existing, Bytes);
    }
    return Failure(TWriteStatus::CannotCreate);
  }
  if (!File.Close() || ::rename(Hidden.c_str(), Target.c_str()) != 0) {
    const TWriteResult Result = Failure(TWriteStatus::WriteFailed);
    ::unlink(Hidden.c_str());
    return Result;
  }
  SyncFolder(Folder);
  return TWriteResult{TWriteStatus::Written, 0};
}

// Writes Bytes to the open file File, a special file (a device, a pipe),
// which has no contents to keep.
TWriteResult WriteInPlace(TFileDescriptor& File, std::string_view Bytes) {
  // Opened non-blocking so that a pipe could not hold the open; its writes
  // may wait.
  const int Flags = ::fcntl(File.Get(), F_GETFL);
  if (Flags < 0 || ::fcntl(File.Get(), F_SETFL, Flags & ~O_NONBLOCK) != 0) {
    return Failure(TWriteStatus::CannotCreate);
  }
  if (!WriteAll(File.Get(), Bytes) || !File.Close()) {
    return Failure(TWriteStatus::WriteFailed);
  }
  return TWriteResult{TWriteStatus::Written, 0};
}

}  // namespace

TWriteResult ReplaceFileContents(const std::string& Path, std::string_view Bytes) {
  // Through a link, the file it names is replaced and the link stays.
  std::string Target = Path;
  struct stat Link {};
  bool Dangling = false;
  if (::lstat(Path.c_str(), &Link) == 0 && S_ISLNK(Link.st_mode)) {
    std::error_code Error;
    const std::filesystem::path Resolved = std::filesystem::canonical(Path, Error);
    Dangling = Error.operator bool();
    if (!Dangling) {
      Target = Resolved.string();
    }
  }
  // Opening for writing first decides whether the file may be written at
  // all: a read-only file, a folder of that name, a read-only file system
  // are refused here, before anything changes. Non-blocking, so that a pipe
  // without a reader is refused rather than waited for.
  const int Create = Dangling ? O_CREAT : 0;
  TFileDescriptor File(
      ::open(Target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | Create, 0666));
  if (!File.Valid()) {
    if (errno == ENOENT && !Dangling) {
      return ReplaceThroughTemporary(Target, nullptr, Bytes);  // a new file
    }
    return Failure(TWriteStatus::CannotCreate);
  }
  struct stat Existing {};
  if (::fstat(File.Get(), &Existing) != 0) {
    return Failure(TWriteStatus::CannotCreate);
  }
  if (!S_ISREG(Existing.st_mode)) {
    return WriteInPlace(File, Bytes);  // a special file has no contents to keep
  }
  if (Dangling) {
    // The link names the file just created; only now can it be followed.
    std::error_code Error;
    const std::filesystem::path Resolved = std::filesystem::canonical(Path, Error);
    if (Error) {
      return TWriteResult{TWriteStatus::CannotCreate, Error.value()};
    }
    Target = Resolved.string();
  }
  File.Close();
  return ReplaceThroughTemporary(Target, &Existing, Bytes);
}

int FolderWriteError(const std::string& Folder) {
  const std::string Name = Folder.empty() ? "." : Folder;
  struct stat Status {};
  if (::stat(Name.c_str(), &Status) != 0)
    return errno;
  if (!S_ISDIR(Status.st_mode))
    return ENOTDIR;
  // Search too: a file is created in a folder by its name.
  return ::access(Name.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

int FileWriteError(const std::string& Path) {
  if (Path.empty())
    return ENOENT;
  struct stat Status {};
  if (::stat(Path.c_str(), &Status) == 0) {
    if (S_ISDIR(Status.st_mode))
      return EISDIR;
    if (!S_ISREG(Status.st_mode))  // written in place
      return ::access(Path.c_str(), W_OK) == 0 ? 0 : errno;
    std::error_code Error;
    const std::filesystem::path Target = std::filesystem::canonical(Path, Error);
    if (!Error)
      return FolderWriteError(Target.parent_path().string());
  }
  return FolderWriteError(std::filesystem::path(Path).parent_path().string());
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

namespace {

// Names of a new file tried before giving up: a folder holding this many
// fault inputs of one name wants a look, not one more.
constexpr int kNewFileNameTries = 100;

std::string NumberedName(const std::string& Name, int Number) {
  if (Number == 1)
    return Name;
  const std::size_t Dot = Name.rfind('.');
  const std::size_t Stem = Dot == std::string::npos || Dot == 0 ? Name.size() : Dot;
  return Name.substr(0, Stem) + "-" + std::to_string(Number) + Name.substr(Stem);
}

// An unnamed file in Folder holding Bytes, or a hidden named one (Hidden
// then holds its path) where the file system cannot make unnamed files.
TFileDescriptor WriteUnnamed(const std::string& Folder, std::string_view Bytes,
                             std::string& Hidden) {
  bool Unsupported = false;
  TFileDescriptor File = OpenUnnamed(Folder, Unsupported);
  if (Unsupported) {
    File = CreateTemporary(std::filesystem::path(Folder) / "fault-input", Hidden);
  }
  if (!File.Valid())
    return File;
  if (!WriteAll(File.Get(), Bytes) || ::fsync(File.Get()) != 0) {
    const int Error = errno;
    if (!Hidden.empty())
      ::unlink(Hidden.c_str());
    Hidden.clear();
    File.Close();
    errno = Error;
  }
  return File;
}

}  // namespace

TNewFileResult WriteNewFile(const std::string& Folder, const std::string& Name,
                            std::string_view Bytes) {
  const std::string Where = Folder.empty() ? std::string(".") : Folder;
  std::string Hidden;
  TFileDescriptor File = WriteUnnamed(Where, Bytes, Hidden);
  if (!File.Valid())
    return {Failure(errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EIO
                        ? TWriteStatus::WriteFailed
                        : TWriteStatus::CannotCreate),
            ""};
  const std::string Source =
      Hidden.empty() ? "/proc/self/fd/" + std::to_string(File.Get()) : Hidden;
  int Error = EEXIST;
  for (int Number = 1; Number <= kNewFileNameTries; ++Number) {
    const std::string Path = (std::filesystem::path(Where) / NumberedName(Name, Number)).string();
    // linkat never follows a symbolic link at the new name: it fails.
    const int Linked = Hidden.empty() ? ::linkat(AT_FDCWD, Source.c_str(), AT_FDCWD, Path.c_str(),
                                                 AT_SYMLINK_FOLLOW)
                                      : ::link(Source.c_str(), Path.c_str());
    if (Linked == 0) {
      if (!Hidden.empty())
        ::unlink(Hidden.c_str());
      return {{TWriteStatus::Written, 0}, Path};
    }
    Error = errno;
    if (Error != EEXIST)
      break;
  }
  if (!Hidden.empty())
    ::unlink(Hidden.c_str());
  return {{TWriteStatus::CannotCreate, Error}, ""};
}

}  // namespace sortbench::platform
