// The configuration loader: any config.json loads (as the defaults when it cannot be used), and every known
// key reads back as its kind.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/storage/config.h"
#include "core/storage/paths.h"

namespace {

std::string g_config_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char dir[] = "/tmp/qv-config-fuzz-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  // The order matters: the variables must be set before reload_paths, and that must run before the
  // path is asked for, so that inputs land in the fresh directory and not in a real configuration.
  setenv("QV_BASE", dir, 1);
  unsetenv("QV_PORTFOLIO");
  qv::reload_paths();
  g_config_path = qv::get_config_path();
  std::filesystem::create_directories(std::filesystem::path(g_config_path).parent_path());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    // The inner scope closes the stream, so the whole input is on disk before load_config reads
    // it.
    std::ofstream out(g_config_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const qv::Config cfg = qv::load_config();
  // The default's kind picks the reader. Integers also pass is_number, so they must be tested
  // before it or cfg_int would never run.
  for (auto it = qv::DEFAULT.begin(); it != qv::DEFAULT.end(); ++it) {
    const std::string& key = it.key();
    if (it->is_boolean())
      (void)qv::cfg_bool(cfg, key);
    else if (it->is_number_integer())
      (void)qv::cfg_int(cfg, key);
    else if (it->is_number())
      (void)qv::cfg_double(cfg, key);
    else if (it->is_string())
      (void)qv::cfg_str(cfg, key);
    else if (it->is_object())
      (void)qv::cfg_object(cfg, key);
    else if (it->is_array())
      (void)qv::cfg_array(cfg, key);
  }
  return 0;
}
