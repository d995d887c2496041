#pragma once

namespace qv {

// The version shown in the title and on the splash, and compared with the update manifest.
inline constexpr const char* APP_VERSION = "2.2.2";

}  // namespace qv
