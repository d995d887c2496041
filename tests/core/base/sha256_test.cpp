/*
 * Checks that SHA-256 gives the same lower-case hex digest whether the data comes as one string,
 * in pieces through update, or from a file. A file that cannot be read gives nullopt and a reason.
 */
#include "core/base/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace qv {
namespace {

// The published test vectors (FIPS 180-2 and the NIST examples).
TEST(Sha256, KnownDigests) {
  struct Case {
    std::string data, digest;
  };
  // The 56-byte text leaves no room for padding and length in its first 64-byte block, and the
  // million bytes fill 15625 blocks exactly.
  for (const Case& c : std::vector<Case>{
           {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
           {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
           {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
           {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}}) {
    EXPECT_EQ(sha256_hex(c.data), c.digest) << c.data.size();
  }
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  const std::string whole(3 * 65536 + 17, 'q');
  Sha256 d;
  // 1000 is not a multiple of 64, so partial blocks must carry over between calls.
  for (std::size_t at = 0; at < whole.size(); at += 1000) d.update(std::string_view(whole).substr(at, 1000));
  EXPECT_EQ(d.hex_digest(), sha256_hex(whole));
}

TEST(Sha256, FileDigestAndAMissingFile) {
  test::TempDir dir;
  const std::string big(2 * 1048576 + 3, 'z');  // more than one read piece
  test::write_file(dir.path() / "f.bin", big);
  EXPECT_EQ(sha256_file(dir.path() / "f.bin"), sha256_hex(big));
  std::string why;
  EXPECT_EQ(sha256_file(dir.path() / "missing", &why), std::nullopt);
  EXPECT_NE(why.find("missing"), std::string::npos) << why;
}

}  // namespace
}  // namespace qv
