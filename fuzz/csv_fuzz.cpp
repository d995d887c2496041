// The CSV reader: rows and the header table of any bytes, and their round trip through the writer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/csv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto rows = qv::parse_csv(text);
  // What the writer makes of the rows reads back as the same rows.
  if (qv::parse_csv(qv::write_csv(rows)) != rows) __builtin_trap();
  (void)qv::parse_csv_table(text);
  return 0;
}
