#!/usr/bin/python3
"""Builds and checks V3 cards: the older card layout, whose recordings and
pictures are plain files in the root folder of a FAT card. The layout is
described in docs/v3-card-format.md; this tool is the tests' own reading of
it and shares nothing with the player's C++ reader.

Files (all numbers little-endian):
    RecTime, PicTime   u32 markers (the builder writes the latest recording
                       end and the latest picture time, in seconds; 0 when
                       there is none)
    Event1/4/8         u32 0, u32 stamp (never 0), 28-byte entries: u16 first
                       data file (0: empty entry), u64 start us, u32 stamp,
                       u16 last data file, u64 end us, u32 stamp. No
                       terminator: the end of the file ends the entries.
    Pic00001..3.dat    index files of pictures
    00000001.dat ...   index files of frames (data files), numbered from 1
                       across all recordings in the order they are given
Index file: u32 stamp, 34-byte entries from offset 4 (u8 kind / alarm type,
u8 key flag, u32 payload length, u32 payload position counted back from the
end of the file, u32 width, u64 time us, u32 height, u32 stamp, u32 codec),
one all-zero entry that ends them, zeros up to the preallocated size
(--prealloc; a hole in the file), then the payloads: the first entry's payload
ends the file and each next one lies just before the previous one.

Choices where the layout leaves bytes open (the player's reader reads them
the same way):
  - entries end at the first one that cannot be read whole or whose stamp is
    not the file's (event entries: stamp at 10 is 0 or differs from the
    file's or from the one at 24); an empty index file is its stamp and the
    zero entry, an empty event file its 8-byte head;
  - a payload that starts before the end of its own entry (4 + 34 x (k + 1)
    for entry k, counted from 0), or ends past the end of the file, is
    skipped; every offset is a 64-bit number (size - position);
  - playback of a recording (and `es`): its data files first..last in turn;
    each hands on its entries whose time is at or after the current start
    and whose payload lies in the file, and stops at the entry whose time
    equals the recording's end; the next file starts at the time of the
    last frame handed on; a file that hands on nothing passes the start on,
    a missing one ends the recording, and a file whose last frame handed on
    is the end ends it too;
  - a picture's event type is 3 for alarm type 4, 4 for alarm type 8, else
    0; the builder writes a picture's width and height and codec 0 (both
    not read); video payloads are one access unit each (Annex B or one
    JPEG) at start + i x 10^6 / fps us (integer division); audio payloads are
    one 40 ms voice frame each (u16 0, u16 160 words, 320 G.711 bytes), A-law
    with codec 34, mu-law with codec 36, at start + j x 40000 us; at equal
    times video comes first; a recording is split into data files at video
    key frames; its event start and end are the times of its first and last
    entry (of either kind); audio entries carry key flag 0;
  - one audio payload may be several voice frames; its PCM (2 bytes per
    payload byte of each voice frame) must fit 8000 bytes, and its length 16
    bits (signed); a video key frame shorter than 24 bytes is refused;
  - a time from the year 10000 on (2^64 - 1, say) has no calendar date;
  - names are found exactly first, then ignoring case (8.3 names off a FAT
    card come in upper case; --upper writes them so);
  - `es` plays as the player does from a time: frames before it are
    dropped, then everything before the first video key frame (an audio
    entry flagged key does not end the wait).

Usage:
    v3card.py build DIR [--recording FIELDS ...] [--picture FIELDS ...]
        [--upper] [--prealloc SIZE | data=SIZE,pictures=SIZE] [--damage NAME ...]
        [--seed 1] [--manifest FILE] [--get PATH ...]
      recording fields: type (1, 4, 8), codec (H264, HEVC, MJPG), seconds,
        fps (whole or a fraction: 1/60), size (WxH), gop, refs (H.265
        reference pictures; the encoder's default, three, when not given),
        audio (0, 34 A-law, 36 mu-law), files (data
        files to split it into), start (seconds since 1970 or ISO time, UTC
        unless it names an offset)
      picture fields: alarm (4, 8, ...), time, size, progressive (0/1),
        file (1..3)
    v3card.py check DIR [--strict] [--output FILE] [--get PATH ...]
    v3card.py es DIR --recording N [--at TIME] --video OUT [--audio OUT]
        (N counts recordings in list order: Event1, Event4, Event8)
    v3card.py damage-list
The manifest (build) and the report (check) are the same JSON: `files`
(name, size, sha256 of each card file, by name), `rec_time`, `pic_time`, `recordings` (event entry
fields, `frames` with their entry fields, data-file number, entry index,
offset and payload sha256), `pictures` (entry fields, picture-file number,
event type, offset, sha256); the report adds `problems` ({severity, code,
where, detail}); a build's manifest names its `damages` (a damage that
edits written bytes leaves the manifest's recordings and pictures as built,
and `files` as they are after it). `--strict` exits 1 when the report has
an error, 2 when the checker itself failed.
"""

import argparse
import dataclasses
import datetime
import fractions
import functools
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys

import streams
from cardformat import parse_size, seeded_rng
from cli import emit
from problems import Problems

EVENT_HEAD = struct.Struct("<II")
EVENT_ENTRY = struct.Struct("<HQIHQI")
INDEX_HEAD = struct.Struct("<I")
INDEX_ENTRY = struct.Struct("<BBIIIQIII")
assert EVENT_ENTRY.size == 28 and INDEX_ENTRY.size == 34

EVENT_TYPES = (1, 4, 8)
PICTURE_FILES = (1, 2, 3)
KIND_VIDEO, KIND_AUDIO = 0, 1
VIDEO_CODECS = {"H264": 0, "MJPG": 2, "HEVC": 3}
AUDIO_CODECS = (34, 36)
PICTURE_EVENT = {4: 3, 8: 4}
PCM_BUFFER = 8000
VOICE_FRAME_MS = 40
MIN_KEY_FRAME = 24
# Times from year 10000 on have no calendar date.
TIME_LIMIT = 253402300800 * 10**6
DEFAULT_START = 1709287200 * 10**6     # 2024-03-01 10:00:00 UTC
ENTRY_FIELDS = ("kind", "key", "length", "position", "width", "time", "height", "stamp",
                "codec")
EVENT_FIELDS = ("first", "start", "stamp", "last", "end", "stamp2")

# --- Names ---------------------------------------------------------------------


def event_name(event_type):
    return f"Event{event_type}"


def picture_name(number):
    return f"Pic{number:05d}.dat"


def data_name(number):
    return f"{number:08d}.dat"


NAME_PATTERN = re.compile(r"^(rectime|pictime|event\d+|pic\d{5}\.dat|\d{8}\.dat)$", re.I)


class Folder:
    """A card root: names are found exactly first, then ignoring case (8.3
    names read off a FAT card come in upper case)."""

    def __init__(self, root):
        self.root = root
        self.names = sorted(os.listdir(root)) if os.path.isdir(root) else []

    def find(self, name):
        if name in self.names:
            return name
        low = name.lower()
        return next((n for n in self.names if n.lower() == low), None)

    def path(self, name):
        return os.path.join(self.root, name)

    def card_files(self):
        return [n for n in self.names
                if NAME_PATTERN.match(n) and os.path.isfile(self.path(n))]


def open_read(path):
    """Read-only, without touching the access time where the file's owner
    may ask so (a FAT card keeps access dates, and tests compare them)."""
    try:
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_NOATIME", 0))
    except PermissionError:
        fd = os.open(path, os.O_RDONLY)
    return os.fdopen(fd, "rb")


def sha256_file(path):
    h = hashlib.sha256()
    with open_read(path) as f:
        for block in iter(lambda: f.read(1 << 22), b""):
            h.update(block)
    return h.hexdigest()


def sha256(data):
    return hashlib.sha256(data).hexdigest()

# --- Audio ---------------------------------------------------------------------


_MULAW_SEG_END = (0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF)


def _mulaw_sample(pcm):
    pcm >>= 2
    mask = 0xFF
    if pcm < 0:
        pcm = -pcm
        mask = 0x7F
    pcm = min(pcm, 8159) + 33
    seg = next((i for i, end in enumerate(_MULAW_SEG_END) if pcm <= end), 8)
    if seg >= 8:
        return 0x7F ^ mask
    return ((seg << 4) | ((pcm >> (seg + 1)) & 0x0F)) ^ mask


def mulaw_encode(samples):
    """G.711 mu-law of signed 16-bit samples."""
    return bytes(_mulaw_sample(s) for s in samples)


@functools.lru_cache(maxsize=16)
def voice_payloads(seconds, codec):
    """One 40 ms voice frame per entry, A-law (34) or mu-law (36)."""
    pcm = streams.sine_pcm(seconds)
    coded = streams.alaw_encode(pcm) if codec == 34 else mulaw_encode(pcm)
    step = streams.AUDIO_RATE * VOICE_FRAME_MS // 1000
    return tuple(streams.voice_frame(coded[i:i + step]) for i in range(0, len(coded), step))


def voice_samples(payload):
    """(G.711 bytes of the voice frames of a payload, whether the last frame
    runs past the payload). Word 1's low byte counts the 16-bit words."""
    out, pos, cut = bytearray(), 0, False
    while pos + 4 <= len(payload):
        words = payload[pos + 2]
        body = payload[pos + 4:pos + 4 + 2 * words]
        cut = cut or len(body) < 2 * words
        out += body
        pos += 4 + 2 * words
    return bytes(out), cut or pos != len(payload)

# --- Plans ---------------------------------------------------------------------


@dataclasses.dataclass
class RecordingPlan:
    type: int = 1
    codec: str = "H264"
    seconds: float = 2
    fps: fractions.Fraction = fractions.Fraction(10)
    width: int = 160
    height: int = 120
    gop: int = 10
    refs: int = None            # H.265 reference pictures; None: the encoder's default
    audio: int = 34
    files: int = 1
    start: int = None


@dataclasses.dataclass
class PicturePlan:
    alarm: int = 4
    time: int = None
    width: int = 160
    height: int = 120
    progressive: bool = False
    file: int = 1


def parse_time(text):
    """Seconds since 1970 (a number) or an ISO time (UTC unless it names an
    offset) to microseconds."""
    text = str(text).strip()
    try:
        return round(float(text) * 10**6)
    except ValueError:
        pass
    t = datetime.datetime.fromisoformat(text)
    if t.tzinfo is None:
        t = t.replace(tzinfo=datetime.timezone.utc)
    delta = t - datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
    return (delta.days * 86400 + delta.seconds) * 10**6 + delta.microseconds


def _fields(text, plan, ints, what):
    for part in filter(None, text.split(",")):
        key, _, value = part.partition("=")
        key = key.strip()
        if key == "size":
            w, h = value.lower().split("x")
            plan.width, plan.height = int(w), int(h)
        elif key in ("start", "time"):
            setattr(plan, key, parse_time(value))
        elif key == "codec" and isinstance(plan, RecordingPlan):
            plan.codec = value.upper()
            if plan.codec not in VIDEO_CODECS:
                raise argparse.ArgumentTypeError(f"unknown codec {value!r}")
        elif key == "seconds":
            plan.seconds = float(value)
        elif key == "fps":
            plan.fps = fractions.Fraction(value)
        elif key == "progressive":
            plan.progressive = value not in ("0", "no", "false")
        elif key in ints:
            setattr(plan, key, int(value))
        else:
            raise argparse.ArgumentTypeError(f"unknown {what} field {key!r}")
    return plan


def parse_recording(text):
    plan = _fields(text, RecordingPlan(), ("type", "gop", "refs", "audio", "files"), "recording")
    if plan.type not in EVENT_TYPES:
        raise argparse.ArgumentTypeError("recording type is 1, 4 or 8")
    if plan.fps <= 0:
        raise argparse.ArgumentTypeError("fps must be above 0")
    if plan.audio not in (0,) + AUDIO_CODECS:
        raise argparse.ArgumentTypeError("audio is 0, 34 (A-law) or 36 (mu-law)")
    return plan


def parse_picture(text):
    plan = _fields(text, PicturePlan(), ("alarm", "file"), "picture")
    if plan.file not in PICTURE_FILES:
        raise argparse.ArgumentTypeError("picture file is 1, 2 or 3")
    return plan


def parse_prealloc(text):
    """SIZE for every index file, or data=SIZE,pictures=SIZE."""
    if "=" not in text:
        size = parse_size(text)
        return {"data": size, "pictures": size}
    out = {"data": 0, "pictures": 0}
    for part in text.split(","):
        key, _, value = part.partition("=")
        if key not in out:
            raise argparse.ArgumentTypeError(f"prealloc takes data= and pictures=, not {key!r}")
        out[key] = parse_size(value)
    return out

# --- Building ------------------------------------------------------------------


@dataclasses.dataclass
class Entry:
    """One index entry and its payload."""
    kind: int
    key: int
    time: int
    payload: bytes
    width: int = 0
    height: int = 0
    codec: int = 0
    length: int = None          # None: the payload's length
    position: int = None        # None: where the writer puts it

    def fields(self, stamp):
        return {"kind": self.kind, "key": self.key, "length": self.length,
                "position": self.position, "width": self.width, "time": self.time,
                "height": self.height, "stamp": stamp, "codec": self.codec}


@dataclasses.dataclass
class Recording:
    type: int
    entries: list               # [(data-file index within the recording, Entry)]
    first: int = 0
    last: int = 0
    start: int = 0
    end: int = 0


@functools.lru_cache(maxsize=32)
def access_units(codec, seconds, fps, width, height, gop, refs=None):
    """The stream's access units (kept: tests build many cards of one
    stream)."""
    return tuple(streams.video_access_units(codec, seconds, fps, width, height, gop, refs=refs))


def recording_entries(plan):
    """The recording's entries in time order, each with the index of the
    data file (within the recording) that holds it."""
    fps = fractions.Fraction(plan.fps)
    units = access_units(plan.codec, plan.seconds, fps, plan.width, plan.height, plan.gop, plan.refs)
    if not units:
        raise ValueError("a recording needs at least one frame")
    start = DEFAULT_START if plan.start is None else plan.start
    video = [Entry(KIND_VIDEO, int(u.key), start + i * 10**6 * fps.denominator // fps.numerator,
                   u.data,
                   plan.width, plan.height, VIDEO_CODECS[plan.codec])
             for i, u in enumerate(units)]
    audio = []
    if plan.audio:
        seconds = float(len(units) / fps)
        audio = [Entry(KIND_AUDIO, 0, start + j * VOICE_FRAME_MS * 1000, p, codec=plan.audio)
                 for j, p in enumerate(voice_payloads(seconds, plan.audio))]
    entries = sorted(video + audio, key=lambda e: (e.time, e.kind))
    keys = [i for i, e in enumerate(entries) if e.kind == KIND_VIDEO and e.key]
    if plan.files < 1 or plan.files > max(1, len(keys)):
        raise ValueError(f"a recording with {len(keys)} key frames cannot fill "
                         f"{plan.files} data files")
    bounds = [0] + [keys[round(j * len(keys) / plan.files)] for j in range(1, plan.files)]
    out, f = [], 0
    for i, e in enumerate(entries):
        while f + 1 < len(bounds) and i >= bounds[f + 1]:
            f += 1
        out.append((f, e))
    return out


def picture_bytes(plan, index):
    """A baseline JPEG from ffmpeg (progressive: the same picture through
    jpegtran)."""
    pictures = access_units("MJPG", 1, 25, plan.width, plan.height, 25)
    data = pictures[index % len(pictures)].data
    if plan.progressive:
        if not shutil.which("jpegtran"):
            raise streams.Unavailable("progressive pictures need jpegtran")
        data = subprocess.run(["jpegtran", "-progressive"], input=data, capture_output=True,
                              check=True).stdout
    return data


class Card:
    """What a build writes, before it is written: recordings, their data
    files, pictures and the stamps."""

    def __init__(self, recordings, pictures, seed):
        rng = seeded_rng(seed, "v3")
        self.stamp = lambda: rng.randrange(1, 1 << 32)
        self.recordings = []
        self.data_files = []            # [stamp, [Entry]]
        self.event_stamps = {t: self.stamp() for t in EVENT_TYPES}
        self.picture_files = {n: [self.stamp(), []] for n in PICTURE_FILES}
        start = DEFAULT_START
        for plan in recordings:
            if plan.start is None:
                plan = dataclasses.replace(plan, start=start)
            rec = Recording(plan.type, recording_entries(plan))
            self.recordings.append(rec)
            start = (rec.entries[-1][1].time // 10**6 + 61) * 10**6
        for i, plan in enumerate(pictures):
            time = plan.time if plan.time is not None else DEFAULT_START + (i + 1) * 10**6
            self.picture_files[plan.file][1].append(
                Entry(plan.alarm, 0, time, picture_bytes(plan, i), plan.width, plan.height))

    def place(self):
        """Number the data files (from 1, in recording order) and set each
        recording's event fields from its entries."""
        self.data_files = []
        self.entry_index = {}
        for rec in self.recordings:
            base = len(self.data_files) + 1
            count = rec.entries[-1][0] + 1
            for _ in range(count):
                self.data_files.append([self.stamp(), []])
            for f, e in rec.entries:
                entries = self.data_files[base - 1 + f][1]
                self.entry_index[id(e)] = len(entries)
                entries.append(e)
            rec.first, rec.last = base, base + count - 1
            rec.start, rec.end = rec.entries[0][1].time, rec.entries[-1][1].time


def index_file(stamp, entries, prealloc=0):
    """(head bytes, payload bytes, size) of an index file; fills each entry's
    length and position when they are not set."""
    tail = b""
    for e in entries:
        tail = e.payload + tail
        if e.length is None:
            e.length = len(e.payload)
        if e.position is None:
            e.position = len(tail)
    head = INDEX_HEAD.pack(stamp) + b"".join(
        INDEX_ENTRY.pack(e.kind, e.key, e.length, e.position, e.width, e.time, e.height,
                         stamp, e.codec) for e in entries) + bytes(INDEX_ENTRY.size)
    return head, tail, max(prealloc, len(head) + len(tail))


def write_sparse(path, head, tail, size):
    with open(path, "wb") as f:
        f.write(head)
        f.truncate(size)
        f.seek(size - len(tail))
        f.write(tail)


def write_card(card, root, upper=False, prealloc=None):
    """Writes the files; returns the manifest (without `files`)."""
    prealloc = prealloc or {"data": 0, "pictures": 0}
    name = (lambda n: n.upper()) if upper else (lambda n: n)
    card.place()
    sizes = {}
    for n, (stamp, entries) in enumerate(card.data_files, 1):
        head, tail, size = index_file(stamp, entries, prealloc["data"])
        write_sparse(os.path.join(root, name(data_name(n))), head, tail, size)
        sizes[n] = size
    pictures = []
    for n, (stamp, entries) in card.picture_files.items():
        head, tail, size = index_file(stamp, entries, prealloc["pictures"])
        write_sparse(os.path.join(root, name(picture_name(n))), head, tail, size)
        for k, e in enumerate(entries):
            pictures.append(dict(e.fields(stamp), file=n, index=k, offset=size - e.position,
                                 event_type=PICTURE_EVENT.get(e.kind, 0),
                                 sha256=sha256(e.payload)))
    recordings = []
    for t in EVENT_TYPES:
        stamp = card.event_stamps[t]
        body = EVENT_HEAD.pack(0, stamp)
        for k, rec in enumerate(r for r in card.recordings if r.type == t):
            body += EVENT_ENTRY.pack(rec.first, rec.start, stamp, rec.last, rec.end, stamp)
            frames = []
            for f, e in rec.entries:
                number = rec.first + f
                index = card.entry_index[id(e)]
                frames.append(dict(e.fields(card.data_files[number - 1][0]), file=number,
                                   index=index, offset=sizes[number] - e.position,
                                   sha256=sha256(e.payload)))
            recordings.append({"event_type": t, "entry": k, "first": rec.first,
                               "start": rec.start, "stamp": stamp, "last": rec.last,
                               "end": rec.end, "frames": frames})
        with open(os.path.join(root, name(event_name(t))), "wb") as f:
            f.write(body)
    rec_time = max((r.end for r in card.recordings), default=0) // 10**6
    pic_time = max((e.time for _, es in card.picture_files.values() for e in es),
                   default=0) // 10**6
    for marker, value in (("RecTime", rec_time), ("PicTime", pic_time)):
        with open(os.path.join(root, name(marker)), "wb") as f:
            f.write(struct.pack("<I", value & 0xFFFFFFFF))
    return {"rec_time": rec_time & 0xFFFFFFFF, "pic_time": pic_time & 0xFFFFFFFF,
            "recordings": recordings, "pictures": pictures}


def file_table(root, hashes=True):
    """Size and sha256 of every card file (hashes=False: sizes only, for
    preallocated files of gigabytes)."""
    folder = Folder(root)
    return [dict({"name": n, "size": os.path.getsize(folder.path(n))},
                 **({"sha256": sha256_file(folder.path(n))} if hashes else {}))
            for n in folder.card_files()]


def build(root, recordings=None, pictures=None, upper=False, prealloc=None, damages=(),
          seed=1, hashes=True):
    """Builds a card in `root` (made when missing; it must hold no card
    files) and returns the manifest."""
    os.makedirs(root, exist_ok=True)
    if Folder(root).card_files():
        raise FileExistsError(f"{root} already holds card files")
    recordings = [RecordingPlan()] if recordings is None else recordings
    pictures = [PicturePlan()] if pictures is None else pictures
    card = Card(recordings, pictures, seed)
    unknown = [d for d in damages if d not in DAMAGES]
    if unknown:
        raise ValueError(f"unknown damage {unknown[0]!r}")
    for d in damages:
        if DAMAGES[d].phase == "plan":
            DAMAGES[d].apply(card)
    manifest = write_card(card, root, upper, prealloc)
    folder = Folder(root)
    for d in damages:
        if DAMAGES[d].phase == "bytes":
            DAMAGES[d].apply(folder, card)
    manifest["files"] = file_table(root, hashes)
    manifest["damages"] = list(damages)
    return manifest

# --- Damages -------------------------------------------------------------------


@dataclasses.dataclass
class Damage:
    phase: str          # "plan": changes what is written; "bytes": edits written files
    apply: object
    codes: tuple        # problem codes the checker reports for it
    text: str


def _first_recording(card):
    if not card.recordings:
        raise ValueError("this damage needs a recording")
    return card.recordings[0]


def _recording_entries(card, kind=None, key=None):
    return [e for _, e in _first_recording(card).entries
            if (kind is None or e.kind == kind) and (key is None or e.key == key)]


def _audio_key_first(card):
    rec = _first_recording(card)
    at = next((i for i, (_, e) in enumerate(rec.entries) if e.kind == KIND_AUDIO), None)
    if at is None:
        raise ValueError("audio-key-first needs a recording with audio")
    _, e = rec.entries.pop(at)
    e.key, e.time = 1, rec.entries[0][1].time
    rec.entries.insert(0, (rec.entries[0][0], e))


def _key_frame_20(card):
    e = _recording_entries(card, KIND_VIDEO, 1)[0]
    e.payload = e.payload[:20]


def _pcm_overflow(card):
    audio = _recording_entries(card, KIND_AUDIO)
    if not audio:
        raise ValueError("pcm-overflow needs a recording with audio")
    audio[0].payload = b"".join(streams.voice_frame(bytes([0xD5]) * 510) for _ in range(8))


def _no_video_key(card):
    for e in _recording_entries(card, KIND_VIDEO):
        e.key = 0


def _time_order(card):
    video = _recording_entries(card, KIND_VIDEO)
    video[1].time, video[2].time = video[2].time, video[1].time


def _file_order(card):
    rec = _first_recording(card)
    later = [e for f, e in rec.entries if f == 1]
    if not later:
        raise ValueError("file-order needs a recording over two data files")
    later[0].time = rec.entries[0][1].time


def _codec_unknown(card):
    for e in _recording_entries(card, KIND_VIDEO):
        e.codec = 7


def _picture_time_max(card):
    entries = next((es for _, es in card.picture_files.values() if es), None)
    if not entries:
        raise ValueError("picture-time-max needs a picture")
    entries[0].time = (1 << 64) - 1


def _patch(folder, name, offset, fmt, value):
    with open(folder.path(folder.find(name)), "r+b") as f:
        f.seek(offset)
        f.write(struct.pack(fmt, value))


def _remove(name):
    def apply(folder, card):
        os.remove(folder.path(folder.find(name)))
    return apply


def _remove_data(folder, card):
    os.remove(folder.path(folder.find(data_name(_first_recording(card).last))))


def _event_entry_offset(card, last):
    """Event file and offset of the damaged entry in the first recording's
    file: its second entry (last=False) or its last one, when the file has
    more than one; else the first."""
    rec = _first_recording(card)
    count = sum(1 for r in card.recordings if r.type == rec.type)
    k = 0 if count == 1 else count - 1 if last else 1
    return event_name(rec.type), EVENT_HEAD.size + EVENT_ENTRY.size * k


def _event_patch(at, fmt, value=None, last=True):
    def apply(folder, card):
        name, offset = _event_entry_offset(card, last)
        stamp = card.event_stamps[_first_recording(card).type]
        _patch(folder, name, offset + at, fmt, stamp ^ 1 if value is None else value)
    return apply


def _event_stamp_zero(folder, card):
    _patch(folder, event_name(_first_recording(card).type), 4, "<I", 0)


def _event_time_max(folder, card):
    _patch(folder, event_name(_first_recording(card).type), EVENT_HEAD.size + 2, "<Q",
           (1 << 64) - 1)


def _event_end_plus_one(folder, card):
    rec = _first_recording(card)
    _patch(folder, event_name(rec.type), EVENT_HEAD.size + 16, "<Q", rec.end + 1)


def _event_short(folder, card):
    path = folder.path(folder.find(event_name(_first_recording(card).type)))
    os.truncate(path, os.path.getsize(path) - 10)


def _data_file(card, need=1):
    number = _first_recording(card).first
    if len(card.data_files[number - 1][1]) < need:
        raise ValueError(f"this damage needs a data file of {need} entries")
    return number, data_name(number)


def _entry_at(k):
    return INDEX_HEAD.size + INDEX_ENTRY.size * k


def _index_patch(k, at, fmt, value):
    """value(stamp, entries, size) gives the new field."""
    def apply(folder, card):
        number, name = _data_file(card, k + 1)
        stamp, entries = card.data_files[number - 1]
        size = os.path.getsize(folder.path(folder.find(name)))
        _patch(folder, name, _entry_at(k) + at, fmt, value(stamp, entries, size))
    return apply


def _index_stamp_zero(folder, card):
    _patch(folder, _data_file(card)[1], 0, "<I", 0)


def _index_short(folder, card):
    _, name = _data_file(card, 3)
    os.truncate(folder.path(folder.find(name)), _entry_at(2) + 17)


def _picture_file(card):
    n = next((n for n, (_, es) in card.picture_files.items() if es), None)
    if n is None:
        raise ValueError("this damage needs a picture")
    return n


def _picture_patch(at, fmt, value):
    def apply(folder, card):
        n = _picture_file(card)
        stamp, entries = card.picture_files[n]
        _patch(folder, picture_name(n), _entry_at(0) + at, fmt, value(stamp, entries))
    return apply


def _picture_stamp_zero(folder, card):
    _patch(folder, picture_name(_picture_file(card)), 0, "<I", 0)


# Offsets inside a 34-byte index entry.
AT_LENGTH, AT_POSITION, AT_STAMP = 2, 6, 26

DAMAGES = {
    "event-missing": Damage("bytes", _remove("Event4"), ("event-missing",),
                            "Event4 removed"),
    "picture-file-missing": Damage("bytes", _remove(picture_name(2)),
                                   ("picture-file-missing",), "Pic00002.dat removed"),
    "data-missing": Damage("bytes", _remove_data, ("data-missing",),
                           "the first recording's last data file removed"),
    "rectime-missing": Damage("bytes", _remove("RecTime"), ("marker-missing",),
                              "RecTime removed"),
    "pictime-missing": Damage("bytes", _remove("PicTime"), ("marker-missing",),
                              "PicTime removed"),
    "event-entry-empty": Damage("bytes", _event_patch(0, "<H", 0, last=False),
                                ("event-entry-empty",),
                                "first data-file number 0 (an empty entry) in the second "
                                "entry of the first recording's event file (or its only one)"),
    "event-stamp": Damage("bytes", _event_patch(10, "<I"), ("event-entries-lost",),
                          "another stamp at 10 in the last entry of the first recording's "
                          "event file"),
    "event-stamp-second": Damage("bytes", _event_patch(24, "<I"), ("event-entries-lost",),
                                 "another stamp at 24 in that entry"),
    "event-stamp-zero": Damage("bytes", _event_stamp_zero, ("event-entries-lost",),
                               "the first recording's event file stamp 0"),
    "event-short": Damage("bytes", _event_short, ("event-entry-cut",),
                          "the first recording's event file cut 10 bytes short"),
    "event-time-max": Damage("bytes", _event_time_max, ("time-invalid",),
                             "the first event entry's start 2^64-1"),
    "end-not-frame": Damage("bytes", _event_end_plus_one, ("end-not-frame",),
                            "the first recording's end 1 us after its last frame"),
    "index-stamp-zero": Damage("bytes", _index_stamp_zero,
                               ("entries-lost",),
                               "the first data file's stamp 0"),
    "index-stamp": Damage("bytes", _index_patch(2, AT_STAMP, "<I", lambda s, e, z: s ^ 1),
                          ("entries-lost",), "another stamp in the first data file's "
                          "third entry"),
    "index-short": Damage("bytes", _index_short, ("entry-cut",),
                          "the first data file cut inside its third entry"),
    "picture-stamp-zero": Damage("bytes", _picture_stamp_zero,
                                 ("entries-lost",), "the first picture file's stamp 0"),
    "payload-past-end": Damage("bytes", _index_patch(
        1, AT_POSITION, "<I", lambda s, e, z: e[1].length - 1), ("payload-past-end",),
        "the first data file's second payload ends 1 byte past the file"),
    "payload-huge": Damage("bytes", _index_patch(
        1, AT_LENGTH, "<I", lambda s, e, z: 0xFFFFFFFF), ("payload-past-end",),
        "the first data file's second payload length 2^32-1"),
    "payload-before-entry": Damage("bytes", _index_patch(
        1, AT_POSITION, "<I", lambda s, e, z: z - _entry_at(2) + 1),
        ("payload-before-entry",),
        "the first data file's second payload starts 1 byte before its entry ends"),
    "payload-negative": Damage("bytes", _index_patch(
        1, AT_POSITION, "<I", lambda s, e, z: z + 16), ("payload-before-entry",),
        "the first data file's second payload position 16 past the file's size"),
    "payload-overlap": Damage("bytes", _index_patch(
        1, AT_POSITION, "<I", lambda s, e, z: e[0].position), ("payload-overlap",),
        "the first data file's second payload at the first one's place"),
    "picture-past-end": Damage("bytes", _picture_patch(
        AT_LENGTH, "<I", lambda s, e: e[0].length + 1), ("payload-past-end",),
        "the first picture one byte longer than the file holds"),
    "picture-time-max": Damage("plan", _picture_time_max, ("time-invalid",),
                               "the first picture's time 2^64-1"),
    "audio-key-first": Damage("plan", _audio_key_first, ("audio-key-first",),
                              "the first recording starts with an audio entry flagged key"),
    "key-frame-20": Damage("plan", _key_frame_20, ("key-frame-short",),
                           "the first recording's first key frame cut to 20 bytes"),
    "pcm-overflow": Damage("plan", _pcm_overflow, ("pcm-overflow",),
                           "the first audio payload: 8 voice frames of 510 samples"),
    "no-video-key": Damage("plan", _no_video_key, ("no-video-key",),
                           "no video entry of the first recording flagged key"),
    "time-order": Damage("plan", _time_order, ("time-order",),
                         "the first recording's second and third video times swapped"),
    "file-order": Damage("plan", _file_order, ("time-order",),
                         "the first recording's second data file starts at its start"),
    "codec-unknown": Damage("plan", _codec_unknown, ("codec-unknown",),
                            "the first recording's video entries carry codec 7"),
}

# --- Reading -------------------------------------------------------------------


def _json_entry(e):
    return dict(zip(ENTRY_FIELDS, e))


class Reader:
    """Reads a card folder by the rules; what is wrong goes to `problems`."""

    def __init__(self, root):
        self.folder = Folder(root)
        self.problems = Problems()
        self.data_files = {}

    def _open(self, name):
        found = self.folder.find(name)
        return None if found is None else self.folder.path(found)

    def marker(self, name):
        path = self._open(name)
        if path is None:
            self.problems.error("marker-missing", name, "the card is not found without it")
            return None
        with open_read(path) as f:
            head = f.read(4)
        if len(head) < 4:
            self.problems.error("marker-short", name, f"{len(head)} bytes")
            return None
        return struct.unpack("<I", head)[0]

    def event_file(self, event_type):
        """The event entries that are not empty, as dicts."""
        name = event_name(event_type)
        path = self._open(name)
        if path is None:
            self.problems.error("event-missing", name, "its recordings are not listed")
            return []
        with open_read(path) as f:
            data = f.read()
        if len(data) < EVENT_HEAD.size:
            self.problems.error("event-entry-cut", name, "the head is cut short")
            return []
        stamp = EVENT_HEAD.unpack_from(data)[1]
        out, pos, k = [], EVENT_HEAD.size, 0
        while True:
            raw = data[pos:pos + EVENT_ENTRY.size]
            if len(raw) < EVENT_ENTRY.size:
                if raw:
                    self.problems.error("event-entry-cut", f"{name} entry {k}",
                                        f"{len(raw)} of 28 bytes")
                break
            first, start, s1, last, end, s2 = EVENT_ENTRY.unpack(raw)
            if s1 == 0 or s1 != stamp or s2 != stamp:
                if any(raw) or self._more_events(data, pos, stamp):
                    self.problems.error("event-entries-lost", f"{name} entry {k}",
                                        f"stamps {s1:#x}, {s2:#x}, file {stamp:#x}")
                break
            where = f"{name} entry {k}"
            pos += EVENT_ENTRY.size
            k += 1
            if first == 0:
                self.problems.warning("event-entry-empty", where, "skipped")
                continue
            for what, t in (("start", start), ("end", end)):
                if t >= TIME_LIMIT:
                    self.problems.error("time-invalid", where, f"{what} {t}")
            if first > last or start > end:
                self.problems.error("event-range", where,
                                    f"files {first}..{last}, times {start}..{end}")
            out.append({"event_type": event_type, "entry": k - 1, "first": first,
                        "start": start, "stamp": s1, "last": last, "end": end})
        return out

    @staticmethod
    def _more_events(data, pos, stamp):
        for p in range(pos + EVENT_ENTRY.size, len(data) - EVENT_ENTRY.size + 1,
                       EVENT_ENTRY.size):
            e = EVENT_ENTRY.unpack_from(data, p)
            if e[2] == stamp != 0 and e[5] == stamp:
                return True
        return False

    def index_file(self, name):
        """(entries, size) of an index file, or None when it is missing. Each
        entry: its fields, index, offset and payload sha256, or `bad` set when
        its payload is skipped."""
        path = self._open(name)
        if path is None:
            return None
        size = os.path.getsize(path)
        entries = []
        with open_read(path) as f:
            head = f.read(INDEX_HEAD.size)
            if len(head) < INDEX_HEAD.size:
                self.problems.error("entry-cut", name, "the stamp is cut short")
                return entries, size
            stamp = INDEX_HEAD.unpack(head)[0]
            k = 0
            while True:
                raw = f.read(INDEX_ENTRY.size)
                where = f"{name} entry {k}"
                if len(raw) < INDEX_ENTRY.size:
                    if raw:
                        self.problems.error("entry-cut", where, f"{len(raw)} of 34 bytes")
                    break
                e = _json_entry(INDEX_ENTRY.unpack(raw))
                if stamp == 0 or e["stamp"] != stamp:
                    # Bytes that are some payload's end a table without its
                    # zero entry; anything else was an entry.
                    payload_at = min((x["offset"] for x in entries if "bad" not in x),
                                     default=size)
                    if any(raw) and f.tell() <= payload_at:
                        self.problems.error("entries-lost", where,
                                            f"stamp {e['stamp']:#x}, file {stamp:#x}")
                    break
                e["index"], e["offset"] = k, size - e["position"]
                end_of_entry = INDEX_HEAD.size + INDEX_ENTRY.size * (k + 1)
                if e["offset"] < end_of_entry:
                    e["bad"] = "payload-before-entry"
                elif e["offset"] + e["length"] > size:
                    e["bad"] = "payload-past-end"
                if "bad" in e:
                    self.problems.error(e["bad"], where, f"offset {e['offset']}, length "
                                        f"{e['length']}, file {size}: skipped")
                else:
                    pos = f.tell()
                    f.seek(e["offset"])
                    e["payload"] = f.read(e["length"])
                    e["sha256"] = sha256(e["payload"])
                    f.seek(pos)
                if e["time"] >= TIME_LIMIT:
                    self.problems.error("time-invalid", where, f"time {e['time']}")
                entries.append(e)
                k += 1
        table_end = INDEX_HEAD.size + INDEX_ENTRY.size * (len(entries) + 1)
        spans = sorted((e["offset"], e["offset"] + e["length"], e["index"])
                       for e in entries if "bad" not in e and e["length"])
        reach = (table_end, None)
        for lo, hi, k in spans:
            if lo < reach[0]:
                other = "the entries" if reach[1] is None else f"entry {reach[1]}'s payload"
                self.problems.error("payload-overlap", f"{name} entry {k}",
                                    f"payload {lo}..{hi} overlaps {other}")
            if hi > reach[0]:
                reach = (hi, k)
        return entries, size

    def data_file(self, number):
        if number not in self.data_files:
            name = data_name(number)
            got = self.index_file(name)
            if got is not None:
                self._check_frames(name, got[0])
            self.data_files[number] = got
        return self.data_files[number]

    def _check_frames(self, name, entries):
        prev = None
        for e in entries:
            where = f"{name} entry {e['index']}"
            if prev is not None and e["time"] < prev:
                self.problems.error("time-order", where, f"{e['time']} after {prev}")
            prev = e["time"]
            if e["kind"] == KIND_VIDEO:
                if e["codec"] not in VIDEO_CODECS.values():
                    self.problems.error("codec-unknown", where, f"video codec {e['codec']}")
                if e["key"] and "payload" in e and len(e["payload"]) < MIN_KEY_FRAME:
                    self.problems.error("key-frame-short", where, f"{len(e['payload'])} bytes")
            elif e["kind"] == KIND_AUDIO:
                if e["codec"] not in AUDIO_CODECS:
                    self.problems.warning("codec-unknown", where, f"audio codec {e['codec']}")
                if "payload" in e:
                    samples, cut = voice_samples(e["payload"])
                    if 2 * len(samples) > PCM_BUFFER or e["length"] > 0x7FFF:
                        self.problems.error("pcm-overflow", where,
                                            f"{e['length']} bytes decode to "
                                            f"{2 * len(samples)} bytes of PCM")
                    if cut:
                        self.problems.warning("voice-frame-cut", where,
                                              "the voice frames do not fill the payload")
            else:
                self.problems.warning("kind-unknown", where, f"kind {e['kind']} not played")

    def play(self, rec):
        """The frames playback hands on for an event entry."""
        frames, cur, end = [], rec["start"], rec["end"]
        for number in range(rec["first"], rec["last"] + 1):
            got = self.data_file(number)
            if got is None:
                self.problems.error("data-missing", data_name(number),
                                    f"recording {rec['event_type']}/{rec['entry']} ends there")
                break
            last = -1
            for e in got[0]:
                if e["time"] >= cur and "bad" not in e:
                    frames.append(dict(e, file=number))
                    last = e["time"]
                if e["time"] == end:
                    break
            if last == -1:
                continue
            cur = last
            if last == end:
                break
        return frames

    def _check_file_order(self, rec):
        """A data file that starts before the one before it ends loses its
        frames up to that time (each file plays from the last time handed
        on)."""
        prev = None
        for number in range(rec["first"], min(rec["last"], rec["first"] + 65535) + 1):
            got = self.data_files.get(number)
            if not got or not got[0]:
                break
            first, last = got[0][0]["time"], max(e["time"] for e in got[0])
            if prev is not None and first < prev:
                self.problems.error("time-order", data_name(number),
                                    f"starts at {first}, before {prev} in the file before")
            prev = last

    def recordings(self):
        out = []
        for t in EVENT_TYPES:
            out.extend(self.event_file(t))
        for rec in out:
            where = f"recording {rec['event_type']}/{rec['entry']}"
            frames = self.play(rec)
            rec["frames"] = frames
            self._check_file_order(rec)
            if not any(f["time"] == rec["end"] for f in frames):
                self.problems.error("end-not-frame", where,
                                    f"end {rec['end']} is no frame's time")
            keys = [i for i, f in enumerate(frames) if f["kind"] == KIND_VIDEO and f["key"]]
            if not keys:
                self.problems.error("no-video-key", where, "nothing can be shown")
            if any(f["kind"] == KIND_AUDIO and f["key"] for f in frames[:keys[0] if keys else
                                                                        len(frames)]):
                self.problems.warning("audio-key-first", where,
                                      "an audio entry flagged key comes before the first "
                                      "video key frame")
        for i, ra in enumerate(out):
            for rb in out[i + 1:]:
                if (ra["start"] <= rb["end"] and rb["start"] <= ra["end"]) or \
                        (ra["first"] <= rb["last"] and rb["first"] <= ra["last"]):
                    self.problems.warning("recording-overlap",
                                          f"recording {rb['event_type']}/{rb['entry']}",
                                          f"shares time or data files with "
                                          f"{ra['event_type']}/{ra['entry']}")
        return out

    def pictures(self):
        out = []
        for n in PICTURE_FILES:
            name = picture_name(n)
            got = self.index_file(name)
            if got is None:
                self.problems.error("picture-file-missing", name, "its pictures are not listed")
                continue
            for e in got[0]:
                if "bad" in e:
                    continue
                if not (e["payload"].startswith(b"\xff\xd8")
                        and e["payload"].endswith(b"\xff\xd9")):
                    self.problems.warning("picture-not-jpeg", f"{name} entry {e['index']}")
                out.append(dict(e, file=n, event_type=PICTURE_EVENT.get(e["kind"], 0)))
        return out


def _public(entry):
    return {k: v for k, v in entry.items() if k not in ("payload",)}


def check(root, hashes=True):
    """The report of a card folder."""
    reader = Reader(root)
    if not os.path.isdir(root):
        reader.problems.error("folder-missing", root)
    report = {"files": file_table(root, hashes) if os.path.isdir(root) else [],
              "rec_time": reader.marker("RecTime"), "pic_time": reader.marker("PicTime")}
    recordings = reader.recordings()
    for rec in recordings:
        rec["frames"] = [_public(f) for f in rec["frames"]]
    report["recordings"] = recordings
    report["pictures"] = [_public(p) for p in reader.pictures()]
    report["problems"] = reader.problems.items
    return report


def elementary_streams(root, recording, at=None):
    """(video stream, G.711 samples, summary) of a recording from its first
    video key frame at or after `at` (us; default its start), as the player
    plays it: frames before `at` dropped, then everything before the first
    video key."""
    reader = Reader(root)
    recs = [r for t in EVENT_TYPES for r in reader.event_file(t)]
    if not 0 <= recording < len(recs):
        raise IndexError(f"the card lists {len(recs)} recordings")
    rec = recs[recording]
    frames = [f for f in reader.play(rec) if at is None or f["time"] >= at]
    first = next((i for i, f in enumerate(frames) if f["kind"] == KIND_VIDEO and f["key"]),
                 len(frames))
    frames = frames[first:]
    video = [f for f in frames if f["kind"] == KIND_VIDEO]
    audio = [f for f in frames if f["kind"] == KIND_AUDIO]
    samples = b"".join(voice_samples(f["payload"])[0] for f in audio)
    summary = {"recording": recording, "event_type": rec["event_type"],
               "video_frames": len(video), "video_sizes": [len(f["payload"]) for f in video],
               "codec": video[0]["codec"] if video else None,
               "first_time": video[0]["time"] if video else None,
               "audio_frames": len(audio), "audio_codec": audio[0]["codec"] if audio else None,
               "samples": len(samples)}
    return b"".join(f["payload"] for f in video), samples, summary

# --- Command line --------------------------------------------------------------


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="cmd", required=True)
    b = sub.add_parser("build", help="build a card folder")
    b.add_argument("dir")
    b.add_argument("--recording", type=parse_recording, action="append")
    b.add_argument("--picture", type=parse_picture, action="append")
    b.add_argument("--upper", action="store_true", help="upper-case file names")
    b.add_argument("--prealloc", type=parse_prealloc, nargs="?", const=parse_prealloc("64K"))
    b.add_argument("--damage", action="append", default=[], choices=sorted(DAMAGES))
    b.add_argument("--seed", default="1")
    b.add_argument("--manifest")
    b.add_argument("--get", action="append", default=[])
    c = sub.add_parser("check", help="read a card folder by the rules")
    c.add_argument("dir")
    c.add_argument("--strict", action="store_true")
    c.add_argument("--output")
    c.add_argument("--get", action="append", default=[])
    e = sub.add_parser("es", help="a recording's elementary stream and voice samples")
    e.add_argument("dir")
    e.add_argument("--recording", type=int, required=True)
    e.add_argument("--at", type=parse_time)
    e.add_argument("--video", required=True)
    e.add_argument("--audio")
    e.add_argument("--get", action="append", default=[])
    sub.add_parser("damage-list", help="the named damages")
    args = parser.parse_args(argv)

    try:
        return run(args)
    except (ValueError, IndexError, FileExistsError, streams.Unavailable) as exc:
        print(f"v3card.py {args.cmd}: {exc}", file=sys.stderr)
        return 2


def output(report, path, get):
    """The whole JSON into the file when one is named; on stdout the values
    `get` names, or the whole JSON when no file is named."""
    if path:
        emit(report, path)
    if get or not path:
        emit(report, None, get)


def run(args):
    if args.cmd == "build":
        # Neither kind given: one of each; one kind given: none of the other.
        if args.recording is None and args.picture is None:
            args.recording, args.picture = [RecordingPlan()], [PicturePlan()]
        manifest = build(args.dir, args.recording or [], args.picture or [], args.upper,
                         args.prealloc, args.damage, args.seed)
        output(manifest, args.manifest, args.get)
    elif args.cmd == "check":
        try:
            report = check(args.dir)
        except Exception as exc:  # the checker's own fault, never the card's
            report = {"problems": [{"severity": "error", "code": "checker-failed",
                                    "where": args.dir, "detail": repr(exc)}]}
        output(report, args.output, args.get)
        codes = {p["code"] for p in report["problems"] if p["severity"] == "error"}
        if args.strict and "checker-failed" in codes:
            return 2
        if args.strict and codes:
            return 1
    elif args.cmd == "es":
        video, samples, summary = elementary_streams(args.dir, args.recording, args.at)
        with open(args.video, "wb") as f:
            f.write(video)
        if args.audio:
            with open(args.audio, "wb") as f:
                f.write(samples)
        emit(summary, None, args.get)
    elif args.cmd == "damage-list":
        for name, d in sorted(DAMAGES.items()):
            print(f"{name}: {d.text} ({', '.join(d.codes)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
