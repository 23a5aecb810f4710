#!/usr/bin/python3
"""ffmpeg's decoding of an H.265 stream as the oracle for the decoder's
pictures: the MD5 of every output picture's cropped planes (Y, then Cb,
then Cr, rows without padding), in output order.

`-flags unaligned` keeps the exact conformance crop, `-autoscale 0` keeps
each picture at its own size after a size change, and `-fps_mode
passthrough` neither drops nor repeats pictures.

ffprobe's -show_frames gives the output order: each output picture's
packet position (so its access unit) and picture type.

Library:
    framemd5(stream) -> [md5 hex], kept beside the stream
    framemd5_raw(path, width, height) -> the same for raw 4:2:0 pictures
    output_order(stream) -> [(access unit index, "I"/"P"/"B")] in output order

Usage:
    hevcframes.py framemd5 STREAM
    hevcframes.py framemd5 RAW --raw WxH
    hevcframes.py order STREAM      one line per output picture: "AU TYPE"
"""

import bisect
import json
import os
import subprocess
import sys

from hevcbits import access_units


def _hashes(text):
    out = []
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        out.append(line.split(",")[-1].strip())
    return out


def _run(args):
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error"] + args, capture_output=True, text=True, check=False)
    if out.returncode != 0:
        raise RuntimeError(f"ffmpeg failed: {out.stderr[-2000:]}")
    return out.stdout


def framemd5(stream):
    cached = stream + ".framemd5"
    if os.path.exists(cached) and os.path.getmtime(cached) >= os.path.getmtime(stream):
        with open(cached, encoding="utf-8") as f:
            return f.read().split()
    hashes = _hashes(_run(["-threads", "1", "-flags", "unaligned", "-i", stream, "-autoscale", "0", "-f", "framemd5",
                           "-pix_fmt", "yuv420p", "-fps_mode", "passthrough", "-"]))
    tmp = cached + f".{os.getpid()}"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(hashes) + "\n")
    os.replace(tmp, cached)
    return hashes


def framemd5_raw(path, width, height):
    return _hashes(_run(["-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", f"{width}x{height}", "-i", path, "-f",
                         "framemd5", "-pix_fmt", "yuv420p", "-"]))


def output_order(stream):
    out = subprocess.run(["ffprobe", "-v", "error", "-threads", "1", "-show_frames", "-show_entries",
                          "frame=pkt_pos,pict_type", "-of", "json", stream], capture_output=True, text=True,
                         check=False)
    if out.returncode != 0:
        raise RuntimeError(f"ffprobe failed: {out.stderr[-2000:]}")
    with open(stream, "rb") as f:
        starts = [au.offset for au in access_units(f.read())]
    order = []
    for frame in json.loads(out.stdout).get("frames", []):
        # The packet's position lies inside its access unit's first start code.
        pos = int(frame["pkt_pos"])
        order.append((bisect.bisect_right(starts, pos) - 1, frame["pict_type"]))
    return order


def main(argv):
    if len(argv) == 2 and argv[0] == "order":
        for au, kind in output_order(argv[1]):
            print(au, kind)
        return 0
    if len(argv) == 2 and argv[0] == "framemd5":
        print("\n".join(framemd5(argv[1])))
        return 0
    if len(argv) == 4 and argv[0] == "framemd5" and argv[2] == "--raw":
        width, height = (int(v) for v in argv[3].split("x"))
        print("\n".join(framemd5_raw(argv[1], width, height)))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
