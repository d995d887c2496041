#include "core/base/write_fault.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/base/atomic_file.h"

namespace qv {

namespace {

std::atomic<int> g_error{0};
std::atomic<WriteStores> g_stores{WriteStores::all};

bool covers(WriteStores set, WriteStores store) { return set == WriteStores::all || set == store; }

#ifdef QV_TEST_HOOKS
// The control file named by the environment, read at every write so that a test can fill and free the
// "disk" while the monitor runs.
int error_from_control_file(WriteStores store) {
  static const char* control = std::getenv("QV_TEST_FAIL_WRITES");
  if (!control || !*control) return 0;
  const auto text = read_file_bytes(fs_path(control));
  if (!text) return 0;
  WriteStores set = WriteStores::all;
  if (text->starts_with("files")) set = WriteStores::files;
  if (text->starts_with("database")) set = WriteStores::database;
  return covers(set, store) ? ENOSPC : 0;
}
#endif

}  // namespace

int _injected_write_error(WriteStores store) {
  if (const int err = g_error.load(); err != 0 && covers(g_stores.load(), store)) return err;
#ifdef QV_TEST_HOOKS
  return error_from_control_file(store);
#else
  return 0;
#endif
}

void _set_injected_write_error(int err, WriteStores stores) {
  g_stores.store(stores);
  g_error.store(err);
}

}  // namespace qv
