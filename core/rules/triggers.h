#pragma once

#include <string>

#include "core/storage/config.h"
#include "core/rules/engine.h"
#include "core/storage/state_record.h"

namespace qv {

// The state key of a status: its ticker, else code.market, else the bare code.
std::string _state_key(const PositionStatus& s);

// Whether each per-holding alert is due now (clock read through qv::local_now()). They only read
// the state. A stored time that is not "YYYY-MM-DD HH:MM:SS" throws std::runtime_error.
bool should_trail_alert(const PositionStatus& s, const MonitorState& state);
bool should_near_trail(const PositionStatus& s, const MonitorState& state, const Config& cfg);
bool should_sl_alert(const PositionStatus& s, const MonitorState& state);
bool should_near_sl(const PositionStatus& s, const MonitorState& state, const Config& cfg);

}  // namespace qv
