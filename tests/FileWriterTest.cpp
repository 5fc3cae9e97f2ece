// Replacing a file's contents: what every name of the target holds after a
// write that succeeds and after one the file size limit stops, and that
// nothing else is left in its folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/FileWriter.h"
#include "platform/Process.h"
#include "tests/TempDir.h"

namespace sortbench {
namespace {

namespace fs = std::filesystem;

const std::string kOld = "the old contents\n";
const std::string kNew = "the new contents, longer than the file size limit\n";

std::string ReadBytes(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& Path, const std::string& Bytes) {
  std::ofstream(Path, std::ios::binary) << Bytes;
}

// Every entry under Root, by its path from Root, with whether it is a
// symbolic link: a temporary file left over, or a link replaced by a file,
// shows as a difference.
std::map<std::string, bool> Entries(const fs::path& Root) {
  std::map<std::string, bool> Found;
  for (const auto& Entry : fs::recursive_directory_iterator(Root)) {
    Found[Entry.path().lexically_relative(Root).string()] = Entry.is_symlink();
  }
  return Found;
}

// Runs ReplaceFileContents in a child process with a file size limit of 16
// bytes, SIGXFSZ ignored as the programs ignore it. The child exits 0 when
// the write fails with EFBIG, 1 on another failure, 2 when it was written.
void WriteUnderSizeLimit(const std::string& Path, const std::string& Bytes) {
  const pid_t Child = ::fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    platform::IgnoreFileSizeSignal();
    const rlimit Limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &Limit);
    const platform::TWriteResult Result = platform::ReplaceFileContents(Path, Bytes);
    ::_exit(Result.Status == platform::TWriteStatus::Written                                ? 2
            : Result.Status == platform::TWriteStatus::WriteFailed && Result.Error == EFBIG ? 0
                                                                                            : 1);
  }
  int Status = 0;
  ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status)) << "ended by signal " << WTERMSIG(Status);
  EXPECT_EQ(WEXITSTATUS(Status), 0) << "not a write failure with EFBIG";
}

struct TTargetCase {
  const char* Name;
  // Makes the target under Root, holding kOld with mode 0640.
  void (*Make)(const fs::path& Root);
  const char* Written;              // the name given to ReplaceFileContents
  const char* Holder;               // the name whose file the write replaces
  std::vector<const char*> Others;  // names that keep kOld whatever happens
};

void MakeFile(const fs::path& Path) {
  fs::create_directories(Path.parent_path());
  WriteBytes(Path, kOld);
  fs::permissions(Path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

const std::vector<TTargetCase>& TargetCases() {
  static const std::vector<TTargetCase> Cases{
      {"PlainFile",
       [](const fs::path& Root) { MakeFile(Root / "files/data.txt"); },
       "files/data.txt",
       "files/data.txt",
       {}},
      {"TwoHardLinks",
       [](const fs::path& Root) {
         MakeFile(Root / "files/data.txt");
         fs::create_directories(Root / "elsewhere");
         fs::create_hard_link(Root / "files/data.txt", Root / "elsewhere/other.txt");
       },
       "files/data.txt",
       "files/data.txt",
       {"elsewhere/other.txt"}},
      {"SymbolicLinkToAnotherFolder",
       [](const fs::path& Root) {
         MakeFile(Root / "files/real.txt");
         fs::create_directories(Root / "links");
         fs::create_symlink("../files/real.txt", Root / "links/data.txt");
       },
       "links/data.txt",
       "files/real.txt",
       {}},
      {"SymbolicLinkToAHardLinkedFile",
       [](const fs::path& Root) {
         MakeFile(Root / "files/real.txt");
         fs::create_hard_link(Root / "files/real.txt", Root / "files/other.txt");
         fs::create_directories(Root / "links");
         fs::create_symlink("../files/real.txt", Root / "links/data.txt");
       },
       "links/data.txt",
       "files/real.txt",
       {"files/other.txt"}},
  };
  return Cases;
}

TEST(ReplaceFileContents, ReplacesOnlyTheNameWrittenAndLeavesNothingBehind) {
  for (const TTargetCase& Case : TargetCases()) {
    test::TTempDir Dir;
    Case.Make(Dir.Path());
    const std::map<std::string, bool> Before = Entries(Dir.Path());
    const platform::TWriteResult Result =
        platform::ReplaceFileContents((Dir.Path() / Case.Written).string(), kNew);
    EXPECT_EQ(Result.Status, platform::TWriteStatus::Written) << Case.Name;
    EXPECT_EQ(ReadBytes(Dir.Path() / Case.Written), kNew) << Case.Name;
    EXPECT_EQ(ReadBytes(Dir.Path() / Case.Holder), kNew) << Case.Name;
    for (const char* Other : Case.Others) {
      EXPECT_EQ(ReadBytes(Dir.Path() / Other), kOld) << Case.Name << ": " << Other;
    }
    struct stat Status {};
    ASSERT_EQ(::stat((Dir.Path() / Case.Holder).c_str(), &Status), 0) << Case.Name;
    EXPECT_EQ(Status.st_mode & 07777, 0640u) << Case.Name;
    EXPECT_EQ(Entries(Dir.Path()), Before) << Case.Name;
  }
}

TEST(ReplaceFileContents, WriteStoppedByTheSizeLimitKeepsEveryNameWhole) {
  for (const TTargetCase& Case : TargetCases()) {
    SCOPED_TRACE(Case.Name);
    test::TTempDir Dir;
    Case.Make(Dir.Path());
    const std::map<std::string, bool> Before = Entries(Dir.Path());
    WriteUnderSizeLimit((Dir.Path() / Case.Written).string(), kNew);
    EXPECT_EQ(ReadBytes(Dir.Path() / Case.Written), kOld);
    for (const char* Other : Case.Others) {
      EXPECT_EQ(ReadBytes(Dir.Path() / Other), kOld) << Other;
    }
    EXPECT_EQ(Entries(Dir.Path()), Before);
  }
}

TEST(ReplaceFileContents, LinkThatNamesNothingGetsItsFile) {
  test::TTempDir Dir;
  fs::create_directories(Dir.Path() / "files");
  fs::create_directories(Dir.Path() / "links");
  fs::create_symlink("../files/real.txt", Dir.Path() / "links/data.txt");
  const platform::TWriteResult Result =
      platform::ReplaceFileContents((Dir.Path() / "links/data.txt").string(), kNew);
  EXPECT_EQ(Result.Status, platform::TWriteStatus::Written);
  EXPECT_EQ(ReadBytes(Dir.Path() / "files/real.txt"), kNew);
  EXPECT_EQ(Entries(Dir.Path()), (std::map<std::string, bool>{{"files", false},
                                                              {"files/real.txt", false},
                                                              {"links", false},
                                                              {"links/data.txt", true}}));
}

TEST(ReplaceFileContents, PipeIsWrittenInPlace) {
  test::TTempDir Dir;
  const std::string Fifo = Dir.File("fifo");
  ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
  // A reader, so that the open for writing is not refused; the bytes fit
  // the pipe's buffer.
  const int Reader = ::open(Fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(Reader, 0);
  const platform::TWriteResult Result = platform::ReplaceFileContents(Fifo, "through\n");
  EXPECT_EQ(Result.Status, platform::TWriteStatus::Written);
  char Buffer[16] = {};
  EXPECT_EQ(::read(Reader, Buffer, sizeof Buffer), 8);
  EXPECT_EQ(std::string(Buffer), "through\n");
  ::close(Reader);
  struct stat Status {};
  ASSERT_EQ(::lstat(Fifo.c_str(), &Status), 0);
  EXPECT_TRUE(S_ISFIFO(Status.st_mode));
}

}  // namespace
}  // namespace sortbench
