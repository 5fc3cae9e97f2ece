// The log file: exact Windows-1251 bytes with CR LF after every line, and the
// failures a user can meet, provoked in ways that hold for root as well.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/TextEncoding.h"
#include "testing/LogFile.h"
#include "testing/MeasurementRun.h"
#include "tests/TempDir.h"

namespace sortbench {
namespace {

std::string ReadBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& Path, const std::string& Bytes) {
  std::ofstream(Path, std::ios::binary) << Bytes;
}

TEST(Cp1251, RussianLettersAndTheRest) {
  // А..Я are 0xC0..0xDF, а..я 0xE0..0xFF, Ё 0xA8, ё 0xB8 in Windows-1251.
  EXPECT_EQ(platform::Utf8ToCp1251("АБВЯабвяЁё"), "\xC0\xC1\xC2\xDF\xE0\xE1\xE2\xFF\xA8\xB8");
  EXPECT_EQ(platform::Utf8ToCp1251("мкс 12"), "\xEC\xEA\xF1 12");
  EXPECT_EQ(platform::Utf8ToCp1251(""), "");
  // Not in the code page, and not UTF-8 at all: one '?' each.
  EXPECT_EQ(platform::Utf8ToCp1251("a\xE4\xB8\xADz"), "a?z");  // a CJK letter
  EXPECT_EQ(platform::Utf8ToCp1251("a\xFFz"), "a?z");
  EXPECT_EQ(platform::Utf8ToCp1251("a\xD0"), "a?");  // cut sequence at the end
}

TEST(SaveReportToFile, ExactBytesOfOneBlock) {
  test::TTempDir Dir;
  const std::string Path = Dir.File("log.txt");
  const std::vector<std::string> Lines{ReportHeaderLine(10), ReportMethodLine(0, 5), ""};
  SaveReportToFile(Lines, Path);
  // "РАЗМЕРНОСТЬ МАССИВА 10", "Быстрая сортировка:" + 20 + 9 spaces + "5 мкс", "".
  const std::string Expected =
      "\xD0\xC0\xC7\xCC\xC5\xD0\xCD\xCE\xD1\xD2\xDC \xCC\xC0\xD1\xD1\xC8\xC2\xC0 10\r\n"
      "\xC1\xFB\xF1\xF2\xF0\xE0\xFF \xF1\xEE\xF0\xF2\xE8\xF0\xEE\xE2\xEA\xE0:" +
      std::string(29, ' ') + "5 \xEC\xEA\xF1\r\n\r\n";
  EXPECT_EQ(ReadBytes(Path), Expected);
  EXPECT_EQ(ReadBytes(Path).size(), 22u + 2 + 53 + 2 + 2);
}

TEST(SaveReportToFile, ReplacesAndNeverAppends) {
  test::TTempDir Dir;
  const std::string Path = Dir.File("log.txt");
  WriteBytes(Path, std::string(1000, 'x'));
  SaveReportToFile({"a", "b"}, Path);
  EXPECT_EQ(ReadBytes(Path), "a\r\nb\r\n");
  SaveReportToFile({}, Path);
  EXPECT_EQ(ReadBytes(Path), "");
}

TEST(SaveReportToFile, RelativeNameGoesToTheWorkingDirectory) {
  test::TTempDir Dir;
  const auto Previous = std::filesystem::current_path();
  std::filesystem::current_path(Dir.Path());
  SaveReportToFile({"x"}, kLogFileName);
  std::filesystem::current_path(Previous);
  EXPECT_EQ(ReadBytes(Dir.File("log.txt")), "x\r\n");
}

TEST(SaveReportToFile, KeepsTheFilesMode) {
  test::TTempDir Dir;
  const std::string Path = Dir.File("log.txt");
  WriteBytes(Path, "old");
  ASSERT_EQ(::chmod(Path.c_str(), 0640), 0);
  SaveReportToFile({"new"}, Path);
  struct stat Info {};
  ASSERT_EQ(::stat(Path.c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0640u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(SaveReportToFile, WritesThroughASymlinkToItsTarget) {
  test::TTempDir Dir;
  WriteBytes(Dir.File("real.txt"), "old");
  std::filesystem::create_symlink(Dir.File("real.txt"), Dir.File("log.txt"));
  SaveReportToFile({"new"}, Dir.File("log.txt"));
  EXPECT_TRUE(std::filesystem::is_symlink(Dir.File("log.txt")));
  EXPECT_EQ(ReadBytes(Dir.File("real.txt")), "new\r\n");
}

TEST(SaveReportToFile, CannotCreateNamesTheFullPathAndTheReason) {
  test::TTempDir Dir;
  struct TCase {
    const char* Name;
    std::string FileName;
    std::string Reason;
  };
  std::filesystem::create_directory(Dir.File("log.txt"));  // a folder in the way
  std::filesystem::create_directory(Dir.File("x"));
  const TCase Cases[] = {
      {"FolderOfThatName", Dir.File("log.txt"), "Is a directory"},
      {"MissingFolder", Dir.File("no/such/log.txt"), "No such file or directory"},
      {"UnnormalisedPath", Dir.File("x/../log.txt"), "Is a directory"},
  };
  for (const TCase& Case : Cases) {
    try {
      SaveReportToFile({"line"}, Case.FileName);
      ADD_FAILURE() << Case.Name << ": saved";
    } catch (const EFCreateError& Error) {
      const std::string Expected =
          "Cannot create file \"" +
          (std::filesystem::path(Case.FileName).lexically_normal()).string() + "\". " + Case.Reason;
      EXPECT_EQ(Error.what(), Expected) << Case.Name;
    }
  }
}

TEST(SaveReportToFile, ReadOnlyFileIsReportedNotReplaced) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root may write read-only files";
  }
  test::TTempDir Dir;
  const std::string Path = Dir.File("log.txt");
  WriteBytes(Path, "previous");
  ASSERT_EQ(::chmod(Path.c_str(), 0444), 0);
  EXPECT_THROW(SaveReportToFile({"line"}, Path), EFCreateError);
  EXPECT_EQ(ReadBytes(Path), "previous");
}

// Saves a report larger than a 16-byte file size limit allows; exits 0 when
// that fails with "Stream write error", non-zero otherwise.
[[noreturn]] void SaveUnderSizeLimit(const std::string& Path) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit Limit{16, 16};
  ::setrlimit(RLIMIT_FSIZE, &Limit);
  try {
    SaveReportToFile(std::vector<std::string>(100, "a line of the report"), Path);
  } catch (const EWriteError& Error) {
    std::exit(std::string(Error.what()) == "Stream write error" ? 0 : 1);
  }
  std::exit(2);
}

// A file size limit makes every write past it fail, for root too.
TEST(SaveReportToFileDeathTest, FailedWriteKeepsThePreviousLog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TTempDir Dir;
  const std::string Path = Dir.File("log.txt");
  WriteBytes(Path, "previous log");
  EXPECT_EXIT(SaveUnderSizeLimit(Path), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadBytes(Path), "previous log");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

// In a folder that allows no new files the log is rewritten in place; a
// failed write then says so as well.
TEST(SaveReportToFileDeathTest, FailedWriteInPlaceIsReported) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root may create files in a read-only folder";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TTempDir Dir;
  const std::string Path = Dir.File("log.txt");
  WriteBytes(Path, "previous log");
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0555), 0);
  EXPECT_EXIT(SaveUnderSizeLimit(Path), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sortbench
