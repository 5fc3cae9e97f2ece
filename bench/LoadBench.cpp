// How long loading a data file of MaxFileItems canonical lines takes, beside
// a baseline that only reads the same file in the loader's pieces and the parser alone
// on bytes already in memory. The files are written to a fresh temporary
// folder at start and removed at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/File.h"
#include "testing/DataFile.h"
#include "testing/TestArrays.h"

namespace sortbench {
namespace {

struct TInputFiles {
  std::filesystem::path Folder;
  std::string Shuffle;    // a shuffled 0..MaxFileItems-1: the test series' values
  std::string FullRange;  // values over the whole 32-bit range: the longest lines
};

TInputFiles Inputs;

std::string WriteCanonical(const std::string& Name, const IntArray& Values) {
  std::string Text;
  for (int32_t Value : Values) {
    Text += std::to_string(Value);
    Text += "\r\n";
  }
  const std::string Path = (Inputs.Folder / Name).string();
  std::ofstream(Path, std::ios::binary) << Text;
  return Path;
}

void CreateInputs() {
  std::string Template = (std::filesystem::temp_directory_path() / "load-bench-XXXXXX").string();
  if (::mkdtemp(Template.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  Inputs.Folder = Template;
  TRandomGenerator Random(20240601);  // fixed: the same files in every run
  IntArray Shuffle(MaxFileItems);
  for (int32_t i = 0; i < MaxFileItems; ++i) {
    Shuffle[static_cast<std::size_t>(i)] = i;
  }
  for (int32_t i = MaxFileItems - 1; i > 0; --i) {
    std::swap(Shuffle[static_cast<std::size_t>(i)],
              Shuffle[static_cast<std::size_t>(Random.Below(i + 1))]);
  }
  IntArray FullRange(MaxFileItems);
  for (int32_t& Value : FullRange) {
    Value = static_cast<int32_t>(static_cast<uint32_t>(Random.Below(0x10000)) << 16 |
                                 static_cast<uint32_t>(Random.Below(0x10000)));
  }
  Inputs.Shuffle = WriteCanonical("shuffle.dat", Shuffle);
  Inputs.FullRange = WriteCanonical("full-range.dat", FullRange);
}

const std::string& InputFile(const benchmark::State& State) {
  return State.range(0) == 0 ? Inputs.Shuffle : Inputs.FullRange;
}

// The loader's reads alone: the file in pieces of the loader's size.
void BM_ReadFileOnly(benchmark::State& State) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const std::string& Path = InputFile(State);
  std::vector<unsigned char> Piece(kPiece);
  for (auto _ : State) {
    platform::TInputFile File;
    bool Read = File.Open(Path) == 0;
    std::size_t Got = 0;
    for (uint64_t Offset = 0; Read; Offset += Got) {
      Read = File.ReadAt(Offset, Piece, Got) == 0;
      benchmark::DoNotOptimize(Piece.data());
      if (Got == 0) {
        break;
      }
    }
    if (!Read || File.Close() != 0) {
      State.SkipWithError("cannot read the input file");
      break;
    }
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(Path)));
}

void BM_LoadArrayFromFile(benchmark::State& State) {
  const std::string& Path = InputFile(State);
  IntArray A;
  for (auto _ : State) {
    LoadArrayFromFile(Path, A);
    benchmark::DoNotOptimize(A.data());
    if (A.size() != static_cast<std::size_t>(MaxFileItems)) {
      State.SkipWithError("wrong number of values");
      break;
    }
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(Path)));
}

void BM_ParseDataFile(benchmark::State& State) {
  const std::string& Path = InputFile(State);
  std::ifstream In(Path, std::ios::binary);
  const std::vector<unsigned char> Bytes{std::istreambuf_iterator<char>(In),
                                         std::istreambuf_iterator<char>()};
  IntArray A;
  for (auto _ : State) {
    ParseDataFile(Bytes, A);
    benchmark::DoNotOptimize(A.data());
    if (A.size() != static_cast<std::size_t>(MaxFileItems)) {
      State.SkipWithError("wrong number of values");
      break;
    }
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) *
                          static_cast<int64_t>(Bytes.size()));
}

// Argument 0: the shuffle file; 1: the full-range file.
BENCHMARK(BM_ReadFileOnly)->ArgName("full_range")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadArrayFromFile)
    ->ArgName("full_range")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseDataFile)->ArgName("full_range")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace sortbench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  sortbench::CreateInputs();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code Ignored;
  std::filesystem::remove_all(sortbench::Inputs.Folder, Ignored);
  return 0;
}
