// The Naver pages: the price patterns of both pages, the figures of the main page and the HTML references.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/market/fundamentals.h"
#include "core/market/price.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string html(reinterpret_cast<const char*>(data), size);
  (void)qv::price::_naver_sise_price(html);
  (void)qv::price::_naver_main_price(html);
  (void)qv::_naver_parse_page(html);
  (void)qv::_html_unescape(html);
  return 0;
}
