// What a loaded routine prints, kept away from the caller's pipes: the
// standard output and error (descriptors 1 and 2) point at an unlinked
// temporary file, so printing never waits for a reader, and the caller
// looks at what was written when it likes. Nothing is left on disk: the
// file goes with its last descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sortbench::platform {

class TCapturedOutput {
 public:
  // Points descriptors 1 and 2 at a new unlinked file in $TMPDIR (or
  // /tmp). Throws std::system_error when it cannot be made.
  TCapturedOutput();
  ~TCapturedOutput();
  TCapturedOutput(const TCapturedOutput&) = delete;
  TCapturedOutput& operator=(const TCapturedOutput&) = delete;

  // Bytes written to the file so far.
  int64_t Size() const;
  // Up to Count bytes of the file from From.
  std::string Read(int64_t From, std::size_t Count) const;

 private:
  int FFd = -1;
};

// Points descriptors 1 and 2 at /dev/null: whatever is printed from now
// on is dropped at once. Throws std::system_error.
void SilenceStandardStreams();

}  // namespace sortbench::platform
