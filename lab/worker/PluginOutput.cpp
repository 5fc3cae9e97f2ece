/*
 * Turns the growth of the captured output file into one report per look, merges reports, and packs
 * a report into a warning. Take credits everything since its last call to the method it is given,
 * so it has to be called before another method starts printing. The size seen, the first-line flag
 * and the silencing carry over between calls.
 */
#include "lab/worker/PluginOutput.h"

#include <algorithm>
#include <cstdio>

namespace sortbench::lab {

void AddPluginOutput(TPluginOutput& Sum, const TPluginOutput& More) {
  Sum.Method = More.Method;
  Sum.Lines += More.Lines;
  Sum.Bytes += More.Bytes;
  Sum.Capped = Sum.Capped || More.Capped;
  if (Sum.FirstLine.empty())
    Sum.FirstLine = More.FirstLine;
}

TWarning PluginOutputWarning(const TPluginOutput& Output) {
  // The method first: ids have no spaces, the line may.
  return {TWarningKind::PluginPrinted, static_cast<double>(Output.Lines),
          Output.Method + " " + std::to_string(Output.Bytes) + " " + (Output.Capped ? "1" : "0") +
              " " + Output.FirstLine};
}

std::optional<TPluginOutput> TPluginOutputWatch::Take(const std::string& Method) {
  std::fflush(stdout);  // a plugin's prints held in the C library's buffer
  const int64_t Size = FOutput.Size();
  if (Size <= FSize)
    return std::nullopt;
  TPluginOutput Output;
  Output.Method = Method;
  Output.Bytes = Size - FSize;
  // Bytes counts all the growth, but only the part below the cap is read. With FSize 1000000 and
  // Size 1100000, Bytes is 100000 while 48576 bytes are read and searched for line feeds.
  const int64_t KeptEnd = std::min(Size, kPluginOutputCapBytes);
  if (KeptEnd > FSize) {
    const std::string Bytes = FOutput.Read(FSize, static_cast<std::size_t>(KeptEnd - FSize));
    for (const char Char : Bytes) {
      if (Char == '\n') {
        ++Output.Lines;
        FInFirstLine = false;
      } else if (FInFirstLine && Output.FirstLine.size() < kPluginFirstLineBytes) {
        // Bytes a record and a JSON line can always hold.
        Output.FirstLine.push_back(Char >= ' ' && Char <= '~' ? Char : '?');
      }
    }
  }
  FSize = Size;
  if (Size > kPluginOutputCapBytes && !FSilenced) {
    platform::SilenceStandardStreams();
    FSilenced = true;
    Output.Capped = true;
  }
  return Output;
}

}  // namespace sortbench::lab
