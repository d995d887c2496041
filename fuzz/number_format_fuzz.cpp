// The number formats of the messages: any double (NaN, infinities, subnormals) at any precision, and the
// number reader.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/base/json.h"
#include "core/base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 10) return 0;
  double v;
  std::memcpy(&v, data, sizeof v);
  const int decimals = data[8] % 24;
  const bool plus = data[9] & 1, group = data[9] & 2;
  (void)qv::format_fixed(v, decimals, plus, group);
  (void)qv::fmt_whole(v);
  (void)qv::fmt_signed_whole(v);
  (void)qv::fmt_dec2(v);
  (void)qv::fmt_signed_dec2(v);
  (void)qv::fmt_dec0(v);
  (void)qv::fm(qv::Json(v));
  (void)qv::to_text(v);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 10, size - 10);
  if (auto n = qv::parse_number(rest)) (void)qv::format_fixed(*n, decimals, plus, group);
  return 0;
}
