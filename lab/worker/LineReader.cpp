/*
 * Moves bytes from a descriptor into either a line buffer or a bounded error tail and reports
 * whether there was data, nothing yet or the end. Both ReadInto overloads share ReadSome; NextLine
 * and Text then take out what was gathered, and DescribeEnding joins the tail to the exit's
 * description.
 */
#include "lab/worker/LineReader.h"

#include <unistd.h>

#include <cerrno>

namespace sortbench::lab {
namespace {

constexpr std::size_t kReadBytes = 65536;

// Loops only when a signal interrupts the read; one successful read returns at once, even if more
// is waiting. Errors other than "nothing yet" are reported as the end, so a caller does not keep
// polling a broken descriptor.
template <class TInto>
TReadResult ReadSome(int Fd, TInto& Into) {
  char Buffer[kReadBytes];
  for (;;) {
    const ssize_t Count = read(Fd, Buffer, sizeof Buffer);
    if (Count > 0) {
      Into.Append(Buffer, static_cast<std::size_t>(Count));
      return TReadResult::Data;
    }
    if (Count == 0) {
      return TReadResult::End;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return TReadResult::Nothing;
    }
    if (errno != EINTR) {
      return TReadResult::End;
    }
  }
}

}  // namespace

// An unfinished line stays pending until its line feed arrives, and Line is then left untouched.
bool TLineBuffer::NextLine(std::string& Line) {
  const auto End = FPending.find('\n');
  if (End == std::string::npos)
    return false;
  Line = FPending.substr(0, End);
  FPending.erase(0, End + 1);
  return true;
}

void TErrorTail::Append(const char* Bytes, std::size_t Count) {
  FKept.append(Bytes, Count);
  // Trimmed in steps, so a chatty stream is not copied at every read.
  if (FKept.size() > 2 * kErrorTailBytes) {
    // At 4100 bytes the first 2100 go and 2000 stay; up to 4000 nothing is moved.
    FKept.erase(0, FKept.size() - kErrorTailBytes);
  }
}

std::string TErrorTail::Text() const {
  const auto Last = FKept.find_last_not_of("\r\n ");
  if (Last == std::string::npos) {
    return {};
  }
  // Up to twice the limit may be held, so the cut is made again here: text ending at byte 3500 is
  // returned from 1500 on.
  const std::size_t From = Last + 1 > kErrorTailBytes ? Last + 1 - kErrorTailBytes : 0;
  return FKept.substr(From, Last + 1 - From);
}

TReadResult ReadInto(int Fd, TLineBuffer& Into) {
  return ReadSome(Fd, Into);
}

TReadResult ReadInto(int Fd, TErrorTail& Into) {
  return ReadSome(Fd, Into);
}

std::string DescribeEnding(const platform::TChildExit& Exit, const TErrorTail& Errors) {
  const std::string Tail = Errors.Text();
  return Exit.Describe() + (Tail.empty() ? std::string() : ": " + Tail);
}

}  // namespace sortbench::lab
