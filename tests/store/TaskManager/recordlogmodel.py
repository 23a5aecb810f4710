#!/usr/bin/python3
"""What a record-log search must find, from a per-second model of the logs.

  recordlogmodel.py QUERIES IMG [IMG ...] --capacity C [region options]

reads the record-log and detail-log items of every image with the
card-image checker (which shares nothing with the store) and answers each
line "query CHANNEL START END NOW" of QUERIES (CHANNEL as GUID text, the
all-zero GUID for every channel) with "query N" and one line "entry TYPE
START END" per section, earliest first. Sections that start together come
in the order of the detail stretches they lie in (the stretch of active
seconds of their type that holds them): the one that began first, then the
lower type.

The model works second by second and knows nothing of merging or clipping:
an item holds the seconds from its start to its end, both included, and a
second belongs to a section of type T when a record item and a detail item
of type T that the search finds both hold it and it lies in the query (from
its start to its end, both included). An item is found when it begins
before the query end and ends at or after the query start (an open item,
end 0, when the query starts no later than now). An open record item holds
every second from its start on; an open detail item does so too while now
lies before the query end, else it stops at the query end. A section is a
maximal run of such seconds, [a, b] with both ends held (one of a single
second s is [s, s]); one that runs on without end is still open (end 0).
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, os.path.join(HERE, "..", "EventManager"))

from cardformat import guid_text                                          # noqa: E402
from cli import add_region_args                                           # noqa: E402
from indexcard import read_region                                         # noqa: E402

ZERO = "{00000000-0000-0000-0000-000000000000}"


def covered(items, start, end, now, unbounded, open_ends_at_query_end):
    """The seconds of [start, unbounded) the found items hold."""
    seconds = set()
    for a, b in items:
        if a >= end:
            continue
        if b == 0:
            if not start <= now:
                continue
            stop = end + 1 if open_ends_at_query_end else unbounded
        else:
            if b < start:
                continue
            stop = min(b, end) + 1
        seconds.update(range(max(a, start), stop))
    return seconds


def runs(seconds, unbounded):
    """Maximal runs [a, b] of the seconds, both ends held; a run up to
    `unbounded` is open."""
    out = []
    for t in sorted(seconds):
        if out and out[-1][1] == t - 1:
            out[-1][1] = t
        else:
            out.append([t, t])
    return [(a, 0 if b >= unbounded - 1 else b) for a, b in out]


def answer(records, details, channel, start, end, now):
    mine = (lambda ch: True) if channel == ZERO else (lambda ch: ch == channel)
    times = [start, end, now] + [t for _, a, b in records for t in (a, b)] + \
        [t for _, _, a, b in details for t in (a, b)]
    unbounded = max(times) + 3
    recorded = covered([(a, b) for ch, a, b in records if mine(ch)], start, end, now, unbounded, False)
    sections = []
    for kind in sorted({k for ch, k, _, _ in details if mine(ch)}):
        active = covered([(a, b) for ch, k, a, b in details if mine(ch) and k == kind], start, end, now,
                         unbounded, now >= end)
        detail_runs = runs(active, unbounded)
        for a, b in runs(active & recorded, unbounded):
            origin = max(r for r, _ in detail_runs if r <= a)
            sections.append((a, origin, kind, b))
    sections.sort()
    return [f"entry {kind} {a} {b}" for a, _, kind, b in sections]


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("queries")
    parser.add_argument("images", nargs="+")
    add_region_args(parser)
    args = parser.parse_args(argv)
    records, details = [], []
    for image in args.images:
        args.image = image
        _, files, problems = read_region(args)
        for p in problems.items:
            if p["severity"] == "error":
                print(f"checker: {p['code']} at {p['where']} in {image}", file=sys.stderr)
                return 1
        records += [(guid_text(i["channel"]), i["start"], i["end"]) for i in files["record_log"]["items"]]
        details += [(guid_text(i["channel"]), i["record_type"], i["start"], i["end"])
                    for i in files["detail_log"]["items"]]
    lines = []
    with open(args.queries) as f:
        for n, line in enumerate(f):
            words = line.split()
            if not words:
                continue
            channel, start, end, now = words[1], int(words[2]), int(words[3]), int(words[4])
            lines.append(f"query {n}")
            lines += answer(records, details, channel, start, end, now)
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
