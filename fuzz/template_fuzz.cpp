// The template filler: any template against a record with every kind of value, in each of its modes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/json.h"
#include "core/base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const qv::Json record = qv::Json::parse(R"({"name":"삼성전자","code":"005930","price":76100,
    "pct":-0.0049,"big":1e308,"tiny":-5e-324,"neg":-1234567.891,"text":"12.5","flag":true,"none":null,
    "list":[1,2],"map":{"a":1},"huge":18446744073709551615,"min":-9223372036854775808})");
  const std::string_view tmpl(reinterpret_cast<const char*>(data), size);
  (void)qv::fill_placeholders(tmpl, record, qv::MissingKey::kEmpty);
  (void)qv::fill_placeholders(tmpl, record, qv::MissingKey::kKeep);
  (void)qv::fill_template_or(tmpl, record, "fallback");
  (void)qv::fill_template_safe(tmpl, record);
  return 0;
}
