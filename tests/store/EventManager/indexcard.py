#!/usr/bin/python3
"""Record regions for the index-file tests, read back independently.

  make IMG --capacity C [region options] [--no-item-heads]
           [--head FILE:field=value,...] [--used FILE=N]
           [--item FILE:SLOT:field=value,...] [--fill FILE:field=value,...]
      formats a region with the card-image builder; --head changes fields of
      an index file's head (fields as the builder names them), --used marks
      slots 0 to N-1 used (their bytes stay zero), --item stores an item in
      a slot (fields as the builder names them; channel as GUID text), and
      --fill then stores an item with the given fields in every slot still
      free, so that the file is full: slot s of a log begins at start +
      10 s and ends 5 seconds later, a tag of slot s has time start + s.
  dump IMG --capacity C [region options]
      parses the file table (main copy) and the three index files with the
      card-image checker and prints one line each:
        file I INDEX START END STREAM STATUS FLAG USE
        head FILE VALID
        record_log SLOT CHANNEL START END
        detail_log SLOT CHANNEL TYPE START END
        tags SLOT CHANNEL TIME NAME-HEX
        problem SEVERITY CODE
  model LOG IMG --capacity C [region options]
      replays a record-log operation log against a per-second model of what
      each channel has recorded and checks the searches and states the log
      holds, then compares the last state with the record log on the image.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

from cardbuild import RecordArea                                       # noqa: E402
from cardformat import ITEM_KINDS, guid, guid_text            # noqa: E402
from checkregion import check_disk_head, check_file_table, check_item_file  # noqa: E402
from cli import add_region_args, settings_from_args                    # noqa: E402
from problems import Problems                                          # noqa: E402
from sparseimage import SparseImage                                    # noqa: E402


def parse_item(text):
    name, slot, fields = text.split(":", 2)
    values = {}
    for pair in fields.split(","):
        key, value = pair.split("=", 1)
        if key == "channel":
            values[key] = guid(value)
        elif key == "name":
            values[key] = value.encode()
        else:
            values[key] = int(value, 0)
    return name, int(slot), values


def make(args):
    settings = settings_from_args(args)
    size = args.image_size or args.offset + args.capacity
    with SparseImage(args.image, size, create=True) as image:
        area = RecordArea(image, args.offset, args.capacity, args.sector, settings, seed=args.seed)
        area.format(item_heads=not args.no_item_heads)
        for option in args.head:
            name, fields = option.split(":", 1)
            area.write_item_head(name, **{k: int(v, 0) for k, v in
                                          (pair.split("=", 1) for pair in fields.split(","))})
        for option in args.used:
            name, count = option.split("=")
            count = int(count)
            words = bytearray((count + 63) // 64 * 8)
            for slot in range(count):
                words[slot // 8] |= 1 << (slot % 8)
            image.write(area.item_file_offset(name) + area.item_layout(name).head_area_len,
                        bytes(words))
        for option in args.item:
            name, slot, values = parse_item(option)
            if name == "tags" and "name" in values:
                # The builder cuts names to 127 bytes; a full 128-byte name
                # (no terminator) is written as it stands.
                raw = values.pop("name")
                area.add_item(name, slot, name=b"", **values)
                kind = ITEM_KINDS[name]
                image.write(area.item_file_offset(name) + area.item_layout(name).slot_offset(slot)
                            + 20, raw[:128].ljust(128, b"\0"))
            else:
                area.add_item(name, slot, **values)
        for option in args.fill:
            name, values = parse_item(option.replace(":", ":0:", 1))[0::2]
            start = values.pop("start")
            free = [s for s in range(area.item_layout(name).slots) if s not in area.items[name]]
            if name == "tags":
                items = [dict(values, time=start + s) for s in free]
            else:
                items = [dict(values, start=start + 10 * s, end=start + 10 * s + 5) for s in free]
            area.add_items(name, items)
        print(guid_text(area.path_guid))


def read_region(args):
    """(file-table entries, {file: item-file report}, problems)."""
    settings = settings_from_args(args)
    problems = Problems()
    with SparseImage(args.image, readonly=True) as image:
        head, _ = check_disk_head(image, args.offset, args.capacity, args.sector, settings,
                                  problems)
        if head is None:
            return [], {}, problems
        entries, _ = check_file_table(image, args.offset, head["head"], args.sector, problems)
        files = {name: check_item_file(image, args.offset, head["head"], args.sector, name,
                                       problems)
                 for name in ITEM_KINDS}
    return entries, files, problems


def item_line(name, item):
    channel = guid_text(item["channel"])
    if name == "record_log":
        return f"record_log {item['slot']} {channel} {item['start']} {item['end']}"
    if name == "detail_log":
        return (f"detail_log {item['slot']} {channel} {item['record_type']} {item['start']} "
                f"{item['end']}")
    return f"tags {item['slot']} {channel} {item['time']} {item['name'].encode().hex() or '-'}"


def dump(args):
    entries, files, problems = read_region(args)
    lines = []
    for i, e in enumerate(entries):
        lines.append(f"file {i} {e['index']} {e['start_time']} {e['end_time']} {e['stream_type']} "
                     f"{e['status']} {e['flag']} {e['use_count']}")
    for name, report in files.items():
        lines.append(f"head {name} {int(report['valid'])}")
        lines.extend(item_line(name, item) for item in report["items"])
    lines.extend(f"problem {p['severity']} {p['code']}" for p in problems.items)
    print("\n".join(lines))


# --- The record-log model ---------------------------------------------------


class Channel:
    """What one channel has recorded: closed seconds and an open start."""

    def __init__(self):
        self.closed = set()
        self.open = None


class Model:
    def __init__(self):
        self.now = 0
        self.channels = {}
        self.failures = []
        self.checks = 0

    def ch(self, name):
        return self.channels.setdefault(name, Channel())

    def fail(self, line_no, text):
        self.failures.append(f"line {line_no}: {text}")

    def coverage(self, name):
        """Seconds the channel holds, an open recording lasting until now."""
        c = self.channels.get(name)
        if c is None:
            return set()
        seconds = set(c.closed)
        if c.open is not None:
            seconds.update(range(c.open, self.now + 1))
        return seconds

    # Operations. An item holds the seconds from its start to its end, both
    # included: one that ends where it starts holds that second, one that
    # ends before it (0 too) holds nothing.
    @staticmethod
    def held(a, b):
        return range(a, b + 1) if b != 0 else range(0)

    def add(self, name, a, b):
        self.ch(name).closed.update(self.held(a, b))

    def open(self, name, s):
        self.ch(name).open = s

    def close(self, name, s, e):
        c = self.ch(name)
        if c.open == s:
            c.open = None
            c.closed.update(self.held(s, e))

    def repair(self, times):
        for name, t in times.items():
            c = self.ch(name)
            if c.open is not None:
                # The channel's data reaches into the second t: an item
                # begun in it holds it.
                c.closed.update(self.held(c.open, t))
                c.open = None

    def delete_open(self):
        for c in self.channels.values():
            c.open = None

    def before(self, t):
        for c in self.channels.values():
            c.closed = {s for s in c.closed if s >= t}

    def after(self, t):
        for c in self.channels.values():
            c.closed = {s for s in c.closed if s <= t}
            if c.open is not None:
                c.closed.update(self.held(c.open, t))
                c.open = None

    def cover(self, name, a, b, items):
        """`items`: the last state's items. Closed items of the channel that
        hold the seconds a and b go; a second one of them shares with an
        item that stays (two items meet in it after a repair) stays."""
        gone, kept = set(), set()
        for ch, s, e in items or ():
            if ch != name or e == 0:
                continue
            (gone if s <= a <= e and e >= b else kept).update(self.held(s, e))
        self.ch(name).closed.difference_update(gone - kept)

    # Checks.
    def check_search(self, line_no, name, s, e, found):
        names = list(self.channels) if name == "*" else [name]
        for n in names:
            items = [(a, b) for (ch, a, b) in found if ch == n]
            want = {t for t in self.coverage(n) if s <= t < e}
            got = set()
            for a, b in items:
                # An item holds the second it ends in (an open one, now).
                end = b or self.now
                if not (a < e and s <= end):
                    self.fail(line_no, f"search [{s}, {e}) of {n} reported [{a}, {b}], which "
                                       "holds none of its seconds")
                got.update(t for t in range(a, end + 1) if s <= t < e)
            if len(set(items)) != len(items):
                self.fail(line_no, f"search [{s}, {e}) of {n} reported an item twice")
            if got != want:
                self.fail(line_no, f"search [{s}, {e}) of {n}: missing {sorted(want - got)[:8]}, "
                                   f"extra {sorted(got - want)[:8]}")
        self.checks += 1

    def check_state(self, line_no, items, maximal):
        by_channel = {}
        for ch, a, b in items:
            by_channel.setdefault(ch, []).append((a, b))
        for name in set(by_channel) | set(self.channels):
            its = sorted(by_channel.get(name, []))
            c = self.channels.get(name, Channel())
            opens = [a for a, b in its if b == 0]
            if opens != ([] if c.open is None else [c.open]):
                self.fail(line_no, f"{name}: open items {opens}, the model has {c.open}")
            closed = [(a, b) for a, b in its if b]
            seconds = set()
            for a, b in closed:
                if b < a:
                    self.fail(line_no, f"{name}: item [{a}, {b}] ends before it starts")
                seconds.update(self.held(a, b))
            # Items that share one second meet (a repair leaves them so);
            # after additions alone those and items with no second between
            # them are merged.
            for (a1, b1), (a2, b2) in zip(closed, closed[1:]):
                if a2 < b1 or (maximal and a2 <= b1 + 1):
                    self.fail(line_no, f"{name}: items [{a1}, {b1}] and [{a2}, {b2}] "
                                       f"{'overlap' if a2 < b1 else 'meet'}")
            if seconds != c.closed:
                self.fail(line_no, f"{name}: items hold {len(seconds)} s, the model "
                                   f"{len(c.closed)} s; missing {sorted(c.closed - seconds)[:8]}, "
                                   f"extra {sorted(seconds - c.closed)[:8]}")
        self.checks += 1


def model(args):
    m = Model()
    lines = open(args.log).read().splitlines()
    last_state = None
    i = 0
    while i < len(lines):
        no, words = i + 1, lines[i].split()
        i += 1
        if not words:
            continue
        op, rest = words[0], words[1:]
        nums = [int(w) for w in rest[1:]] if op in ("add", "open", "close", "cover") else []
        if op == "now":
            m.now = int(rest[0])
        elif op == "add":
            m.add(rest[0], *nums)
        elif op == "open":
            m.open(rest[0], nums[0])
        elif op == "close":
            m.close(rest[0], *nums)
        elif op == "repair":
            m.repair({rest[k]: int(rest[k + 1]) for k in range(0, len(rest), 2)})
        elif op == "deleteopen":
            m.delete_open()
        elif op == "before":
            m.before(int(rest[0]))
        elif op == "after":
            m.after(int(rest[0]))
        elif op == "cover":
            m.cover(rest[0], *nums, last_state)
        elif op in ("search", "state", "maximal"):
            block = []
            while i < len(lines) and lines[i] != "end":
                w = lines[i].split()
                block.append((w[1], int(w[2]), int(w[3])))
                i += 1
            i += 1
            if op == "search":
                m.check_search(no, rest[0], int(rest[1]), int(rest[2]), block)
            else:
                m.check_state(no, block, op == "maximal")
                last_state = block
        else:
            m.fail(no, f"unknown operation {op}")
    # The image holds what the last state says, in its own reading.
    _, files, problems = read_region(args)
    on_card = sorted((guid_text(it["channel"]), it["start"], it["end"])
                     for it in files["record_log"]["items"])
    if last_state is not None and on_card != sorted(last_state):
        m.failures.append(f"the record log on the image differs from the last state: "
                          f"{sorted(set(on_card) ^ set(last_state))[:8]}")
    for p in problems.items:
        if p["severity"] == "error":
            m.failures.append(f"checker: {p['code']} at {p['where']}")
    print(f"checks={m.checks}")
    for f in m.failures[:20]:
        print(f"FAIL {f}")
    return 1 if m.failures else 0


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="cmd", required=True)
    mk = sub.add_parser("make")
    mk.add_argument("image")
    mk.add_argument("--image-size", type=int)
    mk.add_argument("--no-item-heads", action="store_true")
    mk.add_argument("--head", action="append", default=[])
    mk.add_argument("--used", action="append", default=[])
    mk.add_argument("--item", action="append", default=[])
    mk.add_argument("--fill", action="append", default=[])
    add_region_args(mk, capacity_required=True)
    dp = sub.add_parser("dump")
    dp.add_argument("image")
    add_region_args(dp, capacity_required=True)
    md = sub.add_parser("model")
    md.add_argument("log")
    md.add_argument("image")
    add_region_args(md, capacity_required=True)
    args = parser.parse_args(argv)
    if args.cmd == "make":
        make(args)
        return 0
    if args.cmd == "dump":
        dump(args)
        return 0
    return model(args)


if __name__ == "__main__":
    sys.exit(main())
