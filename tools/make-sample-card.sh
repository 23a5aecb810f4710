#!/usr/bin/env bash
# Makes the project's sample card image through the store library, as a
# camera would fill it: a 2 GiB sparse card (partition table, head mark, an
# empty picture area and a formatted record area, made by the card-image
# builder), then ten seconds of H.264 and H.265 with sound recorded into it
# on the two channels the player lists (starting a minute before the
# script runs), three pictures and three face snapshots, all handed in
# through libCorvaneAlone.so's exported functions (build/bin/corvane_host,
# or CORVANE_HOST). Needs a built tree (build/).
#   tools/make-sample-card.sh [IMAGE]     default build/sample/card.img
# The H.265 channel is encoded with two reference pictures, the most the
# player's H.265 decoder is opened for (the encoder's default is three).
# Also writes IMAGE's folder/drives, a drive table that shows the image as
# drive E (VELARO_DRIVES).
set -euo pipefail
cd "$(dirname "$0")/.."
image=${1:-build/sample/card.img}
dir=$(dirname "$image")
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PYTHONDONTWRITEBYTECODE=1

rm -f "$image"
mapfile -t card < <(python3 tests/tools/cardbuild.py card "$image" --disk-size 2G \
  --get offset --get capacity --get card.picture_offset --get card.areas.picture_size \
  --get card.accepted_guids.0 --get card.accepted_guids.1)
# Recorded a minute ago, as the face snapshots are, so that the player's
# calendar and its default search range (today) show them at once.
start=$(( $(date +%s) - 60 ))
python3 tests/store/AVPReadWrite/frame_source.py "$work/source.frames" "$work/source.json" --start "$start" \
  --channel "codec=H264,seconds=10,gop=25,size=320x240,audio=1,guid=${card[4]}" \
  --channel "codec=HEVC,seconds=10,gop=25,size=320x240,audio=1,guid=${card[5]},source=smptebars,refs=2"
ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=1 -frames:v 3 "$work/picture%d.jpg"
ffmpeg -v error -f lavfi -i smptebars=size=96x96:rate=1 -frames:v 1 "$work/face.jpg"
python3 - "$work" tests/tools <<'PY'
import sys, time
work = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from snapshotfile import frame, face
def records(name, items):
    with open(f"{work}/{name}", "wb") as out:
        for data in items:
            out.write(len(data).to_bytes(4, "little") + data)
records("pictures.bin", [open(f"{work}/picture{n}.jpg", "rb").read() for n in (1, 2, 3)])
image = open(f"{work}/face.jpg", "rb").read()
now = int(time.time()) * 1000000
records("snapshots.bin", [frame(now + n * 1000000, [face(n + 1, image)]) for n in range(3)])
PY
"${CORVANE_HOST:-build/bin/corvane_host}" record "$image" "${card[0]}" "${card[1]}" "${card[2]}" "${card[3]}" \
  "$work/source.frames" "$work/pictures.bin" "$work/snapshots.bin" > "$work/record.out" 2> "$work/record.err" || {
  cat "$work/record.out" "$work/record.err" >&2
  echo "recording the sample card failed" >&2
  exit 1
}
echo "E image $(realpath "$image")" > "$dir/drives"
echo "Sample card image: $image (drive table: $dir/drives)"
