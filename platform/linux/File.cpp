#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <system_error>

namespace sortbench::platform {
namespace {

// One read asks for at most this much, below the 0x7FFFF000 bytes Linux
// moves in one call.
constexpr std::size_t kMaxReadCall = std::size_t{1} << 30;

bool IsFolder(const std::string& Path) {
  struct stat Status {};
  return ::stat(Path.c_str(), &Status) == 0 && S_ISDIR(Status.st_mode);
}

}  // namespace

int IoResultFromErrno(int Error, const std::string& FileName) {
  switch (Error) {
    case 0:
      return kIoSuccess;
    case ENOENT: {
      if (FileName.empty()) {
        return kIoInvalidFilename;
      }
      const std::filesystem::path Folder = std::filesystem::path(FileName).parent_path();
      return IsFolder(Folder.empty() ? std::string(".") : Folder.string()) ? kIoFileNotFound
                                                                           : kIoInvalidFilename;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kIoInvalidFilename;
    case EMFILE:
    case ENFILE:
      return kIoTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENXIO:  // a socket, or a device with nothing behind it
      return kIoAccessDenied;
    default:
      return kIoSystemErrorBase + Error;
  }
}

TInputFile::~TInputFile() {
  // Only reached open on a path that already fails; its error is the one
  // that counts, not a failure to close.
  Close();
}

int TInputFile::Open(const std::string& FileName) {
  Close();
  FFileName = FileName;
  FSize = 0;
  // Look before opening: opening a device alone may act (a tape rewinds, a
  // watchdog starts). What the name cannot tell is left to open.
  struct stat Status {};
  if (::stat(FileName.c_str(), &Status) == 0 && !S_ISREG(Status.st_mode)) {
    return kIoAccessDenied;
  }
  // Non-blocking, so that a pipe without a writer put here meanwhile cannot
  // hold the open.
  const int Handle = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (Handle < 0) {
    return IoResultFromErrno(errno, FFileName);
  }
  FHandle = Handle;
  if (::fstat(FHandle, &Status) != 0) {
    const int Error = errno;
    Close();
    return IoResultFromErrno(Error, FFileName);
  }
  if (!S_ISREG(Status.st_mode)) {
    Close();
    return kIoAccessDenied;
  }
  const int Flags = ::fcntl(FHandle, F_GETFL);
  if (Flags < 0 || ::fcntl(FHandle, F_SETFL, Flags & ~O_NONBLOCK) != 0) {
    const int Error = errno;
    Close();
    return IoResultFromErrno(Error, FFileName);
  }
  FSize = static_cast<uint64_t>(std::max<off_t>(Status.st_size, 0));
  FModified = Status.st_mtim;
  return kIoSuccess;
}

int TInputFile::CheckUnchanged() const {
  struct stat Status {};
  if (::fstat(FHandle, &Status) != 0) {
    return IoResultFromErrno(errno, FFileName);
  }
  const bool Unchanged = static_cast<uint64_t>(std::max<off_t>(Status.st_size, 0)) == FSize &&
                         Status.st_mtim.tv_sec == FModified.tv_sec &&
                         Status.st_mtim.tv_nsec == FModified.tv_nsec;
  return Unchanged ? kIoSuccess : kIoFileChanged;
}

int TInputFile::ReadAt(uint64_t Offset, std::span<unsigned char> Buffer, std::size_t& Got) {
  Got = 0;
  if (FHandle < 0) {
    return IoResultFromErrno(EBADF, FFileName);
  }
  // Never past the size taken at the open: a file that keeps growing, or
  // one that reports no size, cannot feed the reader without end.
  const uint64_t Left = Offset < FSize ? FSize - Offset : 0;
  const std::size_t Wanted = static_cast<std::size_t>(std::min<uint64_t>(Buffer.size(), Left));
  while (Got < Wanted) {
    const std::size_t Ask = std::min(Wanted - Got, kMaxReadCall);
    const ssize_t Read =
        ::pread(FHandle, Buffer.data() + Got, Ask, static_cast<off_t>(Offset + Got));
    if (Read > 0) {
      Got += static_cast<std::size_t>(Read);
    } else if (Read == 0) {
      break;  // shrunk since the open: its new end is the end
    } else if (errno != EINTR) {
      return IoResultFromErrno(errno, FFileName);
    }
  }
  return kIoSuccess;
}

int TInputFile::Close() {
  if (FHandle < 0) {
    return kIoSuccess;
  }
  const int Handle = FHandle;
  FHandle = -1;
  // Linux releases the descriptor even when close reports EINTR; a retry
  // could close a descriptor another thread just got.
  if (::close(Handle) != 0 && errno != EINTR) {
    return IoResultFromErrno(errno, FFileName);
  }
  return kIoSuccess;
}

int TInputFile::OpenAndReadAll(const std::string& FileName, std::vector<unsigned char>& Bytes) {
  Bytes.clear();
  int Code = Open(FileName);
  if (Code == kIoSuccess) {
    Bytes.resize(static_cast<std::size_t>(FSize));
    std::size_t Got = 0;
    Code = ReadAt(0, Bytes, Got);
    Bytes.resize(Got);
  }
  return Code;
}

std::string TInputFile::DescriptorPath() const {
  return "/proc/self/fd/" + std::to_string(FHandle);
}

std::string WritableByOthers(const std::string& Path) {
  struct stat Status {};
  if (::stat(Path.c_str(), &Status) != 0) {
    return {};
  }
  if ((Status.st_mode & S_IWOTH) != 0) {
    return "the file is writable by other users";
  }
  const std::string Folder = std::filesystem::path(Path).parent_path().string();
  if (::stat(Folder.empty() ? "." : Folder.c_str(), &Status) != 0) {
    return {};
  }
  if ((Status.st_mode & S_IWOTH) != 0 && (Status.st_mode & S_ISVTX) == 0) {
    return "its folder " + Folder + " is writable by other users";
  }
  return {};
}

TPrivateFolder::TPrivateFolder(const std::string& Prefix) {
  std::string Template = (std::filesystem::temp_directory_path() / (Prefix + "-XXXXXX")).string();
  if (::mkdtemp(Template.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot make a folder in " +
                                                                std::filesystem::temp_directory_path().string());
  }
  FPath = Template;
}

TPrivateFolder::~TPrivateFolder() {
  std::error_code Ignored;
  std::filesystem::remove_all(FPath, Ignored);
}

}  // namespace sortbench::platform
