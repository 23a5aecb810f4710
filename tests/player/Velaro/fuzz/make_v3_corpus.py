#!/usr/bin/python3
"""Writes the seed corpora of the V3 fuzz targets from small cards of the
card tool (tests/tools/v3card.py): event files into OUT/event and index
files (data files and picture files) into OUT/index, of a plain card and of
the damages that touch those files.

Usage: make_v3_corpus.py OUT-FOLDER
"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))

import v3card  # noqa: E402
from v3card import PicturePlan, RecordingPlan  # noqa: E402

RECORDINGS = [RecordingPlan(type=1, seconds=1, fps=5, gop=5, files=1, width=64, height=48),
              RecordingPlan(type=1, codec="MJPG", seconds=0.4, fps=5, audio=36, width=64, height=48)]
PICTURES = [PicturePlan(alarm=4, width=64, height=48), PicturePlan(alarm=8, width=64, height=48)]
DAMAGES = {
    "event": ["event-entry-empty", "event-stamp", "event-stamp-second", "event-stamp-zero",
              "event-short", "event-time-max"],
    "index": ["index-stamp-zero", "index-stamp", "index-short", "payload-past-end", "payload-huge",
              "payload-before-entry", "payload-negative", "payload-overlap", "picture-past-end",
              "picture-stamp-zero"],
}


def copy(root, names, out, prefix):
    for name in names:
        path = os.path.join(root, name)
        if os.path.exists(path):
            shutil.copyfile(path, os.path.join(out, f"{prefix}-{name}"))


def main():
    out = sys.argv[1]
    for kind in ("event", "index"):
        os.makedirs(os.path.join(out, kind), exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for damage in [None] + DAMAGES["event"] + DAMAGES["index"]:
            name = damage or "plain"
            root = os.path.join(tmp, name)
            v3card.build(root, RECORDINGS, PICTURES, damages=[damage] if damage else [])
            if damage is None or damage in DAMAGES["event"]:
                copy(root, ["Event1"], os.path.join(out, "event"), name)
            if damage is None:
                copy(root, ["00000001.dat", "Pic00001.dat"], os.path.join(out, "index"), name)
            elif damage in DAMAGES["index"]:
                damaged = "Pic00001.dat" if damage.startswith("picture") else "00000001.dat"
                copy(root, [damaged], os.path.join(out, "index"), name)


if __name__ == "__main__":
    main()
