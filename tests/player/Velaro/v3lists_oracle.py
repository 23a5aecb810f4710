#!/usr/bin/env python3
"""What the player's older-layout (V3) calendar and lists should show, worked
out with Python's own time zones from a card folder's JSON (the card tool's
build manifest, or its `check` report of a damaged folder), and the card
files' fingerprints that show a card left as it was.

    v3lists_oracle.py lists JSON ZONE DAY FROM TO
        DAY yyyy-mm-dd, FROM and TO hh:mm:ss; prints JSON:
        rec_days, pic_days: the local days (yyyy-mm-dd) holding recordings,
            pictures (times with no calendar date left out);
        video: the video list's rows, top first, as "n|KEY|start|end" (KEY the
            event word's language key, "" for none; times
            "yyyymmddhhmmssmmm", local);
        pictures: the picture list's rows, top first: {row: "n|TYPE|time",
            sha256, width, height} (TYPE the picture's event type number).
    v3lists_oracle.py age DIR
        every file's access time an hour before its modification time, so a
        read that updates access times (relatime) shows.
    v3lists_oracle.py fingerprint DIR
        prints JSON {name: [sha256, size, mtime_ns, atime_ns]}; each file is
        stat'ed before it is read, and read with O_NOATIME.

The lists hold the card's recordings in event-file order (Event1, Event4,
Event8, each in entry order) and its pictures in picture-file order; a row
is listed when its local start lies on DAY with a time of day from FROM to
TO (none when TO is before FROM), and each row goes on top of the ones
before it.
"""
import datetime
import hashlib
import json
import os
import sys
import zoneinfo

EVENT_ORDER = {1: 0, 4: 1, 8: 2}
EVENT_KEYS = {1: "IDCS_MANUAL", 4: "IDCS_MONTION", 8: "IDCS_SENSOR"}
EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)


def local(us, zone):
    try:
        return (EPOCH + datetime.timedelta(microseconds=us)).astimezone(zone)
    except (OverflowError, ValueError):
        return None


def stamp(t):
    return "%04d%02d%02d%02d%02d%02d%03d" % (t.year, t.month, t.day, t.hour, t.minute, t.second,
                                             t.microsecond // 1000)


def seconds_of(text):
    h, m, s = (int(x) for x in text.split(":"))
    return h * 3600 + m * 60 + s


def lists(card, zone_name, day, from_text, to_text):
    zone = zoneinfo.ZoneInfo(zone_name)
    day = datetime.date.fromisoformat(day)
    s0, s1 = seconds_of(from_text), seconds_of(to_text)

    def listed(t):
        if t is None or t.date() != day:
            return False
        second = t.hour * 3600 + t.minute * 60 + t.second
        return s0 <= s1 and s0 <= second <= s1

    recordings = sorted(card["recordings"], key=lambda r: (EVENT_ORDER[r["event_type"]], r["entry"]))
    pictures = sorted(card["pictures"], key=lambda p: (p["file"], p["index"]))
    rec_days = {local(r["start"], zone) for r in recordings}
    pic_days = {local(p["time"], zone) for p in pictures}

    video = []
    for r in recordings:
        start = local(r["start"], zone)
        if listed(start):
            end = local(r["end"], zone)
            video.insert(0, [EVENT_KEYS.get(r["event_type"], ""), stamp(start), stamp(end) if end else ""])
    shown = []
    for p in pictures:
        t = local(p["time"], zone)
        if listed(t):
            shown.insert(0, {"type": p["event_type"], "time": stamp(t), "sha256": p["sha256"],
                             "width": p["width"], "height": p["height"]})
    return {
        "rec_days": sorted({t.date().isoformat() for t in rec_days if t}),
        "pic_days": sorted({t.date().isoformat() for t in pic_days if t}),
        "video": ["%d|%s|%s|%s" % (n + 1, *row) for n, row in enumerate(video)],
        "pictures": [dict(p, row="%d|%d|%s" % (n + 1, p["type"], p["time"])) for n, p in enumerate(shown)],
    }


def age(folder):
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        st = os.stat(path)
        os.utime(path, ns=(st.st_mtime_ns - 3600 * 10**9, st.st_mtime_ns))


def fingerprint(folder):
    out = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        st = os.stat(path)
        digest = hashlib.sha256()
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_NOATIME", 0))
        try:
            while True:
                block = os.read(fd, 1 << 16)
                if not block:
                    break
                digest.update(block)
        finally:
            os.close(fd)
        out[name] = [digest.hexdigest(), st.st_size, st.st_mtime_ns, st.st_atime_ns]
    return out


def main(argv):
    if len(argv) == 7 and argv[1] == "lists":
        with open(argv[2]) as f:
            card = json.load(f)
        print(json.dumps(lists(card, *argv[3:7])))
    elif len(argv) == 3 and argv[1] == "age":
        age(argv[2])
    elif len(argv) == 3 and argv[1] == "fingerprint":
        print(json.dumps(fingerprint(argv[2]), sort_keys=True))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
