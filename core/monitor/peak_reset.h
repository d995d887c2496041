#pragma once

#include <chrono>
#include <string>

#include "core/storage/config.h"
#include "core/storage/positions.h"

// The stock editor's peak reset for a new holding or a changed buy date: the stored peak is marked for
// initialisation at once, then a background task raises it to the highest daily high since the buy date.
// Both go through edit_state, so a monitoring cycle running meanwhile keeps them.
namespace qv {

// Clears peak_init_done of the holding's state entry (under its ticker, else its bare code) and sets it
// false under the ticker when that entry exists. False when the state could not be written.
bool reset_peak(const Position& p, const Config& cfg);

// On a detached thread: fetches the daily history from the buy date (30 days back without one) to tomorrow;
// the peak becomes the larger of the highest high and the stored peak (it never drops), and the entry is
// marked initialised. A record under the bare code gets the same peak (the buy price when there is none).
// When the history cannot be fetched the entry stays unmarked, so the next cycle initialises it.
void start_peak_backfill(const Position& p, Config cfg);
// Waits at most `timeout` (real time) until no backfill started here runs; true when none does.
bool wait_peak_backfills(std::chrono::milliseconds timeout);

// The backfill on the calling thread (what the thread runs).
void _peak_backfill(const Position& p, const Config& cfg);

}  // namespace qv
