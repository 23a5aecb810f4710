#!/usr/bin/python3
"""Writes the seed corpus of the picture-file fuzz target: picture files of
8 MiB laid by the picture-file tool (28- and 44-byte entries, a picture of
several blocks, two of the same time, times beyond 2106) and broken ones, each cut into the
target's input: the 48-byte head, the first 4096 bytes of blocks 1 and 2,
and the tails of the first data blocks.

Usage: make_picture_corpus.py OUT-FOLDER
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

from picturefile import BLOCK_ROOM, TAIL_SIZE, build_picture_file, damage  # noqa: E402
from sparseimage import SparseImage  # noqa: E402

CAPACITY = 8 << 20
BLOCK = 0x20000
T = 133500000000000000


def cut(path, tails=8):
    with SparseImage(path, readonly=True) as image:
        out = image.read(0, 48) + image.read(BLOCK, 4096) + image.read(2 * BLOCK, 4096)
        for n in range(3, 3 + tails):
            out += image.read(n * BLOCK + BLOCK_ROOM, TAIL_SIZE)
    return out


def main(folder):
    os.makedirs(folder, exist_ok=True)
    pictures = [dict(filetime=T + 50_000_000, data=b"\xff\xd8" + bytes(3 * BLOCK_ROOM)),
                dict(filetime=T, data=b"one"), dict(filetime=T, data=b"two", type=3)]
    seeds = {}
    with tempfile.TemporaryDirectory() as tmp:
        for entry in (28, 44):
            img = os.path.join(tmp, f"v{entry}.img")
            with SparseImage(img, CAPACITY, create=True) as image:
                build_picture_file(image, 0, CAPACITY, pictures, entry)
            seeds[f"pictures-{entry}"] = cut(img)
        # Times a u32 second count cannot hold.
        img = os.path.join(tmp, "far.img")
        with SparseImage(img, CAPACITY, create=True) as image:
            build_picture_file(image, 0, CAPACITY, [dict(filetime=T, data=b"now"),
                                                    dict(filetime=(1 << 64) - 1, data=b"far"),
                                                    dict(filetime=1 << 62, data=b"later")], 28)
        seeds["times-past-2106"] = cut(img)
        for what in ("owner-zero", "tail-id", "used-len", "head-number", "head-data-blocks", "index-forget"):
            img = os.path.join(tmp, "v28.img")
            with SparseImage(img, CAPACITY, create=True) as image:
                build_picture_file(image, 0, CAPACITY, pictures, 28)
            damage(img, 0, CAPACITY, what, 2)
            seeds[f"damaged-{what}"] = cut(img)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data.rstrip(b"\0"))


if __name__ == "__main__":
    main(sys.argv[1])
