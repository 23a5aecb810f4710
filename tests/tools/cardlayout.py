"""Layout arithmetic of the V4 card format.

- `disk_layout`: how a record region of a given capacity is divided (disk
  head, six areas with main and backup copies, record files, leftover).
- `block_file_layout`: how one record file is cut into head, block index,
  key-frame index and data blocks.
- `item_file_layout`: head, bitmap and slots of an index file in its area.
- `card_areas`: where the camera's picture and record areas lie in the
  card's first partition.
- `picture_file_layout`: the blocks of an empty picture file.

The area sizing works on unsigned 32-bit values exactly as the store does
(quotients of the 64-bit capacity are cut to 32 bits before they are
multiplied), so that oddities at the edges show here too.
"""

import dataclasses

from cardformat import ITEM_KINDS, KiB, MiB, PICTURE_BLOCK_SIZE, ceil_div, round_up

U32 = 0xFFFFFFFF
U64 = 0xFFFFFFFFFFFFFFFF


def _round_up32(value, multiple):
    return round_up(value & U32, multiple) & U32


def area_lengths(capacity, settings):
    """Lengths of areas 0..5 for a capacity (file info, detail log, record
    log, tags, two reserves)."""
    file_info = min(_round_up32(((capacity // settings.file_section_len) & U32) * 32, 2 * MiB),
                    16 * MiB)
    log = min(_round_up32(((capacity // (10 * MiB)) & U32) * 32, 2 * MiB), 64 * MiB)
    tags = min(_round_up32((((capacity // (512 * KiB)) & U32) // 300) * 256, 2 * MiB), 32 * MiB)
    reserve = _round_up32(log // 2, 2 * MiB)
    return [file_info, log, log, tags, reserve, reserve]


@dataclasses.dataclass
class DiskLayout:
    capacity: int
    sector_size: int
    head_len: int
    remaining_len: int
    areas: list            # [{"main", "length", "backup"}] for areas 0..5
    first_file_offset: int
    file_len: int
    last_file_len: int
    file_count: int
    leftover_len: int

    def file_offset(self, n):
        """Offset of record file n from the region start."""
        return self.first_file_offset + n * self.file_len

    def file_length(self, n):
        return self.last_file_len if n + 1 == self.file_count else self.file_len

    def backup_head_offset(self):
        return self.remaining_len

    def total_space(self):
        return self.file_len * (self.file_count - 1) + self.last_file_len


def disk_layout(capacity, sector_size, settings):
    """The layout a format of `capacity` bytes with these settings writes."""
    head_len = round_up(4096, sector_size)
    remaining = (capacity - head_len) & U64
    lengths = area_lengths(capacity, settings)
    areas = []
    main = head_len
    backup = remaining
    for length in lengths:
        backup = (backup - length) & U64
        areas.append({"main": main, "length": length, "backup": backup})
        main += length
    first_file = main
    file_len = settings.file_section_len
    data = (capacity - 2 * first_file) & U64
    count, rest = divmod(data, file_len)
    leftover = rest % settings.max_hd_remainder_len
    if rest > leftover:
        count += 1
        last = rest - leftover
    else:
        last = file_len
        leftover = rest
    return DiskLayout(capacity, sector_size, head_len, remaining, areas, first_file,
                      file_len, last, count & U32, leftover)


@dataclasses.dataclass
class BlockFileLayout:
    file_len: int
    block_size: int
    blocks: int                 # blocks in the file
    block_index_start: int
    block_index_blocks: int
    keyframe_start: int
    keyframe_blocks: int
    first_data_block: int
    data_blocks: int
    keyframe_capacity: int      # key-frame entries that fit

    def fits_head(self):
        """The head keeps block numbers in bytes and data-block counts in u16."""
        return self.first_data_block <= 255 and 0 <= self.data_blocks <= 65535

    def data_block_offset(self, n):
        return (self.first_data_block + n) * self.block_size


def block_file_layout(file_len, block_size, keyframe_density):
    blocks = file_len // block_size
    bi_start = 1
    bi_blocks = ceil_div(blocks * 16, block_size)
    kf_bytes = file_len * 28 // keyframe_density
    kf_blocks = ceil_div(kf_bytes, block_size)
    kf_start = bi_start + bi_blocks
    first_data = kf_start + kf_blocks
    return BlockFileLayout(file_len, block_size, blocks, bi_start, bi_blocks, kf_start,
                           kf_blocks, first_data, blocks - first_data,
                           kf_blocks * block_size // 28)


@dataclasses.dataclass
class ItemFileLayout:
    area_len: int
    sector_size: int
    head_area_len: int
    bitmap_region_len: int
    item_area_offset: int
    item_size: int
    slot_size: int
    word_count: int
    bitmap_len: int

    @property
    def slots(self):
        return self.word_count * 64

    def slot_offset(self, slot):
        """Offset of a slot from the start of the area."""
        return self.item_area_offset + slot * self.slot_size


def item_file_layout(area_len, sector_size, item_size, slot_size):
    head_area = round_up(36, sector_size)
    bitmap_region = round_up(1 * MiB, sector_size)
    words = (((area_len - bitmap_region - head_area) & U32) // slot_size) // 64
    return ItemFileLayout(area_len, sector_size, head_area, bitmap_region,
                          bitmap_region + head_area, item_size, slot_size, words,
                          round_up(words * 8, sector_size))


@dataclasses.dataclass
class CardAreas:
    """Where the player finds the camera's two areas (byte positions on the
    volume, i.e. the first partition, unless `partition_offset` is added)."""
    partition_len: int      # L after the subtraction and the rounding
    partition_start: int    # S as read from the volume
    picture_start: int      # P, relative to the volume
    picture_size: int       # Q
    record_start: int       # R = P + Q, relative to the volume
    record_size: int        # Z


def card_areas(partition_len, partition_start, head_mark=None, subtract=0):
    """The player's area arithmetic. `head_mark` is the unpacked mark when a
    valid one was found, else None (the older layout)."""
    length = partition_len - subtract if subtract > 0 else partition_len
    length = length // 1024 * 1024
    if head_mark is None:
        start = partition_start + 15 * MiB
        size = length // 10240 * 1024
        record = length - size - 16 * MiB
    else:
        begin = head_mark["begin_reserve"]
        start = partition_start + begin
        size = (length // 102400) * head_mark["pic_ratio"] * 1024
        record = length - size - begin - 1 * MiB
    return CardAreas(length, partition_start, start, size, start + size, record)


@dataclasses.dataclass
class PictureFileLayout:
    capacity: int
    total_blocks: int
    owner_first_block: int
    owner_blocks: int
    index_first_block: int
    index_blocks: int
    first_data_block: int
    data_blocks: int
    index_entry_size: int


def picture_file_layout(capacity, index_entry_size=28):
    total = capacity // PICTURE_BLOCK_SIZE
    owner_blocks = ceil_div(total * 16, PICTURE_BLOCK_SIZE)
    index_blocks = ceil_div(total * index_entry_size, PICTURE_BLOCK_SIZE)
    first_data = 1 + owner_blocks + index_blocks
    return PictureFileLayout(capacity, total, 1, owner_blocks, 1 + owner_blocks, index_blocks,
                             first_data, total - first_data, index_entry_size)


def layout_report(capacity, sector_size, settings):
    """Everything the layout math says for a region, as plain data."""
    disk = disk_layout(capacity, sector_size, settings)
    files = []
    for length in sorted({disk.file_len, disk.last_file_len}, reverse=True):
        files.append(dataclasses.asdict(
            block_file_layout(length, settings.block_size, settings.keyframe_density)))
    items = {}
    for name, kind in ITEM_KINDS.items():
        layout = item_file_layout(disk.areas[kind.area]["length"], sector_size,
                                  kind.record.size, kind.slot_size)
        items[name] = dict(dataclasses.asdict(layout), slots=layout.slots)
    return {"disk": dataclasses.asdict(disk), "block_files": files, "item_files": items,
            "total_space": disk.total_space(), "backup_head_offset": disk.backup_head_offset()}

