#!/usr/bin/env bash
# Sets up and builds everything, makes the sample card image through the
# store library and runs the player on it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja >/dev/null
ninja -C build -j "$(nproc)"
bash tools/make-sample-card.sh build/sample/card.img
if [ ! -x build/bin/Velaro ]; then
  echo "The player is not built yet, so there is nothing to run; the sample card image is ready for it."
  exit 0
fi
VELARO_DRIVES=build/sample/drives exec build/bin/Velaro
