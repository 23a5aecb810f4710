"""Named ways to break a card image, for tests of how readers cope.

`apply(image, name, offset, capacity, sector_size, settings, seed)` breaks
the record region of an image in place and returns what it changed. Each
entry of `DAMAGES` is (function, description, the problem code the checker
reports for it). Damages that need recorded data pick the first block file
in use (by index) and its first blocks.
"""

from cardformat import (BLOCK_FILE_HEAD, BLOCK_TAIL, DISK_HEAD, FILE_INFO_ENTRY,
                        ITEM_FILE_HEAD, KEYFRAME_ENTRY, MiB, PLAYER_SETTINGS, RECORD_TAG_ITEM,
                        random_guid, seeded_rng)
from problems import Problems
from checkregion import check_disk_head, check_file_table
from cardlayout import item_file_layout

DAMAGES = {}


def damage(name, doc, code):
    def register(fn):
        DAMAGES[name] = (fn, doc, code)
        return fn
    return register


class Target:
    """What a damage needs to know about the region, read from the image."""

    def __init__(self, image, offset, capacity, sector, settings, seed):
        self.image, self.offset, self.sector = image, offset, sector
        self.settings = settings
        self.rng = seeded_rng(seed, "damage")
        report, _ = check_disk_head(image, offset, capacity, sector, settings, Problems())
        if report is None:
            raise ValueError("no disk head to damage")
        self.head = report["head"]
        self.capacity = report["capacity"]

    def patch(self, pos, record, **fields):
        values = record.unpack(self.image.read(pos, record.size))
        before = {k: values[k] for k in fields}
        values.update(fields)
        self.image.write(pos, record.pack(values))
        return {"offset": pos, "record": record.name, "before": before, "after": fields}

    def area(self, k):
        return self.offset + self.head["areas"][k]["main"]

    def used_file(self):
        """(base, head) of the first block file in use."""
        entries, _ = check_file_table(self.image, self.offset, self.head, self.sector,
                                      Problems())
        for n, entry in enumerate(entries):
            if entry["status"]:
                base = self.offset + self.head["first_file_offset"] + n * self.head["file_len"]
                return base, BLOCK_FILE_HEAD.unpack(self.image.read(base, BLOCK_FILE_HEAD.size))
        raise ValueError("no block file in use to damage")

    def data_block(self, which=0):
        base, head = self.used_file()
        bs = head["block_size"]
        n = min(which, max(head["data_blocks_used"] - 1, 0))
        return base + (head["first_data_block"] + n) * bs, bs


@damage("head-truncated", "the image ends inside the disk head", "image-too-short")
def _head_truncated(t):
    t.image.truncate(t.offset + 100)
    return {"truncated_to": t.offset + 100}


@damage("image-truncated", "the image ends in the middle of the region", "image-too-short")
def _image_truncated(t):
    end = t.offset + t.head["first_file_offset"] + t.head["file_len"] // 2
    t.image.truncate(end)
    return {"truncated_to": end}


@damage("head-magic", "the disk-head magic is broken", "disk-head-magic")
def _head_magic(t):
    magic = bytearray(t.head["magic"])
    magic[0] ^= 0xFF
    return t.patch(t.offset, DISK_HEAD, magic=bytes(magic))


@damage("heads-magic", "both copies of the disk head lost their magic (no backup stands in)",
        "disk-head-magic")
def _heads_magic(t):
    magic = bytearray(t.head["magic"])
    magic[0] ^= 0xFF
    backup = t.offset + t.capacity - t.head["head_len"]
    return [t.patch(pos, DISK_HEAD, magic=bytes(magic)) for pos in (t.offset, backup)]


@damage("head-version", "disk-head version 2", "disk-head-version")
def _head_version(t):
    return t.patch(t.offset, DISK_HEAD, version=2)


@damage("head-sector", "the head names another sector size", "disk-head-sector")
def _head_sector(t):
    return t.patch(t.offset, DISK_HEAD, sector_size=4096 if t.sector != 4096 else 512)


@damage("head-capacity", "the head was made for another capacity", "disk-head-capacity")
def _head_capacity(t):
    return t.patch(t.offset, DISK_HEAD, capacity=t.capacity + MiB)


@damage("head-file-count", "an absurd file count", "disk-files-outside")
def _head_file_count(t):
    return t.patch(t.offset, DISK_HEAD, file_count=0xFFFFFFFF)


@damage("head-file-len-zero", "file length 0", "disk-head-files")
def _head_file_len(t):
    return t.patch(t.offset, DISK_HEAD, file_len=0)


@damage("head-area-outside", "the record-log area lies past the region", "disk-area-outside")
def _head_area(t):
    areas = bytearray(DISK_HEAD.unpack(t.image.read(t.offset, DISK_HEAD.size))["areas"])
    areas[40:48] = (t.capacity + 4096).to_bytes(8, "little")
    return t.patch(t.offset, DISK_HEAD, areas=bytes(areas))


@damage("file-info-index", "file-table entry 1 holds index 7 (main copy)", "file-info-main-damaged")
def _file_info_index(t):
    return t.patch(t.area(0) + FILE_INFO_ENTRY.size, FILE_INFO_ENTRY, index=7)


def _garbage(t, length):
    return bytes(t.rng.randrange(256) for _ in range(length))


def _file_tables(t, copies):
    return [t.offset + t.head["areas"][0][c] for c in copies]


@damage("file-info-entry-zeroed", "file-table entry 3 zeroed (main copy)", "file-info-main-damaged")
def _file_info_zeroed(t):
    pos = t.area(0) + 3 * FILE_INFO_ENTRY.size
    t.image.write(pos, bytes(FILE_INFO_ENTRY.size))
    return {"offset": pos, "length": FILE_INFO_ENTRY.size}


@damage("file-info-run-garbage", "garbage over bytes 40 to 139 of the file table (main copy)",
        "file-info-main-damaged")
def _file_info_run(t):
    pos = t.area(0) + 40
    t.image.write(pos, _garbage(t, 100))
    return {"offset": pos, "length": 100}


@damage("file-info-sector-zeroed", "the file table's first sector zeroed (main copy)",
        "file-info-main-damaged")
def _file_info_sector_zeroed(t):
    t.image.write(t.area(0), bytes(t.sector))
    return {"offset": t.area(0), "length": t.sector}


@damage("file-info-sector-garbage", "the file table's first sector garbage (main copy)",
        "file-info-main-damaged")
def _file_info_sector_garbage(t):
    t.image.write(t.area(0), _garbage(t, t.sector))
    return {"offset": t.area(0), "length": t.sector}


@damage("file-infos-entry-zeroed", "file-table entry 3 zeroed in both copies",
        "file-info-sector-damaged")
def _file_infos_zeroed(t):
    for pos in _file_tables(t, ("main", "backup")):
        t.image.write(pos + 3 * FILE_INFO_ENTRY.size, bytes(FILE_INFO_ENTRY.size))
    return {"entry": 3}


@damage("file-infos-sector-zeroed", "the file table's first sector zeroed in both copies",
        "file-info-sector-damaged")
def _file_infos_sector_zeroed(t):
    for pos in _file_tables(t, ("main", "backup")):
        t.image.write(pos, bytes(t.sector))
    return {"length": t.sector}


@damage("file-infos-sector-garbage", "the file table's first sector garbage in both copies",
        "file-info-sector-damaged")
def _file_infos_sector_garbage(t):
    for pos in _file_tables(t, ("main", "backup")):
        t.image.write(pos, _garbage(t, t.sector))
    return {"length": t.sector}


# The index files' areas, by file name.
ITEM_AREAS = {"detail_log": 1, "record_log": 2, "tags": 3}


def _item_head_zeroed(name):
    def fn(t):
        t.image.write(t.area(ITEM_AREAS[name]), bytes(t.sector))
        return {"offset": t.area(ITEM_AREAS[name]), "length": t.sector}
    return fn


for _name in ITEM_AREAS:
    damage(f"{_name.replace('_', '-')}-head-zeroed",
           f"the {_name} head sector zeroed (over its bitmap)", "item-head-invalid")(_item_head_zeroed(_name))


@damage("record-log-head-foreign", "the record-log area holds a tag file's whole head (over its bitmap)",
        "item-head-invalid")
def _item_foreign(t):
    lay = item_file_layout(t.head["areas"][2]["length"], t.sector, 148, 256)
    return t.patch(t.area(2), ITEM_FILE_HEAD, item_size=148, slot_size=256, word_count=lay.word_count,
                   bitmap_len=lay.bitmap_len)


@damage("record-log-head-run-zeroed", "bytes 8 to 27 of the record-log head zeroed", "item-head-invalid")
def _item_run_zeroed(t):
    t.image.write(t.area(2) + 8, bytes(20))
    return {"offset": t.area(2) + 8, "length": 20}


@damage("record-log-head-garbage", "the record-log head sector garbage", "item-head-invalid")
def _item_garbage(t):
    t.image.write(t.area(2), _garbage(t, t.sector))
    return {"offset": t.area(2), "length": t.sector}


@damage("item-head-magic", "the record-log head magic is broken", "item-head-invalid")
def _item_magic(t):
    return t.patch(t.area(2), ITEM_FILE_HEAD, magic=2325)


@damage("item-head-slot-size", "the record-log head names 256-byte slots",
        "item-head-invalid")
def _item_slot(t):
    return t.patch(t.area(2), ITEM_FILE_HEAD, slot_size=256)


@damage("item-head-item-size", "the record-log head names the detail log's item size",
        "item-head-invalid")
def _item_size(t):
    return t.patch(t.area(2), ITEM_FILE_HEAD, item_size=28)


@damage("item-head-words", "the record-log head claims 2^31 bitmap words",
        "item-head-invalid")
def _item_words(t):
    return t.patch(t.area(2), ITEM_FILE_HEAD, word_count=0x7FFFFFFF)


@damage("item-bitmap-garbage", "every bit of the tag bitmap set over empty slots",
        "item-channel-zero")
def _item_bitmap(t):
    lay = item_file_layout(t.head["areas"][3]["length"], t.sector, 148, 256)
    t.image.write(t.area(3) + lay.head_area_len, b"\xff" * (lay.word_count * 8))
    return {"offset": t.area(3) + lay.head_area_len, "words": lay.word_count}


@damage("tag-unterminated", "a tag whose name fills all 128 bytes", "tag-name-unterminated")
def _tag_name(t):
    lay = item_file_layout(t.head["areas"][3]["length"], t.sector, 148, 256)
    slot = lay.slots - 1
    item = RECORD_TAG_ITEM.pack(channel=random_guid(t.rng), time=1, name=b"N" * 128)
    t.image.write(t.area(3) + lay.slot_offset(slot), item)
    word = slot // 64
    pos = t.area(3) + lay.head_area_len + 8 * word
    value = int.from_bytes(t.image.read(pos, 8), "little") | 1 << (slot % 64)
    t.image.write(pos, value.to_bytes(8, "little"))
    return {"slot": slot}


@damage("block-head-magic", "the first used block file lost its head magic",
        "block-head-invalid")
def _block_magic(t):
    base, _ = t.used_file()
    return t.patch(base, BLOCK_FILE_HEAD, magic=0x4C464B43)


@damage("block-size", "the first used block file claims another block size",
        "block-head-invalid")
def _block_size(t):
    base, head = t.used_file()
    return t.patch(base, BLOCK_FILE_HEAD, block_size=head["block_size"] * 2)


@damage("block-head-counts", "absurd data-block and key-frame counts",
        "block-count-beyond-file")
def _block_counts(t):
    base, _ = t.used_file()
    return t.patch(base, BLOCK_FILE_HEAD, data_blocks_used=65535, keyframes_used=0xFFFFFFFF)


@damage("block-head-layout", "the first data block moved to block 255", "block-layout-broken")
def _block_layout(t):
    base, _ = t.used_file()
    return t.patch(base, BLOCK_FILE_HEAD, first_data_block=255)


@damage("block-tail-len", "a block's data length runs into its tail", "block-data-len")
def _tail_len(t):
    pos, bs = t.data_block(0)
    return t.patch(pos + bs - BLOCK_TAIL.size, BLOCK_TAIL, data_len=0xFFFFFFFF)


@damage("tail-guid", "a block carries the GUID of another use of its file",
        "block-tail-file-guid")
def _tail_guid(t):
    pos, bs = t.data_block(1)
    return t.patch(pos + bs - BLOCK_TAIL.size, BLOCK_TAIL, file_guid=random_guid(t.rng))


@damage("block-index-channel", "a block-index entry names another channel",
        "block-tail-channel")
def _index_channel(t):
    base, head = t.used_file()
    pos = base + head["block_index_start"] * head["block_size"]
    t.image.write(pos, random_guid(t.rng))
    return {"offset": pos}


@damage("frame-payload-len", "the first frame claims a payload of 4 GiB", "frame-too-long")
def _frame_len(t):
    pos, _ = t.data_block(0)
    t.image.write(pos + 24, (0xFFFFFFF0).to_bytes(4, "little"))
    return {"offset": pos + 24}


@damage("frame-magic", "a frame head in the middle of a block lost its magic", "frame-magic")
def _frame_magic(t):
    base, head = t.used_file()
    bs = head["block_size"]
    for n in range(head["data_blocks_used"]):
        pos = base + (head["first_data_block"] + n) * bs
        block = t.image.read(pos, bs)
        tail = BLOCK_TAIL.unpack(block, bs - BLOCK_TAIL.size)
        at = block.find(b"SHFL", 1, tail["data_len"] - 44)
        while at > 0 and block[at + 8:at + 24] != tail["channel"]:
            at = block.find(b"SHFL", at + 1, tail["data_len"] - 44)
        if at > 0:
            t.image.write(pos + at, b"XXXX")
            return {"offset": pos + at}
    raise ValueError("no frame head inside a block")


@damage("keyframe-entry", "the first key-frame entry points past its block", "keyframe-outside")
def _keyframe(t):
    base, head = t.used_file()
    pos = base + head["keyframe_start"] * head["block_size"]
    return t.patch(pos, KEYFRAME_ENTRY, offset=0xFFFFFFF0)


def apply(image, name, offset=0, capacity=None, sector_size=512, settings=None, seed=1):
    target = Target(image, offset, capacity, sector_size, settings or PLAYER_SETTINGS, seed)
    fn, doc, code = DAMAGES[name]
    return {"damage": name, "description": doc, "expected_problem": code, "changes": fn(target)}

