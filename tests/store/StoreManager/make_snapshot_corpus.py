#!/usr/bin/python3
"""Writes the seed corpus of the snapshot fuzz target: frames made by the
snapshot tool (faces, vehicles, other items, an extension, a cut item, an
image of the wrong length), each behind a 0 byte, and frame streams packed
into blocks of 1024 bytes (frames whole, across one block end, across
several), each behind a 1 byte.

Usage: make_snapshot_corpus.py OUT-FOLDER
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

from snapshotfile import block_bytes, face, frame, item, pack_blocks, vehicle  # noqa: E402

T = 1709287200_000000


def main(folder):
    os.makedirs(folder, exist_ok=True)
    frames = {
        "two-faces": frame(T, [face(1, b"a" * 40), face(2, b"b" * 60)], extension=b"ext"),
        "vehicle-and-other": frame(T + 1, [vehicle(3, b"v" * 30), item(2, b"other")]),
        "cut-item": frame(T + 2, face(4, b"c" * 50))[:-10],
        "image-length": frame(T + 3, [item(3, face(5, b"d" * 9)[12:60], 48, 1), item(1, b"d" * 8)]),
    }
    seeds = {f"frame-{k}": b"\0" + v for k, v in frames.items()}
    streams = {
        "whole": [frame(T + k, face(k + 1, bytes([k]) * 50)) for k in range(6)],
        "crossing": [frame(T + k, face(k + 1, bytes([k]) * 400)) for k in range(6)],
        "spanning": [frame(T, face(1, b"s" * 3000)), frame(T + 1, vehicle(2, b"t" * 100))],
    }
    for name, stream in streams.items():
        blocks = pack_blocks(stream, 1024 - 32)
        seeds[f"blocks-{name}"] = b"\1" + b"".join(block_bytes(b, bytes(16)) for b in blocks)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
