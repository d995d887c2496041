// The exchange's listing page, as the stock master reads it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/market/stock_master.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::map<std::string, qv::MasterEntry> out;
  qv::_sm::_extract_listing(std::string_view(reinterpret_cast<const char*>(data), size), "KS", out);
  return 0;
}
