#!/usr/bin/python3
"""The picture file of a picture area: reading it back picture by picture,
writing one as the store leaves it after a flush, and breaking one in
named ways.

The layout (docs/card-format.md, "Picture area"): 128 KiB blocks; block 0
holds the 48-byte head, blocks from `owner_first_block` the owner table
(one 16-byte picture id per data block, zero = free), blocks from
`index_first_block` the index (`number` entries of 28 or 44 bytes in
ascending time), and data blocks from `first_data_block` on. A data block
carries picture bytes from its start; its last 20 bytes are the tail: u32
used length and the owner's picture id. A picture is the concatenation of
the used bytes of the data blocks its id owns, in ascending block order.

Nothing read from the image is trusted: every count and offset is bounded
by what contains it, and what is wrong is listed under "problems".

Behind a head that is not one for the area (it does not check, or its
places do not hold together) the pictures are read, as the store reads
them, through the layout a format for the capacity gives, with the entry
size whose index holds more entries that count as pictures (valid 1, an id
the owner table names, a block count the data blocks hold, a time); the
entries up to the last of them are read ("layout_from_capacity" names the
entry size). A complete head made for another number of blocks
("other_capacity") and an area where no entry counts hold no store.

Behind either head, an index entry the store could not have written (see
_entry_sound), one that repeats the bytes of an entry before it, every
entry of an id that stands in entries that differ, and the entries of a
time that stands in several places but the one place in time order (see
_listed_entries) are skipped and counted under "skipped_entries"; the
entries behind them are still listed. A picture is the used bytes of the
blocks its id owns whose tails name it: a block the owner table gives it
but whose tail names another id is passed over.

Library:
    check_picture_file(path, offset, capacity, extract=None) -> report
    build_picture_file(image, offset, capacity, pictures, entry_size=28,
                       status=1, seed=0) -> list of picture ids
    damage(path, offset, capacity, what, picture=0)
    expected_layout(capacity, entry_size) -> dict of the head's layout fields

Usage:
    picturefile.py check IMG [--offset O] --capacity C [--extract DIR]
        [--strict] [--get PATH ...]
    picturefile.py build IMG [--offset O] --capacity C [--create SIZE]
        [--entry-size 28|44] [--status 1] [--seed N]
        --picture FILETIME=FILE[,type=N][,channel={GUID}] ...
    picturefile.py damage IMG [--offset O] --capacity C --what WHAT
        [--picture N]
"""

import argparse
import bisect
import hashlib
import os
import random
import sys

from cardformat import (PICTURE_BLOCK_SIZE, PICTURE_FILE_HEAD, PICTURE_FILE_MAGIC, Record,
                        ZERO_GUID, ceil_div, guid, guid_text, parse_size, random_guid,
                        unix_from_filetime)
from cardlayout import picture_file_layout
from cli import emit
from problems import Problems
from sparseimage import SparseImage

TAIL_SIZE = 20
BLOCK_ROOM = PICTURE_BLOCK_SIZE - TAIL_SIZE
OWNER_ENTRY = 16
INDEX_V1 = Record("PictureIndexEntry", [
    ("id", "16s"), ("blocks", "H"), ("type", "B"), ("valid", "B"), ("time", "Q")])
INDEX_V2 = Record("PictureIndexEntryV2", [
    ("id", "16s"), ("channel", "16s"), ("blocks", "H"), ("type", "B"), ("valid", "B"), ("time", "Q")])
TAIL = Record("PictureBlockTail", [("used", "I"), ("id", "16s")])
assert INDEX_V1.size == 28 and INDEX_V2.size == 44 and TAIL.size == TAIL_SIZE

STATUS_NEW, STATUS_IN_USE, STATUS_FULL = 0, 1, 2


def expected_layout(capacity, entry_size=28):
    """The layout fields a new head for the capacity holds; None when the
    head's byte fields cannot describe it."""
    lay = picture_file_layout(capacity, entry_size)
    if 1 + lay.owner_blocks > 255 or lay.index_blocks > 255 or lay.data_blocks < 1:
        return None
    return {"owner_first_block": lay.owner_first_block, "owner_blocks": lay.owner_blocks,
            "index_first_block": lay.index_first_block, "index_blocks": lay.index_blocks,
            "first_data_block": lay.first_data_block, "data_blocks": lay.data_blocks}


def new_head(capacity, entry_size=28):
    lay = expected_layout(capacity, entry_size)
    if lay is None:
        raise ValueError(f"no picture file can be laid out for {capacity} bytes")
    return dict(lay, magic=PICTURE_FILE_MAGIC, version=5, size=48, tail_size=20,
                blocks_per_entry=1, status=STATUS_NEW, use_count=0,
                block_size=PICTURE_BLOCK_SIZE, owner_entry_size=16,
                index_entry_size=entry_size, number=0, earliest_time=0, latest_time=0,
                capacity=capacity)


def head_checks(head, capacity):
    """The store's acceptance test of a head: only these fields count."""
    return (head["magic"] == PICTURE_FILE_MAGIC and head["version"] == 5 and head["size"] == 48
            and head["tail_size"] == 20 and head["block_size"] == PICTURE_BLOCK_SIZE
            and head["owner_entry_size"] == 16 and head["index_entry_size"] in (28, 44)
            and head["capacity"] == capacity)


def head_for_other_capacity(head, capacity):
    """A complete head, as a format lays it, for a capacity of another
    number of blocks (a card made for another size): a recording host
    formats such an area."""
    other = head["capacity"]
    if other // PICTURE_BLOCK_SIZE == capacity // PICTURE_BLOCK_SIZE or head["index_entry_size"] not in (28, 44):
        return False
    if expected_layout(other, head["index_entry_size"]) is None:
        return False
    laid = new_head(other, head["index_entry_size"])
    for free in ("status", "use_count", "number", "earliest_time", "latest_time"):
        laid[free] = head[free]
    return (all(head[k] == v for k, v in laid.items()) and head["reserved"] == 0 and head["status"] <= 2
            and head["number"] * head["index_entry_size"] <= head["index_blocks"] * PICTURE_BLOCK_SIZE)


# --- reading ------------------------------------------------------------------


def _layout_problems(head, capacity, problems):
    """False when the tables or data blocks the head places do not fit in
    their blocks or in the file (nothing behind such a head is read)."""
    bs = PICTURE_BLOCK_SIZE
    total = capacity // bs
    ok = True

    def need(cond, detail):
        nonlocal ok
        if not cond:
            problems.error("picture-layout", "head", detail)
            ok = False

    need(head["owner_first_block"] >= 1, "owner table starts in block 0")
    need(head["data_blocks"] >= 1, "no data blocks")
    need(head["data_blocks"] * OWNER_ENTRY <= head["owner_blocks"] * bs,
         "owner table larger than its blocks")
    need(head["owner_first_block"] + head["owner_blocks"] <= head["index_first_block"],
         "owner table runs into the index")
    need(head["number"] * head["index_entry_size"] <= head["index_blocks"] * bs,
         f"{head['number']} index entries do not fit {head['index_blocks']} blocks")
    need(head["index_first_block"] + head["index_blocks"] <= head["first_data_block"],
         "index runs into the data blocks")
    need(head["first_data_block"] + head["data_blocks"] <= total,
         "data blocks run past the end of the area")
    lay = expected_layout(capacity, head["index_entry_size"])
    if ok and lay and any(head[k] != v for k, v in lay.items()):
        problems.warning("picture-layout-unusual", "head",
                         "layout differs from what a format lays out for this capacity")
    return ok


def _block_offset(head, n):
    return (head["first_data_block"] + n) * PICTURE_BLOCK_SIZE


def _read(image, offset, length):
    """`length` bytes; what lies past the end of a short image reads as
    zeros (a picture area is never shorter than its capacity on a card)."""
    return image.read(offset, length).ljust(length, b"\0")


def check_picture_file(path, offset, capacity, extract=None):
    """Everything in the picture file as a report; `extract` names a folder
    that receives each whole picture as <filetime>.bin."""
    problems = Problems()
    report = {"offset": offset, "capacity": capacity, "problems": problems.items}
    with SparseImage(path, readonly=True) as image:
        if image.size < offset + capacity:
            problems.error("image-too-short", "area", f"the image ends before the area's {capacity} bytes")
        raw = _read(image, offset, PICTURE_FILE_HEAD.size)
        head = PICTURE_FILE_HEAD.unpack(raw)
        report["head"] = dict(head)
        report["valid"] = head_checks(head, capacity)
        report["layout_from_capacity"] = None
        if not report["valid"]:
            problems.error("picture-head-invalid", "head", "the head does not check for this capacity")
        elif _layout_problems(head, capacity, problems):
            _read_pictures(image, offset, head, report, problems, extract)
            return report
        report["other_capacity"] = head_for_other_capacity(head, capacity)
        if report["other_capacity"]:
            return report
        # What the store keeps and lists behind a head that is not one for
        # the area: the pictures of the layout the capacity gives.
        kept = capacity_layout_head(image, offset, capacity)
        if kept is not None:
            report["layout_from_capacity"] = kept["index_entry_size"]
            problems.warning("picture-layout-from-capacity", "head",
                             f"{kept['number']} pictures read through the layout of the capacity")
            _read_pictures(image, offset, kept, report, problems, extract)
    return report


def _entry_sound(entry, owned, data_blocks):
    """Whether an index entry is one the store could have written: valid 1,
    an id (not zero), a time (not zero), a block count the data blocks can
    hold, and an id the owner table names for at least that many blocks
    (`owned`: id -> blocks), or for none when the count is 0: the store
    gives a picture of no bytes no block, so an entry of no block whose id
    owns blocks had its count hit. Any other entry is skipped, wherever it
    stands."""
    owns = owned.get(entry["id"], 0)
    return (entry["valid"] == 1 and entry["id"] != ZERO_GUID and entry["time"] != 0
            and entry["blocks"] <= data_blocks
            and (owns >= entry["blocks"] if entry["blocks"] else owns == 0))


def _owner_counts(owners):
    counts = {}
    for o in owners:
        if o != ZERO_GUID:
            counts[o] = counts.get(o, 0) + 1
    return counts


def _listed_entries(sound):
    """Of the sound entries in index order, those that name their picture
    beyond doubt: of entries with one id, the first when all are the same
    bytes (an index that shrank leaves older copies behind it) and none
    when they differ; of entries with one time, which stand together in an
    index the store wrote, the one place (a run of neighbours) whose
    neighbours keep the time order when the time stands in several places,
    and none when not exactly one place does."""
    by_id = {}
    for e in sound:
        by_id.setdefault(e["id"], []).append(e)
    kept = [e for e in sound
            if by_id[e["id"]][0] is e and all(x["raw"] == e["raw"] for x in by_id[e["id"]])]
    runs = []
    for i, e in enumerate(kept):
        if runs and kept[runs[-1][0]]["time"] == e["time"]:
            runs[-1][1] = i + 1
        else:
            runs.append([i, i + 1])
    places = {}
    for begin, end in runs:
        places.setdefault(kept[begin]["time"], []).append((begin, end))
    drop = set()
    for t, where in places.items():
        if len(where) < 2:
            continue
        in_order = [(b, e) for b, e in where
                    if (b == 0 or kept[b - 1]["time"] <= t) and (e == len(kept) or t <= kept[e]["time"])]
        for b, e in where:
            if len(in_order) != 1 or (b, e) != in_order[0]:
                drop.update(range(b, e))
    return [e for i, e in enumerate(kept) if i not in drop]


def _entry_counts(entry, owned, data_blocks):
    """Whether an index entry shows a picture when the head cannot be
    trusted: a sound entry of a picture that owns blocks."""
    return entry["blocks"] >= 1 and _entry_sound(entry, owned, data_blocks)


def capacity_layout_head(image, offset, capacity):
    """For an area whose head is not one for it: the head a format for the
    capacity lays, with the entry size whose index holds more entries that
    count as pictures (a tie: 28), counting the entries up to the last one
    that counts (the reader skips unsound ones among them), with the
    pictures' times and status full; None when no entry of either size
    counts (the area holds no picture store)."""
    best, best_found = None, 0
    for entry_size in (28, 44):
        lay = expected_layout(capacity, entry_size)
        if lay is None:
            continue
        bs = PICTURE_BLOCK_SIZE
        owners_raw = _read(image, offset + lay["owner_first_block"] * bs, lay["data_blocks"] * OWNER_ENTRY)
        owned = _owner_counts(owners_raw[i:i + 16] for i in range(0, len(owners_raw), 16))
        if not owned:
            continue
        rec = INDEX_V2 if entry_size == 44 else INDEX_V1
        room = lay["index_blocks"] * bs // rec.size
        index_raw = _read(image, offset + lay["index_first_block"] * bs, room * rec.size)
        counts = [_entry_counts(rec.unpack(index_raw, i * rec.size), owned, lay["data_blocks"])
                  for i in range(room)]
        found = sum(counts)
        if found > best_found:
            span = max(i for i, c in enumerate(counts) if c) + 1
            seconds = [unix_from_filetime(rec.unpack(index_raw, i * rec.size)["time"])
                       for i in range(span) if counts[i]]
            best, best_found = new_head(capacity, entry_size), found
            best.update(number=span, status=STATUS_FULL,
                        earliest_time=min(seconds) if seconds else 0,
                        latest_time=max(seconds) if seconds else 0)
    return best


def _read_pictures(image, offset, head, report, problems, extract):
    """The owner table, the index and the pictures the head places, into
    the report."""
    bs = PICTURE_BLOCK_SIZE
    owners_raw = _read(image, offset + head["owner_first_block"] * bs,
                       head["data_blocks"] * OWNER_ENTRY)
    owners = [owners_raw[i * 16:i * 16 + 16] for i in range(head["data_blocks"])]
    report["free_blocks"] = sum(1 for o in owners if o == ZERO_GUID)

    rec = INDEX_V2 if head["index_entry_size"] == 44 else INDEX_V1
    index_raw = _read(image, offset + head["index_first_block"] * bs, head["number"] * rec.size)
    owned = _owner_counts(owners)
    sound = []
    for i in range(head["number"]):
        e = rec.unpack(index_raw, i * rec.size)
        # An entry that is not sound costs only itself.
        if _entry_sound(e, owned, head["data_blocks"]):
            sound.append(dict(e, raw=index_raw[i * rec.size:(i + 1) * rec.size]))
    listed = _listed_entries(sound)
    skipped = head["number"] - len(listed)
    entries = []
    for e in listed:
        entries.append({"id": guid_text(e["id"]),
                        "channel": guid_text(e.get("channel", ZERO_GUID)),
                        "blocks": e["blocks"], "type": e["type"], "valid": e["valid"],
                        "filetime": e["time"], "seconds": unix_from_filetime(e["time"]),
                        "_id": e["id"]})
    report["skipped_entries"] = skipped
    if skipped:
        problems.warning("index-entry-unsound", "index", f"{skipped} of {head['number']} entries skipped")
    for a, b in zip(entries, entries[1:]):
        if b["filetime"] < a["filetime"]:
            problems.warning("index-order", "index", f"{b['filetime']} after {a['filetime']}")
            break
    if entries:
        times = [unix_from_filetime(e["filetime"]) for e in entries]
        if head["earliest_time"] != min(times) or head["latest_time"] != max(times):
            problems.warning("picture-head-times", "head",
                             f"earliest/latest {head['earliest_time']}/{head['latest_time']}, "
                             f"index {min(times)}/{max(times)}")

    blocks_of = {}
    for n, o in enumerate(owners):
        if o != ZERO_GUID:
            blocks_of.setdefault(o, []).append(n)
    ids = {e["_id"] for e in entries}
    orphans = sum(len(v) for k, v in blocks_of.items() if k not in ids)
    if orphans:
        problems.warning("owner-orphan", "owner table",
                         f"{orphans} blocks owned by no indexed picture")
    report["orphan_blocks"] = orphans

    pictures = []
    if extract:
        os.makedirs(extract, exist_ok=True)
    for e in entries:
        pid = e.pop("_id")
        blocks = blocks_of.get(pid, [])
        pic = {"filetime": e["filetime"], "id": e["id"], "blocks": blocks, "whole": False}
        where = f"picture {e['filetime']}"
        data = bytearray()
        whole = e["blocks"] > 0
        own = []
        for n in blocks:
            tail = TAIL.unpack(_read(image, offset + _block_offset(head, n) + BLOCK_ROOM, TAIL_SIZE))
            if tail["id"] != pid:
                problems.warning("picture-tail-id", where, f"block {n} owned by it carries another id")
                continue
            own.append((n, tail))
        if len(own) != e["blocks"]:
            problems.error("picture-blocks-missing", where,
                           f"{len(own)} of its {len(blocks)} owned blocks carry its id, {e['blocks']} in the index")
            whole = False
            own = []
        pic["blocks"] = [n for n, _ in own] if whole else blocks
        for k, (n, tail) in enumerate(own):
            if tail["used"] > BLOCK_ROOM:
                problems.error("picture-used-length", where,
                               f"block {n} claims {tail['used']} bytes")
                whole = False
                break
            if k + 1 < len(own) and tail["used"] != BLOCK_ROOM:
                problems.warning("picture-short-block", where, f"block {n} not full")
            data += _read(image, offset + _block_offset(head, n), tail["used"])
        if whole:
            pic.update(whole=True, length=len(data), sha256=hashlib.sha256(data).hexdigest())
            if extract:
                with open(os.path.join(extract, f"{e['filetime']}.bin"), "wb") as f:
                    f.write(data)
        pictures.append(pic)
    report["index"] = entries
    report["pictures"] = pictures


# --- writing ------------------------------------------------------------------


def build_picture_file(image, offset, capacity, pictures, entry_size=28, status=STATUS_IN_USE,
                       seed=0):
    """Lays out a picture file holding `pictures` (dicts with filetime, data,
    and optional type and channel) as a flush leaves it: data blocks taken
    from the first free one on, entries sorted by time (a picture given
    later goes before given ones of the same time). Returns the ids."""
    rng = random.Random(f"pictures-{seed}")
    head = new_head(capacity, entry_size)
    bs = PICTURE_BLOCK_SIZE
    owners = [ZERO_GUID] * head["data_blocks"]
    entries = []
    times = []  # the entries' times, for bisect
    next_block = 0
    ids = []
    for p in pictures:
        pid = random_guid(rng)
        ids.append(pid)
        data = p["data"]
        count = ceil_div(len(data), BLOCK_ROOM)
        if next_block + count > head["data_blocks"]:
            raise ValueError("the pictures do not fit the file")
        for k in range(count):
            part = data[k * BLOCK_ROOM:(k + 1) * BLOCK_ROOM]
            at = offset + _block_offset(head, next_block)
            image.write(at, part)
            image.write(at + BLOCK_ROOM, TAIL.pack(used=len(part), id=pid))
            owners[next_block] = pid
            next_block += 1
        entry = {"id": pid, "channel": p.get("channel", ZERO_GUID), "blocks": count,
                 "type": p.get("type", 0), "valid": 1, "time": p["filetime"]}
        at = bisect.bisect_left(times, p["filetime"])
        entries.insert(at, entry)
        times.insert(at, p["filetime"])
    rec = INDEX_V2 if entry_size == 44 else INDEX_V1
    image.write(offset + head["owner_first_block"] * bs, _padded(b"".join(owners)))
    image.write(offset + head["index_first_block"] * bs,
                _padded(b"".join(rec.pack(e) for e in entries)))
    seconds = [unix_from_filetime(t) for t in times]
    head.update(number=len(entries), status=status, use_count=1 if status else 0,
                earliest_time=min(seconds) if seconds else 0,
                latest_time=max(seconds) if seconds else 0)
    image.write(offset, PICTURE_FILE_HEAD.pack(head))
    return ids


def _padded(data):
    return data + bytes(-len(data) % PICTURE_BLOCK_SIZE)


# --- breaking -------------------------------------------------------------------

DAMAGES = {
    "owner-zero": "the owner entry of the picture's last block is zeroed",
    "tail-id": "the tail of the picture's first block names another id",
    "used-len": "the tail of the picture's first block claims 0xFFFFFF00 used bytes",
    "head-number": "the head counts more index entries than the index blocks hold",
    "head-data-blocks": "the head counts more data blocks than the area holds",
    "head-flag": "the head's flag is not BKFL",
    "index-forget": "the head counts no pictures, while their blocks stay owned",
}


def damage(path, offset, capacity, what, picture=0):
    """Breaks the picture file in a named way (DAMAGES); `picture` is the
    index position of the picture it concerns."""
    with SparseImage(path) as image:
        head = PICTURE_FILE_HEAD.unpack(image.read(offset, PICTURE_FILE_HEAD.size))
        bs = PICTURE_BLOCK_SIZE
        if what.startswith("head-") or what == "index-forget":
            if what == "head-number":
                head["number"] = head["index_blocks"] * bs // head["index_entry_size"] + 1
            elif what == "head-data-blocks":
                head["data_blocks"] = 0xFFFFFFF0
            elif what == "head-flag":
                head["magic"] ^= 0xFF
            elif what == "index-forget":
                head.update(number=0, earliest_time=0, latest_time=0)
            image.write(offset, PICTURE_FILE_HEAD.pack(head))
            return
        rec = INDEX_V2 if head["index_entry_size"] == 44 else INDEX_V1
        entry = rec.unpack(image.read(offset + head["index_first_block"] * bs + picture * rec.size,
                                      rec.size))
        owners = image.read(offset + head["owner_first_block"] * bs, head["data_blocks"] * 16)
        blocks = [n for n in range(head["data_blocks"]) if owners[n * 16:n * 16 + 16] == entry["id"]]
        if not blocks:
            raise ValueError("the picture owns no block")
        if what == "owner-zero":
            image.write(offset + head["owner_first_block"] * bs + blocks[-1] * 16, ZERO_GUID)
        elif what == "tail-id":
            other = bytes(b ^ 0x5A for b in entry["id"])
            image.write(offset + _block_offset(head, blocks[0]) + BLOCK_ROOM + 4, other)
        elif what == "used-len":
            image.write(offset + _block_offset(head, blocks[0]) + BLOCK_ROOM,
                        (0xFFFFFF00).to_bytes(4, "little"))
        else:
            raise ValueError(f"unknown damage {what!r}")


# --- command line ----------------------------------------------------------------


def _picture_arg(text):
    first, *rest = text.split(",")
    filetime, file = first.split("=", 1)
    p = {"filetime": int(filetime, 0), "file": file}
    for item in rest:
        key, value = item.split("=", 1)
        if key == "type":
            p["type"] = int(value, 0)
        elif key == "channel":
            p["channel"] = guid(value)
        else:
            raise argparse.ArgumentTypeError(f"unknown picture field {key!r}")
    return p


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    for name in ("check", "build", "damage"):
        p = sub.add_parser(name)
        p.add_argument("image")
        p.add_argument("--offset", type=parse_size, default=0)
        p.add_argument("--capacity", type=parse_size, required=True)
        if name == "check":
            p.add_argument("--extract")
            p.add_argument("--strict", action="store_true")
            p.add_argument("--get", action="append", default=[])
            p.add_argument("--out")
        elif name == "build":
            p.add_argument("--create", type=parse_size)
            p.add_argument("--entry-size", type=int, choices=(28, 44), default=28)
            p.add_argument("--status", type=int, default=STATUS_IN_USE)
            p.add_argument("--seed", type=int, default=0)
            p.add_argument("--picture", type=_picture_arg, action="append", default=[])
        else:
            p.add_argument("--what", choices=sorted(DAMAGES), required=True)
            p.add_argument("--picture", type=int, default=0)
    args = parser.parse_args(argv)
    if args.command == "check":
        report = check_picture_file(args.image, args.offset, args.capacity, args.extract)
        emit(report, args.out, args.get)
        errors = any(p["severity"] == "error" for p in report["problems"])
        return 1 if args.strict and errors else 0
    if args.command == "build":
        pictures = []
        for p in args.picture:
            with open(p.pop("file"), "rb") as f:
                p["data"] = f.read()
            pictures.append(p)
        with SparseImage(args.image, args.create, create=args.create is not None) as image:
            ids = build_picture_file(image, args.offset, args.capacity, pictures,
                                     args.entry_size, args.status, args.seed)
        for pid in ids:
            print(guid_text(pid))
        return 0
    damage(args.image, args.offset, args.capacity, args.what, args.picture)
    return 0


if __name__ == "__main__":
    sys.exit(main())
