#pragma once

namespace qv {

// The version shown in the title and on the splash, and compared with the update manifest.
inline constexpr const char* APP_VERSION = QV_APP_VERSION;  // the project version in CMakeLists.txt

}  // namespace qv
