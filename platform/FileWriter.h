// Replacing a file's contents with a block of bytes, keeping the old contents
// when the new ones cannot be written in full.
#pragma once

#include <string>
#include <string_view>

namespace sortbench::platform {

enum class TWriteStatus {
  Written,
  CannotCreate,  // the file cannot be created or opened for writing
  WriteFailed,   // opened, but the bytes could not all be written
};

struct TWriteResult {
  TWriteStatus Status;
  int Error;  // the system's error number when not Written
};

// Creates Path or replaces its contents with Bytes. The bytes go to a new
// file beside the file (beside the file a link names): an unnamed one
// (O_TMPFILE) where the file system has them, else one under a hidden
// temporary name. It is synced, linked to a hidden name and renamed over
// the file in one step, and the folder is synced after. So a failed write
// (no room, the file size limit) or a kill meanwhile leaves the old file
// whole; a temporary name is removed on every failure that returns, but a
// kill between the link and the rename leaves ".<name>.<pid>-<n>.tmp"
// behind. The new file gets the old one's mode and, where the system lets
// it, its owner. A file of several names (hard links) is replaced under
// Path alone: the other names keep the old contents. A symbolic link stays
// and the file it names is replaced. A folder that allows no new file
// (read-only, full) refuses as CannotCreate rather than have the file
// overwritten in place. Only a special file (a device, a pipe, which is
// refused without a reader rather than waited for) is written in place.
TWriteResult ReplaceFileContents(const std::string& Path, std::string_view Bytes);

// Writes Bytes to a new file in Folder, never to one that is there: under
// Name, or when that is taken (by anything: a file, a folder, a symbolic
// link, which is never followed) under Name with "-2", "-3", ... before its
// extension, a bounded number of tries. The bytes are written to an unnamed
// file first (O_TMPFILE; a hidden temporary name where the file system has
// none) and given their name in one link, so the name never holds a part.
// Returns the path written; Written, or the failure with its error number
// (EEXIST when every name tried was taken).
struct TNewFileResult {
  TWriteResult Result;
  std::string Path;
};
TNewFileResult WriteNewFile(const std::string& Folder, const std::string& Name,
                            std::string_view Bytes);

// Whether a write could succeed now, asked before the work whose result it
// keeps begins (the write itself still reports its own failure): 0, or the
// system's error number. FolderWriteError: Folder ("" is the working
// folder) is a folder this process may create files in, else ENOENT,
// ENOTDIR, EACCES, EROFS, ... FileWriteError: ReplaceFileContents(Path)
// would find a folder to write in (Path's, or that of the file a link
// names), EISDIR when Path is a folder, and a special file writable.
int FolderWriteError(const std::string& Folder);
int FileWriteError(const std::string& Path);

// The absolute, lexically normal form of Path against the working directory.
std::string AbsolutePath(const std::string& Path);

// The system's text for an error number, e.g. "Permission denied".
std::string SystemErrorText(int Error);

}  // namespace sortbench::platform
