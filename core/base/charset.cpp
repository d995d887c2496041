#include "core/base/charset.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <climits>
#include <memory>

namespace qv {

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
      return false;
    }
    if (i + len > n) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    i += len;
  }
  return true;
}

std::string cp949_to_utf8(std::string_view bytes) {
  struct Closer {
    void operator()(UConverter* c) const { ucnv_close(c); }
  };
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, Closer> conv(ucnv_open("windows-949", &err));
  if (U_FAILURE(err) || !conv || bytes.size() > INT32_MAX / 4) return std::string(bytes);
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
  err = U_ZERO_ERROR;
  icu::UnicodeString u;
  const int32_t cap = static_cast<int32_t>(bytes.size() * 2 + 16);
  UChar* buf = u.getBuffer(cap);
  const int32_t len =
      ucnv_toUChars(conv.get(), buf, cap, bytes.data(), static_cast<int32_t>(bytes.size()), &err);
  u.releaseBuffer(U_SUCCESS(err) ? len : 0);
  // ICU's table maps the lone bytes 0x80 and 0xFF to characters; Windows treats them as errors.
  for (int32_t i = 0; i < u.length(); ++i)
    if (u.charAt(i) == 0x0080 || u.charAt(i) == 0xF8F7) u.setCharAt(i, 0xFFFD);
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string utf8_or_cp949(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return cp949_to_utf8(bytes);
}

}  // namespace qv
