#!/usr/bin/python3
"""Writes frame records made by the card-image tools from real streams to a
file, back to back, and prints one line per frame for the store's test:
    channel key kind type payload_len fourcc width height
Channel 1 carries H.264 video with A-law voice frames between the pictures,
channel 2 H.265 video. Usage: stream_frames.py OUT TOOLS_DIR"""

import sys

sys.path.insert(0, sys.argv[2])

from cardformat import guid, guid_text  # noqa: E402
from recorder import make_frame  # noqa: E402
import streams  # noqa: E402

FRAME_TYPE_VIDEO, FRAME_TYPE_AUDIO = 0, 1
START = 133500000000000000


def main():
    out_path = sys.argv[1]
    channels = [(guid("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"), "H264", 6),
                (guid("{00000001-0000-0000-C000-000000000046}"), "HEVC", 0)]
    audio = streams.voice_frames(1)
    records = []
    for number, (channel, codec, kind) in enumerate(channels):
        units = streams.video_access_units(codec, seconds=1, fps=10, width=160, height=120, gop=5)
        for i, unit in enumerate(units):
            t = START + i * 1000000
            records.append((make_frame(channel, t, FRAME_TYPE_VIDEO, unit.data, key=unit.key,
                                       kind=kind if unit.key else 0, fourcc=codec.encode(),
                                       width=160, height=120, audio_codec=1),
                            channel, unit.key, kind if unit.key else 0, FRAME_TYPE_VIDEO, codec, 160, 120))
            if number == 0 and i < len(audio):
                records.append((make_frame(channel, t + 500000, FRAME_TYPE_AUDIO, audio[i]),
                                channel, False, 0, FRAME_TYPE_AUDIO, "-", 0, 0))
    with open(out_path, "wb") as out:
        for record, channel, key, kind, ftype, fourcc, width, height in records:
            out.write(record)
            print(guid_text(channel), int(key), kind, ftype, len(record) - 44, fourcc, width, height)


if __name__ == "__main__":
    main()
