// SHA-256 against the published test vectors (FIPS 180-4 examples), and the
// message lengths where the padding spills into a second block.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "lab/plugins/Sha256.h"

namespace sortbench::lab {
namespace {

struct TVector {
  const char* Name;
  std::string Message;
  const char* Digest;
};

TEST(Sha256Test, MatchesThePublishedVectors) {
  const TVector Vectors[] = {
      {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first block's tail.
      {"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"MillionA", std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const TVector& Vector : Vectors) {
    EXPECT_EQ(Sha256Hex(Vector.Message), Vector.Digest) << Vector.Name;
  }
}

TEST(Sha256Test, LengthsAroundABlockEndPadCorrectly) {
  // Digests from coreutils' sha256sum. 55 bytes leave room for the length in
  // the block, 56 do not; 64 fill a block, 119 leave room in the second.
  const std::pair<std::size_t, const char*> Digests[] = {
      {55, "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
      {56, "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
      {63, "75220b47218278e656f2013bb8f0c455a25eaf01e86c64924e9d48d89776d6f2"},
      {64, "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
      {65, "9537c5fdf120482f7d58d25e9ed583f52c02b4e304ea814db1633ad565aed7e9"},
      {119, "000b48d4edf0fa7bee3c6236ecd2785baa5db4eeb8bb54341b029e0d9fa5fb0c"},
  };
  for (const auto& [Length, Digest] : Digests) {
    EXPECT_EQ(Sha256Hex(std::string(Length, 'x')), Digest) << Length << " bytes of x";
  }
}

}  // namespace
}  // namespace sortbench::lab
