/*
 * Points standard output and error at a nameless temporary file, which can then be measured and
 * read back by position, or at /dev/null. Both descriptors share one file offset, so their output
 * lands in the order it is written, and pread leaves that offset alone. Text still in a stdio
 * buffer does not count until it is flushed.
 */
#include "platform/CapturedOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace sortbench::platform {
namespace {

[[noreturn]] void Throw(int Error, const char* What) {
  throw std::system_error(Error, std::generic_category(), What);
}

int OpenUnlinked() {
  const char* Folder = std::getenv("TMPDIR");
  const std::string Path = Folder != nullptr && *Folder != '\0' ? Folder : "/tmp";
  const int Fd = open(Path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (Fd >= 0)
    return Fd;
  // A file system without O_TMPFILE: a named file, unlinked at once.
  std::string Template = Path + "/sortbench-output-XXXXXX";
  const int Named = mkostemp(Template.data(), O_CLOEXEC);
  if (Named < 0)
    Throw(errno, "temporary file for a plugin's output");
  unlink(Template.c_str());
  return Named;
}

void PointStandardStreamsAt(int Fd) {
  // Text buffered so far belongs to the old destination; unflushed, it would come out in the new
  // one.
  std::fflush(stdout);
  std::fflush(stderr);
  if (dup2(Fd, STDOUT_FILENO) < 0 || dup2(Fd, STDERR_FILENO) < 0)
    Throw(errno, "dup2 standard output");
}

}  // namespace

TCapturedOutput::TCapturedOutput() : FFd(OpenUnlinked()) {
  try {
    PointStandardStreamsAt(FFd);
  } catch (...) {
    // The destructor does not run when the constructor throws.
    close(FFd);
    throw;
  }
}

TCapturedOutput::~TCapturedOutput() {
  // Descriptors 1 and 2 are not restored: they still hold the file open.
  close(FFd);
}

int64_t TCapturedOutput::Size() const {
  struct stat Status {};
  if (fstat(FFd, &Status) != 0)
    Throw(errno, "fstat");
  return static_cast<int64_t>(Status.st_size);
}

// Stops early at the file's end: From 10 and Count 100 on 30 bytes return 20.
std::string TCapturedOutput::Read(int64_t From, std::size_t Count) const {
  std::string Bytes(Count, '\0');
  std::size_t Done = 0;
  while (Done < Count) {
    const ssize_t Got =
        pread(FFd, Bytes.data() + Done, Count - Done, static_cast<off_t>(From) + Done);
    if (Got < 0 && errno == EINTR)
      continue;
    if (Got < 0)
      Throw(errno, "pread");
    if (Got == 0)
      break;
    Done += static_cast<std::size_t>(Got);
  }
  Bytes.resize(Done);
  return Bytes;
}

void SilenceStandardStreams() {
  const int Null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (Null < 0)
    Throw(errno, "open /dev/null");
  try {
    PointStandardStreamsAt(Null);
  } catch (...) {
    close(Null);
    throw;
  }
  close(Null);
}

}  // namespace sortbench::platform
