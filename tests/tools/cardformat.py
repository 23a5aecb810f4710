"""Constants and byte layouts of the V4 card format.

Every record on the card is little-endian and packed without gaps; here each
one is a `Record`: an ordered list of (field, struct code) pairs that packs a
dict to bytes and unpacks bytes to a dict. GUIDs are 16 raw bytes in the
Windows memory order (u32, u16, u16, 8 bytes), which is what
`uuid.UUID.bytes_le` gives.

This module knows nothing about the store's C++ code; the tests use it as an
independent reading of the format.
"""

import dataclasses
import hashlib
import random
import struct
import uuid

# --- GUIDs -----------------------------------------------------------------

ZERO_GUID = bytes(16)


def guid(text):
    """GUID bytes (memory order) from "{XXXXXXXX-XXXX-...}" or plain text."""
    return uuid.UUID(text.strip()).bytes_le


def guid_text(raw):
    """The text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case."""
    return "{" + str(uuid.UUID(bytes_le=bytes(raw))).upper() + "}"


def random_guid(rng):
    """A version-4 GUID drawn from `rng` (a random.Random), so that images
    built from the same seed carry the same GUIDs."""
    return uuid.UUID(int=rng.getrandbits(128), version=4).bytes_le


# Magic values.
DISK_HEAD_MAGIC = guid("{10042B15-D1BA-4232-9DC1-A66FD28A8DCC}")
BAD_BLOCK_GUID = guid("{396329DA-4368-48FE-840E-ABEDE013BBE9}")
FRAME_MAGIC = 0x4C464853        # "SHFL"
BLOCK_FILE_MAGIC = 0x4C464B42   # "BKFL"
PICTURE_FILE_MAGIC = 0x4C464B42  # "BKFL" as well
ITEM_FILE_MAGIC = 2324
ITEM_FILE_TYPE = 3
HEAD_MARK_MAGIC = b"KYRH"
HEAD_MARK_END_MAGIC = b"EKYR"

# --- Times -----------------------------------------------------------------

FILETIME_UNIX_OFFSET = 116444736000000000
FILETIME_PER_SECOND = 10_000_000


def filetime_from_unix(seconds):
    return int(seconds) * FILETIME_PER_SECOND + FILETIME_UNIX_OFFSET


def unix_from_filetime(filetime):
    """Whole seconds since 1970 as the store keeps them (u32)."""
    return ((filetime - FILETIME_UNIX_OFFSET) // FILETIME_PER_SECOND) & 0xFFFFFFFF

# --- Sizes -----------------------------------------------------------------

KiB = 1 << 10
MiB = 1 << 20
GiB = 1 << 30


def parse_size(text):
    """"1G", "128M", "256K", "512" or "0x200" to a byte count."""
    text = str(text).strip()
    units = {"K": KiB, "M": MiB, "G": GiB, "T": GiB << 10}
    mult = 1
    if text and text[-1].upper() in units:
        mult = units[text[-1].upper()]
        text = text[:-1]
    return int(text, 0) * mult


def round_up(value, multiple):
    if multiple == 0:
        return value
    return -(-value // multiple) * multiple


def ceil_div(value, divisor):
    return -(-value // divisor)

# --- Settings ----------------------------------------------------------------


@dataclasses.dataclass(frozen=True)
class Settings:
    """The tuning values of the store that shape what lies on the card."""
    block_size: int = 512 * KiB
    file_section_len: int = 8 * GiB
    max_hd_remainder_len: int = 32 * MiB
    min_hd_len: int = 1 * GiB
    keyframe_density: int = 16 * KiB

    def replace(self, **changes):
        return dataclasses.replace(self, **{k: v for k, v in changes.items() if v is not None})

    def as_dict(self):
        return dataclasses.asdict(self)


# The store's own defaults, and what the player's configuration text sets.
DEFAULT_SETTINGS = Settings()
PLAYER_SETTINGS = Settings(block_size=256 * KiB, file_section_len=128 * MiB,
                           max_hd_remainder_len=64 * MiB, min_hd_len=1024 * MiB,
                           keyframe_density=16 * KiB)
NAMED_SETTINGS = {"player": PLAYER_SETTINGS, "default": DEFAULT_SETTINGS}

# --- Records -----------------------------------------------------------------


class Record:
    """A packed little-endian record: `fields` is a list of (name, code)."""

    def __init__(self, name, fields):
        self.name = name
        self.fields = fields
        self.struct = struct.Struct("<" + "".join(code for _, code in fields))
        self.size = self.struct.size
        self.names = tuple(name for name, _ in fields)

    def pack(self, values=None, **more):
        merged = dict(values or {})
        merged.update(more)
        args = []
        for name, code in self.fields:
            value = merged.get(name)
            if value is None:
                value = bytes(struct.calcsize(code)) if code.endswith("s") else 0
            args.append(value)
        return self.struct.pack(*args)

    def unpack(self, data, offset=0):
        return dict(zip(self.names, self.struct.unpack_from(data, offset)))


DISK_HEAD = Record("DiskHead", [
    ("head_size", "I"), ("magic", "16s"), ("version", "I"), ("path_guid", "16s"),
    ("sector_size", "I"), ("capacity", "Q"), ("head_len", "I"), ("remaining_len", "Q"),
    ("areas", "120s"),
    ("first_file_offset", "Q"), ("file_len", "Q"), ("last_file_len", "Q"),
    ("file_count", "I"), ("leftover_len", "Q"),
])
DISK_AREA = Record("DiskArea", [("main", "Q"), ("length", "I"), ("backup", "Q")])
AREA_COUNT = 6
AREA_NAMES = ["file_info", "detail_log", "record_log", "tags", "reserve1", "reserve2"]

FILE_INFO_ENTRY = Record("FileInfoEntry", [
    ("index", "I"), ("start_time", "I"), ("end_time", "I"), ("stream_type", "I"),
    ("status", "B"), ("flag", "B"), ("use_count", "H"), ("zero", "12s"),
])

ITEM_FILE_HEAD = Record("ItemFileHead", [
    ("head_area_len", "I"), ("head_size", "I"), ("magic", "I"), ("type", "I"),
    ("item_area_offset", "I"), ("item_size", "I"), ("slot_size", "I"),
    ("bitmap_len", "I"), ("word_count", "I"),
])
RECORD_LOG_ITEM = Record("RecordLogItem", [("channel", "16s"), ("start", "I"), ("end", "I")])
DETAIL_LOG_ITEM = Record("DetailLogItem", [
    ("channel", "16s"), ("record_type", "I"), ("start", "I"), ("end", "I")])
RECORD_TAG_ITEM = Record("RecordTagItem", [("channel", "16s"), ("time", "I"), ("name", "128s")])


@dataclasses.dataclass(frozen=True)
class ItemKind:
    name: str
    area: int
    record: Record
    slot_size: int


ITEM_KINDS = {
    "detail_log": ItemKind("detail_log", 1, DETAIL_LOG_ITEM, 32),
    "record_log": ItemKind("record_log", 2, RECORD_LOG_ITEM, 32),
    "tags": ItemKind("tags", 3, RECORD_TAG_ITEM, 256),
}

BLOCK_FILE_HEAD = Record("BlockFileHead", [
    ("magic", "I"), ("version", "H"), ("head_size", "B"), ("status", "B"),
    ("use_count", "H"), ("stream_type", "B"), ("tail_size", "B"), ("block_size", "I"),
    ("first_index_block", "B"), ("block_index_entry_size", "B"), ("keyframe_entry_size", "B"),
    ("first_data_block", "B"), ("block_index_start", "B"), ("block_index_blocks", "B"),
    ("keyframe_start", "B"), ("keyframe_blocks", "B"),
    ("data_blocks_used", "H"), ("bad_blocks", "H"), ("keyframes_used", "I"),
    ("start_time", "I"), ("end_time", "I"), ("file_guid", "16s"),
])
BLOCK_INDEX_ENTRY_SIZE = 16
KEYFRAME_ENTRY = Record("KeyframeIndexEntry", [
    ("channel", "16s"), ("block", "H"), ("span", "H"), ("offset", "I"), ("time", "I")])
BLOCK_TAIL = Record("AVBlockTail", [("channel", "16s"), ("data_len", "I"), ("file_guid", "16s")])

# Block-file status values.
STATUS_FREE, STATUS_WRITING, STATUS_CLOSED = 0, 1, 2
# Bad-block marks in the file table: the writer stores 52, the repair 1.
WRITER_BAD_FLAG, REPAIR_BAD_FLAG = 52, 1



def block_head_valid(head, block_size):
    """Whether the store accepts a block-file head: its constants and the
    configured block size; status, counts and times are not looked at."""
    return (head["magic"] == BLOCK_FILE_MAGIC and head["version"] == 1
            and head["head_size"] == BLOCK_FILE_HEAD.size
            and head["tail_size"] == BLOCK_TAIL.size and head["block_size"] == block_size
            and head["first_index_block"] == 1 and head["block_index_entry_size"] == 16
            and head["keyframe_entry_size"] == 28)


FRAME_HEAD = Record("FrameHead", [
    ("magic", "I"), ("opaque4", "2s"), ("kind", "B"), ("key", "B"), ("channel", "16s"),
    ("payload_len", "I"), ("filetime", "Q"), ("opaque36", "I"), ("opaque40", "I"),
])
STREAM_FRAME_HEAD = Record("StreamFrameHead", [
    ("frame_type", "B"), ("reserved", "3s"), ("coded_len", "I"),
    ("stream_time", "Q"), ("stream_time2", "Q"),
])
STREAM_FORMAT_INFO = Record("StreamFormatInfo", [
    ("reserved", "H"), ("audio_codec", "H"), ("fourcc", "4s"), ("width", "H"), ("height", "H")])
FRAME_TYPE_VIDEO, FRAME_TYPE_AUDIO = 0, 1
FRAME_KIND_SKIPPED_BY_REPAIR = 6
FOURCCS = (b"H264", b"HEVC", b"MJPG")
# A reader joins frames in a scratch buffer of this size; a longer record is
# taken for noise.
READER_SCRATCH = 0x180000

# The camera's head mark (128 bytes; bytes 124..127 are not described and
# are written as zero).
HEAD_MARK = Record("SDHeadMark", [
    ("magic", "4s"), ("rec_guid", "16s"), ("format_mark", "20s"), ("product_type", "I"),
    ("sub_product_type", "I"), ("mac", "6s"), ("reserved54", "2s"), ("storage_version", "16s"),
    ("begin_reserve", "q"), ("end_reserve", "q"), ("pic_ratio", "B"), ("reserved89", "31s"),
    ("end_magic", "4s"), ("reserved124", "4s"),
])

def readable_head_mark(mark):
    """A head mark with its texts and MAC in readable form."""
    if mark is None:
        return None
    out = dict(mark)
    for k in ("magic", "format_mark", "storage_version", "end_magic"):
        out[k] = mark[k].split(b"\0", 1)[0].decode("latin-1")
    out["mac"] = ":".join(f"{b:02X}" for b in mark["mac"])
    for k in ("reserved54", "reserved89", "reserved124"):
        out.pop(k, None)
    return out


PICTURE_FILE_HEAD = Record("PictureFileHead", [
    ("magic", "I"), ("version", "B"), ("size", "B"), ("tail_size", "B"),
    ("blocks_per_entry", "B"), ("status", "B"), ("reserved", "B"), ("use_count", "H"),
    ("block_size", "I"), ("owner_entry_size", "B"), ("index_entry_size", "B"),
    ("first_data_block", "H"), ("owner_first_block", "B"), ("owner_blocks", "B"),
    ("index_first_block", "B"), ("index_blocks", "B"), ("data_blocks", "I"),
    ("number", "I"), ("earliest_time", "I"), ("latest_time", "I"), ("capacity", "Q"),
])
PICTURE_BLOCK_SIZE = 0x20000

assert DISK_HEAD.size == 220 and DISK_AREA.size == 20
assert FILE_INFO_ENTRY.size == 32 and ITEM_FILE_HEAD.size == 36
assert (RECORD_LOG_ITEM.size, DETAIL_LOG_ITEM.size, RECORD_TAG_ITEM.size) == (24, 28, 148)
assert BLOCK_FILE_HEAD.size == 56 and KEYFRAME_ENTRY.size == 28 and BLOCK_TAIL.size == 36
assert FRAME_HEAD.size == 44 and STREAM_FRAME_HEAD.size == 24 and STREAM_FORMAT_INFO.size == 12
assert HEAD_MARK.size == 128 and PICTURE_FILE_HEAD.size == 48


def written_order(entry):
    """The writer's order of record files as the file table tells it, which
    readers go by to find the file a frame goes on in: by end, one still
    open (end 0) last, equal ends by start, equal ends and starts by use
    count, then index."""
    return (entry["end_time"] if entry["end_time"] != 0 else 1 << 32, entry["start_time"],
            entry["use_count"], entry["index"])


def end_after(before, entry):
    """The end a writer closes the file `entry` with so that the table puts
    it after `before`, the file it filled before (its own end, or that of
    `before` when its frames are older, and the second after that when the
    two would still share a place)."""
    if not before or before["end_time"] == 0 or entry["end_time"] == 0:
        return entry["end_time"]
    entry = dict(entry, end_time=max(entry["end_time"], before["end_time"]))
    if written_order(before) >= written_order(entry):
        return before["end_time"] + 1
    return entry["end_time"]


def frame_summary(frame):
    """What the tests compare of a frame: its head fields and a hash of the
    payload."""
    head = FRAME_HEAD.unpack(frame)
    payload = frame[FRAME_HEAD.size:]
    return {"channel": head["channel"], "key": bool(head["key"]), "kind": head["kind"],
            "type": payload[0] if payload else None, "filetime": head["filetime"],
            "payload_len": head["payload_len"], "sha256": hashlib.sha256(payload).hexdigest()}


def unpack_areas(raw):
    return [DISK_AREA.unpack(raw, 20 * k) for k in range(AREA_COUNT)]


def pack_areas(areas):
    return b"".join(DISK_AREA.pack(a) for a in areas)

# --- JSON ------------------------------------------------------------------


_PLAIN = frozenset((int, float, str, bool, type(None)))


def jsonable(value):
    """Turn GUID-sized bytes into GUID text and other bytes into hex, deeply."""
    # Most of a report's values are plain numbers and text: they are taken
    # as they are before the dearer tests below (a checker's report holds
    # millions of them).
    if type(value) in _PLAIN:
        return value
    if isinstance(value, dict):
        return {k: jsonable(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [jsonable(v) for v in value]
    if isinstance(value, (bytes, bytearray)):
        if len(value) == 16:
            return guid_text(value)
        return bytes(value).hex()
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        return jsonable(dataclasses.asdict(value))
    return value


def seeded_rng(seed, *salt):
    """A random.Random for one purpose, derived from the image's seed."""
    return random.Random("/".join(str(s) for s in (seed,) + salt))
