#!/usr/bin/env bash
# Sets up, builds and starts Quorvane (only the two programs: the tests and benchmarks are scripts/test's).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/build release quorvane quorvane-monitor
exec ./build/release/ui/quorvane "$@"
