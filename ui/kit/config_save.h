#pragma once

#include "core/storage/config.h"

namespace qv {

class Prompts;

// Saves a configuration edited in the window. While config.json is damaged the user is asked
// whether to replace it; a "no" or a failure (shown as an error box) returns false and writes nothing.
bool save_config_asking(Prompts& prompts, const Config& cfg);

}  // namespace qv
