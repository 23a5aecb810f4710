#!/usr/bin/python3
"""Record regions for the path-manager tests, built by the card-image builder.

  make IMG PLAN.json
      builds a region described by a JSON object:
        capacity, block_size, file_section_len, keyframe_density (sizes as
        text, e.g. "1G", "4K"), seed, path_guid (GUID text, optional);
        recordings: [{start, stream_type, seconds, channels: [GUID text],
                      fps (5), size (payload bytes of a video frame, 3000),
                      gop (= fps), audio (false), logs (true),
                      crash: [flushed, partial] or null}]
            recorded one after another into the free files, with synthetic
            frames (no video coder needed); a crash leaves the last file as
            a power failure leaves it;
        files: [{index, start_time, end_time, stream_type, status, flag,
                 use_count}] file-table entries set afterwards (both copies);
        items: [{file: record_log|detail_log|tags, channel, start, end,
                 record_type, time, name}] index items stored afterwards.
      Prints "path GUID", then one "file INDEX START END STREAM STATUS USE"
      line per file a recording used, in order.
"""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

from cardbuild import RecordArea, record                                  # noqa: E402
from cardformat import (FRAME_TYPE_AUDIO, FRAME_TYPE_VIDEO, NAMED_SETTINGS,  # noqa: E402
                        filetime_from_unix, FILETIME_PER_SECOND, guid, guid_text, parse_size)
from recorder import make_frame                                           # noqa: E402
from sparseimage import SparseImage                                       # noqa: E402


def frames_of(rec):
    """(filetime, frame) of every channel, video at `fps` and, with audio,
    one voice frame between each two video frames."""
    fps = rec.get("fps", 5)
    gop = rec.get("gop", fps)
    size = rec.get("size", 3000)
    start = filetime_from_unix(rec["start"])
    out = []
    for c, text in enumerate(rec["channels"]):
        channel = guid(text)
        for i in range(int(rec["seconds"] * fps)):
            t = start + i * FILETIME_PER_SECOND // fps
            coded = bytes([(i + 17 * c) & 0xFF]) * size
            out.append((t, make_frame(channel, t, FRAME_TYPE_VIDEO, coded, key=i % gop == 0,
                                      width=160, height=120)))
            if rec.get("audio"):
                ta = t + FILETIME_PER_SECOND // (2 * fps)
                out.append((ta, make_frame(channel, ta, FRAME_TYPE_AUDIO, bytes([c]) * 160)))
    out.sort(key=lambda x: x[0])
    return out


def make(image_path, plan):
    settings = NAMED_SETTINGS["player"]
    changes = {}
    for key in ("block_size", "file_section_len", "keyframe_density"):
        if key in plan:
            changes[key] = parse_size(plan[key])
    settings = settings.replace(**changes)
    capacity = parse_size(plan.get("capacity", "1G"))
    lines = []
    with SparseImage(image_path, capacity, create=True) as image:
        path_guid = guid(plan["path_guid"]) if plan.get("path_guid") else None
        area = RecordArea(image, 0, capacity, 512, settings, path_guid=path_guid,
                          seed=plan.get("seed", 1))
        area.format()
        lines.append(f"path {guid_text(area.path_guid)}")
        for rec in plan.get("recordings", []):
            crash = None
            if rec.get("crash"):
                from recorder import Crash
                crash = Crash(*rec["crash"])
            manifest = record(area, [], start_time=rec["start"],
                              stream_type=rec.get("stream_type", 1), crash=crash,
                              logs=rec.get("logs", True), extra_frames=frames_of(rec))
            for f in manifest["files"]:
                e = area.file_table[f["index"]]
                lines.append(f"file {f['index']} {e['start_time']} {e['end_time']} "
                             f"{e['stream_type']} {e['status']} {e['use_count']}")
        for f in plan.get("files", []):
            fields = dict(f)
            area.set_file_info(fields.pop("index"), **fields)
        for item in plan.get("items", []):
            fields = dict(item)
            name = fields.pop("file")
            if "channel" in fields:
                fields["channel"] = guid(fields["channel"])
            area.add_item(name, **fields)
    print("\n".join(lines))


def main(argv):
    if len(argv) != 3 or argv[0] != "make":
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[2]) as f:
        make(argv[1], json.load(f))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
