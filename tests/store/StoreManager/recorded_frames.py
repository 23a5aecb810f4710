#!/usr/bin/python3
"""Compares what the card-image checker found on a recorded region with the
frames that were handed to the live-stream input (frame_source.py's
manifest), channel by channel.

A live recording keeps a stretch of each channel's frames: from a key video
frame (what came before it was dropped or left the pre-record buffer) up to
where the recording stopped. So the recorded frames must be the handed
frames from some index on, in order, byte for byte (the payload's hash and
the head fields the checker reads), none left out.

Usage:
    recorded_frames.py REPORT.json MANIFEST.json
Prints one line per channel of the manifest:
    CHANNEL FIRST COUNT HANDED FIRST_KEY FIRST_FILETIME MATCH
FIRST is the index of the first recorded frame among the handed ones (-1
when none was recorded or the first is not among them), COUNT the recorded
frames, HANDED the handed ones, FIRST_KEY 1 when the first recorded frame is
a key video frame, MATCH 1 when the recorded frames are the handed ones from
FIRST on, in order.
"""

import json
import sys

KEYS = ("channel", "key", "kind", "type", "filetime", "payload_len", "sha256")


def recorded(report, channel):
    for area in (report, report.get("record_area") or {}):
        entry = (area.get("channels") or {}).get(channel)
        if entry:
            return entry.get("frames", [])
    return []


def main():
    with open(sys.argv[1]) as f:
        report = json.load(f)
    with open(sys.argv[2]) as f:
        manifest = json.load(f)
    for channel, entry in manifest["channels"].items():
        handed = [tuple(fr[k] for k in KEYS) for fr in entry["frames"]]
        found = [tuple(fr[k] for k in KEYS) for fr in recorded(report, channel)]
        first = handed.index(found[0]) if found and found[0] in handed else -1
        match = first >= 0 and handed[first:first + len(found)] == found
        first_key = bool(found) and found[0][1] and found[0][3] == 0
        first_time = found[0][4] if found else 0
        print(channel, first, len(found), len(handed), int(first_key), first_time, int(match))
    return 0


if __name__ == "__main__":
    sys.exit(main())
