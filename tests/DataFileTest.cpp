// The data file: the byte-level rules as a table of files and their values,
// invalid value texts, the failures of the file itself, and files of the
// largest test series and beyond.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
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

// The outcome of parsing: the values, or the error code with the array
// left as it was, and for an invalid value which it was and its text.
struct TOutcome {
  Values A;
  int Error = 0;
  std::size_t InvalidValue = 0;
  std::string InvalidText;
  bool operator==(const TOutcome&) const = default;
};

void TakeError(const EInOutError& E, TOutcome& Result) {
  Result.Error = E.ErrorCode();
  if (const auto* Invalid = dynamic_cast<const EInvalidValueError*>(&E)) {
    Result.InvalidValue = Invalid->ValueNumber();
    Result.InvalidText = Invalid->Text();
  }
}

TOutcome WholeParse(const std::string& Bytes) {
  TOutcome Result;
  Result.A = kOldContents;
  try {
    ParseDataFile(AsBytes(Bytes), Result.A);
  } catch (const EInOutError& E) {
    TakeError(E, Result);
  }
  return Result;
}

// Feeds Bytes to a parser in pieces that end at the offsets of Cuts.
TOutcome PieceParse(const std::string& Bytes, const std::vector<std::size_t>& Cuts,
                    std::size_t MaxValues = kMaxArrayValues) {
  TOutcome Result;
  Result.A = kOldContents;
  try {
    TDataFileParser Parser(MaxValues);
    std::size_t From = 0;
    for (std::size_t Cut : Cuts) {
      Cut = std::min(Cut, Bytes.size());
      // Each piece is a copy of its own, so AddressSanitizer sees a read
      // past its end.
      const std::vector<unsigned char> Piece(Bytes.begin() + static_cast<std::ptrdiff_t>(From),
                                             Bytes.begin() + static_cast<std::ptrdiff_t>(Cut));
      Parser.Feed(Piece);
      From = Cut;
    }
    const std::vector<unsigned char> Rest(Bytes.begin() + static_cast<std::ptrdiff_t>(From),
                                          Bytes.end());
    Parser.Feed(Rest);
    Parser.Finish(Result.A);
  } catch (const EInOutError& E) {
    TakeError(E, Result);
  }
  return Result;
}

// An invalid value is told by its number among the values and its text as
// the file has it, also where the text ends the file or fills the longest
// text read.
TEST(ParseDataFile, AnInvalidValueIsToldByItsNumberAndText) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    std::size_t Number;
    std::string Text;
  };
  const TCase Cases[] = {
      {"First", "12a\r\n", 1, "12a"},
      {"AfterBlankLines", "1\r\n\r\n\r\n2\r\n1.5 apples\r\n", 3, "1.5"},
      {"AtTheEnd", "1\n2\n-", 3, "-"},
      {"TooLarge", "2147483648\n", 1, "2147483648"},
      {"LongestTextKept", std::string(40, '9') + "\n", 1, std::string(32, '9')},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TOutcome Whole = WholeParse(Case.Bytes);
    EXPECT_EQ(Whole.Error, kIoInvalidNumericInput);
    EXPECT_EQ(Whole.InvalidValue, Case.Number);
    EXPECT_EQ(Whole.InvalidText, Case.Text);
  }
}

std::vector<std::size_t> EveryNth(std::size_t Size, std::size_t N) {
  std::vector<std::size_t> Cuts;
  for (std::size_t Cut = N; Cut < Size; Cut += N) {
    Cuts.push_back(Cut);
  }
  return Cuts;
}

// Texts of the byte rules glued together, so that a cut lands inside value
// texts, prefixes, long zero runs, skipped lines, blank runs and beside the
// end-of-data mark.
std::string RandomDataText(std::mt19937& Random) {
  static const std::string Atoms[] = {"\n",
                                      "\r\n",
                                      " ",
                                      "\t",
                                      "\r",
                                      "\x1a",
                                      "-",
                                      "+",
                                      "$",
                                      "0x",
                                      "x",
                                      "7",
                                      "42",
                                      "2147483647",
                                      "-2147483648",
                                      "2147483648",
                                      "FF",
                                      "abc",
                                      "1.5",
                                      "\x01",
                                      std::string(31, '0'),
                                      std::string(32, '0'),
                                      std::string(40, '0'),
                                      std::string(33, '9'),
                                      " trailing words that are skipped\n",
                                      std::string(70, 'z')};
  std::uniform_int_distribution<std::size_t> Pick(0, std::size(Atoms) - 1);
  std::uniform_int_distribution<int> Length(0, 40);
  std::string Text;
  for (int i = Length(Random); i > 0; --i) {
    Text += Atoms[Pick(Random)];
  }
  return Text;
}

TEST(TDataFileParser, PiecesOfAnySizeGiveWhatTheWholeGives) {
  std::vector<std::string> Texts;
  for (const TReadCase& Case : ReadCases()) {
    Texts.push_back(Case.Bytes);
  }
  for (const char* Bad : {"12abc\n", "1\n2\n0x\n",
                          "1\n"
                          "99999999999\n",
                          "5\n-"}) {
    Texts.push_back(Bad);
  }
  Texts.push_back(std::string(31, '0') + "x\n");
  Texts.push_back(CanonicalText({INT32_MIN, INT32_MAX, 0, -1, 123456789}));
  const unsigned Seed = std::random_device{}();
  std::mt19937 Random(Seed);
  for (int i = 0; i < 1000; ++i) {
    Texts.push_back(RandomDataText(Random));
  }
  for (const std::string& Text : Texts) {
    const TOutcome Whole = WholeParse(Text);
    for (const std::size_t N : {1, 2, 3, 5, 31, 32, 33, 64}) {
      ASSERT_EQ(PieceParse(Text, EveryNth(Text.size(), N)), Whole)
          << "pieces of " << N << " in \"" << Text << "\", seed " << Seed;
    }
    // One cut at every place (every few on the long line), and empty
    // pieces between.
    const std::size_t Step = Text.size() > 4096 ? 997 : 1;
    for (std::size_t Cut = 0; Cut <= Text.size(); Cut += Step) {
      ASSERT_EQ(PieceParse(Text, {Cut, Cut}), Whole)
          << "cut at " << Cut << " in \"" << Text << "\", seed " << Seed;
    }
  }
}

TEST(TDataFileParser, MoreValuesThanTheLimitFailAndKeepTheArray) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    int Error;
  };
  const TCase Cases[] = {
      {"AtTheLimit", "1\n2\n3\n", 0},
      {"AtTheLimitUnterminated", "1\n2\n3", 0},
      {"OneMore", "1\n2\n3\n4\n", kIoTooManyValues},
      {"BlanksBehindMakeTheOneMore", "1\n2\n3\n  ", kIoTooManyValues},
      {"InvalidOneMoreIsInvalidFirst", "1\n2\n3\nx\n", kIoInvalidNumericInput},
      {"BehindTheEndMarkDoesNotCount",
       "1\n2\n3\n\x1a"
       "4\n",
       0},
  };
  for (const TCase& Case : Cases) {
    for (const std::size_t N : {1, 4, 1000}) {
      const TOutcome Got = PieceParse(Case.Bytes, EveryNth(Case.Bytes.size(), N), 3);
      EXPECT_EQ(Got.Error, Case.Error) << Case.Name;
      if (Case.Error != 0) {
        EXPECT_EQ(Got.A, kOldContents) << Case.Name;
      }
    }
  }
  EXPECT_EQ(InOutErrorMessage(kIoTooManyValues),
            "Too many values: an array holds at most 2147483647");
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
      {107, "The file changed while it was read."},
      {203, "Not enough memory for the values."},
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
  // Fails while pieces remain to be read, with the file open.
  std::string Lines;
  for (int i = 0; i < 400000; ++i) {
    Lines += "1\n";
  }
  const std::string BadEarly = Write("bad-early.dat", "x\n" + Lines);
  const std::string Many = Write("many.dat", Lines);
  // A file of sysfs reports a size, but reading it fails (the loopback
  // device has no link speed).
  const std::string Unreadable = "/sys/class/net/lo/speed";
  const bool HaveUnreadable = std::ifstream(Unreadable).good();
  const std::vector<std::string> Before = OpenDescriptors();
  for (int Round = 0; Round < 3; ++Round) {
    ExpectLoadFails(Bad, kIoInvalidNumericInput);
    ExpectLoadFails(BadEarly, kIoInvalidNumericInput);
    ExpectLoadFails(Dir.Path().string(), kIoAccessDenied);
    if (HaveUnreadable) {
      ExpectLoadFails(Unreadable, platform::kIoSystemErrorBase + EINVAL);
    }
    IntArray A = kOldContents;
    EXPECT_THROW(LoadArrayFromFile(Many, A, 1000), EInOutError);
    EXPECT_EQ(A, kOldContents);
    LoadArrayFromFile(Good, A);
    EXPECT_EQ(A, (Values{1, 2}));
  }
  EXPECT_EQ(OpenDescriptors(), Before);
}

// Runs Load on a thread of its own and waits at most a generous while: a
// hang then fails the test rather than stopping the whole run. A load that
// never returns is left behind on its detached thread.
// What Load throws is thrown again here.
template <typename TLoad>
bool ReturnsInTime(TLoad Load) {
  constexpr auto kGuard = std::chrono::seconds(10);
  auto Done = std::make_shared<std::promise<void>>();
  std::future<void> Returned = Done->get_future();
  std::thread([Done, Load] {
    try {
      Load();
      Done->set_value();
    } catch (...) {
      Done->set_exception(std::current_exception());
    }
  }).detach();
  if (Returned.wait_for(kGuard) != std::future_status::ready) {
    return false;
  }
  Returned.get();
  return true;
}

// A UNIX socket bound to a name in the file system, gone with the object.
class TBoundSocket {
 public:
  explicit TBoundSocket(const std::string& Path) : FHandle(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    std::snprintf(Address.sun_path, sizeof Address.sun_path, "%s", Path.c_str());
    FBound = FHandle >= 0 &&
             ::bind(FHandle, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) == 0;
  }
  ~TBoundSocket() {
    if (FHandle >= 0) {
      ::close(FHandle);
    }
  }
  TBoundSocket(const TBoundSocket&) = delete;
  TBoundSocket& operator=(const TBoundSocket&) = delete;
  bool Bound() const { return FBound; }

 private:
  int FHandle;
  bool FBound = false;
};

TEST_F(LoadArrayFromFileTest, AnythingButARegularFileIsRefusedWithoutWaiting) {
  const std::string Fifo = Dir.File("fifo.dat");
  ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
  // A pipe with a writer that has bytes waiting: still no end known.
  const std::string FedFifo = Dir.File("fed-fifo.dat");
  ASSERT_EQ(::mkfifo(FedFifo.c_str(), 0600), 0);
  const int Writer = ::open(FedFifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(Writer, 0);
  ASSERT_EQ(::write(Writer, "1\n2\n", 4), 4);
  const std::string Socket = Dir.File("socket");
  const TBoundSocket Bound(Socket);
  ASSERT_TRUE(Bound.Bound());
  struct TCase {
    const char* Name;
    std::string Path;
  };
  const TCase Cases[] = {
      {"FifoWithoutWriter", Fifo}, {"FifoWithData", FedFifo}, {"EndlessZeros", "/dev/zero"},
      {"NullDevice", "/dev/null"}, {"UnixSocket", Socket},    {"Folder", Dir.Path().string()},
  };
  for (const TCase& Case : Cases) {
    struct stat Status {};
    if (::stat(Case.Path.c_str(), &Status) != 0) {
      ADD_FAILURE() << Case.Name << ": " << Case.Path << " is missing";
      continue;
    }
    const std::string Path = Case.Path;
    EXPECT_TRUE(ReturnsInTime([Path] { ExpectLoadFails(Path, kIoAccessDenied); })) << Case.Name;
  }
  ::close(Writer);
}

TEST_F(LoadArrayFromFileTest, PseudoFileOfSizeZeroReadsAsNoValues) {
  // /proc/self/status holds text, but its size reads 0, and only that many
  // bytes are read: a file of /proc cannot feed the loader without end.
  const auto A = std::make_shared<IntArray>(kOldContents);
  ASSERT_TRUE(ReturnsInTime([A] { LoadArrayFromFile("/proc/self/status", *A); }));
  EXPECT_EQ(*A, Values{});
}

TEST_F(LoadArrayFromFileTest, TooManyValuesFailWithTheirOwnCode) {
  const std::string Path = Write("four.dat", "1\r\n2\r\n3\r\n4\r\n");
  IntArray A = kOldContents;
  try {
    LoadArrayFromFile(Path, A, 3);
    ADD_FAILURE() << "four values loaded under a limit of three";
  } catch (const EInOutError& E) {
    EXPECT_EQ(E.ErrorCode(), kIoTooManyValues);
    EXPECT_STREQ(E.what(), "Too many values: an array holds at most 2147483647");
  }
  EXPECT_EQ(A, kOldContents);
  LoadArrayFromFile(Path, A, 4);
  EXPECT_EQ(A, (Values{1, 2, 3, 4}));
}

// Under a limit of exactly their count, the values of Bytes load; and the
// loader counts them all before it reads one: with one more in front, an
// invalid one, the file is refused as one too many, where the parser alone
// meets the invalid value first. A count one short or one over fails here.
void ExpectCountedExactly(const std::string& Folder, const std::string& Bytes,
                          const Values& Expected, const char* Name) {
  const std::string Path = Folder + "/counted.dat";
  WriteBytes(Path, Bytes);
  IntArray A = kOldContents;
  LoadArrayFromFile(Path, A, Expected.size());
  EXPECT_EQ(A, Expected) << Name;
  WriteBytes(Path, "x\n" + Bytes);
  A = kOldContents;
  try {
    LoadArrayFromFile(Path, A, Expected.size());
    ADD_FAILURE() << Name << ": loaded with an invalid value in front";
  } catch (const EInOutError& E) {
    EXPECT_EQ(E.ErrorCode(), kIoTooManyValues) << Name;
  }
  EXPECT_EQ(A, kOldContents) << Name;
}

TEST_F(LoadArrayFromFileTest, ValuesAreCountedExactlyBeforeAnyIsRead) {
  for (const TReadCase& Case : ReadCases()) {
    ExpectCountedExactly(Dir.Path().string(), Case.Bytes, Case.Expected, Case.Name);
  }
  // Over several read pieces, cut in every kind of line: values, blank
  // lines, blanks, long text behind a value; blanks behind the last value.
  std::string Text;
  for (int i = 0; Text.size() < (std::size_t{5} << 20) / 2; ++i) {
    Text += std::to_string(i) + "\r\n\n  \t\n" + std::to_string(-i) + " " +
            std::string(static_cast<std::size_t>(i % 4093), 'z') + "\n";
  }
  Text += "\n \n";
  IntArray Expected;
  LoadArrayFromFile(Write("big.dat", Text), Expected);
  ASSERT_GT(Expected.size(), 1000u);
  ExpectCountedExactly(Dir.Path().string(), Text, Expected, "AcrossPieces");
}

TEST_F(LoadArrayFromFileTest, FileWrittenWhileReadIsRefused) {
  struct TCase {
    const char* Name;
    void (*Change)(const std::string& FileName);  // runs after the open, before the reads
    int Error;                                    // 0: loads the values of the open
  };
  // Each change is made with the plain calls a writer would use.
  const TCase Cases[] = {
      {"Grown", +[](const std::string& Name) { WriteBytes(Name, "1\n2\n3\n"); }, kIoFileChanged},
      {"Shrunk", +[](const std::string& Name) { ASSERT_EQ(::truncate(Name.c_str(), 2), 0); },
       kIoFileChanged},
      {"RewrittenInPlaceToTheSameSize",
       +[](const std::string& Name) {
         const int Handle = ::open(Name.c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_GE(Handle, 0);
         EXPECT_EQ(::pwrite(Handle, "3\n4\n", 4, 0), 4);
         ::close(Handle);
       },
       kIoFileChanged},
      // A cut or mixed read shows as an invalid value: the change is named.
      {"RewrittenWithAnInvalidValue",
       +[](const std::string& Name) {
         const int Handle = ::open(Name.c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_GE(Handle, 0);
         EXPECT_EQ(::pwrite(Handle, "1\nx\n", 4, 0), 4);
         ::close(Handle);
       },
       kIoFileChanged},
      // The open file is read whole as it was; the new one is another file.
      {"ReplacedByRename",
       +[](const std::string& Name) {
         WriteBytes(Name + ".new", "7\n8\n9\n");
         ASSERT_EQ(std::rename((Name + ".new").c_str(), Name.c_str()), 0);
       },
       0},
  };
  for (const TCase& Case : Cases) {
    const std::string Path = Write("changing.dat", "1\n2\n");
    // An old time, so that a write within one tick of the clock shows too.
    const timespec Old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), Old, 0), 0);
    IntArray A = kOldContents;
    try {
      LoadArrayFromFile(Path, A, kMaxArrayValues, Case.Change);
      EXPECT_EQ(Case.Error, 0) << Case.Name << ": loaded";
      EXPECT_EQ(A, (Values{1, 2})) << Case.Name;
    } catch (const EInOutError& E) {
      EXPECT_EQ(E.ErrorCode(), Case.Error) << Case.Name << ": " << E.what();
      EXPECT_STREQ(E.what(), "The file changed while it was read.") << Case.Name;
      EXPECT_EQ(A, kOldContents) << Case.Name;
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define SORTBENCH_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SORTBENCH_TEST_ASAN 1
#endif
#endif

#ifndef SORTBENCH_TEST_ASAN
// Asks for room for the most values an array holds (8 GB) under a 1 GB
// address space limit; exits 0 when that is refused with its own error.
[[noreturn]] void ReserveBeyondTheAddressSpace() {
  const rlimit Limit{rlim_t{1} << 30, rlim_t{1} << 30};
  ::setrlimit(RLIMIT_AS, &Limit);
  TDataFileParser Parser;
  try {
    Parser.Reserve(kMaxArrayValues);
  } catch (const EInOutError& E) {
    std::exit(E.ErrorCode() == kIoOutOfMemory &&
                      std::string(E.what()) == "Not enough memory for the values."
                  ? 0
                  : 1);
  } catch (...) {
    std::exit(2);
  }
  std::exit(3);
}
#endif

TEST(TDataFileParserDeathTest, RoomThatCannotBeHadIsAnInOutError) {
#ifdef SORTBENCH_TEST_ASAN
  GTEST_SKIP() << "AddressSanitizer's allocator ends the process rather than fail an allocation";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ReserveBeyondTheAddressSpace(), ::testing::ExitedWithCode(0), "");
#endif
}

TEST(TInputFile, ReadsOnlyUpToTheSizeAtTheOpen) {
  test::TTempDir Dir;
  const std::string Path = Dir.File("changing.dat");
  WriteBytes(Path, "0123456789");
  platform::TInputFile File;
  ASSERT_EQ(File.Open(Path), 0);
  ASSERT_EQ(File.Size(), 10u);
  std::vector<unsigned char> Buffer(64);
  std::size_t Got = 0;
  // Grown meanwhile: the new bytes are not read.
  std::ofstream(Path, std::ios::binary | std::ios::app) << "abcdef";
  ASSERT_EQ(File.ReadAt(0, Buffer, Got), 0);
  EXPECT_EQ(std::string(Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(Got)),
            "0123456789");
  ASSERT_EQ(File.ReadAt(4, std::span(Buffer).first(3), Got), 0);
  EXPECT_EQ(std::string(Buffer.begin(), Buffer.begin() + 3), "456");
  ASSERT_EQ(File.ReadAt(10, Buffer, Got), 0);
  EXPECT_EQ(Got, 0u);
  // Shrunk meanwhile: the read ends at the new end, short of the size.
  ASSERT_EQ(::truncate(Path.c_str(), 4), 0);
  ASSERT_EQ(File.ReadAt(0, Buffer, Got), 0);
  EXPECT_EQ(Got, 4u);
  ASSERT_EQ(File.ReadAt(6, Buffer, Got), 0);
  EXPECT_EQ(Got, 0u);
  EXPECT_EQ(File.Close(), 0);
}

TEST_F(LoadArrayFromFileTest, FileRewrittenWhileLoadingGivesItsValuesOrAnError) {
  // Another thread keeps cutting the file and writing it anew, of another
  // length each time, while it is loaded: whatever a load meets, it gives
  // sevens only (a cut line still reads 7) or a clear error.
  constexpr int kMostLines = 300000;
  const std::string Path = Write("changing.dat", "7\r\n");
  std::atomic<bool> Stop{false};
  std::thread Writer([&] {
    const std::string Line = "7\r\n";
    std::string Text;
    for (unsigned Round = 1; !Stop; ++Round) {
      const int Lines = static_cast<int>(Round * 7919u % kMostLines);
      Text.clear();
      for (int i = 0; i < Lines; ++i) {
        Text += Line;
      }
      const int Handle = ::open(Path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (Handle >= 0) {
        [[maybe_unused]] const ssize_t Written = ::write(Handle, Text.data(), Text.size());
        ::close(Handle);
      }
    }
  });
  for (int Load = 0; Load < 100; ++Load) {
    IntArray A = kOldContents;
    try {
      LoadArrayFromFile(Path, A);
    } catch (const EInOutError& E) {
      EXPECT_EQ(A, kOldContents) << E.what();
      continue;
    }
    EXPECT_LE(A.size(), std::size_t{kMostLines} + 1);
    EXPECT_TRUE(std::all_of(A.begin(), A.end(), [](int32_t V) { return V == 7; }));
  }
  Stop = true;
  Writer.join();
}

}  // namespace
}  // namespace sortbench
