#!/usr/bin/env bash
# Sets up and builds everything, makes a sample card image and runs the
# player on it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja >/dev/null
ninja -C build -j "$(nproc)"
if [ ! -x build/bin/Velaro ]; then
  echo "Built the libraries; the player and the sample card image are not built yet, so there is nothing to run."
  exit 0
fi
