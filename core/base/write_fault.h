#pragma once

// Tests make the stores' writes fail the way a full disk does, to see what the user is told and what
// stays stored. A build with the tests reads the variable QV_TEST_FAIL_WRITES: it names a file, and while
// that file exists every store write fails (the file may say which: "files" or "database"; empty: both).
// A build without the tests never reads the variable.
namespace qv {

enum class WriteStores { files, database, all };

// The errno value a write to `store` must fail with now, or 0.
int _injected_write_error(WriteStores store);

// In-process tests: writes to `stores` fail with `err` (0: they no longer fail).
void _set_injected_write_error(int err, WriteStores stores = WriteStores::all);

}  // namespace qv
