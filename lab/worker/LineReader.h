// Reading a worker's pipes: whole lines out of its output, in order, and the
// end of its standard error kept, bounded, for the message that says how it
// ended. Every front end and the lab read workers through these.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/Process.h"

namespace sortbench::lab {

// Bytes from a pipe in, whole lines out, in order.
class TLineBuffer {
 public:
  void Append(const char* Bytes, std::size_t Count) { FPending.append(Bytes, Count); }
  // The next whole line without its line feed; false when none is complete.
  bool NextLine(std::string& Line);
  const std::string& Pending() const { return FPending; }

 private:
  std::string FPending;
};

// The last kErrorTailBytes of a stream, however much it says.
class TErrorTail {
 public:
  static constexpr std::size_t kErrorTailBytes = 2000;

  void Append(const char* Bytes, std::size_t Count);
  // The kept end, without trailing line feeds and blanks.
  std::string Text() const;

 private:
  std::string FKept;
};

enum class TReadResult {
  Data,     // bytes were read
  Nothing,  // a non-blocking descriptor has nothing yet
  End,      // the stream ended (or failed)
};

// One read(2) of Fd into Into, retried when interrupted.
TReadResult ReadInto(int Fd, TLineBuffer& Into);
TReadResult ReadInto(int Fd, TErrorTail& Into);

// "exit status 1: <the end of its standard error>", or without the colon
// when it said nothing.
std::string DescribeEnding(const platform::TChildExit& Exit, const TErrorTail& Errors);

}  // namespace sortbench::lab
