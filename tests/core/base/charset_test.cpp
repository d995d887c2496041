#include "core/base/charset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

TEST(Charset, Utf8Validity) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain ascii, 123", true},
      {"삼성전자", true},
      {"\xEF\xBB\xBF"
       "code",
       true},                       // byte-order mark
      {"\xF0\x9F\x93\x88", true},   // 📈
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xEC\x82", false},          // cut short
      {"\x80", false},              // a lone continuation byte
      {"\xBB\xEF\xBC\xBA", false},  // "삼성" in code page 949
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Charset, CodePage949) {
  EXPECT_EQ(cp949_to_utf8("\xBB\xEF\xBC\xBA\xC0\xFC\xC0\xDA"), "삼성전자");
  EXPECT_EQ(cp949_to_utf8("005930,\xBB\xEF\xBC\xBA"), "005930,삼성");
  // A character outside EUC-KR that only the Windows code page has.
  EXPECT_EQ(cp949_to_utf8("\x81\x41"), "갂");
  // Bytes the code page does not define become U+FFFD; nothing is lost around them.
  EXPECT_EQ(cp949_to_utf8("a\x80"
                          "b\xFF"
                          "c"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "c");
  EXPECT_EQ(utf8_or_cp949("삼성전자"), "삼성전자");
  EXPECT_EQ(utf8_or_cp949("\xBB\xEF\xBC\xBA"), "삼성");
}

}  // namespace
}  // namespace qv
