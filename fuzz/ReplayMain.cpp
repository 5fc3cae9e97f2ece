// Runs a fuzz target over given files and folders of files, so that a build
// without libFuzzer (GCC) still checks the seed corpus and replays crashes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size);

namespace {

void RunOne(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  const std::vector<char> Bytes{std::istreambuf_iterator<char>(In),
                                std::istreambuf_iterator<char>()};
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> Inputs;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path Arg(argv[i]);
    if (std::filesystem::is_directory(Arg)) {
      for (const auto& Entry : std::filesystem::directory_iterator(Arg)) {
        if (Entry.is_regular_file()) {
          Inputs.push_back(Entry.path());
        }
      }
    } else {
      Inputs.push_back(Arg);
    }
  }
  if (Inputs.empty()) {
    std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
    return 2;
  }
  std::sort(Inputs.begin(), Inputs.end());
  for (const std::filesystem::path& Input : Inputs) {
    RunOne(Input);
  }
  std::printf("%zu inputs ran\n", Inputs.size());
  return 0;
}
