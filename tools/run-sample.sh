#!/usr/bin/env bash
# Sets up and builds the player, makes the sample card image through the
# store library and runs the player on it.
#   tools/run-sample.sh
# The player sees the image as drive E (a drive table named by
# VELARO_DRIVES) and runs in build/sample with its own configuration
# (Velaro.ini) and per-user folder (build/sample/data: the log, the last
# card). With a display it runs until its window is closed; without one it
# runs on Qt's offscreen platform and is ended after 20 seconds, as
# planned. Then its card log lines, what it found and listed on the card
# (from its log) and the image's SHA-256 before and after are printed: the
# player only reads a card, so the two must agree. A player that fails
# (any other end) makes the script fail.
# Only what the run needs is built: the player, the store library and the
# host program that records the sample card - not the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
# The same build folder and flags as tools/test.sh, so that running the
# tests afterwards builds on what this built.
cmake -S . -B build -G Ninja -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
ninja -C build -j "$(nproc)" Velaro CorvaneAlone corvane_host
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
  planned=0
else
  echo "No display: the player runs offscreen for 20 seconds."
  (cd "$sample" && QT_QPA_PLATFORM=offscreen timeout 20 "$OLDPWD/build/bin/Velaro") || status=$?
  # timeout's own status when it ended the player at the 20 seconds.
  planned=124
fi
failed=0
if [ "$status" = "$planned" ]; then
  if [ "$planned" = 124 ]; then
    echo "Velaro ran its 20 seconds and was ended as planned."
  else
    echo "Velaro ended normally."
  fi
else
  echo "Velaro FAILED: it ended with status $status." >&2
  failed=1
fi

log=$(cat "$sample"/data/KYR/VelaroLog/*.log 2>/dev/null || true)
echo "Card log lines:"
grep -E 'sdcard|VelaroMain|main:|card' <<<"$log" || echo "(none)"

# The player logs the days each kind of its card's lists holds when it opens
# the card, and the rows of a list each time a search fills it (the last
# fill of each kind counts).
kinds=("recordings" "pictures" "face snapshots" "vehicle snapshots")
days="" rows=""
for kind in "${kinds[@]}"; do
  d=$(sed -n "s/.*days with $kind: \([0-9]*\)$/\1/p" <<<"$log" | tail -n 1)
  r=$(sed -n "s/.*listed \([0-9]*\) $kind$/\1/p" <<<"$log" | tail -n 1)
  days+="${days:+, }$kind ${d:-none read}"
  [ -z "$r" ] || rows+="${rows:+, }$r $kind"
done
echo "Days the player found on the card: $days."
if [ -n "$rows" ]; then
  echo "The player listed (last search of each kind): $rows."
else
  echo "The player listed no recordings, pictures or snapshots: its lists fill when Search is pressed, and nobody pressed it."
fi

after=$(sha256sum "$sample/card.img" | cut -d' ' -f1)
echo "Card image SHA-256 before: $before"
echo "Card image SHA-256 after:  $after"
[ "$before" = "$after" ] || { echo "The card image changed." >&2; exit 1; }
exit "$failed"
