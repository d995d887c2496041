#!/usr/bin/env bash
# Sets up, builds and starts Quorvane.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/build release
exec ./build/release/ui/quorvane "$@"
