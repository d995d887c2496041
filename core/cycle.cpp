#include "core/cycle.h"

namespace qv {

int run_cycle(const CycleCallbacks&) {
  // The phases arrive with the configuration and state stores.
  return 30 * 60;
}

}  // namespace qv
