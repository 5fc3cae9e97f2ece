// The data file: the byte-level rules as a table of files and their values,
// invalid value texts, the failures of the file itself, and files of the
// largest test series and beyond.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/File.h"
#include "testing/DataFile.h"
#include "tests/TempDir.h"

namespace sortbench {
namespace {

using namespace std::string_literals;  // "..."s keeps embedded NUL bytes
using Values = std::vector<int32_t>;

const Values kOldContents{-5, -6, -7, -8};

std::span<const unsigned char> AsBytes(const std::string& Text) {
  return {reinterpret_cast<const unsigned char*>(Text.data()), Text.size()};
}

std::string CanonicalText(const Values& V) {
  std::string Text;
  for (int32_t Value : V) {
    Text += std::to_string(Value) + "\r\n";
  }
  return Text;
}

void WriteBytes(const std::string& Path, const std::string& Bytes) {
  std::ofstream(Path, std::ios::binary) << Bytes;
}

struct TReadCase {
  const char* Name;
  std::string Bytes;
  Values Expected;
};

const std::vector<TReadCase>& ReadCases() {
  static const std::vector<TReadCase> Cases{
      {"Empty", "", {}},
      {"OnlyLineEnd", "\n", {0}},
      {"OnlyBlanks", " \t  ", {0}},
      {"Canonical", "5\r\n7\r\n", {5, 7}},
      {"LineFeedsOnly", "5\n7\n", {5, 7}},
      {"NoLineEndBehindLast", "5\n7", {5, 7}},
      {"OneEmptyLineBehind", "5\n7\n\n", {5, 7, 0}},
      {"ManyEmptyLinesBehind", "5\n7\n\n\r\n\n \n\n", {5, 7, 0}},
      {"BlanksBehindLastLineEnd", "5\n7\n  ", {5, 7, 0}},
      {"BlanksBehindLastValue", "5\n7  \t ", {5, 7}},
      {"EmptyLinesBeforeAndBetween", "\n\r\n  \n5\n\n \n\n7\n", {5, 7}},
      {"TextBehindFirstValueIgnored", "12 abc\n13\t1.5,x\n14\x01zz\n", {12, 13, 14}},
      {"ControlBytesSeparate", "\x00\x01\x1f"s + "1\n\v\f" + "2\n", {1, 2}},
      {"SignsBlanksAndZeros", " \t -42\n+7\n007\n-0\n", {-42, 7, 7, 0}},
      {"DecimalLimits", "2147483647\n-2147483648\n", {INT32_MAX, INT32_MIN}},
      {"HexPrefixes", "$1F\nx1F\nX1f\n0x1F\n0X1f\n", {31, 31, 31, 31, 31}},
      {"HexSigned", "-$10\n+$10\n-0x10\n-X10\n", {-16, 16, -16, -16}},
      {"HexPatterns",
       "$FFFFFFFF\n$80000000\n$7fffffff\n-$80000000\n-$FFFFFFFF\n$0000000000000001\n",
       {-1, INT32_MIN, INT32_MAX, INT32_MIN, 1, 1}},
      {"ThirtyThreeZerosThenFive", std::string(33, '0') + "5\n", {0}},
      {"ValueCutAfter32Bytes", std::string(31, '0') + "59x\n1\n", {5, 1}},
      {"Byte33NotLookedAt", std::string(32, '0') + "x\n", {0}},
      {"BareCarriageReturns", "1\r2\r3\r", {1}},
      {"BareCarriageReturnsThenLineFeed", "1\r2\r3\r\n4\n", {1, 4}},
      {"MixedLineEnds", "1\n2\r\n3\n", {1, 2, 3}},
      {"CtrlZEndsData",
       "1\n2\n\x1a"
       "3\n",
       {1, 2}},
      {"CtrlZBehindDigits",
       "1\n23\x1a"
       "4\n",
       {1, 23}},
      {"CtrlZAtStart",
       "\x1a"
       "1\n",
       {}},
      {"BlanksBeforeCtrlZ",
       "1\n \x1a"
       "junk\n",
       {1, 0}},
      {"CtrlZInsideSkippedLine", "1 abc\x1a\n2\n", {1}},
      {"InvalidTextBehindCtrlZ",
       "1\n\x1a"
       "abc\n",
       {1}},
      {"LongLineBehindValue", "5 " + std::string(100000, 'z') + "\n6\n", {5, 6}},
  };
  return Cases;
}

TEST(ParseDataFile, ReadsValuesByTheByteRules) {
  for (const TReadCase& Case : ReadCases()) {
    IntArray A = kOldContents;
    ParseDataFile(AsBytes(Case.Bytes), A);
    EXPECT_EQ(A, Case.Expected) << Case.Name;
  }
}

TEST(ParseDataFile, InvalidValueTextFailsAndKeepsTheArray) {
  const std::string Cases[] = {
      "12abc",
      "abc 12",
      "1.5",
      "1,5",
      "2147483648",
      "-2147483649",
      "4294967296",
      std::string(32, '9'),
      "$100000000",
      "0x1FFFFFFFF",
      "$",
      "0x",
      "-0X",
      "x",
      "+",
      "-",
      "--5",
      "+-5",
      "-+5",
      "5-",
      "$-10",
      "0x-1",
      "$G",
      "1e5",
      std::string(31, '0') + "x",  // the invalid byte is within the first 32
      "\xEF\xBB\xBF"
      "1",  // a byte-order mark is part of the first value
      "\xA0"
      "1",  // no-break space is not a separator
      "\x7f"
      "1",
      "1\n2\n3\nbad\n4\n",  // earlier values are not kept either
  };
  for (const std::string& Bytes : Cases) {
    IntArray A = kOldContents;
    try {
      ParseDataFile(AsBytes(Bytes + "\r\n"), A);
      ADD_FAILURE() << "read without error: " << Bytes;
    } catch (const EInOutError& E) {
      EXPECT_EQ(E.ErrorCode(), kIoInvalidNumericInput) << Bytes;
      EXPECT_STREQ(E.what(), "Invalid numeric input") << Bytes;
    }
    EXPECT_EQ(A, kOldContents) << Bytes;
  }
}

TEST(ParseDataFile, CanonicalTextReadsBackEqual) {
  const unsigned Seed = std::random_device{}();
  std::mt19937 Random(Seed);
  std::uniform_int_distribution<int32_t> AnyValue(INT32_MIN, INT32_MAX);
  Values V{INT32_MIN, INT32_MAX, 0, -1, 1};
  for (int i = 0; i < 10000; ++i) {
    V.push_back(AnyValue(Random));
  }
  // Sizes around the line-feed counter's blocks of 255 words of 8 bytes.
  for (const std::size_t N : {std::size_t{1}, std::size_t{200}, V.size()}) {
    const Values Part(V.begin(), V.begin() + static_cast<std::ptrdiff_t>(N));
    IntArray A;
    ParseDataFile(AsBytes(CanonicalText(Part)), A);
    EXPECT_EQ(A, Part) << "seed " << Seed;
    EXPECT_EQ(A.capacity(), N) << "room for exactly the values of a canonical file";
  }
}

TEST(InOutError, MessageByCode) {
  const std::pair<int, const char*> Cases[] = {
      {2, "File not found"},
      {3, "Invalid filename"},
      {4, "Too many open files"},
      {5, "File access denied"},
      {100, "Read beyond end of file"},
      {101, "Disk full"},
      {106, "Invalid numeric input"},
      {0, "I/O error 0"},
      {32, "I/O error 32"},
      {1005, "I/O error 1005"},
      {-1, "I/O error -1"},
  };
  for (const auto& [Code, Message] : Cases) {
    EXPECT_EQ(InOutErrorMessage(Code), Message);
    const EInOutError E(Code);
    EXPECT_EQ(E.ErrorCode(), Code);
    EXPECT_STREQ(E.what(), Message);
  }
}

TEST(IoResultFromErrno, SystemErrorsToCodes) {
  test::TTempDir Dir;
  const std::string InExistingFolder = Dir.File("missing.dat");
  const std::string InMissingFolder = Dir.File("no-folder/missing.dat");
  EXPECT_EQ(platform::IoResultFromErrno(0, InExistingFolder), 0);
  EXPECT_EQ(platform::IoResultFromErrno(ENOENT, InExistingFolder), kIoFileNotFound);
  EXPECT_EQ(platform::IoResultFromErrno(ENOENT, "missing.dat"), kIoFileNotFound);
  EXPECT_EQ(platform::IoResultFromErrno(ENOENT, InMissingFolder), kIoInvalidFilename);
  EXPECT_EQ(platform::IoResultFromErrno(ENOENT, ""), kIoInvalidFilename);
  EXPECT_EQ(platform::IoResultFromErrno(ENOTDIR, InExistingFolder), kIoInvalidFilename);
  EXPECT_EQ(platform::IoResultFromErrno(ENAMETOOLONG, InExistingFolder), kIoInvalidFilename);
  EXPECT_EQ(platform::IoResultFromErrno(EMFILE, InExistingFolder), kIoTooManyOpenFiles);
  EXPECT_EQ(platform::IoResultFromErrno(ENFILE, InExistingFolder), kIoTooManyOpenFiles);
  for (int Error : {EACCES, EPERM, EISDIR}) {
    EXPECT_EQ(platform::IoResultFromErrno(Error, InExistingFolder), kIoAccessDenied) << Error;
  }
  // EIO is 5 and ENETDOWN 100: neither may pass for the code of that number.
  EXPECT_EQ(platform::IoResultFromErrno(EIO, InExistingFolder), 1000 + EIO);
  EXPECT_EQ(InOutErrorMessage(platform::IoResultFromErrno(EIO, InExistingFolder)),
            "I/O error 1005");
  EXPECT_EQ(platform::IoResultFromErrno(ENETDOWN, InExistingFolder), 1000 + ENETDOWN);
}

// ---------------------------------------------------------------------------
// Real files
// ---------------------------------------------------------------------------
class LoadArrayFromFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& Name, const std::string& Bytes) {
    const std::string Path = Dir.File(Name);
    WriteBytes(Path, Bytes);
    return Path;
  }

  // Loading FileName fails with Code and its message, A untouched.
  static void ExpectLoadFails(const std::string& FileName, int Code) {
    IntArray A = kOldContents;
    try {
      LoadArrayFromFile(FileName, A);
      ADD_FAILURE() << "loaded without error: " << FileName;
    } catch (const EInOutError& E) {
      EXPECT_EQ(E.ErrorCode(), Code) << FileName;
      EXPECT_EQ(E.what(), InOutErrorMessage(Code)) << FileName;
    }
    EXPECT_EQ(A, kOldContents) << FileName;
  }

  test::TTempDir Dir;
};

TEST_F(LoadArrayFromFileTest, PassesTheBytesUnchangedToTheParser) {
  for (const TReadCase& Case : ReadCases()) {
    IntArray A = kOldContents;
    LoadArrayFromFile(Write("case.dat", Case.Bytes), A);
    EXPECT_EQ(A, Case.Expected) << Case.Name;
  }
}

TEST_F(LoadArrayFromFileTest, ReadsMaxFileItemsValuesAndMore) {
  for (const std::size_t N : {std::size_t{MaxFileItems}, std::size_t{MaxFileItems} + 1,
                              3 * std::size_t{MaxFileItems} + 7}) {
    Values V(N);
    uint32_t State = 12345;
    for (int32_t& Value : V) {
      State = State * 1103515245u + 12345u;
      Value = static_cast<int32_t>(State);
    }
    IntArray A = kOldContents;
    LoadArrayFromFile(Write("big.dat", CanonicalText(V)), A);
    ASSERT_EQ(A.size(), N);
    EXPECT_EQ(A, V) << N;
  }
}

TEST_F(LoadArrayFromFileTest, InvalidContentsKeepTheArray) {
  ExpectLoadFails(Write("bad.dat", "1\r\n2\r\n1.5\r\n"), kIoInvalidNumericInput);
  ExpectLoadFails(Write("bom.dat",
                        "\xEF\xBB\xBF"
                        "1\r\n"),
                  kIoInvalidNumericInput);
}

TEST_F(LoadArrayFromFileTest, FileNameErrors) {
  const std::string Plain = Write("plain.dat", "1\n");
  ExpectLoadFails(Dir.File("missing.dat"), kIoFileNotFound);
  ExpectLoadFails(Dir.File("no-folder/missing.dat"), kIoInvalidFilename);
  ExpectLoadFails(Plain + "/inside.dat", kIoInvalidFilename);  // a file used as a folder
  ExpectLoadFails("", kIoInvalidFilename);
  ExpectLoadFails(Dir.Path().string(), kIoAccessDenied);  // a folder given as the file
  ExpectLoadFails(Dir.File(std::string(300, 'n') + ".dat"), kIoInvalidFilename);
}

TEST_F(LoadArrayFromFileTest, UnreadableFileIsAccessDenied) {
  const std::string Path = Write("locked.dat", "1\n");
  ASSERT_EQ(::chmod(Path.c_str(), 0), 0);
  if (std::FILE* Probe = std::fopen(Path.c_str(), "rb")) {
    std::fclose(Probe);
    GTEST_SKIP() << "this user reads files whatever their permissions (root)";
  }
  ExpectLoadFails(Path, kIoAccessDenied);
}

// Lowers the limit of open files and takes every descriptor below it,
// restoring both when it goes.
class TNoFreeDescriptors {
 public:
  TNoFreeDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &FSaved);
    rlimit Low = FSaved;
    Low.rlim_cur = std::min<rlim_t>(FSaved.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &Low);
    for (;;) {
      const int Descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (Descriptor < 0) {
        break;
      }
      FTaken.push_back(Descriptor);
    }
  }
  ~TNoFreeDescriptors() { Release(); }
  TNoFreeDescriptors(const TNoFreeDescriptors&) = delete;
  TNoFreeDescriptors& operator=(const TNoFreeDescriptors&) = delete;

  bool TookAny() const { return !FTaken.empty(); }
  void Release() {
    for (int Descriptor : FTaken) {
      ::close(Descriptor);
    }
    FTaken.clear();
    ::setrlimit(RLIMIT_NOFILE, &FSaved);
  }

 private:
  rlimit FSaved{};
  std::vector<int> FTaken;
};

TEST_F(LoadArrayFromFileTest, TooManyOpenFiles) {
  // Only the open runs short of descriptors: the sanitizers' own checks
  // need a pipe now and then, so nothing else may run meanwhile.
  const std::string Good = Write("good.dat", "1\n2\n");
  platform::TInputFile File;
  TNoFreeDescriptors NoneFree;
  const bool TookAny = NoneFree.TookAny();
  const int Result = File.Open(Good);
  NoneFree.Release();
  ASSERT_TRUE(TookAny);
  EXPECT_EQ(Result, kIoTooManyOpenFiles);
  EXPECT_EQ(InOutErrorMessage(Result), "Too many open files");
  EXPECT_FALSE(File.IsOpen());
  IntArray A;
  LoadArrayFromFile(Good, A);
  EXPECT_EQ(A, (Values{1, 2}));
}

std::vector<std::string> OpenDescriptors() {
  std::vector<std::string> Names;
  for (const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    Names.push_back(Entry.path().filename().string());
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

TEST_F(LoadArrayFromFileTest, ClosesTheFileOnEveryPath) {
  const std::string Good = Write("good.dat", "1\n2\n");
  const std::string Bad = Write("bad.dat", "1\nx\n");
  const std::vector<std::string> Before = OpenDescriptors();
  for (int Round = 0; Round < 3; ++Round) {
    ExpectLoadFails(Bad, kIoInvalidNumericInput);
    ExpectLoadFails(Dir.Path().string(), kIoAccessDenied);
    // Opens, but reading at offset 0 of the process's own memory fails.
    ExpectLoadFails("/proc/self/mem", platform::kIoSystemErrorBase + EIO);
    IntArray A;
    LoadArrayFromFile(Good, A);
    EXPECT_EQ(A, (Values{1, 2}));
  }
  EXPECT_EQ(OpenDescriptors(), Before);
}

TEST_F(LoadArrayFromFileTest, ReadsAPipeOfUnknownSize) {
  // A pipe reports no size, and this one holds several times the first
  // read's room.
  const std::string Path = Dir.File("pipe.dat");
  ASSERT_EQ(::mkfifo(Path.c_str(), 0600), 0);
  Values V(60000);
  for (std::size_t i = 0; i < V.size(); ++i) {
    V[i] = static_cast<int32_t>(static_cast<uint32_t>(i) * 40503u - 1000000u);
  }
  const std::string Text = CanonicalText(V);
  std::thread Writer([&] {
    // Non-blocking open waits for the reader without hanging if it never comes.
    int Descriptor = -1;
    for (int Try = 0; Try < 5000 && Descriptor < 0; ++Try) {
      Descriptor = ::open(Path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (Descriptor < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    if (Descriptor < 0) {
      return;
    }
    ::fcntl(Descriptor, F_SETFL, 0);  // blocking writes from here on
    std::size_t Done = 0;
    while (Done < Text.size()) {
      const ssize_t Wrote = ::write(Descriptor, Text.data() + Done, Text.size() - Done);
      if (Wrote <= 0) {
        break;
      }
      Done += static_cast<std::size_t>(Wrote);
    }
    ::close(Descriptor);
  });
  IntArray A;
  LoadArrayFromFile(Path, A);
  Writer.join();
  EXPECT_EQ(A, V);
}

}  // namespace
}  // namespace sortbench
