#!/usr/bin/python3
"""Damaged copies of an H.265 stream, each broken inside one access unit,
for tests of how the decoder copes with bad input.

Kinds of damage, taken in turn: "flip" (1 to 8 bits of the access unit's
units flipped), "truncate" (its last unit cut short), "drop" (one of its
units removed) and "duplicate" (one of its units repeated). The damaged
access unit is one with an IDR access unit after it, so that a decoder
can show that it has recovered.

Usage:
    hevcdamage.py STREAM OUT_DIR --copies N [--seed S]

prints one line per copy:
    copy PATH KIND DAMAGED_AU NEXT_IDR_AU
followed by its access units as "au OFFSET LENGTH" lines (the original
access units, the damaged one changed in place, so that unit i of the
copy is unit i of the stream).
"""

import argparse
import os
import random
import sys

from hevcbits import access_units

KINDS = ("flip", "truncate", "drop", "duplicate")
IDR_TYPES = (19, 20)


def _unit_bytes(stream, unit):
    return stream[unit.offset:unit.offset + unit.code_length + len(unit.data)]


def damage_access_unit(stream, au, kind, rng):
    """The bytes of `au` with one damage of `kind`."""
    units = [bytearray(_unit_bytes(stream, u)) for u in au.units]
    codes = [u.code_length for u in au.units]
    if kind == "flip":
        for _ in range(rng.randint(1, 8)):
            k = rng.randrange(len(units))
            # Not the start code; the NAL header counts as fair game.
            at = rng.randrange(codes[k], len(units[k]))
            units[k][at] ^= 1 << rng.randrange(8)
    elif kind == "truncate":
        last = units[-1]
        units[-1] = last[:rng.randrange(codes[-1] + 1, len(last))] if len(last) > codes[-1] + 1 else last
    elif kind == "drop":
        if len(units) > 1:
            del units[rng.randrange(len(units))]
        else:
            units[0] = units[0][:codes[0] + 2]
    elif kind == "duplicate":
        k = rng.randrange(len(units))
        units.insert(k, bytearray(units[k]))
    else:
        raise ValueError(kind)
    return b"".join(bytes(u) for u in units)


def copies(stream, count, seed):
    """(kind, damaged index, next IDR index, bytes, [(offset, length)])."""
    aus = access_units(stream)
    idr = [i for i, au in enumerate(aus) if any(u.type in IDR_TYPES for u in au.units)]
    candidates = [i for i in range(len(aus)) if any(j > i for j in idr)]
    if not candidates:
        raise ValueError("the stream has no IDR access unit after its first")
    rng = random.Random(seed)
    out = []
    for c in range(count):
        kind = KINDS[c % len(KINDS)]
        index = rng.choice(candidates)
        next_idr = min(j for j in idr if j > index)
        parts = []
        for i, au in enumerate(aus):
            end = au.units[-1].offset + au.units[-1].code_length + len(au.units[-1].data)
            parts.append(damage_access_unit(stream, au, kind, rng) if i == index else stream[au.offset:end])
        layout = []
        pos = len(stream[:aus[0].offset])
        for p in parts:
            layout.append((pos, len(p)))
            pos += len(p)
        out.append((kind, index, next_idr, stream[:aus[0].offset] + b"".join(parts), layout))
    return out


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("stream")
    parser.add_argument("out_dir")
    parser.add_argument("--copies", type=int, required=True)
    parser.add_argument("--seed", type=int, default=1)
    a = parser.parse_args(argv)
    with open(a.stream, "rb") as f:
        stream = f.read()
    os.makedirs(a.out_dir, exist_ok=True)
    base = os.path.splitext(os.path.basename(a.stream))[0]
    for n, (kind, index, next_idr, data, layout) in enumerate(copies(stream, a.copies, a.seed)):
        path = os.path.join(a.out_dir, f"{base}-{a.seed}-{n}-{kind}.265")
        with open(path, "wb") as f:
            f.write(data)
        print(f"copy {path} {kind} {index} {next_idr}")
        for offset, length in layout:
            print(f"au {offset} {length}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
