#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>

namespace sortbench::platform {
namespace {

// Reads start with room for this much even when the size is unknown (a pipe
// or a file of /proc reports 0).
constexpr std::size_t kMinReadRoom = 64 * 1024;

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
  const int Handle = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (Handle < 0) {
    return IoResultFromErrno(errno, FFileName);
  }
  FHandle = Handle;
  // Linux opens a folder for reading; only reading it fails. Refuse it here.
  struct stat Status {};
  if (::fstat(FHandle, &Status) != 0) {
    const int Error = errno;
    Close();
    return IoResultFromErrno(Error, FFileName);
  }
  if (S_ISDIR(Status.st_mode)) {
    Close();
    return IoResultFromErrno(EISDIR, FFileName);
  }
  return kIoSuccess;
}

int TInputFile::ReadAll(std::vector<unsigned char>& Bytes) {
  Bytes.clear();
  if (FHandle < 0) {
    return IoResultFromErrno(EBADF, FFileName);
  }
  // One byte more than the reported size, so that the read which sees the
  // end of a regular file needs no second buffer.
  std::size_t Room = kMinReadRoom;
  struct stat Status {};
  if (::fstat(FHandle, &Status) == 0 && Status.st_size > 0) {
    Room = static_cast<std::size_t>(Status.st_size) + 1;
  }
  Bytes.resize(Room);
  std::size_t Used = 0;
  for (;;) {
    if (Used == Bytes.size()) {
      Bytes.resize(Bytes.size() * 2);
    }
    const ssize_t Got = ::read(FHandle, Bytes.data() + Used, Bytes.size() - Used);
    if (Got > 0) {
      Used += static_cast<std::size_t>(Got);
      continue;
    }
    if (Got == 0 || errno == EPIPE) {
      break;
    }
    if (errno == EINTR) {
      continue;
    }
    const int Error = errno;
    Bytes.resize(Used);
    return IoResultFromErrno(Error, FFileName);
  }
  Bytes.resize(Used);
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

}  // namespace sortbench::platform
