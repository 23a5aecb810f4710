#!/usr/bin/python3
"""Face and vehicle snapshot frames and the snapshot files that hold them:
a builder of frames, a writer of snapshot files as the store leaves them,
and a reader that walks a file (or a run of files) block by block and
rebuilds every frame.

The layouts (docs/card-format.md, "Snapshot files" and "Snapshot frames"):
a snapshot file is a record file of a record area; 0x00000 head block
(88-byte head, 24-byte private header at the head's offset 88), 0x40000
index (8192 entries of 32 bytes), 0x80000 block info (24 bytes per data
block), 0xC0000 data blocks of 256 KiB, each ending in a 32-byte tail.
Frames are stored back to back as records ("SHFL", u32 length, frame);
frame bytes cross block ends, record heads never do.

Nothing read from an image is trusted: every count and offset is bounded by
what contains it, and what is wrong is listed under "problems".

Library:
    frame(snap_time, items, words=(0, 0), record_words=(0, 0, 0), extension=b"")
    face(face_id, image) / vehicle(vehicle_id, image) / item(type, data, ...)
    parse_frame(data) -> dict;  match_frame(data, snap_time, rid) -> (ext, items) | None
    pack_blocks(frames) -> list of Block (the store's block filling)
    write_files(image, places, frames, file_type=8, ...) -> what was written
    check_files(path, places) -> report (a damaged head is read past as the store does;
        a listed entry of no whole frame, and a head or block range ending after
        the latest frame it holds, are errors)
    file_places(capacity, file_section_len, indices, ...) -> [(offset, length)]

Usage:
    snapshotfile.py frames PLAN.json OUTDIR      # frame-N.bin per frame of the plan
    snapshotfile.py check IMG PLACES [--get PATH ...] [--strict]
    snapshotfile.py build IMG PLACES PLAN.json
    snapshotfile.py damage IMG PLACE --what WHAT [--block N] [--entry N]
PLACES: "OFFSET:LENGTH[,OFFSET:LENGTH...]" or "region:CAPACITY:FILE_SECTION_LEN:N[,N...]"
(a record area at offset 0 with the player's settings and that file length).
"""

import argparse
import hashlib
import json
import random
import sys

from cardformat import (BAD_BLOCK_GUID, PLAYER_SETTINGS, ZERO_GUID, Record, guid, parse_size,
                        random_guid)
from cardlayout import disk_layout
from cli import emit
from problems import Problems
from sparseimage import SparseImage

MAGIC = guid("{30E2401D-1902-481B-97C9-43729C29CA01}")
BLOCK = 0x40000
INDEX_OFFSET, INFO_OFFSET, DATA_OFFSET = 0x40000, 0x80000, 0xC0000
TAIL_LEN = 32
ROOM = BLOCK - TAIL_LEN
INDEX_COUNT = (INFO_OFFSET - INDEX_OFFSET) // 32
MAX_BLOCKS = (DATA_OFFSET - INFO_OFFSET) // 24
NO_RECORD = 0xFFFFFFFF
RECORD_FLAG = 0x4C464853  # "SHFL"
FRAME_MAGIC = 0x45434146  # "FACE"
FORMAT_DATE = 0x0133F020
MAX_RECORD = 8 * ROOM - 8
STATUS_USING, STATUS_FULL, STATUS_LAST = 1, 2, 3

HEAD = Record("AdditionalFileHead", [
    ("magic", "16s"), ("head_size", "B"), ("version", "B"), ("reserved", "B"), ("file_type", "B"),
    ("format_date", "I"), ("create_time", "I"), ("status", "B"), ("private_offset", "B"),
    ("use_count", "H"), ("index_offset", "I"), ("index_entry_size", "I"), ("info_offset", "I"),
    ("info_entry_size", "I"), ("data_offset", "I"), ("block_size", "I"), ("block_count", "I"),
    ("current_block", "I"), ("start_time", "I"), ("end_time", "I"), ("file_guid", "16s")])
PRIVATE = Record("PrivateFaceHeader", [
    ("size", "B"), ("version", "B"), ("reserved", "H"), ("time", "I"), ("block_no", "I"),
    ("position", "I"), ("reserved2", "8s")])
INDEX = Record("SnapFaceIndex", [
    ("snap_time", "Q"), ("id", "I"), ("result0", "I"), ("result2", "I"), ("flag", "B"),
    ("has_result", "B"), ("block", "H"), ("reserved", "4s"), ("valid", "B"), ("reserved2", "3s")])
INFO = Record("AdditionalBlockInfo", [("mark", "16s"), ("start", "I"), ("end", "I")])
TAIL = Record("AdditionalBlockTail", [
    ("used", "I"), ("start", "I"), ("end", "I"), ("first", "I"), ("file_guid", "16s")])
FRAME_HEAD = Record("SnapFaceFrameHead", [("magic", "I"), ("snap_time", "Q"), ("word0", "I"),
                                          ("word1", "I")])
ITEM_HEAD = Record("SnapItemHead", [("type", "H"), ("reserved", "H"), ("size", "I"), ("count", "I")])
assert (HEAD.size, PRIVATE.size, INDEX.size, INFO.size, TAIL.size, FRAME_HEAD.size,
        ITEM_HEAD.size) == (88, 24, 32, 24, 32, 20, 12)

FACE, FACE_IMAGE, VEHICLE, VEHICLE_IMAGE = 3, 1, 4, 5
RECORD_LEN = {FACE: 48, VEHICLE: 124}
IMAGE_LEN_AT = {FACE: 20, VEHICLE: 16}
IMAGE_OF = {FACE: FACE_IMAGE, VEHICLE: VEHICLE_IMAGE}


def u32(data, at):
    return int.from_bytes(data[at:at + 4], "little")


# --- frames --------------------------------------------------------------------


def item(type_, data, size=None, count=None, reserved=0):
    """One item; by default a single element of the data's length."""
    if size is None:
        size, count = len(data), 1
    return ITEM_HEAD.pack(type=type_, reserved=reserved, size=size, count=count) + data


def face(face_id, image, record=None):
    """A face record (48 bytes: id at 0, image length at 20) and its image."""
    rec = bytearray(record or bytes(48))
    rec[0:4] = face_id.to_bytes(4, "little")
    rec[20:24] = len(image).to_bytes(4, "little")
    return item(FACE, bytes(rec), 48, 1) + item(FACE_IMAGE, image)


def vehicle(vehicle_id, image, record=None):
    """A vehicle record (124 bytes: id at 0, image length at 16) and its image."""
    rec = bytearray(record or bytes(124))
    rec[0:4] = vehicle_id.to_bytes(4, "little")
    rec[16:20] = len(image).to_bytes(4, "little")
    return item(VEHICLE, bytes(rec), 124, 1) + item(VEHICLE_IMAGE, image)


def frame(snap_time, items, words=(0, 0), record_words=(0, 0, 0), extension=b""):
    """A snapshot frame: head, record words, extension length and extension,
    then the items (bytes from item/face/vehicle, or a list of them)."""
    if isinstance(items, (list, tuple)):
        items = b"".join(items)
    return (FRAME_HEAD.pack(magic=FRAME_MAGIC, snap_time=snap_time, word0=words[0], word1=words[1])
            + b"".join(w.to_bytes(4, "little") for w in record_words)
            + len(extension).to_bytes(4, "little") + extension + items)


def parse_frame(data):
    """The frame's head, record words, extension and items; `ids` are the
    records the store indexes (items of type 3 or 4 holding a whole
    record), `whole` is False when the walk met an item longer than the
    rest. None for a frame too short for its head, words or extension."""
    if len(data) < 36:
        return None
    head = FRAME_HEAD.unpack(data)
    ext_len = u32(data, 32)
    if len(data) - 36 < ext_len:
        return None
    out = {"snap_time": head["snap_time"], "words": [head["word0"], head["word1"]],
           "record_words": [u32(data, 20), u32(data, 24), u32(data, 28)],
           "extension": data[36:36 + ext_len], "items": [], "ids": [], "whole": True}
    p = 36 + ext_len
    while len(data) - p >= 12:
        h = ITEM_HEAD.unpack(data, p)
        size = h["size"] * h["count"]
        if len(data) - p - 12 < size:
            out["whole"] = False
            break
        body = data[p + 12:p + 12 + size]
        out["items"].append({"type": h["type"], "start": p, "end": p + 12 + size, "data": body})
        if h["type"] in RECORD_LEN and size >= RECORD_LEN[h["type"]]:
            out["ids"].append(u32(body, 0))
        p += 12 + size
    return out


def match_frame(data, snap_time, rid):
    """(extension, item bytes) of the record `rid` as an information search
    hands them out: the record item through the end of its image item;
    None when the frame has no such record with an image of its length."""
    parsed = parse_frame(data)
    if not parsed or parsed["snap_time"] != snap_time:
        return None
    found = None
    for it in parsed["items"]:
        t = it["type"]
        if t in RECORD_LEN and len(it["data"]) >= RECORD_LEN[t] and u32(it["data"], 0) == rid:
            found = (it, u32(it["data"], IMAGE_LEN_AT[t]))
        elif found and t == IMAGE_OF[found[0]["type"]]:
            if len(it["data"]) != found[1]:
                return None
            return parsed["extension"], data[found[0]["start"]:it["end"]]
    return None


def frames_from_plan(plan):
    """Frames from a JSON plan: a list of {time (us), words, record_words,
    extension (hex), items: [{face|vehicle: id, image_len, seed,
    image_file} | {type, hex, size, count}]}."""
    out = []
    for n, f in enumerate(plan):
        parts = []
        for k, it in enumerate(f.get("items", [])):
            if "face" in it or "vehicle" in it:
                if "image_file" in it:
                    with open(it["image_file"], "rb") as img:
                        image = img.read()
                else:
                    rng = random.Random(f"image-{n}-{k}-{it.get('seed', 0)}")
                    image = bytes(rng.getrandbits(8) for _ in range(it.get("image_len", 100)))
                parts.append(face(it["face"], image) if "face" in it else vehicle(it["vehicle"], image))
            else:
                parts.append(item(it["type"], bytes.fromhex(it.get("hex", "")), it.get("size"),
                                  it.get("count")))
        out.append(frame(f["time"], parts, tuple(f.get("words", (0, 0))),
                         tuple(f.get("record_words", (0, 0, 0))),
                         bytes.fromhex(f.get("extension", ""))))
    return out


# --- writing ---------------------------------------------------------------------


class Block:
    def __init__(self, room=ROOM):
        self.room = room
        self.data = bytearray()
        self.start = self.end = 0
        self.first = NO_RECORD
        self.entries = []   # (snap time, id) of the records whose head lies here

    def free(self):
        return self.room - len(self.data)

    def note(self, t, first):
        if self.start == 0 or t < self.start:
            self.start = t
        if t > self.end:
            self.end = t
        if first and self.first == NO_RECORD:
            self.first = len(self.data)


def pack_blocks(frames, room=ROOM):
    """The blocks the store fills with these frames, in writing order: each
    record goes behind the one before; a block with fewer than 8 bytes left
    is closed; frame bytes run on into the next block. `room` is the record
    bytes of a block (smaller blocks for the fuzz corpus)."""
    blocks = []
    cur = None
    for data in frames:
        parsed = parse_frame(data)
        t = (u32(data, 4) | u32(data, 8) << 32) // 1000000 if len(data) >= 12 else 0
        if cur is None or cur.free() < 8:
            if cur is not None:
                blocks.append(cur)
            cur = Block(room)
        cur.note(t, True)
        cur.data += RECORD_FLAG.to_bytes(4, "little") + len(data).to_bytes(4, "little")
        if parsed:
            cur.entries += [(parsed["snap_time"], i) for i in parsed["ids"]]
        rest = memoryview(data)
        while True:
            n = min(cur.free(), len(rest))
            cur.data += rest[:n]
            rest = rest[n:]
            if not rest:
                break
            blocks.append(cur)
            cur = Block(room)
            cur.note(t, False)
        if cur.free() < 8:
            blocks.append(cur)
            cur = None
    if cur is not None and cur.data:
        blocks.append(cur)
    return blocks


def block_bytes(block, file_guid):
    return (bytes(block.data).ljust(block.room, b"\0")
            + TAIL.pack(used=len(block.data), start=block.start, end=block.end, first=block.first,
                        file_guid=file_guid))


def write_files(image, places, frames, file_type=8, last_status=STATUS_LAST, seed=0,
                index_behind=0, head_behind=False, bad_blocks=(), create_time=0):
    """Writes the frames into the files at `places` (offset, length), one after
    the other, as the store leaves them: full files in status 2, the last in
    `last_status`. `index_behind` leaves that many of the last file's newest
    index entries out of its index and `head_behind` leaves its head as it was
    taken (current block 0, no times), as a power failure does. Block numbers
    in `bad_blocks` (of the first file) carry the bad-block mark and no data:
    the blocks go on at the next number, as the store writes a block again
    after a failed write. Returns one dict per file used: its head, GUID and
    entries."""
    rng = random.Random(f"snapshots-{seed}")
    blocks = pack_blocks(frames)
    out = []
    for k, (offset, length) in enumerate(places):
        count = min(max(length - DATA_OFFSET, 0) // BLOCK, MAX_BLOCKS)
        bad = {n for n in bad_blocks if n < count} if k == 0 else set()
        slots = [n for n in range(count) if n not in bad]
        mine, blocks = blocks[:len(slots)], blocks[len(slots):]
        last = not blocks or k + 1 == len(places)
        fguid = random_guid(rng)
        entries = []
        infos = [INFO.pack(mark=BAD_BLOCK_GUID if n in bad else ZERO_GUID, start=0, end=0)
                 for n in range(count)]
        for n, b in zip(slots, mine):
            image.write(offset + DATA_OFFSET + n * BLOCK, block_bytes(b, fguid))
            infos[n] = INFO.pack(mark=ZERO_GUID, start=b.start, end=b.end)
            entries += [(t, i, n) for t, i in b.entries]
        status = last_status if last else STATUS_FULL
        full = len(mine) == len(slots)
        current = count - 1 if full else slots[len(mine)]
        starts = [b.start for b in mine if b.start]
        head = dict(magic=MAGIC, head_size=88, version=1, file_type=file_type,
                    format_date=FORMAT_DATE, create_time=create_time, status=status,
                    private_offset=88, use_count=1, index_offset=INDEX_OFFSET, index_entry_size=32,
                    info_offset=INFO_OFFSET, info_entry_size=24, data_offset=DATA_OFFSET,
                    block_size=BLOCK, block_count=count, current_block=current,
                    start_time=min(starts) if starts else 0,
                    end_time=max((b.end for b in mine), default=0), file_guid=fguid)
        kept = entries[:len(entries) - index_behind] if last and index_behind else entries
        written_head = dict(head, current_block=0, start_time=0, end_time=0) \
            if last and head_behind else head
        image.write(offset + INDEX_OFFSET, b"".join(
            INDEX.pack(snap_time=t, id=i, block=n, valid=1) for t, i, n in kept).ljust(BLOCK, b"\0"))
        image.write(offset + INFO_OFFSET, b"".join(infos).ljust(BLOCK, b"\0"))
        image.write(offset, (HEAD.pack(written_head) + PRIVATE.pack(size=24, version=1)).ljust(BLOCK, b"\0"))
        out.append({"head": head, "entries": entries})
        if not blocks:
            break
    if blocks:
        raise ValueError("the frames do not fit the files")
    return out


# --- reading ---------------------------------------------------------------------


def head_usable(head, length):
    room = min(max(length - DATA_OFFSET, 0) // BLOCK, MAX_BLOCKS)
    return (head["magic"] == MAGIC and head["head_size"] == 88 and head["block_size"] == BLOCK
            and head["index_offset"] == INDEX_OFFSET and head["index_entry_size"] == 32
            and head["info_offset"] == INFO_OFFSET and head["info_entry_size"] == 24
            and head["data_offset"] == DATA_OFFSET and head["private_offset"] == 88
            and 1 <= head["block_count"] <= room and head["current_block"] < head["block_count"])


def tail_names_file(tail):
    """Whether a block's tail is one the writer leaves, naming a file."""
    return (tail["file_guid"] not in (ZERO_GUID, BAD_BLOCK_GUID) and 0 < tail["used"] <= ROOM
            and (tail["first"] == NO_RECORD or tail["first"] < tail["used"]))


def recovered_head(image, offset, length):
    """The head the store reads a file by when its own head is damaged: the
    fixed layout for the length, status 1 and the file GUID of block 0's
    tail; None when block 0 names no file."""
    count = min(max(length - DATA_OFFSET, 0) // BLOCK, MAX_BLOCKS)
    if count == 0:
        return None
    tail = TAIL.unpack(image.read(offset + DATA_OFFSET + ROOM, TAIL_LEN).ljust(TAIL_LEN, b"\0"))
    if not tail_names_file(tail):
        return None
    return dict(magic=MAGIC, head_size=88, version=1, reserved=0, file_type=0, format_date=FORMAT_DATE,
                create_time=0, status=STATUS_USING, private_offset=88, use_count=0,
                index_offset=INDEX_OFFSET, index_entry_size=32, info_offset=INFO_OFFSET, info_entry_size=24,
                data_offset=DATA_OFFSET, block_size=BLOCK, block_count=count, current_block=0,
                start_time=0, end_time=0, file_guid=tail["file_guid"])


def head_named(image, offset, head, idx):
    """Whether a usable head is the head of the use its blocks hold: block 0's
    tail names its file GUID, or block 0 names no file, or another block
    names it (block 0 marked bad), or the head claims nothing (no times, no
    block written, no listed entry: a file laid out over an earlier use)."""
    def tail(n):
        return TAIL.unpack(image.read(offset + DATA_OFFSET + n * BLOCK + ROOM, TAIL_LEN).ljust(TAIL_LEN, b"\0"))
    first = tail(0)
    if first["file_guid"] == head["file_guid"] or not tail_names_file(first):
        return True
    if any(tail(n)["file_guid"] == head["file_guid"] for n in range(1, head["block_count"])):
        return True
    entries = (INDEX.unpack(idx, n * 32) for n in range(INDEX_COUNT))
    listed = any(e["valid"] and e["snap_time"] and e["id"] for e in entries)
    return not (head["start_time"] or head["end_time"] or head["current_block"] or listed)


def read_file(image, offset, length, problems, where):
    """Head, private header, used index entries, block infos and the blocks
    that carry the file's GUID. A head that is not usable, or whose file
    GUID no block names while block 0 names another, is an error; the file
    is then read by the GUID its block 0 names, as the store rebuilds
    it ("recovered"), and None comes back when block 0 names none. Unused
    index entries are skipped: valid ones behind a hole are listed, and
    the hole is warned of."""
    raw = image.read(offset, 4096).ljust(4096, b"\0")
    head = HEAD.unpack(raw)
    rep = {"offset": offset, "length": length, "head": dict(head, magic=head["magic"].hex(),
                                                               file_guid=head["file_guid"].hex())}
    idx = image.read(offset + INDEX_OFFSET, INDEX_COUNT * 32).ljust(INDEX_COUNT * 32, b"\0")
    if not head_usable(head, length):
        problems.error("snapshot-head-invalid", where, "the head does not describe the snapshot layout")
        head = recovered_head(image, offset, length)
        if head is None:
            return rep, None
        rep["recovered"] = head["file_guid"].hex()
    elif not head_named(image, offset, head, idx):
        problems.error("snapshot-head-guid", where, "no block names the head's file GUID, block 0 names another")
        head = recovered_head(image, offset, length)
        rep["recovered"] = head["file_guid"].hex()
    if head["status"] not in (STATUS_USING, STATUS_FULL, STATUS_LAST):
        problems.error("snapshot-head-status", where, f"status {head['status']}")
    rep["private"] = PRIVATE.unpack(raw, head["private_offset"])
    entries, hole = [], None
    for n in range(INDEX_COUNT):
        e = INDEX.unpack(idx, n * 32)
        if not e["valid"]:
            hole = n if hole is None else hole
            continue
        if hole is not None and hole < n:
            problems.warning("snapshot-index-hole", f"{where} entry {hole}", f"valid entries behind it, from {n}")
            hole = n
        del e["reserved"], e["reserved2"]
        entries.append(e)
    rep["index"] = entries
    info = image.read(offset + INFO_OFFSET, head["block_count"] * 24)
    rep["block_info"] = [INFO.unpack(info, n * 24) for n in range(head["block_count"])]
    for b in rep["block_info"]:
        b["bad"] = b.pop("mark") == BAD_BLOCK_GUID
    blocks, foreign = [], []
    for n in range(head["block_count"]):
        # A block whose write failed holds nothing of this use: the writer
        # wrote its data again at the next block.
        if rep["block_info"][n]["bad"]:
            continue
        data = image.read(offset + DATA_OFFSET + n * BLOCK, BLOCK).ljust(BLOCK, b"\0")
        tail = TAIL.unpack(data, ROOM)
        # A block of another use: the room left after this use's last
        # block, or, before it, a block of this use whose tail is damaged;
        # the next block of this use is read from its first record.
        if tail["file_guid"] != head["file_guid"]:
            foreign.append(n)
            continue
        if tail["used"] > ROOM or (tail["first"] != NO_RECORD and tail["first"] >= tail["used"]):
            problems.error("snapshot-tail", f"{where} block {n}", f"used {tail['used']} first {tail['first']}")
            break
        gap = bool(foreign) and foreign[-1] > (blocks[-1]["n"] if blocks else -1)
        for m in foreign:
            if m > (blocks[-1]["n"] if blocks else -1):
                problems.warning("snapshot-block-foreign", f"{where} block {m}",
                                 "its tail names another use, a later block this one")
        blocks.append({"n": n, "used": tail["used"], "start": tail["start"], "end": tail["end"],
                       "first": tail["first"], "gap": gap, "_data": data[:tail["used"]]})
    rep["blocks"] = blocks
    return rep, head


def check_files(path, places):
    """Walks the files in order, block by block, rebuilding the frames; a
    frame that runs off the last block of a file goes on in block 0 of the
    next file given."""
    problems = Problems()
    report = {"files": [], "frames": [], "problems": problems.items}
    pending = None  # [bytearray so far, wanted length, file, block, offset]
    with SparseImage(path, readonly=True) as image:
        for k, (offset, length) in enumerate(places):
            rep, head = read_file(image, offset, length, problems, f"file {k}")
            report["files"].append(rep)
            if head is None:
                pending = None
                continue
            for b in rep["blocks"]:
                data, p = b.pop("_data"), 0
                if b.pop("gap"):
                    # The frame going on into the block passed over is not
                    # whole; what this block continues is not either.
                    pending = None
                    if b["first"] == NO_RECORD:
                        continue
                if pending is not None:
                    want = pending[1] - len(pending[0])
                    cont = len(data) if b["first"] == NO_RECORD else b["first"]
                    if cont > want or (b["first"] != NO_RECORD and cont != want):
                        problems.error("snapshot-continuation", f"file {k} block {b['n']}",
                                       f"{cont} bytes continue a frame that lacks {want}")
                        pending = None
                    else:
                        pending[0] += data[:cont]
                        if len(pending[0]) == pending[1]:
                            _add_frame(report, bytes(pending[0]), pending[2:], k, b["n"])
                            pending = None
                if b["first"] == NO_RECORD:
                    continue
                p = b["first"]
                while len(data) - p >= 8:
                    flag, dlen = u32(data, p), u32(data, p + 4)
                    if flag != RECORD_FLAG:
                        problems.error("snapshot-record-flag", f"file {k} block {b['n']}", f"at {p}")
                        break
                    p += 8
                    if dlen > len(data) - p:
                        if dlen > MAX_RECORD:
                            problems.error("snapshot-record-length", f"file {k} block {b['n']}", str(dlen))
                            break
                        pending = [bytearray(data[p:]), dlen, k, b["n"], p - 8]
                        p = len(data)
                        break
                    _add_frame(report, bytes(data[p:p + dlen]), [k, b["n"], p - 8], k, b["n"])
                    p += dlen
        if pending is not None:
            report["unfinished"] = {"file": pending[2], "block": pending[3], "have": len(pending[0]),
                                    "length": pending[1]}
    _check_listing(report, problems)
    return report


def read_frame_file(path):
    """The frames of a file written as u32 length + bytes each."""
    frames, raw, p = [], open(path, "rb").read(), 0
    while p < len(raw):
        n = u32(raw, p)
        frames.append(raw[p + 4:p + 4 + n])
        p += 4 + n
    return frames


def _judge_slots(report, problems):
    """An index slot whose time lies outside its block's times (the file's
    where the block info has none) and whose frame does not begin in that
    block is not sound: it becomes the one frame begun in that block with
    its id that no other slot of the file lists, or it is left out."""
    begun = {}
    for f in report["frames"]:
        for i in f["ids"]:
            begun.setdefault((f["file"], f["block"]), set()).add((f["snap_time"], i))
    for k, rep in enumerate(report["files"]):
        # A head read past has no times of its own.
        head = {"start_time": 0, "end_time": 0} if "recovered" in rep else rep["head"]
        infos = rep.get("block_info", [])
        index = rep.get("index", [])
        listed = {(e["snap_time"], e["id"]) for e in index}
        kept = []
        for e in index:
            if not (e["snap_time"] and e["id"]):
                kept.append(e)
                continue
            n, s = e["block"], e["snap_time"] // 1000000
            times = (infos[n]["start"], infos[n]["end"]) if n < len(infos) and not infos[n]["bad"] else (0, 0)
            if times == (0, 0):
                times = (head["start_time"], head["end_time"])
            mine = begun.get((k, n), set())
            if times == (0, 0) or times[0] <= s <= times[1] or (e["snap_time"], e["id"]) in mine:
                kept.append(e)
                continue
            found = [t for t, i in mine if i == e["id"] and (t, i) not in listed]
            problems.warning("snapshot-slot-time", f"file {k} block {n}",
                             f"entry {e['snap_time']}/{e['id']} outside the block's times [{times[0]}, {times[1]}]")
            if len(found) == 1:
                listed.add((found[0], e["id"]))
                kept.append(dict(e, snap_time=found[0]))
        if "index" in rep:
            rep["index"] = kept


def _check_listing(report, problems):
    """What the files list must be borne out by whole frames: every listed
    entry names a frame found whole, and no head or block-info range ends
    after the latest frame whose records lie in its file or block."""
    _judge_slots(report, problems)
    keys = {(f["snap_time"], i) for f in report["frames"] for i in f["ids"]}
    latest_file, latest_block = {}, {}
    for f in report["frames"]:
        t = (f["snap_time"] or 0) // 1000000
        for k in {f["file"], f["end_file"]}:
            latest_file[k] = max(latest_file.get(k, 0), t)
        for k in range(f["file"], f["end_file"] + 1):
            first = f["block"] if k == f["file"] else 0
            last = f["end_block"] if k == f["end_file"] else MAX_BLOCKS
            for n in range(first, last + 1):
                latest_block[(k, n)] = max(latest_block.get((k, n), 0), t)
    for k, rep in enumerate(report["files"]):
        for e in rep.get("index", []):
            if e["snap_time"] and e["id"] and (e["snap_time"], e["id"]) not in keys:
                problems.error("snapshot-entry-not-whole", f"file {k} block {e['block']}",
                               f"entry {e['snap_time']}/{e['id']} names no whole frame")
        if k not in latest_file:
            continue
        if "recovered" not in rep and rep["head"]["end_time"] > latest_file[k]:
            problems.error("snapshot-time-range", f"file {k}",
                           f"head ends at {rep['head']['end_time']}, its latest frame at {latest_file[k]}")
        for n, b in enumerate(rep.get("block_info", [])):
            # A block marked bad keeps the times of the data written again
            # at the next block; it holds no frame of its own.
            if b["bad"]:
                continue
            if b["end"] and (k, n) in latest_block and b["end"] > latest_block[(k, n)]:
                problems.error("snapshot-time-range", f"file {k} block {n}",
                               f"block info ends at {b['end']}, its latest frame at {latest_block[(k, n)]}")
        for b in rep.get("blocks", []):
            if (k, b["n"]) in latest_block and b["end"] > latest_block[(k, b["n"])]:
                problems.warning("snapshot-tail-time", f"file {k} block {b['n']}",
                                 f"tail ends at {b['end']}, its latest frame at {latest_block[(k, b['n'])]}")


def _add_frame(report, data, begin, end_file, end_block):
    parsed = parse_frame(data)
    report["frames"].append({
        "file": begin[0], "block": begin[1], "offset": begin[2], "end_file": end_file,
        "end_block": end_block, "length": len(data), "sha256": hashlib.sha256(data).hexdigest(),
        "snap_time": parsed["snap_time"] if parsed else None, "ids": parsed["ids"] if parsed else []})


# --- places and damage -------------------------------------------------------------


def file_places(capacity, file_section_len, indices, settings=PLAYER_SETTINGS, sector=512):
    lay = disk_layout(capacity, sector, settings.replace(file_section_len=file_section_len))
    return [(lay.file_offset(n), lay.file_length(n)) for n in indices]


def parse_places(text):
    if text.startswith("region:"):
        _, cap, fsl, files = text.split(":", 3)
        return file_places(parse_size(cap), parse_size(fsl), [int(n) for n in files.split(",")])
    return [tuple(parse_size(v) for v in p.split(":")) for p in text.split(",")]


DAMAGES = {
    "head-magic": "the head's magic is changed",
    "head-size": "the head size byte is not 88",
    "head-block-count": "the head counts more blocks than the file holds",
    "head-entry-size": "the head's index entry size is 0",
    "tail-used": "the block's tail claims more bytes than the block holds",
    "tail-first": "the block's first record lies past its used bytes",
    "record-flag": "the first record head of the block loses its flag",
    "record-length": "the first record head of the block claims 0x7FFFFFF0 bytes",
    "index-key-zero": "the index entry is deleted (time, id and result cleared)",
    "head-zero-run": "bytes 24-56 of the head are zeroed",
    "head-garbage-run": "bytes 16-48 of the head are random",
    "head-sector-zero": "the head's sector (512 bytes) is zeroed",
    "head-sector-garbage": "the head's sector (512 bytes) is random",
    "index-sector-zero": "the index's first sector (16 entries) is zeroed",
    "tail-zero": "the block's tail is zeroed",
    "head-status-zero": "the head's status byte is zeroed",
    "tail-end-max": "the block's tail end time is 0xFFFFFFFF",
    "tail-end-day": "the block's tail end time lies a day later",
    "tail-sector-garbage": "the block's last sector, its tail with it, is random",
    "info-garbage": "the block's block-info entry is random (no bad-block mark)",
    "info-bad": "the block's block-info entry marks it bad",
    "head-guid-bit": "one bit of the head's file GUID is flipped",
    "index-time-low": "the low 3 bytes of the index entry's snap time are zeroed",
}

# Byte runs (from, to, zero) of the file's start that a damage overwrites.
RUNS = {"head-zero-run": (24, 56, True), "head-garbage-run": (16, 48, False),
        "head-sector-zero": (0, 512, True), "head-sector-garbage": (0, 512, False),
        "index-sector-zero": (INDEX_OFFSET, INDEX_OFFSET + 512, True)}


def damage(path, place, what, block=0, entry=0):
    offset, _ = place
    with SparseImage(path) as image:
        if what in RUNS:
            begin, end, zero = RUNS[what]
            rng = random.Random(f"{what}-{offset}")
            image.write(offset + begin, bytes(end - begin) if zero else rng.randbytes(end - begin))
            return
        if what == "tail-zero":
            image.write(offset + DATA_OFFSET + block * BLOCK + ROOM, bytes(TAIL_LEN))
            return
        rng = random.Random(f"{what}-{offset}-{block}")
        if what == "tail-sector-garbage":
            image.write(offset + DATA_OFFSET + (block + 1) * BLOCK - 512, rng.randbytes(512))
            return
        if what in ("info-garbage", "info-bad"):
            mark = BAD_BLOCK_GUID if what == "info-bad" else rng.randbytes(16)
            if mark == BAD_BLOCK_GUID and what == "info-garbage":
                mark = ZERO_GUID
            info = INFO.unpack(image.read(offset + INFO_OFFSET + block * 24, 24))
            if what == "info-garbage":
                info.update(start=rng.getrandbits(32), end=rng.getrandbits(32))
            image.write(offset + INFO_OFFSET + block * 24, INFO.pack(dict(info, mark=mark)))
            return
        head = HEAD.unpack(image.read(offset, HEAD.size))
        if what.startswith("head-"):
            if what == "head-magic":
                head["magic"] = bytes(b ^ 0xFF for b in head["magic"])
            elif what == "head-size":
                head["head_size"] = 87
            elif what == "head-status-zero":
                head["status"] = 0
            elif what == "head-guid-bit":
                head["file_guid"] = head["file_guid"][:5] + bytes([head["file_guid"][5] ^ 0x10]) + head["file_guid"][6:]
            elif what == "head-block-count":
                head["block_count"] = 0x7FFFFFFF
            else:
                head["index_entry_size"] = 0
            image.write(offset, HEAD.pack(head))
            return
        if what in ("index-key-zero", "index-time-low"):
            at = offset + INDEX_OFFSET + entry * 32
            e = INDEX.unpack(image.read(at, 32))
            if what == "index-time-low":
                e["snap_time"] &= ~0xFFFFFF
            else:
                e.update(snap_time=0, id=0, result0=0, flag=0, has_result=0)
            image.write(at, INDEX.pack(e))
            return
        base = offset + DATA_OFFSET + block * BLOCK
        tail = TAIL.unpack(image.read(base + ROOM, TAIL_LEN))
        if what == "tail-used":
            tail["used"] = ROOM + 1
        elif what == "tail-first":
            tail["first"] = tail["used"]
        elif what == "tail-end-max":
            tail["end"] = 0xFFFFFFFF
        elif what == "tail-end-day":
            tail["end"] += 86400
        elif what in ("record-flag", "record-length"):
            at = base + tail["first"] + (0 if what == "record-flag" else 4)
            image.write(at, (0x12345678 if what == "record-flag" else 0x7FFFFFF0).to_bytes(4, "little"))
            return
        else:
            raise ValueError(f"unknown damage {what!r}")
        image.write(base + ROOM, TAIL.pack(tail))


# --- command line --------------------------------------------------------------------


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("frames")
    p.add_argument("plan")
    p.add_argument("outdir")
    p = sub.add_parser("check")
    p.add_argument("image")
    p.add_argument("places", type=parse_places)
    p.add_argument("--get", action="append", default=[])
    p.add_argument("--strict", action="store_true")
    p = sub.add_parser("build")
    p.add_argument("image")
    p.add_argument("places", type=parse_places)
    p.add_argument("plan")
    p = sub.add_parser("damage")
    p.add_argument("image")
    p.add_argument("places", type=parse_places)
    p.add_argument("--what", choices=sorted(DAMAGES), required=True)
    p.add_argument("--block", type=int, default=0)
    p.add_argument("--entry", type=int, default=0)
    args = parser.parse_args(argv)
    if args.command == "frames":
        with open(args.plan) as f:
            frames = frames_from_plan(json.load(f))
        for n, data in enumerate(frames):
            with open(f"{args.outdir}/frame-{n}.bin", "wb") as f:
                f.write(data)
        return 0
    if args.command == "check":
        report = check_files(args.image, args.places)
        emit(report, None, args.get)
        return 1 if args.strict and any(p["severity"] == "error" for p in report["problems"]) else 0
    if args.command == "build":
        with open(args.plan) as f:
            plan = json.load(f)
        with SparseImage(args.image) as image:
            written = write_files(image, args.places, frames_from_plan(plan["frames"]),
                                  plan.get("file_type", 8), plan.get("status", STATUS_LAST),
                                  plan.get("seed", 0), plan.get("index_behind", 0),
                                  plan.get("head_behind", False), plan.get("bad_blocks", ()),
                                  plan.get("create_time", 0))
        for w in written:
            print("file", w["head"]["file_guid"].hex(), w["head"]["block_count"], w["head"]["current_block"],
                  len(w["entries"]))
        return 0
    damage(args.image, args.places[0], args.what, args.block, args.entry)
    return 0


if __name__ == "__main__":
    sys.exit(main())
