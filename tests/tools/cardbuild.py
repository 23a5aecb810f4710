#!/usr/bin/python3
"""Builds V4 card images: record regions, whole cards, recordings.

Library:
    area = RecordArea(image, start, capacity, sector_size, settings, seed=...)
    area.format()                       disk head, file table, index-file heads
    area.add_item("record_log", channel=..., start=..., end=...)  -> slot
    area.set_file_info(n, status=..., ...); area.free_file(n)
    manifest = record(area, [ChannelPlan(...), ...], start_time, crash=Crash(...))
    card = build_card(image, disk_size, mark_at="start", ...)  -> Card
        (MBR, head mark, empty picture file, formatted record area)
All GUIDs come from the seed, so the same call builds the same bytes.

Usage (prints the manifest, a JSON description of what was written):
    cardbuild.py region IMG --capacity 1G [--offset 0] [--sector 512]
        [--settings player|default] [--block-size 256K] [--file-section-len 128M]
        [--max-remainder 64M] [--keyframe-density 16K] [--seed 1] [--no-item-heads]
        [--channel codec=H264,seconds=3,size=160x120 ...] [--start 2024-03-01T10:00:00]
        [--stream-type 1] [--crash flushed=0,partial=1000] [--tag 3:name]
        [--manifest FILE] [--get PATH ...]
    cardbuild.py card IMG --disk-size 2G [--part-start 4M] [--mark start|last|none]
        [--begin-reserve 16M] [--ratio 20] [--subtract 16M] [--no-format]
        [--log-items N] [--pictures N] [--vehicle after=S,id=N,list=C,plate=TEXT ...]
        [region options]
    cardbuild.py damage IMG --what NAME [--offset O --capacity C ...] [--seed 1]
    cardbuild.py damage-list
Channel fields: codec (H264, HEVC, MJPG), seconds, fps, size (WxH), gop,
quality, audio (0/1), audio_codec (1 A-law, 6 mu-law), audio_key (every
n-th audio frame a key frame, its format block without video fields),
keyless (1: no video key frame), guid, source (an ffmpeg test source such as testsrc2 or smptebars),
mark (a text of up to 16 characters hidden in each video key frame, as cameras do).
"""

import argparse
import dataclasses
import datetime
import sys

from cardformat import (DISK_HEAD, DISK_HEAD_MAGIC, FILE_INFO_ENTRY,
                        FRAME_TYPE_AUDIO, FRAME_TYPE_VIDEO, HEAD_MARK,
                        HEAD_MARK_END_MAGIC, HEAD_MARK_MAGIC, ITEM_FILE_HEAD, ITEM_FILE_MAGIC,
                        ITEM_FILE_TYPE, ITEM_KINDS, MiB,
                        PICTURE_FILE_HEAD, PLAYER_SETTINGS, STATUS_FREE,
                        FILETIME_PER_SECOND, filetime_from_unix, guid, guid_text, jsonable,
                        frame_summary, pack_areas, parse_size, random_guid, round_up,
                        readable_head_mark, seeded_rng, unix_from_filetime)
from cli import add_region_args, emit, settings_from_args
from cardlayout import card_areas, disk_layout, item_file_layout, layout_report
from picturefile import new_head
from recorder import Crash, Recorder, make_frame
from sparseimage import SparseImage
import damage
import streams

DEFAULT_START = 1709287200      # 2024-03-01 10:00:00 UTC

# --- A record region -------------------------------------------------------


class RecordArea:
    """A record region at byte `start` of an image, `capacity` bytes long."""

    def __init__(self, image, start, capacity, sector_size=512, settings=PLAYER_SETTINGS,
                 path_guid=None, seed=0):
        self.image = image
        self.start = start
        self.capacity = capacity
        self.sector_size = sector_size
        self.settings = settings
        self.rng = seeded_rng(seed, "region", start)
        self.path_guid = path_guid or random_guid(self.rng)
        self.layout = disk_layout(capacity, sector_size, settings)
        self.file_table = [self._entry(i) for i in range(self.layout.file_count)]
        self.items = {name: {} for name in ITEM_KINDS}

    @staticmethod
    def _entry(index):
        return {"index": index, "start_time": 0, "end_time": 0, "stream_type": 0,
                "status": STATUS_FREE, "flag": 0, "use_count": 0}

    def new_guid(self):
        return random_guid(self.rng)

    def disk_head(self):
        lay = self.layout
        return {"head_size": DISK_HEAD.size, "magic": DISK_HEAD_MAGIC, "version": 1,
                "path_guid": self.path_guid, "sector_size": self.sector_size,
                "capacity": self.capacity, "head_len": lay.head_len,
                "remaining_len": lay.remaining_len, "areas": pack_areas(lay.areas),
                "first_file_offset": lay.first_file_offset, "file_len": lay.file_len,
                "last_file_len": lay.last_file_len, "file_count": lay.file_count,
                "leftover_len": lay.leftover_len}

    def format(self, item_heads=True):
        """What a format leaves: file table (entry i holds index i) in both
        copies, zeroed areas, the disk head and its backup. With
        `item_heads` the three index files also have their heads, as after
        the store has opened the region once."""
        lay, img = self.layout, self.image
        table_len = round_up(lay.file_count * FILE_INFO_ENTRY.size, self.sector_size)
        table = bytearray(table_len)
        for i in range(lay.file_count):
            table[32 * i:32 * i + 32] = FILE_INFO_ENTRY.pack(self._entry(i))
        img.write(self.start + lay.areas[0]["main"], table)
        img.write(self.start + lay.areas[0]["backup"], table)
        for area in lay.areas[1:]:
            img.zero(self.start + area["main"], area["length"])
            img.zero(self.start + area["backup"], area["length"])
        head = DISK_HEAD.pack(self.disk_head())
        head += bytes(lay.head_len - len(head))
        img.write(self.start, head)
        img.write(self.start + lay.remaining_len, head)
        if item_heads:
            for name in ITEM_KINDS:
                if self.item_file_fits(name):
                    self.write_item_head(name)

    def item_layout(self, name):
        kind = ITEM_KINDS[name]
        return item_file_layout(self.layout.areas[kind.area]["length"], self.sector_size,
                                kind.record.size, kind.slot_size)

    def item_file_fits(self, name):
        """Small regions get index areas of length 0, too short for a file."""
        lay = self.item_layout(name)
        return lay.area_len > lay.item_area_offset

    def item_file_offset(self, name):
        return self.start + self.layout.areas[ITEM_KINDS[name].area]["main"]

    def write_item_head(self, name, **changes):
        lay = self.item_layout(name)
        head = {"head_area_len": lay.head_area_len, "head_size": ITEM_FILE_HEAD.size,
                "magic": ITEM_FILE_MAGIC, "type": ITEM_FILE_TYPE,
                "item_area_offset": lay.item_area_offset, "item_size": lay.item_size,
                "slot_size": lay.slot_size, "bitmap_len": lay.bitmap_len,
                "word_count": lay.word_count}
        head.update(changes)
        raw = ITEM_FILE_HEAD.pack(head)
        self.image.write(self.item_file_offset(name), raw + bytes(lay.head_area_len - len(raw)))

    def add_item(self, file, slot=None, **fields):
        """Store an item in index file `file` ("detail_log", "record_log",
        "tags") in the lowest free slot (or the given one): the slot first,
        then its bitmap bit. Returns the slot."""
        lay = self.item_layout(file)
        if not self.item_file_fits(file):
            raise ValueError(f"the {file} area of this region cannot hold an index file")
        used = self.items[file]
        if slot is None:
            slot = next((s for s in range(lay.slots) if s not in used), None)
            if slot is None:
                raise ValueError(f"the {file} file is full")
        kind = ITEM_KINDS[file]
        if isinstance(fields.get("name"), str):
            fields["name"] = fields["name"].encode()[:127]
        raw = kind.record.pack(fields)
        base = self.item_file_offset(file)
        self.image.write(base + lay.slot_offset(slot), raw + bytes(kind.slot_size - len(raw)))
        used[slot] = kind.record.unpack(raw)
        self._write_bitmap_word(file, slot // 64)
        return slot

    def add_items(self, file, items):
        """Store many items (dicts of fields) in the lowest free slots of
        `file`, each bitmap word written once after its slots. Returns the
        slots."""
        lay = self.item_layout(file)
        if not self.item_file_fits(file):
            raise ValueError(f"the {file} area of this region cannot hold an index file")
        used = self.items[file]
        free = (s for s in range(lay.slots) if s not in used)
        kind = ITEM_KINDS[file]
        base = self.item_file_offset(file)
        slots = []
        for fields in items:
            slot = next(free, None)
            if slot is None:
                raise ValueError(f"the {file} file is full")
            raw = kind.record.pack(fields)
            self.image.write(base + lay.slot_offset(slot), raw + bytes(kind.slot_size - len(raw)))
            used[slot] = kind.record.unpack(raw)
            slots.append(slot)
        for word in sorted({s // 64 for s in slots}):
            self._write_bitmap_word(file, word)
        return slots

    def free_item(self, file, slot):
        """Clear the slot's bit; its bytes stay."""
        del self.items[file][slot]
        self._write_bitmap_word(file, slot // 64)

    def _write_bitmap_word(self, file, word):
        lay = self.item_layout(file)
        value = sum(1 << (s - 64 * word) for s in self.items[file] if s // 64 == word)
        self.image.write(self.item_file_offset(file) + lay.head_area_len + 8 * word,
                         value.to_bytes(8, "little"))

    def file_base(self, n):
        return self.start + self.layout.file_offset(n)

    def set_file_info(self, n, **fields):
        """Change file-table entry n in the main and the backup copy."""
        entry = self.file_table[n]
        entry.update(fields)
        raw = FILE_INFO_ENTRY.pack(entry)
        for copy in ("main", "backup"):
            self.image.write(self.start + self.layout.areas[0][copy] + 32 * n, raw)

    def free_file(self, n):
        """Free a file as the store does: times, status, flag and stream type
        0; the use count stays."""
        self.set_file_info(n, start_time=0, end_time=0, status=STATUS_FREE, flag=0,
                           stream_type=0)

    def next_free_file(self):
        return next((e["index"] for e in self.file_table if e["status"] == STATUS_FREE), None)

    def describe(self):
        return {"offset": self.start, "capacity": self.capacity,
                "sector_size": self.sector_size, "settings": self.settings.as_dict(),
                "path_guid": self.path_guid,
                "layout": layout_report(self.capacity, self.sector_size, self.settings)}

# --- Recordings ------------------------------------------------------------


@dataclasses.dataclass
class ChannelPlan:
    """One camera channel of a recording: a video stream and, optionally, an
    A-law audio stream (voice frames of `audio_frame_ms`)."""
    codec: str = "H264"
    seconds: float = 3
    fps: int = 25
    width: int = 160
    height: int = 120
    gop: int = 25
    quality: int = None
    audio: bool = True
    audio_codec: int = 1
    audio_frame_ms: int = 40
    audio_key: int = 0          # every n-th audio frame is a key frame; 0: none
    keyless: int = 0            # 1: no video frame carries the key flag
    channel: bytes = None
    source: str = "testsrc2"
    refs: int = None            # H.265 reference pictures; None: the encoder's default
    mark: str = None            # text a camera hides in each video key frame (mark_trailer)


def channel_frames(plan, channel, start_filetime):
    """The stored frames of one channel as (filetime, order, frame)."""
    units = streams.video_access_units(plan.codec, plan.seconds, plan.fps, plan.width,
                                       plan.height, plan.gop, plan.quality, plan.source,
                                       plan.refs)
    fourcc = plan.codec.encode()
    audio_codec = plan.audio_codec if plan.audio else 0
    frames = []
    for i, unit in enumerate(units):
        t = start_filetime + i * FILETIME_PER_SECOND // plan.fps
        data = unit.data + mark_trailer(unit.data, plan.mark) if plan.mark and unit.key else unit.data
        frames.append((t, 0, make_frame(channel, t, FRAME_TYPE_VIDEO, data,
                                        key=unit.key and not plan.keyless,
                                        fourcc=fourcc, width=plan.width, height=plan.height,
                                        audio_codec=audio_codec)))
    if plan.audio:
        step = plan.audio_frame_ms * FILETIME_PER_SECOND // 1000
        for j, voice in enumerate(voice_frames(plan.seconds, plan.audio_frame_ms, audio_codec)):
            key = plan.audio_key > 0 and j % plan.audio_key == 0
            t = start_filetime + j * step
            # An audio key frame's format block names the sound only: no
            # video FourCC, no picture size.
            frames.append((t, 1, make_frame(channel, t, FRAME_TYPE_AUDIO, voice, key=key,
                                            fourcc=b"\0\0\0\0", width=0, height=0,
                                            audio_codec=audio_codec)))
    return frames


MARK_HEAD = bytes.fromhex("0000000166e50100")


def mark_trailer(data, text):
    """The 24 bytes a camera appends to a key frame to carry a 16-character
    mark: 8 fixed bytes, then a key such that character i is the whole
    frame's byte at i * step plus key byte i (mod 256), step being (whole
    length - 24) // 17. `text` is cut or padded with spaces to 16."""
    chars = text.encode("latin-1")[:16].ljust(16)
    step = len(data) // 17
    key = bytes((chars[i] - data[i * step]) & 0xFF for i in range(16))
    return MARK_HEAD + key


def voice_frames(seconds, frame_ms, audio_codec):
    """Voice frames of a sine tone: mu-law for audio codec 6, else A-law."""
    if audio_codec != 6:
        return streams.voice_frames(seconds, frame_ms)
    from v3card import mulaw_encode
    samples = mulaw_encode(streams.sine_pcm(seconds))
    step = streams.AUDIO_RATE * frame_ms // 1000
    return [streams.voice_frame(samples[i:i + step]) for i in range(0, len(samples), step)]


def interleave(per_channel):
    """Merge channels by time; at equal times channel order, video first."""
    merged = []
    for c, frames in enumerate(per_channel):
        merged.extend((t, c, order, frame) for t, order, frame in frames)
    merged.sort(key=lambda x: x[:3])
    return [frame for *_, frame in merged]


def record(area, plans, start_time=DEFAULT_START, stream_type=1, crash=None, bad_blocks=None,
           record_type=1, logs=True, extra_frames=None):
    """Record the channels of `plans` from `start_time` (seconds since 1970)
    into the free files of `area`, then write their record-log and
    detail-log items: one per channel from its first frame to the end time of
    the last file; after a crash the stretch in the cut-off file stays open
    (end 0). `extra_frames` (filetime,
    frame) are mixed in as they stand. Returns the manifest part of this
    recording."""
    start_ft = filetime_from_unix(start_time)
    per_channel = []
    channels = []
    for plan in plans:
        channel = plan.channel or area.new_guid()
        channels.append(channel)
        per_channel.append(channel_frames(plan, channel, start_ft))
    if extra_frames:
        per_channel.append([(t, 2, f) for t, f in extra_frames])
    frames = interleave(per_channel)
    rec = Recorder(area, stream_type=stream_type, bad_blocks=bad_blocks)
    for frame in frames:
        rec.append(frame)
    rec.finish(crash)
    # The store closes a channel's item at each file's end and opens the next
    # from there; closed neighbours merge, so a whole recording is one item,
    # and one cut off in a later file is a closed item and an open one.
    closed = [f["end_time"] for f in rec.files if f.get("status") == 2]
    logs_out = {"record_log": [], "detail_log": []}
    summaries = [frame_summary(f) for f in frames]
    for channel in dict.fromkeys(s["channel"] for s in summaries):
        first = min(s["filetime"] for s in summaries if s["channel"] == channel)
        start_s = unix_from_filetime(first)
        if crash is None:
            stretches = [(start_s, max(max(closed, default=0), start_s))]
        elif closed and max(closed) > start_s:
            stretches = [(start_s, max(closed)), (max(closed), 0)]
        else:
            stretches = [(start_s, 0)]
        for start, end in stretches if logs else ():
            rl = {"channel": channel, "start": start, "end": end}
            dl = {"channel": channel, "record_type": record_type, "start": start, "end": end}
            logs_out["record_log"].append(dict(rl, slot=area.add_item("record_log", **rl)))
            logs_out["detail_log"].append(dict(dl, slot=area.add_item("detail_log", **dl)))
    out_channels = {}
    for plan, channel in zip(plans, channels):
        out_channels[guid_text(channel)] = {
            "codec": plan.codec, "width": plan.width, "height": plan.height,
            "frames": [s for s in summaries if s["channel"] == channel]}
    return {"start_time": start_time, "files": rec.files, "channels": out_channels,
            **logs_out}

# --- A whole card ----------------------------------------------------------


@dataclasses.dataclass
class Card:
    disk_size: int
    partition_start: int        # byte offset of partition 1 on the disk
    partition_len: int
    head_mark: dict             # None for the older layout
    mark_offset: int            # where the mark stands on the disk (None: none)
    data_guid: bytes
    areas: object               # CardAreas, volume-relative
    picture_offset: int         # on the disk
    record_area: RecordArea

    def describe(self):
        return {"disk_size": self.disk_size, "partition_start": self.partition_start,
                "partition_len": self.partition_len, "mark_offset": self.mark_offset,
                "head_mark": readable_head_mark(self.head_mark), "data_guid": self.data_guid,
                "areas": dataclasses.asdict(self.areas), "picture_offset": self.picture_offset,
                "record_offset": self.record_area.start,
                "record_size": self.record_area.capacity,
                "accepted_guids": [accepted_guid(self.data_guid, k) for k in (0, 1, 3, 6, 10)]}


def player_card(path, channel_texts, record_types=None, default_refs=None, size=2 << 30):
    """A sparse card image of the player's settings at `path` holding one
    recording per channel text (parse_channel), each a minute after the
    last, on the card's data GUID and its next accepted GUIDs; record types
    per channel (default 1); `default_refs` for channels whose text names no
    reference count. Returns (codec, video frames) per channel."""
    steps = (0, 1, 3, 6, 10)
    if len(channel_texts) > len(steps):
        raise ValueError(f"at most {len(steps)} channels")
    listing = []
    with SparseImage(path, size, create=True) as image:
        card = build_card(image, size, settings=PLAYER_SETTINGS)
        for n, text in enumerate(channel_texts):
            plan = parse_channel(text)
            plan.refs = plan.refs or default_refs
            plan.channel = accepted_guid(card.data_guid, steps[n])
            rec = record(card.record_area, [plan], start_time=DEFAULT_START + 60 * n,
                         record_type=record_types[n] if record_types else 1)
            frames = rec["channels"][guid_text(plan.channel)]["frames"]
            listing.append((plan.codec, sum(1 for f in frames if f["type"] in (0, 4))))
    return listing


def accepted_guid(data_guid, step):
    """The player searches recordings under the data GUID and copies of it
    whose last byte is raised by 1, 3, 6 and 10."""
    return data_guid[:15] + bytes([(data_guid[15] + step) & 0xFF])


def write_mbr(image, part_start, part_len, part_type=0x0C):
    sector = bytearray(512)
    entry = bytearray(16)
    entry[0] = 0x00
    entry[1:4] = b"\xfe\xff\xff"
    entry[4] = part_type
    entry[5:8] = b"\xfe\xff\xff"
    entry[8:12] = (part_start // 512).to_bytes(4, "little")
    entry[12:16] = (part_len // 512).to_bytes(4, "little")
    sector[0x1BE:0x1CE] = entry
    sector[510:512] = b"\x55\xaa"
    image.write(0, sector)


def make_head_mark(data_guid, begin_reserve=16 * MiB, ratio=20, end_reserve=0):
    return {"magic": HEAD_MARK_MAGIC, "rec_guid": data_guid, "format_mark": b"V4TEST",
            "product_type": 1, "sub_product_type": 0, "mac": bytes.fromhex("00163e000001"),
            "storage_version": b"4.0", "begin_reserve": begin_reserve,
            "end_reserve": end_reserve, "pic_ratio": ratio, "end_magic": HEAD_MARK_END_MAGIC}


def write_empty_picture_file(image, offset, capacity):
    """An empty picture file as a format leaves it: only its head."""
    image.write(offset, PICTURE_FILE_HEAD.pack(new_head(capacity)))


def build_card(image, disk_size, part_start=4 * MiB, mark_at="start", begin_reserve=16 * MiB,
               ratio=20, data_guid=None, subtract=0, settings=PLAYER_SETTINGS, seed=0,
               item_heads=True, formatted=True):
    """A card as the camera leaves it: an MBR whose first partition starts at
    `part_start` and runs to the end of the disk; the head mark at byte 256
    of the partition's first sector (`mark_at` "start"), at byte 128 of its
    last sector ("last"), or none ("none": the older layout, recognised by
    the picture file 15 MiB into the partition, with the data GUID in the
    partition's first 16 bytes); an empty picture file; and the record area,
    formatted for the partition length less `subtract` (left as zeros
    without `formatted`, as a card the camera never formatted)."""
    rng = seeded_rng(seed, "card")
    data_guid = data_guid or random_guid(rng)
    part_len = (disk_size - part_start) // 512 * 512
    write_mbr(image, part_start, part_len)
    mark = None
    mark_offset = None
    if mark_at in ("start", "last"):
        mark = make_head_mark(data_guid, begin_reserve, ratio)
        mark_offset = part_start + (256 if mark_at == "start" else part_len - 512 + 128)
        image.write(mark_offset, HEAD_MARK.pack(mark))
    elif mark_at == "none":
        image.write(part_start, data_guid)
    else:
        raise ValueError(f"unknown head-mark place {mark_at!r}")
    # The partition's first sector holds nothing at 0x1C6, so the player
    # reads a start of 0 there and places the areas from the volume's start.
    areas = card_areas(part_len, 0, mark, subtract)
    write_empty_picture_file(image, part_start + areas.picture_start, areas.picture_size)
    area = RecordArea(image, part_start + areas.record_start, areas.record_size, 512, settings,
                      seed=seed)
    if formatted and areas.record_size >= settings.min_hd_len:
        area.format(item_heads=item_heads)
    return Card(disk_size, part_start, part_len, mark, mark_offset, data_guid, areas,
                part_start + areas.picture_start, area)

# --- Many log items, pictures, vehicle snapshots ---------------------------


def add_log_items(area, channel, count, start_time, length=10, gap=10):
    """`count` closed recordings of `channel` as the logs list them, each
    `length` seconds, `gap` seconds apart (so that no two merge), in a
    record-log item and a detail-log item each; no record files behind
    them. Returns [{start, end}] in time order."""
    spans = [(start_time + k * (length + gap), start_time + k * (length + gap) + length)
             for k in range(count)]
    area.add_items("record_log", [{"channel": channel, "start": a, "end": b} for a, b in spans])
    area.add_items("detail_log", [{"channel": channel, "record_type": 1, "start": a, "end": b}
                                  for a, b in spans])
    return [{"start": a, "end": b} for a, b in spans]


def add_pictures(image, card, count, start_time, types=(0, 3, 4)):
    """`count` small pictures, one a second from `start_time`, in the card's
    picture file, their types taken from `types` in turn; each is the text
    "picture N" and takes one data block. Returns [{filetime, type,
    sha256}] in time order."""
    import hashlib
    from picturefile import build_picture_file
    pictures = [{"filetime": filetime_from_unix(start_time + k), "type": types[k % len(types)],
                 "data": b"picture %d" % k} for k in range(count)]
    build_picture_file(image, card.picture_offset, card.areas.picture_size, pictures)
    return [{"filetime": p["filetime"], "type": p["type"],
             "sha256": hashlib.sha256(p["data"]).hexdigest()} for p in pictures]


@dataclasses.dataclass
class VehiclePlan:
    """One vehicle snapshot: `after` seconds after the start, its id, the
    list code of its record (0 stranger, 1 temporary, 2 allow list, 3 block
    list as the camera writes them) and its plate text (UTF-8, up to 95
    bytes, stored NUL-terminated from record byte 28)."""
    after: int = 0
    id: int = 1
    list: int = 0
    plate: str = ""
    image: int = 64             # length of its JPEG-like image


def add_vehicles(area, plans, start_time, seed=0):
    """The vehicle snapshots of `plans`, one frame each (snap time: the
    second plus the id in microseconds), written as a vehicle snapshot file
    into the area's next free record file as the store leaves it at an
    orderly stop (status 3), with its file-table entry. Returns the manifest
    part: the snap times, ids, list codes, plates and image digests."""
    import hashlib
    import random
    import snapshotfile as sf
    rng = random.Random(f"vehicles-{seed}")
    made = []
    for plan in sorted(plans, key=lambda p: (p.after, p.id)):
        plate = plan.plate.encode()
        if len(plate) > 95:
            raise ValueError("a plate holds at most 95 bytes")
        record = bytearray(124)
        record[20:24] = plan.list.to_bytes(4, "little")
        record[28:28 + len(plate)] = plate
        image = b"\xff\xd8" + bytes(rng.getrandbits(8) for _ in range(max(plan.image - 4, 0))) + b"\xff\xd9"
        snap_time = (start_time + plan.after) * 1000000 + plan.id
        made.append((snap_time, plan, image, sf.frame(snap_time, [sf.vehicle(plan.id, image, bytes(record))])))
    index = area.next_free_file()
    if index is None:
        raise ValueError("no free record file for the vehicle snapshots")
    place = (area.file_base(index), area.layout.file_length(index))
    written = sf.write_files(area.image, [place], [m[3] for m in made], file_type=9, seed=seed)
    head = written[0]["head"]
    area.set_file_info(index, start_time=head["start_time"], end_time=head["end_time"],
                       stream_type=9, status=head["status"], use_count=1)
    return {"file": index, "vehicles": [
        {"snap_time": t, "id": p.id, "list": p.list, "plate": p.plate, "image_len": len(img),
         "image_sha256": hashlib.sha256(img).hexdigest()} for t, p, img, _ in made]}


# --- Command line ----------------------------------------------------------


def parse_channel(text):
    plan = ChannelPlan()
    for part in filter(None, text.split(",")):
        key, _, value = part.partition("=")
        key = key.strip()
        if key == "size":
            w, h = value.lower().split("x")
            plan.width, plan.height = int(w), int(h)
        elif key == "guid":
            plan.channel = guid(value)
        elif key == "codec":
            plan.codec = value.upper()
        elif key == "source":
            plan.source = value
        elif key == "mark":
            plan.mark = value
        elif key == "seconds":
            plan.seconds = float(value)
        elif key in ("fps", "gop", "quality", "audio", "audio_codec", "audio_frame_ms",
                     "audio_key", "refs", "keyless"):
            setattr(plan, key, int(value))
        else:
            raise argparse.ArgumentTypeError(f"unknown channel field {key!r}")
    return plan


def parse_vehicle(text):
    """after=S,id=N,list=C,plate=TEXT,image=LEN (plate last: it may hold
    commas)."""
    plan = VehiclePlan()
    head, sep, plate = text.partition("plate=")
    if sep:
        plan.plate = plate
    for part in filter(None, head.split(",")):
        key, _, value = part.partition("=")
        if key.strip() not in ("after", "id", "list", "image"):
            raise argparse.ArgumentTypeError(f"unknown vehicle field {key!r}")
        setattr(plan, key.strip(), int(value, 0))
    return plan


def parse_crash(text):
    crash = Crash()
    for part in filter(None, text.split(",")):
        key, _, value = part.partition("=")
        setattr(crash, key.strip(), int(value))
    return crash


def parse_time(text):
    try:
        return int(text)
    except ValueError:
        stamp = datetime.datetime.fromisoformat(text)
        if stamp.tzinfo is None:
            stamp = stamp.replace(tzinfo=datetime.timezone.utc)
        return int(stamp.timestamp())


def add_record_args(parser):
    parser.add_argument("--no-item-heads", action="store_true",
                        help="leave the index files as a bare format leaves them")
    parser.add_argument("--channel", action="append", type=parse_channel, default=[],
                        help="record a channel (repeat for more)")
    parser.add_argument("--start", type=parse_time, default=DEFAULT_START)
    parser.add_argument("--stream-type", type=int, default=1)
    parser.add_argument("--record-type", type=int, default=1)
    parser.add_argument("--crash", type=parse_crash)
    parser.add_argument("--tag", action="append", default=[],
                        help="SECONDS_AFTER_START:NAME, tag on the first channel")
    parser.add_argument("--manifest")
    parser.add_argument("--get", action="append", default=[],
                        help="print only the manifest values at this dotted path")


def record_from_args(area, args, channels=None):
    manifest = area.describe()
    if args.channel:
        for plan, channel in zip(args.channel, channels or []):
            plan.channel = plan.channel or channel
        manifest["recording"] = record(area, args.channel, args.start, args.stream_type,
                                       args.crash, record_type=args.record_type)
        first = next(iter(manifest["recording"]["channels"]))
        tags = []
        for text in args.tag:
            after, _, name = text.partition(":")
            item = {"channel": guid(first), "time": args.start + int(after), "name": name}
            tags.append(dict(item, slot=area.add_item("tags", **item)))
        manifest["recording"]["tags"] = tags
    return manifest


def emit_manifest(manifest, path, get=()):
    """Write the manifest to `path` (or stdout); `get` paths print only
    those values on stdout."""
    manifest = jsonable(manifest)
    if path:
        emit(manifest, path)
    if get or not path:
        emit(manifest, None, get)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("region", help="a record region in an image file")
    r.add_argument("image")
    r.add_argument("--image-size", type=parse_size,
                   help="size of the new image (default: offset + capacity)")
    add_region_args(r, capacity_required=True)
    add_record_args(r)
    c = sub.add_parser("card", help="a whole card image")
    c.add_argument("image")
    c.add_argument("--disk-size", type=parse_size, required=True)
    c.add_argument("--part-start", type=parse_size, default=4 * MiB)
    c.add_argument("--mark", choices=("start", "last", "none"), default="start")
    c.add_argument("--begin-reserve", type=parse_size, default=16 * MiB)
    c.add_argument("--ratio", type=int, default=20)
    c.add_argument("--subtract", type=parse_size, default=0)
    c.add_argument("--data-guid", type=guid)
    c.add_argument("--no-format", action="store_true",
                   help="leave the record area unformatted (zeros)")
    c.add_argument("--log-items", type=int, default=0,
                   help="that many closed recordings of the data GUID in the logs only")
    c.add_argument("--pictures", type=int, default=0,
                   help="that many small pictures, one a second from --start")
    c.add_argument("--vehicle", action="append", type=parse_vehicle, default=[],
                   help="a vehicle snapshot: after=S,id=N,list=C,image=LEN,plate=TEXT")
    add_region_args(c)
    add_record_args(c)
    d = sub.add_parser("damage", help="break an image in a named way")
    d.add_argument("image")
    d.add_argument("--what", required=True, choices=sorted(damage.DAMAGES))
    d.add_argument("--get", action="append", default=[])
    add_region_args(d)
    sub.add_parser("damage-list", help="list the named damages")
    args = parser.parse_args(argv)

    if args.cmd == "damage-list":
        for name, (_, doc, code) in sorted(damage.DAMAGES.items()):
            print(f"{name:24} {code:28} {doc}")
        return 0
    settings = settings_from_args(args)
    if args.cmd == "damage":
        with SparseImage(args.image) as image:
            done = damage.apply(image, args.what, args.offset, args.capacity, args.sector,
                                settings, args.seed)
        emit_manifest(done, None, args.get)
        return 0
    if args.cmd == "region":
        size = args.image_size or args.offset + args.capacity
        with SparseImage(args.image, size, create=True) as image:
            area = RecordArea(image, args.offset, args.capacity, args.sector, settings,
                              seed=args.seed)
            area.format(item_heads=not args.no_item_heads)
            emit_manifest(record_from_args(area, args), args.manifest, args.get)
        return 0
    with SparseImage(args.image, args.disk_size, create=True) as image:
        card = build_card(image, args.disk_size, args.part_start, args.mark, args.begin_reserve,
                          args.ratio, args.data_guid, args.subtract, settings, args.seed,
                          not args.no_item_heads, not args.no_format)
        manifest = {"card": card.describe()}
        channels = [accepted_guid(card.data_guid, k) for k in (0, 1, 3, 6, 10)]
        manifest.update(record_from_args(card.record_area, args, channels))
        if args.log_items:
            manifest["log_items"] = add_log_items(card.record_area, card.data_guid,
                                                  args.log_items, args.start)
        if args.pictures:
            manifest["pictures"] = add_pictures(image, card, args.pictures, args.start)
        if args.vehicle:
            manifest["vehicles"] = add_vehicles(card.record_area, args.vehicle, args.start,
                                                args.seed)
        emit_manifest(manifest, args.manifest, args.get)
    return 0


if __name__ == "__main__":
    sys.exit(main())
