#include "platform/TextEncoding.h"

#include <iconv.h>
#include <cerrno>
#include <stdexcept>

namespace sortbench::platform {
namespace {

class TIconv {
 public:
  TIconv(const char* To, const char* From) : FHandle(iconv_open(To, From)) {
    if (FHandle == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error("iconv cannot convert UTF-8 to Windows-1251");
    }
  }
  ~TIconv() { iconv_close(FHandle); }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;

  iconv_t Handle() const { return FHandle; }

 private:
  iconv_t FHandle;
};

// The length of the UTF-8 sequence that starts with Lead, 1 for a stray byte.
std::size_t SequenceLength(unsigned char Lead) {
  if (Lead >= 0xF0 && Lead <= 0xF4)
    return 4;
  if (Lead >= 0xE0)
    return Lead <= 0xEF ? 3 : 1;
  if (Lead >= 0xC2)
    return 2;
  return 1;
}

}  // namespace

std::string Utf8ToCp1251(std::string_view Utf8) {
  TIconv Converter("CP1251", "UTF-8");
  std::string Result;
  // Every character becomes at most one byte.
  Result.resize(Utf8.size());
  char* In = const_cast<char*>(Utf8.data());
  std::size_t InLeft = Utf8.size();
  char* Out = Result.data();
  std::size_t OutLeft = Result.size();
  while (InLeft > 0) {
    if (iconv(Converter.Handle(), &In, &InLeft, &Out, &OutLeft) != static_cast<std::size_t>(-1)) {
      break;
    }
    if (errno != EILSEQ && errno != EINVAL) {
      throw std::runtime_error("iconv failed while converting to Windows-1251");
    }
    // Not in the code page, or not UTF-8: one '?' for the whole sequence.
    const std::size_t Skip = std::min(InLeft, SequenceLength(static_cast<unsigned char>(*In)));
    In += Skip;
    InLeft -= Skip;
    *Out++ = '?';
    --OutLeft;
  }
  Result.resize(Result.size() - OutLeft);
  return Result;
}

}  // namespace sortbench::platform
