#pragma once

#include <cerrno>

#include "core/base/write_fault.h"

namespace qv::test {

// Store writes fail as on a full disk while this lives.
class ScopedWriteFault {
 public:
  explicit ScopedWriteFault(WriteStores stores = WriteStores::all, int err = ENOSPC) {
    _set_injected_write_error(err, stores);
  }
  ~ScopedWriteFault() { _set_injected_write_error(0); }
  ScopedWriteFault(const ScopedWriteFault&) = delete;
  ScopedWriteFault& operator=(const ScopedWriteFault&) = delete;
};

}  // namespace qv::test
