#!/usr/bin/python3
"""Frames for the writer tests, made by the card-image tools: real video
(ffmpeg) and A-law audio of each channel, interleaved by time, written as
frame records back to back, with a manifest of every channel's frames that
`cardcheck.py match` compares playback dumps with.

Usage:
    frame_source.py OUT.frames MANIFEST.json --channel codec=H264,seconds=2 ...
        [--start SECONDS] [--seed N]
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

from cardbuild import DEFAULT_START, channel_frames, interleave, parse_channel  # noqa: E402
from cardformat import (filetime_from_unix, frame_summary, guid_text, jsonable,  # noqa: E402
                        random_guid, seeded_rng)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("frames")
    parser.add_argument("manifest")
    parser.add_argument("--channel", action="append", type=parse_channel, required=True)
    parser.add_argument("--start", type=int, default=DEFAULT_START)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    rng = seeded_rng(args.seed, "frame-source")
    start = filetime_from_unix(args.start)
    per_channel, channels = [], {}
    for plan in args.channel:
        channel = plan.channel or random_guid(rng)
        frames = channel_frames(plan, channel, start)
        per_channel.append(frames)
        channels[guid_text(channel)] = {"codec": plan.codec, "width": plan.width,
                                        "height": plan.height}
    frames = interleave(per_channel)
    with open(args.frames, "wb") as out:
        for frame in frames:
            out.write(frame)
    summaries = [frame_summary(f) for f in frames]
    for text, entry in channels.items():
        entry["frames"] = [s for s in jsonable(summaries) if s["channel"] == text]
    with open(args.manifest, "w") as out:
        json.dump({"start_time": args.start, "channels": channels}, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
