#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "core/storage/config.h"
#include "core/storage/state_record.h"

// Changes to the monitoring state made outside a cycle: the window's peak reset, state reset and restore.
//
// A cycle works on its own copy of the state, loaded at its start and saved at its end (its
// peak-initialisation thread may save it later still). An edit written straight to storage while such a copy
// is open would be undone by the copy's next save. So:
//
//   - every copy a cycle works on is opened with `open_live_state` and saved with `save_live_state`;
//   - every change from outside a cycle goes through `edit_state` or `rewrite_state`, which change the stored
//     state and then every open copy of the same portfolio, under each copy's lock.
//
// One process-wide lock serialises these edits with the copies' saves, and opening a copy with both, so a
// copy either was loaded after an edit (and read it) or was open when it was made (and received it), and no
// save writes a snapshot taken before an edit over that edit. Edits reach the copies at once: the running
// cycle goes on with the edited values, and the next cycle loads them.
//
//   edit_state([](MonitorState& st) { st.holding("005930.KS").erase(keys::peak_init_done); }, &cfg);
//   rewrite_state([&] { reset_state(&cfg); }, &cfg);
//
// Never call edit_state or rewrite_state from inside an edit (it would wait for itself).
namespace qv {

// Changes one state document. It runs once on the stored document and once on each open copy, so it must
// depend only on the document it is given (and on values it captured), never on how often it ran.
using StateEdit = std::function<void(MonitorState&)>;

// Loads the current portfolio's state and registers the copy; it stays registered while any owner (the
// cycle, its peak-initialisation thread) holds it.
std::shared_ptr<SharedMonitorState> open_live_state(const Config& cfg);

// Saves a copy: snapshot and write under the edit lock, so an older snapshot never lands over a newer write.
void save_live_state(const SharedMonitorState& state, const Config& cfg);

// Loads the current portfolio's stored state, applies `edit`, saves it; then applies `edit` to every open
// copy of the same portfolio. `cfg` as for load_state (nullptr: database and files). False when the stored
// state could not be written; the open copies are then left as they were.
bool edit_state(const StateEdit& edit, const Config* cfg = nullptr);

// Runs `write` (a reset, a restore from a backup: anything that replaces the stored state wholesale) while
// edits and saves are held off, then loads the stored state afresh and makes it the content of every open
// copy of the current portfolio. False when `write` threw; the copies then take whatever was stored.
bool rewrite_state(const std::function<void()>& write, const Config* cfg = nullptr);

// How many copies are open for the current portfolio (tests).
std::size_t open_state_count();

}  // namespace qv
