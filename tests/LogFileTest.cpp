// The log file: exact Windows-1251 bytes with CR LF after every line, and the
// failures a user can meet, provoked in ways that hold for root as well.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/TextEncoding.h"
#include "testing/LogFile.h"
#include "testing/MeasurementRun.h"
#include "tests/SmallTmpfs.h"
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
// that fails with the window's write error, non-zero otherwise.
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

std::vector<std::string> FolderEntries(const std::filesystem::path& Folder) {
  std::vector<std::string> Names;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder)) {
    Names.push_back(Entry.path().filename().string());
  }
  std::sort(Names.begin(), Names.end());
  return Names;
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

// As a user to whom permissions apply (root drops to "nobody" first), saves
// into a folder that allows no new file; exits 0 when that is refused with
// a message naming the file.
[[noreturn]] void SaveIntoReadOnlyFolder(const std::string& Path) {
  constexpr uid_t kNobody = 65534;
  if (::geteuid() == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
    std::exit(3);
  }
  try {
    SaveReportToFile({"line"}, Path);
  } catch (const EFCreateError& Error) {
    std::exit(std::string(Error.what()) == "Cannot create file \"" + Path + "\". Permission denied"
                  ? 0
                  : 1);
  }
  std::exit(2);
}

// Writing the log in place would overwrite it before knowing that all of
// it fits; without room for a file beside it the save is refused instead.
TEST(SaveReportToFileDeathTest, FolderThatAllowsNoNewFileKeepsTheLog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TTempDir Dir;
  const std::filesystem::path Folder = Dir.Path() / "read-only";
  std::filesystem::create_directory(Folder);
  const std::string Path = (Folder / "log.txt").string();
  WriteBytes(Path, "previous log");
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(Path.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(Folder.c_str(), 0555), 0);
  EXPECT_EXIT(SaveIntoReadOnlyFolder(Path), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadBytes(Path), "previous log");
  EXPECT_EQ(FolderEntries(Folder), std::vector<std::string>{"log.txt"});
}


TEST(SaveReportToFile, FullOrReadOnlyFileSystemKeepsTheLog) {
  test::TTempDir Dir;
  struct TCase {
    const char* Name;
    bool ReadOnly;
    bool Previous;  // a log is there before
    std::size_t Lines;
    const char* Message;  // the whole message but for the path and reason of a create error
  };
  const TCase Cases[] = {
      {"FullDisk", false, true, 5000, "Stream write error"},
      {"ReadOnly", true, true, 1, "Cannot create file"},
      {"ReadOnlyWithoutLog", true, false, 1, "Cannot create file"},
  };
  for (const TCase& Case : Cases) {
    test::TSmallTmpfs Mount(Dir.Path() / Case.Name);
    if (!Mount.Mounted()) {
      GTEST_SKIP() << "cannot mount a small tmpfs here (needs root); the file size limit test "
                      "stands in for a full disk";
    }
    const std::string Path = (Dir.Path() / Case.Name / "log.txt").string();
    if (Case.Previous) {
      WriteBytes(Path, "previous log");
    }
    if (Case.ReadOnly) {
      ASSERT_TRUE(Mount.MakeReadOnly()) << Case.Name;
    }
    const std::vector<std::string> Lines(Case.Lines, "a line of the report, long enough");
    const std::string Reason = Case.ReadOnly ? "Read-only file system" : "No space left on device";
    try {
      SaveReportToFile(Lines, Path);
      ADD_FAILURE() << Case.Name << ": saved";
    } catch (const std::runtime_error& Error) {
      // The window's two texts: a file that cannot be made names itself and
      // the reason; a write that fails part way says only that.
      EXPECT_EQ(Error.what(), Case.ReadOnly
                                  ? std::string(Case.Message) + " \"" + Path + "\". " + Reason
                                  : std::string(Case.Message))
          << Case.Name;
    }
    EXPECT_EQ(ReadBytes(Path), Case.Previous ? "previous log" : "") << Case.Name;
    EXPECT_EQ(FolderEntries(Dir.Path() / Case.Name),
              Case.Previous ? std::vector<std::string>{"log.txt"} : std::vector<std::string>{})
        << Case.Name << ": nothing but the log is left";
  }
}

TEST(SaveReportToFile, KilledWhileWritingLeavesAWholeLog) {
  test::TTempDir Dir;
  const std::string Path = Dir.File("log.txt");
  WriteBytes(Path, "previous log");
  // About 2 MB: long enough to be killed in the middle of it.
  const std::vector<std::string> Lines(50000, "a line of the report that is written again");
  std::string NewLog;
  for (const std::string& Line : Lines) {
    NewLog += Line + "\r\n";
  }
  for (int Round = 0; Round < 8; ++Round) {
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      for (;;) {
        SaveReportToFile(Lines, Path);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 17 * Round));
    ASSERT_EQ(::kill(Child, SIGKILL), 0);
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFSIGNALED(Status));
    const std::string Log = ReadBytes(Path);
    EXPECT_TRUE(Log == "previous log" || Log == NewLog)
        << "round " << Round << ": a log of " << Log.size() << " bytes";
    // A killed save may leave its temporary file, never a second log.
    for (const std::string& Name : FolderEntries(Dir.Path())) {
      EXPECT_TRUE(Name == "log.txt" || Name.starts_with(".log.txt.")) << Name;
    }
  }
}

}  // namespace
}  // namespace sortbench
