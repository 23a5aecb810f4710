#!/usr/bin/env bash
# Sets up and builds everything, makes the sample card image through the
# store library and runs the player on it.
#   tools/run-sample.sh
# The player sees the image as drive E (a drive table named by
# VELARO_DRIVES) and runs in build/sample with its own configuration
# (Velaro.ini) and per-user folder (build/sample/data: the log, the last
# card). With a display it runs until its window is closed; without one it
# runs on Qt's offscreen platform and is ended after 20 seconds. Then its
# card log lines and the image's SHA-256 before and after are printed: the
# player only reads a card, so the two must agree.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja >/dev/null
ninja -C build -j "$(nproc)"
bash tools/make-sample-card.sh build/sample/card.img

sample=$(realpath build/sample)
cat > "$sample/Velaro.ini" <<INI
[CONFIG]
AppId=VelaroSample
SafeExit=true
INI
rm -rf "$sample/data"
before=$(sha256sum "$sample/card.img" | cut -d' ' -f1)

export VELARO_DRIVES="$sample/drives"
export XDG_DATA_HOME="$sample/data"
status=0
if [ -n "${DISPLAY:-}" ]; then
  (cd "$sample" && "$OLDPWD/build/bin/Velaro") || status=$?
else
  echo "No display: the player runs offscreen for 20 seconds."
  (cd "$sample" && QT_QPA_PLATFORM=offscreen timeout 20 "$OLDPWD/build/bin/Velaro") || status=$?
fi
echo "Velaro ended with status $status."

echo "Card log lines:"
cat "$sample"/data/KYR/VelaroLog/*.log 2>/dev/null | grep -E 'sdcard|VelaroMain|main:|card' || echo "(none)"
after=$(sha256sum "$sample/card.img" | cut -d' ' -f1)
echo "Card image SHA-256 before: $before"
echo "Card image SHA-256 after:  $after"
[ "$before" = "$after" ] || { echo "The card image changed." >&2; exit 1; }
