#!/usr/bin/python3
"""Writes the seed corpus of the block-file fuzz target: the first 64 KiB
of record files of 1 MiB in 4 KiB blocks, made by the card-image tools'
recorder (a closed file of two channels, the same file cut off by a power
failure, a file with a frame head split over two blocks) and a few broken
ones. Trailing zero bytes are left out.

Usage: make_blockfile_corpus.py OUT-FOLDER
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

from cardformat import (FRAME_TYPE_AUDIO, FRAME_TYPE_VIDEO, KiB, MiB, PLAYER_SETTINGS,  # noqa: E402
                        filetime_from_unix, guid)
from recorder import BlockFileWriter, BlockPacker, make_frame  # noqa: E402
from sparseimage import SparseImage  # noqa: E402

SETTINGS = PLAYER_SETTINGS.replace(block_size=4 * KiB)
X = guid("{0000000A-AAAA-4AAA-8A01-010101010101}")
Y = guid("{0000000B-BBBB-4BBB-8B02-020202020202}")
START = 1709287200
WINDOW = 64 * KiB


def frames(seconds):
    out = []
    for s in range(seconds):
        t = filetime_from_unix(START + s)
        out.append(make_frame(X, t, FRAME_TYPE_VIDEO, bytes([s]) * (900 + 613 * (s % 5)),
                              key=s % 4 == 0, width=160, height=120))
        out.append(make_frame(Y, t, FRAME_TYPE_AUDIO, bytes([s + 100]) * 320, key=s % 6 == 0))
    return out


def record(path, frame_list, crash=None):
    with SparseImage(path, 1 * MiB, create=True) as image:
        writer = BlockFileWriter(image, 0, 1 * MiB, SETTINGS, 1, guid("{F11EF11E-0002-0003-0405-060700000000}"))
        packer = BlockPacker(SETTINGS.block_size)
        for frame in frame_list:
            packer.append(frame)
        packer.queue_all()
        while packer.queue:
            writer.write_block(packer.queue.popleft())
        if crash is None:
            writer.close()
        else:
            writer.crash(*crash)
        return image.read(0, WINDOW)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {}
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "file.img")
        seeds["closed"] = record(path, frames(8))
        seeds["cut-off"] = record(path, frames(8), crash=(3, 1000))
        split = frames(2)
        room = SETTINGS.block_size - 36 - len(split[0])
        filler = make_frame(X, filetime_from_unix(START), FRAME_TYPE_AUDIO, bytes(room - 20 - 68))
        seeds["split-head"] = record(path, [split[0], filler] + frames(6)[2:], crash=(0, None))
    closed = bytearray(seeds["closed"])
    broken = bytearray(closed)
    broken[24:26] = (60000).to_bytes(2, "little")      # data blocks used past the window
    seeds["broken-counts"] = broken
    broken = bytearray(closed)
    broken[3 * 4096 + 24:3 * 4096 + 28] = (0xFFFFFFF0).to_bytes(4, "little")  # a huge payload
    seeds["broken-payload"] = broken
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes(data).rstrip(b"\0"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
