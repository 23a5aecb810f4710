"""Checks of a record region's disk head, areas, file table and index files.

Every count and offset read from the image is bounded before it is used:
nothing here reads outside the region or more than the area it belongs to.
"""

from cardformat import (AREA_COUNT, AREA_NAMES, DISK_HEAD, DISK_HEAD_MAGIC, FILE_INFO_ENTRY,
                        ITEM_FILE_HEAD, ITEM_FILE_MAGIC, ITEM_FILE_TYPE, ITEM_KINDS, MiB,
                        ZERO_GUID, round_up, unpack_areas)
from cardlayout import disk_layout, item_file_layout
from problems import Problems

KNOWN_STATUS = (0, 1, 2, 3)
KNOWN_STREAM_TYPES = (0, 1, 2, 3, 8, 9)


def check_disk_head(image, offset, capacity, sector, settings, problems):
    """Parse and judge the disk head. Returns (report, usable) where usable
    tells whether the rest of the region can be walked with it.

    As the store reads a region: the main copy when it is a head for the
    region; otherwise the backup (in the last head-length bytes) when it is
    one, whatever path GUID either copy names, except behind a main copy
    that is a whole head for another capacity or sector size (a card made
    for another size), where the backup must name its path GUID. The main
    copy's faults stay errors; a backup standing in is a warning and the
    region is walked with it (report["from_backup"])."""
    report, usable = _judge_head(image, offset, offset, capacity, sector, settings, problems)
    if report is None or (usable and report["valid"]) or capacity is None:
        return report, usable
    head_len = round_up(4096, sector)
    if capacity % sector or capacity // 2 < head_len:
        return report, usable
    backup, backup_usable = _judge_head(image, offset, offset + capacity - head_len, capacity, sector,
                                        settings, Problems())
    if backup is None or not backup_usable or not backup["valid"]:
        return report, usable
    main = report["head"]
    if _whole_head_of_another_size(main) and main["path_guid"] != backup["head"]["path_guid"]:
        return report, usable
    problems.warning("disk-head-from-backup", "disk head",
                     "the main copy is no head for the region; its backup stands in")
    backup["from_backup"] = True
    return backup, True


def _whole_head_of_another_size(head):
    """A main copy of this format whose fields hold together for its own
    capacity and sector size (which are not the region's)."""
    if head["magic"] != DISK_HEAD_MAGIC or head["head_size"] != DISK_HEAD.size or head["version"] != 1:
        return False
    sector = head["sector_size"]
    if not sector:
        return False
    return _check_head_fields(head, head["capacity"], sector, Problems())


def _judge_head(image, offset, at, capacity, sector, settings, problems):
    """The copy at `at` judged as a head of the region at `offset`."""
    where = "disk head"
    raw = image.read(at, DISK_HEAD.size)
    if len(raw) < DISK_HEAD.size:
        problems.error("image-too-short", where, f"only {len(raw)} bytes at {at}")
        return None, False
    head = DISK_HEAD.unpack(raw)
    head["areas"] = unpack_areas(head["areas"])
    if head["magic"] != DISK_HEAD_MAGIC:
        # Nothing else of it means anything then.
        problems.error("disk-head-magic", where,
                       "no disk head" if not any(raw) else "no disk-head magic")
        return {"head": head, "valid": False, "capacity": capacity or head["capacity"]}, False
    valid = True
    if head["head_size"] != DISK_HEAD.size:
        problems.error("disk-head-size", where, f"head size {head['head_size']}")
        valid = False
    if head["version"] != 1:
        problems.error("disk-head-version", where, f"version {head['version']}")
        valid = False
    if head["sector_size"] != sector:
        problems.error("disk-head-sector", where,
                       f"made for sector size {head['sector_size']}, opened with {sector}")
        valid = False
    if capacity is None:
        capacity = head["capacity"]
    elif head["capacity"] != capacity:
        problems.error("disk-head-capacity", where,
                       f"made for {head['capacity']} bytes, region has {capacity}")
        valid = False
    report = {"head": head, "valid": valid, "capacity": capacity}
    if head["head_size"] != DISK_HEAD.size:
        return report, False
    usable = _check_head_fields(head, capacity, sector, problems)
    if usable and at == offset:
        _compare_with_layout(head, capacity, sector, settings, problems)
        _check_backup_head(image, offset, head, capacity, problems)
    return report, usable


def _check_head_fields(head, capacity, sector, problems):
    where = "disk head"
    ok = True

    def bad(code, detail):
        nonlocal ok
        problems.error(code, where, detail)
        ok = False

    head_len = head["head_len"]
    if head_len != round_up(4096, sector):
        bad("disk-head-length", f"head length {head_len}, sector {sector}")
    if head["remaining_len"] != capacity - head_len:
        problems.warning("disk-head-remaining", where,
                         f"remaining {head['remaining_len']}, capacity - head length "
                         f"{capacity - head_len}")
    lo, hi = head_len, capacity - head_len
    for k, area in enumerate(head["areas"]):
        for copy in ("main", "backup"):
            start, end = area[copy], area[copy] + area["length"]
            if area["length"] and (start < lo or end > hi):
                bad("disk-area-outside", f"area {k} {copy} copy [{start}, {end}) outside "
                                         f"[{lo}, {hi})")
            if start % sector:
                bad("disk-area-alignment", f"area {k} {copy} copy at {start}")
    ffo, file_len, count, last = (head["first_file_offset"], head["file_len"],
                                  head["file_count"], head["last_file_len"])
    if file_len == 0 or count == 0 or last == 0 or last > file_len:
        bad("disk-head-files", f"file length {file_len}, count {count}, last {last}")
    elif ffo + (count - 1) * file_len + last > capacity - ffo or ffo < lo:
        bad("disk-files-outside", f"{count} files from {ffo} run past the backup areas")
    elif ffo % sector or file_len % sector or last % sector:
        bad("disk-files-alignment", f"first file {ffo}, length {file_len}, last {last}")
    if ok:
        main_end = max(a["main"] + a["length"] for a in head["areas"])
        backup_start = min(a["backup"] for a in head["areas"])
        if main_end > ffo or backup_start < capacity - ffo:
            bad("disk-areas-overlap-files", "an area copy overlaps the record files")
        data = capacity - 2 * ffo - (count - 1) * file_len - last
        if data != head["leftover_len"]:
            problems.warning("disk-head-leftover", where,
                             f"leftover {head['leftover_len']}, computed {data}")
        if count * FILE_INFO_ENTRY.size > head["areas"][0]["length"]:
            problems.warning("file-table-overflows-area", where,
                             f"{count} entries do not fit area 0 of "
                             f"{head['areas'][0]['length']} bytes")
    return ok


def _compare_with_layout(head, capacity, sector, settings, problems):
    lay = disk_layout(capacity, sector, settings)
    differ = []
    for field in ("head_len", "remaining_len", "first_file_offset", "file_len",
                  "last_file_len", "file_count", "leftover_len"):
        if head[field] != getattr(lay, field):
            differ.append(f"{field} {head[field]} (expected {getattr(lay, field)})")
    for k in range(AREA_COUNT):
        if head["areas"][k] != lay.areas[k]:
            differ.append(f"area {k} {head['areas'][k]} (expected {lay.areas[k]})")
    if differ:
        problems.warning("disk-head-layout-differs", "disk head",
                         "not the layout of these settings: " + "; ".join(differ))


def _check_backup_head(image, offset, head, capacity, problems):
    raw = image.read(offset + capacity - head["head_len"], DISK_HEAD.size)
    if raw != image.read(offset, DISK_HEAD.size):
        problems.warning("backup-head-differs", "backup disk head",
                         "the backup head differs from the main one")


def areas_report(head):
    return [dict(area, index=k, name=AREA_NAMES[k]) for k, area in enumerate(head["areas"])]


KNOWN_FLAGS = (0, 1, 52)


def file_entry_faults(entry, position):
    """Why a file-table entry cannot stand at `position` (empty: sound)."""
    faults = []
    if entry["index"] != position:
        faults.append(f"index {entry['index']}")
    if entry["status"] not in KNOWN_STATUS:
        faults.append(f"status {entry['status']}")
    if entry["stream_type"] not in KNOWN_STREAM_TYPES:
        faults.append(f"stream type {entry['stream_type']}")
    if entry["flag"] not in KNOWN_FLAGS:
        faults.append(f"bad-block mark {entry['flag']}")
    if any(entry["zero"]):
        faults.append("reserved bytes set")
    if entry["status"] == 2 and entry["end_time"] and entry["end_time"] < entry["start_time"]:
        faults.append("closed, ends before it starts")
    return faults


def check_file_table(image, offset, head, sector, problems):
    """The file table as the store takes it: sector by sector, the main
    copy where every entry of the sector is sound, else the backup's where
    every entry there is sound. A sector sound in neither copy is reported;
    its positions hold the first copy's entry that is sound and not free, or
    a free entry, each marked "untrusted" (the store never takes them)."""
    area = head["areas"][0]
    count = min(head["file_count"], area["length"] // FILE_INFO_ENTRY.size) \
        if area["length"] else min(head["file_count"], 1 << 16)
    length = round_up(count * FILE_INFO_ENTRY.size, sector)
    copies = {}
    for copy in ("main", "backup"):
        raw = image.read(offset + area[copy], length)
        if len(raw) < count * FILE_INFO_ENTRY.size:
            problems.error("image-too-short", f"file table {copy} copy", "cut off by the image end")
            raw = raw.ljust(count * FILE_INFO_ENTRY.size, b"\0")
        copies[copy] = [FILE_INFO_ENTRY.unpack(raw, 32 * i) for i in range(count)]
    per_sector = max(sector // FILE_INFO_ENTRY.size, 1)
    entries, differ = [], []
    for first in range(0, count, per_sector):
        span = range(first, min(first + per_sector, count))
        faults = {copy: {i: f for i in span for f in [file_entry_faults(copies[copy][i], i)] if f}
                  for copy in copies}
        where = f"file table entries {first} to {span[-1]}"
        if not faults["main"]:
            taken = [copies["main"][i] for i in span]
            differ += [i for i in span if copies["backup"][i] != copies["main"][i]]
        elif not faults["backup"]:
            problems.warning("file-info-main-damaged", where,
                             "main copy damaged, the store takes the backup's sector: "
                             + _faults_text(faults["main"]))
            taken = [copies["backup"][i] for i in span]
        else:
            problems.error("file-info-sector-damaged", where,
                           "damaged in both copies, none of these files is taken for recording: main "
                           + _faults_text(faults["main"]) + "; backup " + _faults_text(faults["backup"]))
            taken = []
            for i in span:
                listed = [copies[c][i] for c in ("main", "backup")
                          if i not in faults[c] and copies[c][i]["status"]]
                entry = dict(listed[0]) if listed else dict(copies["main"][i], index=i, start_time=0,
                                                            end_time=0, stream_type=0, status=0,
                                                            flag=0)
                entry["untrusted"] = True
                taken.append(entry)
        for entry in taken:
            entry = dict(entry)
            del entry["zero"]
            entries.append(entry)
    if differ:
        problems.warning("file-info-backup-differs", "file table backup copy",
                         f"entries {differ[:20]} differ from the main copy")
    return entries, differ


def _faults_text(faults):
    return ", ".join(f"{i}: {'/'.join(f)}" for i, f in list(faults.items())[:8])


def check_item_file(image, offset, head, sector, name, problems):
    """One index file: its head, bitmap and the items of its used slots."""
    kind = ITEM_KINDS[name]
    area = head["areas"][kind.area]
    base = offset + area["main"]
    where = f"{name} file"
    expected = item_file_layout(area["length"], sector, kind.record.size, kind.slot_size)
    out = {"offset": base, "area_length": area["length"], "head": None, "valid": False,
           "items": []}
    raw = image.read(base, ITEM_FILE_HEAD.size)
    if len(raw) < ITEM_FILE_HEAD.size or area["length"] < expected.item_area_offset:
        problems.error("item-file-outside", where, "the area cannot hold an index file")
        return out
    ih = ITEM_FILE_HEAD.unpack(raw)
    out["head"] = ih
    # Every field follows from the area, the sector size and the kind: the
    # store accepts only the head the format makes. A head that plainly is
    # none (its whole head area zero, or the whole head of a kind with
    # another slot size) above a bitmap region that is all zero too counts
    # as never created: the store creates the file anew and nothing is
    # lost. Any other head is damage: the store keeps the file, lists its
    # items by the format's layout and writes nothing of the region.
    fields = _item_head_of(area["length"], sector, kind)
    differ = [f for f, value in fields.items() if ih[f] != value]
    others = [k for k in ITEM_KINDS.values() if k.slot_size != kind.slot_size
              and all(ih[f] == v for f, v in _item_head_of(area["length"], sector, k).items())]
    blank = not any(image.read(base, expected.head_area_len))
    if blank or others:
        what = "no head" if blank else f"the whole head of a {others[0].name} file"
        region = image.read(base + expected.head_area_len,
                            expected.item_area_offset - expected.head_area_len)
        if not any(region):
            if blank:
                problems.warning("item-head-empty", where,
                                 "no head yet (the store creates one when it first opens the region)")
            else:
                problems.warning("item-head-foreign", where,
                                 f"{what} above an empty bitmap: the store creates this file anew")
            return out
        problems.error("item-head-invalid", where,
                       f"{what} above a bitmap with set bits: the store keeps this file and its region "
                       "read-only, listing the items by the format's layout")
    elif differ:
        problems.error("item-head-invalid", where,
                       "the store keeps this file and its region read-only, listing the items by the "
                       "format's layout: " + ", ".join(f"{f} {ih[f]} (expected {fields[f]})"
                                                       for f in differ))
    else:
        out["valid"] = True
    words = expected.word_count
    bitmap = image.read(base + expected.head_area_len, words * 8)
    slots = []
    for w in range(len(bitmap) // 8):
        word = int.from_bytes(bitmap[8 * w:8 * w + 8], "little")
        while word:
            low = word & -word
            slots.append(w * 64 + low.bit_length() - 1)
            word ^= low
    for slot in slots:
        raw = image.read(base + expected.item_area_offset + slot * kind.slot_size, kind.record.size)
        if len(raw) < kind.record.size:
            problems.error("image-too-short", where, f"slot {slot} cut off")
            break
        item = kind.record.unpack(raw)
        item["slot"] = slot
        _check_item(name, item, where, problems)
        out["items"].append(item)
    return out


def _item_head_of(area_length, sector, kind):
    """The head fields the format gives an index file of `kind` in an area."""
    lay = item_file_layout(area_length, sector, kind.record.size, kind.slot_size)
    return {"head_size": ITEM_FILE_HEAD.size, "magic": ITEM_FILE_MAGIC, "type": ITEM_FILE_TYPE,
            "item_size": kind.record.size, "slot_size": kind.slot_size,
            "head_area_len": lay.head_area_len, "item_area_offset": lay.item_area_offset,
            "word_count": lay.word_count, "bitmap_len": lay.bitmap_len}


def _check_item(name, item, where, problems):
    where = f"{where} slot {item['slot']}"
    if item["channel"] == ZERO_GUID:
        problems.warning("item-channel-zero", where, "no channel")
    if name == "tags":
        raw = item["name"]
        if 0 not in raw:
            problems.warning("tag-name-unterminated", where, "the name has no terminating zero")
        item["name"] = raw.split(b"\0", 1)[0].decode("utf-8", "replace")
    elif item["end"] and item["end"] < item["start"]:
        # An item holds its seconds from start to end, both included (one
        # of a single second s is [s, s]): one that ends before it begins
        # holds nothing.
        problems.warning("item-times", where, f"[{item['start']}, {item['end']}] ends before it begins")


_ZEROS = bytes(1 * MiB)  # compared whole, without a copy, at every check


def check_areas_free(image, offset, head, problems):
    """The reserve areas are only ever zeroed."""
    for k in (4, 5):
        area = head["areas"][k]
        raw = image.read(offset + area["main"], min(area["length"], 1 * MiB))
        if raw != _ZEROS[:len(raw)]:
            problems.warning("reserve-area-used", f"area {k}", "holds data")
