"""The reader tests' oracle for V3 card folders: builds the folders with
tests/tools/v3card.py and states, from that tool's own reading (`check`,
`es`), what the player's readers must give.

    v3files_oracle.py TOOLS cases OUT     the named folders
    v3files_oracle.py TOOLS damages OUT   one folder per named damage
    v3files_oracle.py TOOLS seeks OUT     one recording and its streams from
                                          several seek times
    v3files_oracle.py TOOLS state OUT     every card file's size, sha256,
                                          mtime and atime (ns), by folder

Each folder DIR gets DIR.expected: what reading it gives, one line per
recording, per frame it plays from its start and per picture (see `lines`).
Before anything is stated, each file's access time is set an hour before
its modification time, so that a read that updates it shows (relatime).
`cases` and `damages` print the folder names, one a line; `seeks` prints
`seek K AT FIRST_FILE` lines and writes OUT/seek-K.video and .audio.
"""

import os
import sys

sys.path.insert(0, sys.argv[1])
import v3card  # noqa: E402
from v3card import PicturePlan, RecordingPlan  # noqa: E402

# Files this big are compared by size and times, not by hash.
HASH_LIMIT = 64 << 20

DAY = "2019-12-31T15:40:00+00:00"


def named_cases():
    several = [RecordingPlan(type=4, files=3, seconds=3, gop=5)]
    return {
        "plain": dict(),
        "upper": dict(upper=True),
        "prealloc": dict(prealloc={"data": 1 << 20, "pictures": 256 << 10}),
        "several": dict(recordings=several),
        # 400 entries in one data file: more than the readers take at once.
        "long": dict(recordings=[RecordingPlan(seconds=8, fps=25, gop=25)]),
        "codecs": dict(recordings=[
            RecordingPlan(type=1, codec="H264", audio=34),
            RecordingPlan(type=4, codec="MJPG", audio=36),
            RecordingPlan(type=8, codec="HEVC", audio=0),
            RecordingPlan(type=1, codec="HEVC", audio=36, start=v3card.parse_time(DAY))],
            pictures=[PicturePlan(alarm=4), PicturePlan(alarm=8, file=2),
                      PicturePlan(alarm=6, file=3, progressive=True)]),
        "empty": dict(recordings=[], pictures=[]),
        "event4-missing": dict(recordings=[RecordingPlan(type=1), RecordingPlan(type=4),
                                           RecordingPlan(type=8)],
                               damages=["event-missing"]),
        "middle-missing": dict(recordings=several, remove=["00000002.dat"]),
        # Payloads past 4 GiB from the start of the file (a hole before them).
        "past-4g": dict(prealloc={"data": 5 << 30, "pictures": (4 << 30) + 4096},
                        hashes=False),
    }


# One card that every named damage applies to: a recording over two data
# files with A-law, a second one of the same event type with mu-law (so that
# the event file has more than one entry), one of another type, pictures in
# two files.
DAMAGE_RECORDINGS = [RecordingPlan(type=1, codec="H264", audio=34, files=2, seconds=2, gop=5),
                     RecordingPlan(type=1, codec="MJPG", audio=36),
                     RecordingPlan(type=4, codec="HEVC", audio=0)]
DAMAGE_PICTURES = [PicturePlan(alarm=4), PicturePlan(alarm=8), PicturePlan(alarm=8, file=2)]


def lines(report):
    out = []
    for r in report["recordings"]:
        out.append(f"rec {r['event_type']} {r['first']} {r['last']} {r['start']} {r['end']}")
        for f in r["frames"]:
            out.append(f" frame {f['file']} {f['kind']} {f['key']} {f['length']} {f['width']} "
                       f"{f['height']} {f['time']} {f['codec']} {f['offset']} {f['sha256']}")
    for p in report["pictures"]:
        out.append(f"pic {p['file']} {p['event_type']} {p['kind']} {p['time']} {p['length']} "
                   f"{p['offset']} {p['sha256']}")
    return "".join(line + "\n" for line in out)


def age_access_times(root):
    for name in os.listdir(root):
        path = os.path.join(root, name)
        st = os.stat(path)
        os.utime(path, ns=(st.st_mtime_ns - 3600 * 10**9, st.st_mtime_ns))


def state(out):
    rows = []
    for folder in sorted(os.listdir(out)):
        root = os.path.join(out, folder)
        if not os.path.isdir(root):
            continue
        for name in sorted(os.listdir(root)):
            path = os.path.join(root, name)
            st = os.stat(path)
            digest = v3card.sha256_file(path) if st.st_size <= HASH_LIMIT else "-"
            rows.append(f"{folder}/{name} {st.st_size} {digest} {st.st_mtime_ns} {st.st_atime_ns}")
    return "".join(r + "\n" for r in rows)


def build_and_state(out, name, recordings=None, pictures=None, upper=False, prealloc=None,
                    damages=(), remove=(), hashes=True):
    root = os.path.join(out, name)
    v3card.build(root, recordings, pictures, upper, prealloc, damages, hashes=hashes)
    for n in remove:
        os.remove(os.path.join(root, n))
    age_access_times(root)
    report = v3card.check(root, hashes=hashes)
    with open(root + ".expected", "w") as f:
        f.write(lines(report))
    print(name)


def seeks(out):
    root = os.path.join(out, "seeks")
    manifest = v3card.build(root, [RecordingPlan(type=8, files=3, seconds=3, gop=5, audio=36)], [])
    age_access_times(root)
    rec = manifest["recordings"][0]
    file_of = {f["time"]: f["file"] for f in rec["frames"]}
    start = rec["start"]
    # From the start; inside data file 2; inside file 3 (its first key
    # later); on file 3's first key; past the end.
    times = [start, start + 1_300_000, start + 2_250_000, start + 2_500_000, rec["end"] + 1]
    for k, at in enumerate(times):
        video, samples, summary = v3card.elementary_streams(root, 0, at)
        with open(os.path.join(out, f"seek-{k}.video"), "wb") as f:
            f.write(video)
        with open(os.path.join(out, f"seek-{k}.audio"), "wb") as f:
            f.write(samples)
        first = file_of.get(summary["first_time"], 0)
        print(f"seek {k} {at} {first}")


def main():
    command, out = sys.argv[2], sys.argv[3]
    os.makedirs(out, exist_ok=True)
    if command == "cases":
        for name, case in named_cases().items():
            build_and_state(out, name, **case)
    elif command == "damages":
        for name in sorted(v3card.DAMAGES):
            build_and_state(out, name, DAMAGE_RECORDINGS, DAMAGE_PICTURES, damages=[name])
    elif command == "seeks":
        seeks(out)
    elif command == "state":
        sys.stdout.write(state(out))
    else:
        raise SystemExit(f"unknown command {command}")


if __name__ == "__main__":
    main()
