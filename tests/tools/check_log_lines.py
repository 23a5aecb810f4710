#!/usr/bin/env python3
"""Checks a log written by many threads at once.

Every line of the given files must match PATTERN whole; the pattern's named
groups `t` (writer) and `i` (message number) must cover every pair of
0 <= t < THREADS and 0 <= i < COUNT exactly once. Prints what is wrong and
exits with 1, or exits with 0.

usage: check_log_lines.py --pattern REGEX --threads N --count M FILE...
"""
import argparse
import re
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pattern", required=True)
    ap.add_argument("--threads", type=int, required=True)
    ap.add_argument("--count", type=int, required=True)
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()

    pattern = re.compile(args.pattern)
    seen = set()
    errors = []
    total = 0
    for name in args.files:
        with open(name, "rb") as f:
            data = f.read()
        if data and not data.endswith(b"\n"):
            errors.append(f"{name}: last line is not ended")
        for number, raw in enumerate(data.split(b"\n")[:-1] if data else [], 1):
            total += 1
            try:
                line = raw.decode("utf-8")
            except UnicodeDecodeError:
                errors.append(f"{name}:{number}: not UTF-8")
                continue
            m = pattern.fullmatch(line)
            if not m:
                errors.append(f"{name}:{number}: malformed: {line[:200]!r}")
                continue
            key = (int(m.group("t")), int(m.group("i")))
            if key in seen:
                errors.append(f"{name}:{number}: repeated {key}")
            seen.add(key)
    want = {(t, i) for t in range(args.threads) for i in range(args.count)}
    missing = want - seen
    if missing:
        errors.append(f"{len(missing)} messages missing, e.g. {sorted(missing)[:5]}")
    if seen - want:
        errors.append(f"unexpected messages, e.g. {sorted(seen - want)[:5]}")
    if total != len(want):
        errors.append(f"{total} lines, {len(want)} expected")
    for e in errors[:20]:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
