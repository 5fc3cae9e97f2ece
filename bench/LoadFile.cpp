// A command for measuring the loader on files far larger than the test
// series, where time and peak memory are taken from outside (for example
// /usr/bin/time -v):
//   load_file write N PATH   writes N canonical lines (CR LF) of values
//                            spread over the whole 32-bit range
//   load_file PATH           loads PATH as the window's "Загрузить" does and
//                            prints the number of values, seconds and MB/s
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "testing/DataFile.h"
#include "testing/TestArrays.h"

namespace {

// Lines are written in blocks of about this many bytes.
constexpr std::size_t kWriteBlock = 4 << 20;

int WriteCanonical(unsigned long long Count, const char* Path) {
  std::FILE* Out = std::fopen(Path, "wb");
  if (Out == nullptr) {
    std::perror(Path);
    return 1;
  }
  sortbench::TRandomGenerator Random(20240601);  // fixed: the same file in every run
  std::string Block;
  Block.reserve(kWriteBlock + 16);
  bool Written = true;
  for (unsigned long long i = 0; i < Count && Written; ++i) {
    const uint32_t High = static_cast<uint32_t>(Random.Below(0x10000));
    const uint32_t Low = static_cast<uint32_t>(Random.Below(0x10000));
    Block += std::to_string(static_cast<int32_t>(High << 16 | Low));
    Block += "\r\n";
    if (Block.size() >= kWriteBlock || i + 1 == Count) {
      Written = std::fwrite(Block.data(), 1, Block.size(), Out) == Block.size();
      Block.clear();
    }
  }
  if (std::fclose(Out) != 0 || !Written) {
    std::perror(Path);
    return 1;
  }
  return 0;
}

int Load(const char* Path) {
  sortbench::IntArray A;
  const auto Start = std::chrono::steady_clock::now();
  try {
    sortbench::LoadArrayFromFile(Path, A);
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "%s: %s\n", Path, Error.what());
    return 1;
  }
  const double Seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  std::error_code Ignored;
  const double Megabytes = static_cast<double>(std::filesystem::file_size(Path, Ignored)) / 1e6;
  std::printf("values %zu  seconds %.3f  MB/s %.0f\n", A.size(), Seconds, Megabytes / Seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "write") {
    return WriteCanonical(std::strtoull(argv[2], nullptr, 10), argv[3]);
  }
  if (argc == 2) {
    return Load(argv[1]);
  }
  std::fprintf(stderr, "usage: load_file write N PATH | load_file PATH\n");
  return 2;
}
