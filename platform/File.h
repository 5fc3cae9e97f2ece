// Reading a regular file, read-only, in pieces. Every call the system may
// refuse returns an I/O result code: 0 on success, otherwise the code the
// data file loader raises. IoResultFromErrno is the one place that decides
// which code a refusal of the system becomes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

namespace sortbench::platform {

inline constexpr int kIoSuccess = 0;
inline constexpr int kIoFileNotFound = 2;
inline constexpr int kIoInvalidFilename = 3;
inline constexpr int kIoTooManyOpenFiles = 4;
inline constexpr int kIoAccessDenied = 5;
// The file was written while it was read (TInputFile::CheckUnchanged).
inline constexpr int kIoFileChanged = 107;
// Any other error number E becomes kIoSystemErrorBase + E, so that no error
// number can land on a code that stands for something else (EIO is 5, the
// code of "File access denied").
inline constexpr int kIoSystemErrorBase = 1000;

// The result code of the system's error number Error, met while opening,
// reading or closing FileName. A missing entry is "file not found" when the
// folder that should hold it exists, and "invalid filename" when the folder
// itself is missing.
int IoResultFromErrno(int Error, const std::string& FileName);

// One regular file open for reading; closed at the latest when the object
// goes.
class TInputFile {
 public:
  TInputFile() = default;
  ~TInputFile();
  TInputFile(const TInputFile&) = delete;
  TInputFile& operator=(const TInputFile&) = delete;

  // Opens FileName for reading and takes its size. Anything but a regular
  // file (a folder, a pipe, a device, a socket) is refused as access denied,
  // without blocking and before anything is read: none of them has an end
  // known in advance.
  int Open(const std::string& FileName);

  // The size the file had when it was opened; /proc's files report 0.
  uint64_t Size() const { return FSize; }

  // Reads from Offset into Buffer until it is full or Size() is reached;
  // Got is the number of bytes read, less than Buffer's size only at the
  // end, which may come early when the file has shrunk since it was opened.
  int ReadAt(uint64_t Offset, std::span<unsigned char> Buffer, std::size_t& Got);

  // kIoFileChanged when the open file has been written since it was
  // opened: another size or modification time (to the nanosecond) than the
  // open saw. A write within one tick of the file system's clock that keeps
  // the size is not seen. A file renamed over FileName meanwhile is no
  // change: this one is read as it was (its change time moves then, which
  // is why that time is not looked at).
  int CheckUnchanged() const;

  // Opens FileName (as Open does) and reads all of it into Bytes, leaving
  // the file open.
  int OpenAndReadAll(const std::string& FileName, std::vector<unsigned char>& Bytes);

  // Closes the file; closing a file that is not open succeeds.
  int Close();

  bool IsOpen() const { return FHandle >= 0; }

  // "/proc/self/fd/N" of the open file: a name for this very file, which
  // no rename or replacement of FileName can change while it is open.
  std::string DescriptorPath() const;

 private:
  std::string FFileName;
  int FHandle = -1;
  uint64_t FSize = 0;
  struct timespec FModified {};  // st_mtim at the open
};

// Who besides its owner may change the file at Path: "the file is writable
// by other users", "its folder /x is writable by other users" (a folder
// with the sticky bit, like /tmp, keeps others from replacing it); empty
// when no other user may, or when Path cannot be looked at.
std::string WritableByOthers(const std::string& Path);

// A folder of its own (mkdtemp, mode 0700) under the system's temporary
// folder, removed with what it holds when the object goes, on every path.
class TPrivateFolder {
 public:
  // Prefix starts the folder's name. Throws std::system_error.
  explicit TPrivateFolder(const std::string& Prefix);
  ~TPrivateFolder();
  TPrivateFolder(const TPrivateFolder&) = delete;
  TPrivateFolder& operator=(const TPrivateFolder&) = delete;

  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

}  // namespace sortbench::platform
