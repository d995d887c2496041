// The update manifest and the version texts it carries.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/json.h"
#include "core/update/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // With no callback and exceptions turned off, bytes that are not JSON give a discarded value
  // instead of a throw, so from_json is run on that value as well.
  const qv::Json j = qv::Json::parse(text, nullptr, false);
  const qv::UpdateManifest m = qv::UpdateManifest::from_json(j);
  (void)qv::parse_version(m.latest);
  (void)qv::is_newer("2.2.2", m.latest);
  (void)qv::parse_version(text);
  return 0;
}
