#!/usr/bin/python3
"""Reads a V4 card image and reports what is on it, as JSON.

It validates everything it reads and lists what is wrong under "problems"
instead of stopping: every count and offset taken from the image is bounded
by the region, area, file or block it belongs to.

Library:
    check_region(path, offset=0, capacity=None, sector_size=512,
                 settings=PLAYER_SETTINGS, frames=True, searched=False)
        -> report dict (capacity None: taken from the disk head; searched:
           also warn of each channel's frames that can play and lie in no
           section a search lists, frames-not-in-section: a card whose
           detail log the store wrote)
    check_card(path, settings=PLAYER_SETTINGS, subtract=0, frames=True)
        -> report dict: partition table, head mark, the player's areas, the
           picture-file head and the record region's report
    layout(capacity, sector_size, settings) -> the layout math alone
    problem_codes(report, severity=None) -> set of codes
    read_frame_dump(bytes) -> frames of a playback dump (frame records back
        to back); match_frames(handed, expected) -> comparison report;
    channel_frames(manifest_or_report, channel_text) -> recorded frames
Reports hold GUIDs as "{...}" text; `cardformat.jsonable` makes that form.

Usage:
    cardcheck.py region IMG [--offset 0] [--capacity C] [--sector 512]
        [--settings player|default] [--block-size ..] [--brief] [--strict]
        [--searched]
    cardcheck.py card IMG [--subtract 16M] [--settings ...] [--brief] [--strict]
    cardcheck.py layout --capacity 1G [--sector 512] [--settings ...]
    cardcheck.py frames DUMP
    cardcheck.py match DUMP RECORDED.json --channel GUID
--brief leaves out the frame lists; --strict exits with 1 when an error was
found (2 when the checker itself failed); match exits with 1 when the dump
is not the recorded frames in order. --out FILE writes the JSON there;
--get PATH (repeatable) prints only the values at a dotted path, one per
line (see reportpath.py), e.g. --get disk_head.valid --get problems.*.code.
"""

import argparse
import bisect
import dataclasses
import json
import sys
import traceback

from cardformat import (BLOCK_FILE_HEAD, BLOCK_TAIL, FRAME_HEAD, HEAD_MARK, HEAD_MARK_END_MAGIC, HEAD_MARK_MAGIC,
                        ITEM_KINDS, MiB, PICTURE_FILE_HEAD, STATUS_CLOSED, STATUS_WRITING,
                        unix_from_filetime, PLAYER_SETTINGS, end_after, guid_text, jsonable,
                        frame_summary, guid, parse_size, readable_head_mark, written_order)
from cardlayout import card_areas, layout_report
from checkblocks import check_block_file, recording_place
from cli import add_region_args, emit, settings_from_args
from checkregion import (areas_report, check_areas_free, check_disk_head, check_file_table,
                         check_item_file)
from picturefile import head_checks
from problems import Problems
from reportpath import select
from sparseimage import SparseImage


SNAPSHOT_STREAM_TYPES = (8, 9)


def check_region(path, offset=0, capacity=None, sector_size=512, settings=PLAYER_SETTINGS,
                 frames=True, searched=False):
    with SparseImage(path, readonly=True) as image:
        problems = Problems()
        report = _guarded(problems, _region, image, offset, capacity, sector_size, settings,
                          frames, problems, searched)
        report["problems"] = problems.items
        return jsonable(report)


def _guarded(problems, fn, *args):
    """Runs a check; a fault of the checker itself is reported, not raised."""
    try:
        return fn(*args)
    except Exception:       # noqa: BLE001 - the report must come out whatever the image holds
        problems.error("checker-failed", fn.__name__, traceback.format_exc(limit=4))
        return {}


def _region(image, offset, capacity, sector, settings, frames, problems, searched=False):
    report = {"image": {"path": image.path, "size": image.size},
              "region": {"offset": offset, "capacity": capacity, "sector_size": sector,
                         "settings": settings.as_dict()}}
    head_report, usable = check_disk_head(image, offset, capacity, sector, settings, problems)
    report["disk_head"] = head_report
    if head_report is None:
        return report
    capacity = head_report["capacity"]
    report["region"]["capacity"] = capacity
    if offset + capacity > image.size:
        problems.error("image-too-short", "region",
                       f"the region ends at {offset + capacity}, the image at {image.size}")
    if not usable:
        return report
    head = head_report["head"]
    report["areas"] = areas_report(head)
    report["files"] = {k: head[k] for k in ("first_file_offset", "file_len", "last_file_len",
                                            "file_count", "leftover_len")}
    entries, _ = check_file_table(image, offset, head, sector, problems)
    report["file_table"] = entries
    for name in ITEM_KINDS:
        report[name] = check_item_file(image, offset, head, sector, name, problems)
    check_areas_free(image, offset, head, problems)
    processed = _block_files(image, offset, head, entries, settings, frames, problems)
    report["block_files"] = sorted(processed, key=lambda r: r["index"])
    report["channels"] = _channels(processed)
    _count_frames_per_block(processed)
    playable = _playable_frames(processed, entries)
    _check_logs_cover_files(report, playable, problems)
    _check_frames_logged(report, playable, problems)
    _check_items_hold_frames(report, playable, problems)
    _check_sections_hold_frames(report, playable, problems)
    if searched:
        _check_frames_in_sections(report, playable, problems)
    return report


def _block_files(image, offset, head, entries, settings, frames, problems):
    """Every record file that holds a block-file head, in recording order,
    so that frames running from one file into the next are joined.

    A frame left unfinished at the end of a closed file goes on in the next
    file the same stream was written to, and only there: the carries of one
    file go to the next file of its stream type in that order; what that
    file does not take is reported and dropped. The order is the file
    table's, as readers take it (`written_order`): the frames in a file do
    not tell it, since a channel whose frames waited longer for the card
    than another's leaves older frames in a later file. A file cut off
    while being written takes the end its repair gives it (`_repaired_ends`).
    Files the table calls free follow, in the order their newest frame
    heads give, and join nothing with the files it lists."""
    found = []
    cut_off = []        # (file, base, length, newest frame's second): files being written
    for n in range(len(entries)):
        length = head["last_file_len"] if n + 1 == head["file_count"] else head["file_len"]
        base = offset + head["first_file_offset"] + n * head["file_len"]
        raw = image.read(base, 4)
        if raw != b"BKFL" and entries[n]["status"] == 0:
            continue
        # Face and vehicle snapshot files have their own format, which
        # snapshotfile.py checks.
        if entries[n]["stream_type"] in SNAPSHOT_STREAM_TYPES and raw != b"BKFL":
            continue
        stream, when = recording_place(image, base, length, entries[n]["stream_type"])
        listed = entries[n]["status"] != 0
        entry = entries[n]
        if entry["status"] == STATUS_WRITING and when < 1 << 64:
            cut_off.append((n, base, length, unix_from_filetime(when)))
            continue
        place = (0, written_order(entry)) if listed else (1, when)
        found.append((place, n, (listed, stream), base, length))
    for n, end in _repaired_ends(image, entries, cut_off).items():
        base = offset + head["first_file_offset"] + n * head["file_len"]
        length = head["last_file_len"] if n + 1 == head["file_count"] else head["file_len"]
        stream, _ = recording_place(image, base, length, entries[n]["stream_type"])
        found.append(((0, written_order(dict(entries[n], end_time=end))), n, (True, stream), base, length))
    pending = {}        # (listed, stream type) -> (file, the unfinished frames it hands on)
    reports = []
    for _, n, stream, base, length in sorted(found):
        before, carries = pending.pop(stream, (None, {}))
        handed = {}
        reports.append(check_block_file(image, base, length, settings, n, entries[n], problems,
                                        carries, handed, frames))
        for channel, carry in carries.items():
            problems.warning("frame-unfinished", f"file {before} channel {guid_text(channel)}",
                             f"{len(carry.buf)} bytes of a frame that file {n}, the next "
                             "file of the stream, does not go on with")
        pending[stream] = (n, handed)
    for before, carries in pending.values():
        for channel, carry in carries.items():
            problems.warning("frame-unfinished", f"file {before} channel {guid_text(channel)}",
                             f"{len(carry.buf)} bytes of a frame that never ends")
    return reports


def _repaired_ends(image, entries, cut_off):
    """The ends the repair gives files cut off while being written: its
    newest frame, but a file whose head its writer closed keeps that head's
    end as the least, and the others (after those) end no earlier than the
    end that puts them after the closed file of their stream the table
    lists last by then, unless their newest frame is older than that
    file's first (a file an earlier run left being written) or their
    writer filled them (its close's head did not reach the card, and it
    went on to the next file)."""
    newest = {}
    for entry in entries:
        if entry["status"] == STATUS_CLOSED:
            last = newest.get(entry["stream_type"])
            if last is None or written_order(last) < written_order(entry):
                newest[entry["stream_type"]] = entry
    heads = {n: BLOCK_FILE_HEAD.unpack(image.read(base, BLOCK_FILE_HEAD.size)) for n, base, _, _ in cut_off}
    ends = {}
    for n, base, length, end in sorted(cut_off, key=lambda c: heads[c[0]]["status"] != STATUS_CLOSED):
        entry = entries[n]
        if heads[n]["status"] == STATUS_CLOSED:
            end = max(end, heads[n]["end_time"])
        elif not _filled(image, base, length, heads[n]):
            last = newest.get(entry["stream_type"])
            if last is not None and end >= last["start_time"]:
                end = end_after(last, dict(entry, end_time=end))
        ends[n] = end
        repaired = dict(entry, end_time=end, status=STATUS_CLOSED)
        last = newest.get(entry["stream_type"])
        if last is None or written_order(last) < written_order(repaired):
            newest[entry["stream_type"]] = repaired
    return ends


def _filled(image, base, length, head):
    """Whether the writer filled a record file: its last data block is one
    of the use its head names."""
    bs = head["block_size"]
    if not bs or length // bs <= head["first_data_block"]:
        return False
    block = image.read(base + (length // bs - 1) * bs, bs)
    if len(block) < bs:
        return False
    tail = BLOCK_TAIL.unpack(block, bs - BLOCK_TAIL.size)
    return tail["file_guid"] == head["file_guid"]


def _channels(processed):
    """Each channel's frames over all files, in recording order."""
    out = {}
    for rep in processed:
        for channel, data in rep.get("channels", {}).items():
            entry = out.setdefault(channel, {"files": [], "frames": []})
            entry["files"].append(rep["index"])
            entry["frames"].extend(data["frames"])
    return out


def _continues(before, entry, table):
    """Whether a file goes on from the one its stream was written to before,
    as the play-back list joins them: that file is closed, this one is the
    file of the stream that comes next in the table's writer order (files
    in one place by use count, then index), and it begins no later than the
    second after that file ended. It may begin before that file did: a slow
    channel's block begun earlier and written only into it."""
    if before is None or entry is None or before["status"] != 2 or before["end_time"] == 0:
        return False
    if entry["start_time"] > before["end_time"] + 1:
        return False
    places = [written_order(e) for e in table
              if e is not before and e["status"] != 0 and e["stream_type"] == before["stream_type"]]
    own, later = written_order(before), [p for p in places if p > written_order(before)]
    if own in places or not later:
        return False
    nearest = min(later)
    return written_order(entry) == nearest and later.count(nearest) == 1


def _playable_frames(processed, table):
    """Each channel's frames that the readers can play: from a key frame on.
    A file's frames of a channel before its first key frame there went on
    from the file before of its stream, and play only while that file is
    still the one this file goes on from (once it was written again they
    follow a key frame that is gone)."""
    out = {}
    playing = {}        # stream type -> (file-table entry, channels playing at its end)
    for rep in processed:
        n = rep["index"]
        entry = table[n] if n < len(table) else None
        stream = (rep.get("head") or {}).get("stream_type", entry["stream_type"] if entry else None)
        before, on_before = playing.get(stream, (None, set()))
        on_now = set(on_before) if _continues(before, entry, table) else set()
        for channel, data in rep.get("channels", {}).items():
            on = channel in on_now
            for frame in data["frames"]:
                on = on or frame["key"]
                if on:
                    out.setdefault(channel, []).append(frame)
            if on:
                on_now.add(channel)
            else:
                on_now.discard(channel)
        playing[stream] = (entry, on_now)
    return out


def _count_frames_per_block(processed):
    """Each data block's count of the frames that begin in it."""
    blocks = {}
    for rep in processed:
        for info in rep.get("blocks", []) + rep.get("scan", {}).get("unindexed", []):
            blocks[(rep["index"], info["n"])] = info
    for rep in processed:
        for data in rep.get("channels", {}).values():
            for frame in data["frames"]:
                info = blocks.get((frame["file"], frame["block"]))
                if info is not None:
                    info["frames_begun"] = info.get("frames_begun", 0) + 1


def _check_logs_cover_files(report, playable, problems):
    """Playback finds files only through the record log: each channel that
    has frames that can play needs a record-log item."""
    logged = {guid_text(item["channel"]) for item in report["record_log"].get("items", [])}
    for channel in playable:
        if channel not in logged:
            problems.warning("channel-not-logged", f"channel {channel}",
                             "frames without a record-log item cannot be played")

def _frames_outside(report, frames, spans):
    """The seconds of the frames, of files the table does not call free,
    that no span [start, end] holds (an open span, end 0, lasts on)."""
    table = report.get("file_table") or []
    return [f["time"] for f in frames
            if f["file"] < len(table) and table[f["file"]]["status"] != 0
            and not any(s <= f["time"] and (e == 0 or f["time"] <= e) for s, e in spans)]


def _check_frames_logged(report, playable, problems):
    """Playback finds a frame only through a record-log item of its channel
    that holds its second (an open item lasts on): each frame that can play
    of a file the table does not call free needs one."""
    spans = {}
    for item in report["record_log"].get("items", []):
        spans.setdefault(guid_text(item["channel"]), []).append((item["start"], item["end"]))
    for channel, frames in playable.items():
        if channel not in spans:
            continue        # channel-not-logged tells of it
        outside = _frames_outside(report, frames, spans[channel])
        if outside:
            problems.warning("frames-not-logged", f"channel {channel}",
                             f"{len(outside)} frames (seconds {min(outside)} to {max(outside)}) lie outside "
                             "every record-log item and cannot be played")


def _check_frames_in_sections(report, playable, problems):
    """A search of a channel's recordings finds a frame only in a section it
    lists that holds the frame's second, of any record type (an open one
    lasts on): each frame that can play of a file the table does not call
    free needs one."""
    spans = {}
    for channel, _, start, end in listed_sections(report):
        spans.setdefault(channel, []).append((start, end))
    for channel, frames in playable.items():
        outside = _frames_outside(report, frames, spans.get(channel, []))
        if outside:
            problems.warning("frames-not-in-section", f"channel {channel}",
                             f"{len(outside)} frames (seconds {min(outside)} to {max(outside)}) lie in no "
                             "section a search lists")


def _check_items_hold_frames(report, playable, problems):
    """A closed record-log item lists its seconds [start, end] as recorded:
    a frame of its channel that can play, in a file the table does not call
    free, must lie there, or playing the item gives nothing."""
    table = report.get("file_table") or []
    times = {}
    for channel, frames in playable.items():
        times[channel] = sorted(f["time"] for f in frames
                                if f["file"] < len(table) and table[f["file"]]["status"] != 0)
    for item in report["record_log"].get("items", []):
        start, end = item["start"], item["end"]
        if end == 0:
            continue        # open: it lasts on, whatever comes
        held = times.get(guid_text(item["channel"]), [])
        at = bisect.bisect_left(held, start)
        if at == len(held) or held[at] > end:
            problems.warning("item-without-frames", f"channel {guid_text(item['channel'])}",
                             f"the record-log item [{start}, {end}] holds no frame of its channel")

def _merged(spans):
    """[start, end] spans (both ends held) sorted by start, each joined with
    those it overlaps or meets and those that begin in the second after its
    end; an open span (end 0) takes in every later one."""
    out = []
    for start, end in sorted(spans, key=lambda x: x[0]):
        if out and (out[-1][1] == 0 or start <= out[-1][1] + 1):
            if out[-1][1] != 0 and (end == 0 or end > out[-1][1]):
                out[-1][1] = end
            continue
        out.append([start, end])
    return out


def listed_sections(report):
    """What a search of each channel's recordings lists: the detail-log
    items of each record type, merged, cut by the record-log items, merged:
    (channel, record type, start, end), both ends held (one second s is
    (s, s)), end 0 while open."""
    records, details = {}, {}
    for item in report["record_log"].get("items", []):
        records.setdefault(guid_text(item["channel"]), []).append((item["start"], item["end"]))
    for item in report["detail_log"].get("items", []):
        key = (guid_text(item["channel"]), item["record_type"])
        details.setdefault(key, []).append((item["start"], item["end"]))
    out = []
    for (channel, kind), spans in sorted(details.items()):
        cuts = _merged(records.get(channel, []))
        for start, end in _merged(spans):
            for r_start, r_end in cuts:
                if end != 0 and r_start > end:
                    break
                if r_end != 0 and r_end < start:
                    continue
                piece_end = r_end if end == 0 else end if r_end == 0 else min(end, r_end)
                piece = (max(start, r_start), piece_end)
                if piece[1] == 0 or piece[0] <= piece[1]:
                    out.append((channel, kind, piece[0], piece[1]))
    return out


def _check_sections_hold_frames(report, playable, problems):
    """Each closed section a search lists plays the frames of its seconds
    [start, end] from the key frame before them, wherever that lies: at
    least one frame of its channel that can play, in a file the table does
    not call free, must lie there."""
    table = report.get("file_table") or []
    times = {}
    for channel, frames in playable.items():
        times[channel] = sorted(f["time"] for f in frames
                                if f["file"] < len(table) and table[f["file"]]["status"] != 0)
    for channel, kind, start, end in listed_sections(report):
        if end == 0:
            continue        # open: it lasts on, whatever comes
        held = times.get(channel, [])
        at = bisect.bisect_left(held, start)
        if at == len(held) or held[at] > end:
            problems.warning("section-without-frames", f"channel {channel}",
                             f"the listed section [{start}, {end}] of record type {kind} holds no "
                             "frame of its channel")

# --- Whole cards -----------------------------------------------------------


def check_card(path, settings=PLAYER_SETTINGS, subtract=0, frames=True):
    with SparseImage(path, readonly=True) as image:
        problems = Problems()
        report = _guarded(problems, _card, image, settings, subtract, frames, problems)
        report["problems"] = problems.items + report.get("problems", [])
        return jsonable(report)


def _card(image, settings, subtract, frames, problems):
    report = {"image": {"path": image.path, "size": image.size}}
    mbr = image.read(0, 512)
    if len(mbr) < 512 or mbr[510:512] != b"\x55\xaa":
        problems.error("mbr-missing", "sector 0", "no partition table")
        return report
    parts = []
    for i in range(4):
        e = mbr[0x1BE + 16 * i:0x1CE + 16 * i]
        parts.append({"number": i + 1, "type": e[4],
                      "start": int.from_bytes(e[8:12], "little") * 512,
                      "length": int.from_bytes(e[12:16], "little") * 512})
    report["partitions"] = parts
    first = parts[0]
    if first["length"] == 0 or first["start"] + first["length"] > image.size:
        problems.error("partition-outside", "partition 1",
                       f"[{first['start']}, {first['start'] + first['length']}) against an "
                       f"image of {image.size} bytes")
        return report
    vol, vol_len = first["start"], first["length"]

    def vread(pos, n):
        return image.read(vol + pos, n) if 0 <= pos and pos + n <= vol_len else b""

    # The player's search: the volume's first sector names a start sector S;
    # the mark stands at byte 256 of the sector at S, else at byte 256 of
    # sector 0 (S then counts as 0), else at byte 128 of the last sector.
    start_sector = int.from_bytes(vread(0x1C6, 4) or bytes(4), "little", signed=True)
    first_s = max(start_sector, 0) * 512
    candidates = [(first_s + 256, 1)] + ([(256, 1)] if first_s else []) \
        + [(vol_len - 512 + 128, 0)]
    mark, found_at, record_version = None, None, 0
    for pos, version in candidates:
        raw = vread(pos, HEAD_MARK.size)
        if len(raw) == HEAD_MARK.size and raw[:4] == HEAD_MARK_MAGIC \
                and raw[120:124] == HEAD_MARK_END_MAGIC:
            mark, found_at, record_version = HEAD_MARK.unpack(raw), pos, version
            break
    s = first_s if found_at == first_s + 256 else 0
    report["head_mark"] = {"found_at": found_at, "record_version": record_version,
                           "mark": readable_head_mark(mark)}
    if mark is not None:
        data_guid = mark["rec_guid"]
        if mark["pic_ratio"] > 100 or mark["begin_reserve"] < 0 \
                or mark["begin_reserve"] >= vol_len:
            problems.error("head-mark-fields", "head mark",
                           f"begin reserve {mark['begin_reserve']}, ratio {mark['pic_ratio']}")
            return report
    elif vread(first_s + 15 * MiB, 4) == b"BKFL":
        data_guid = vread(s, 16)
    else:
        problems.error("card-unrecognised", "partition 1",
                       "no head mark and no older layout")
        return report
    areas = card_areas(vol_len, s, mark, subtract)
    report["areas"] = dataclasses.asdict(areas)
    report["data_guid"] = data_guid
    report["accepted_guids"] = [data_guid[:15] + bytes([(data_guid[15] + k) & 0xFF])
                                for k in (0, 1, 3, 6, 10)]
    pic_off, rec_off = vol + areas.picture_start, vol + areas.record_start
    report["record_offset"] = rec_off
    report["picture"] = _picture_head(image, pic_off, areas.picture_size, problems)
    if areas.record_size < settings.min_hd_len:
        problems.error("record-area-too-small", "record area",
                       f"{areas.record_size} bytes; the store formats only "
                       f"{settings.min_hd_len} and more")
        return report
    region = Problems()
    report["record_area"] = _guarded(region, _region, image, rec_off, areas.record_size, 512,
                                     settings, frames, region)
    accepted = {guid_text(g) for g in report["accepted_guids"]}
    for item in report["record_area"].get("record_log", {}).get("items", []):
        if guid_text(item["channel"]) not in accepted:
            region.warning("channel-not-accepted", "record log",
                           f"{guid_text(item['channel'])} is not searched by the player")
    report["problems"] = region.items
    return report


def _picture_head(image, offset, capacity, problems):
    raw = image.read(offset, PICTURE_FILE_HEAD.size)
    head = PICTURE_FILE_HEAD.unpack(raw.ljust(PICTURE_FILE_HEAD.size, b"\0"))
    valid = head_checks(head, capacity)
    if not valid:
        problems.warning("picture-head-invalid", "picture area",
                         "no picture file for this capacity (the player registers no "
                         "picture area)")
    return {"offset": offset, "capacity": capacity, "head": head, "valid": valid}

# --- Frames handed out by playback ---------------------------------------


def read_frame_dump(data):
    """The frames of a dump of playback output (frame records back to back,
    as the store hands them out). The frame-type byte of video that a reader
    marked "decode, do not show" (4) or "step-back answer" (3) counts as 0
    for the hash; the type handed out is kept as "handed_type"."""
    frames, pos = [], 0
    while pos + FRAME_HEAD.size <= len(data):
        if data[pos:pos + 4] != b"SHFL":
            raise ValueError(f"no frame record at byte {pos} of the dump")
        total = FRAME_HEAD.size + int.from_bytes(data[pos + 24:pos + 28], "little")
        if pos + total > len(data):
            raise ValueError(f"the frame at byte {pos} runs past the dump's end")
        frame = bytearray(data[pos:pos + total])
        handed = frame[FRAME_HEAD.size] if total > FRAME_HEAD.size else None
        if handed in (3, 4):
            frame[FRAME_HEAD.size] = 0
        rec = frame_summary(bytes(frame))
        rec["handed_type"] = handed
        frames.append(jsonable(rec))
        pos += total
    if pos != len(data):
        raise ValueError(f"{len(data) - pos} bytes left over at the dump's end")
    return frames


def channel_frames(report, channel):
    """A channel's frames from a builder manifest or a checker report."""
    for path in ("recording.channels", "channels", "record_area.channels"):
        found = select(report, f"{path}.{channel}.frames")
        if found:
            return found[0]
    return []


def match_frames(handed, expected):
    """Whether `handed` is `expected` in order with frames left out only
    where a reader leaves them out; returns a report."""
    keys = ("channel", "key", "kind", "type", "filetime", "payload_len", "sha256")
    index = {}
    for k, f in enumerate(expected):
        index.setdefault(tuple(f[x] for x in keys), []).append(k)
    matched, last = [], -1
    for i, f in enumerate(handed):
        candidates = [k for k in index.get(tuple(f[x] for x in keys), []) if k > last]
        if not candidates:
            return {"matched": False, "first_unmatched": i, "frame": f,
                    "matched_so_far": len(matched)}
        last = candidates[0]
        matched.append(last)
    missing = sorted(set(range(matched[0], matched[-1] + 1)) - set(matched)) if matched else []
    return {"matched": True, "count": len(matched),
            "first": matched[0] if matched else None, "last": last if matched else None,
            "missing": missing}

# --- Layout only -----------------------------------------------------------


def layout(capacity, sector_size=512, settings=PLAYER_SETTINGS):
    return jsonable(layout_report(capacity, sector_size, settings))


def problem_codes(report, severity=None):
    found = set()

    def walk(node):
        if isinstance(node, dict):
            for p in node.get("problems", []):
                if severity is None or p["severity"] == severity:
                    found.add(p["code"])
            for k, v in node.items():
                if k != "problems":
                    walk(v)
    walk(report)
    return found

# --- Command line ----------------------------------------------------------


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("region", help="check a record region")
    r.add_argument("image")
    r.add_argument("--searched", action="store_true",
                   help="also warn of frames in no section a search lists (frames-not-in-section)")
    add_region_args(r)
    c = sub.add_parser("card", help="check a whole card image")
    c.add_argument("image")
    c.add_argument("--subtract", type=parse_size, default=0)
    add_region_args(c)
    lay = sub.add_parser("layout", help="the layout math for a region")
    add_region_args(lay, capacity_required=True)
    fr = sub.add_parser("frames", help="list the frames of a playback dump")
    fr.add_argument("dump")
    m = sub.add_parser("match", help="compare a playback dump with recorded frames")
    m.add_argument("dump")
    m.add_argument("recorded", help="a builder manifest or a checker report (JSON)")
    m.add_argument("--channel", required=True)
    for p in (r, c):
        p.add_argument("--brief", action="store_true", help="leave out the frame lists")
        p.add_argument("--strict", action="store_true", help="exit 1 when an error was found")
    for p in (r, c, lay, fr, m):
        p.add_argument("--out")
        p.add_argument("--get", action="append", default=[],
                       help="print only the values at this dotted path (repeatable)")
    args = parser.parse_args(argv)
    status = 0
    if args.cmd in ("frames", "match"):
        with open(args.dump, "rb") as f:
            handed = read_frame_dump(f.read())
        if args.cmd == "frames":
            report = handed
        else:
            with open(args.recorded) as f:
                recorded = json.load(f)
            channel = guid_text(guid(args.channel))
            report = match_frames([h for h in handed if h["channel"] == channel],
                                  channel_frames(recorded, channel))
            status = 0 if report["matched"] else 1
    else:
        settings = settings_from_args(args)
        if args.cmd == "layout":
            report = layout(args.capacity, args.sector, settings)
        elif args.cmd == "region":
            report = check_region(args.image, args.offset, args.capacity, args.sector, settings,
                                  searched=args.searched)
        else:
            report = check_card(args.image, settings, args.subtract)
        if args.cmd != "layout" and args.brief:
            _drop_frames(report)
        if args.cmd != "layout" and args.strict:
            codes = problem_codes(report, "error")
            status = 2 if "checker-failed" in codes else 1 if codes else 0
    emit(report, args.out, args.get)
    return status


def _drop_frames(node):
    if isinstance(node, dict):
        if "frames" in node and isinstance(node["frames"], list):
            node["frame_count"] = len(node["frames"])
            del node["frames"]
        for v in node.values():
            _drop_frames(v)
    elif isinstance(node, list):
        for v in node:
            _drop_frames(v)


if __name__ == "__main__":
    sys.exit(main())
