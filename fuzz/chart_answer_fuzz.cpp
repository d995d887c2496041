// The chart answer of the market-data service: any body is read or refused, never thrown on or overflowed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/market/market_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  qv::History h;
  std::string error;
  (void)qv::_parse_chart_answer(body, h, error);
  return 0;
}
