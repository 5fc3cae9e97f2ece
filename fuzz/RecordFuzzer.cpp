// The record reader over arbitrary bytes. Beyond not crashing: it either
// refuses with an ERecordError naming the source, or gives a run that,
// written again and read back, gives the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "lab/record/Record.h"

namespace {

[[noreturn]] void Violated(const char* Property) {
  std::fprintf(stderr, "record fuzzer: %s\n", Property);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  // A copy of its own, so that AddressSanitizer sees any read past the end.
  const std::unique_ptr<char[]> Bytes(new char[Size]);
  if (Size > 0)
    std::memcpy(Bytes.get(), Data, Size);
  const std::string Text(Bytes.get(), Size);
  sortbench::lab::TRunResult Run;
  try {
    Run = sortbench::lab::ParseRecord(Text, "fuzz.json");
  } catch (const sortbench::lab::ERecordError& Error) {
    if (std::strncmp(Error.what(), "fuzz.json: ", 11) != 0)
      Violated("error without the source");
    return 0;
  }
  const std::string Again = sortbench::lab::RecordText(Run);
  try {
    if (sortbench::lab::RecordText(sortbench::lab::ParseRecord(Again, "again")) != Again) {
      Violated("a record read back differs from what was written");
    }
  } catch (const sortbench::lab::ERecordError&) {
    Violated("a record written by the program was refused");
  }
  return 0;
}
