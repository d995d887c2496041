/*
 * Answers configuration reads without looking at the configuration or key passed in: a getter with
 * a fallback returns that fallback, one without returns false, zero or an empty value. Loading
 * yields a copy of the empty default object.
 */
#include "core/config.h"

namespace qv {

// Work in progress: placeholder bodies.
const Config& default_config() {
  // Built on the first call, so DEFAULT below can bind to it during static initialisation.
  static const Config d = Config::object();
  return d;
}
const Config& DEFAULT = default_config();
Config load_config() { return default_config(); }
void save_config(const Config&) {}
void _apply_language(const Config&) {}
bool cfg_bool(const Config&, std::string_view) { return false; }
long long cfg_int(const Config&, std::string_view) { return 0; }
double cfg_double(const Config&, std::string_view) { return 0; }
std::string cfg_str(const Config&, std::string_view) { return {}; }
bool cfg_bool(const Config&, std::string_view, bool f) { return f; }
long long cfg_int(const Config&, std::string_view, long long f) { return f; }
double cfg_double(const Config&, std::string_view, double f) { return f; }
std::string cfg_str(const Config&, std::string_view, std::string_view f) { return std::string(f); }
const Json& cfg_object(const Config&, std::string_view) {
  // Static, because the caller receives a reference that must outlive the call.
  static const Json o = Json::object();
  return o;
}
const Json& cfg_array(const Config&, std::string_view) {
  static const Json a = Json::array();
  return a;
}

}  // namespace qv
