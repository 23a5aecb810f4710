"""Self-tests of the card-image tools: the layout math against worked
examples, the stream maker against ffprobe and ffmpeg, builder -> checker
round trips, and broken images that must be reported, not crash the checker.

Run from this folder: /usr/bin/python3 -m unittest test_cardtools
"""

import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import cardcheck  # noqa: E402
import damage  # noqa: E402
import picturefile  # noqa: E402
import snapshotfile  # noqa: E402
import streams  # noqa: E402
from cardbuild import (DEFAULT_START, ChannelPlan, RecordArea, accepted_guid,  # noqa: E402
                       build_card, channel_frames, record)
from cardformat import (BAD_BLOCK_GUID, DEFAULT_SETTINGS, DISK_HEAD_MAGIC,  # noqa: E402
                        FRAME_TYPE_AUDIO, FRAME_TYPE_VIDEO, GiB, KEYFRAME_ENTRY, KiB, MiB,
                        PLAYER_SETTINGS, STREAM_FORMAT_INFO,
                        filetime_from_unix, frame_summary, guid, guid_text, jsonable)
from cardlayout import (block_file_layout, card_areas, disk_layout,  # noqa: E402
                        item_file_layout, picture_file_layout)
from recorder import Crash, Recorder, make_frame  # noqa: E402
from reportpath import select  # noqa: E402
from sparseimage import SparseImage  # noqa: E402

# Small files and blocks, so that a few seconds of video fill several files
# and most frames cross block borders.
SMALL = PLAYER_SETTINGS.replace(block_size=8 * KiB, file_section_len=1 * MiB,
                                max_hd_remainder_len=1 * MiB, min_hd_len=16 * MiB)
SMALL_CAPACITY = 256 * MiB
# The first codec this machine can encode (libx264 is not everywhere).
CODECS = streams.available_codecs()
CODEC = CODECS[0] if CODECS else None
COMPARED = ("channel", "key", "kind", "type", "filetime", "payload_len", "sha256")


def frames_of(channel_report):
    return [tuple(f[k] for k in COMPARED) for f in channel_report["frames"]]


def codes(report, severity=None):
    return cardcheck.problem_codes(report, severity)


def data_hash(path):
    """Hash of the data extents of a sparse file (holes skipped)."""
    h = hashlib.sha256()
    with open(path, "rb") as f:
        fd = f.fileno()
        end = os.fstat(fd).st_size
        pos = 0
        while pos < end:
            try:
                start = os.lseek(fd, pos, os.SEEK_DATA)
            except OSError:
                break
            stop = os.lseek(fd, start, os.SEEK_HOLE)
            f.seek(start)
            h.update(start.to_bytes(8, "little") + f.read(stop - start))
            pos = stop
    return h.hexdigest()


@unittest.skipUnless(CODEC, "needs ffmpeg with a video encoder")
class TempDirCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.tmp = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp, name)

    def scribbled_copies(self, base, places, seed, rounds=40):
        """Copies of `base` with one to six random bytes changed in the
        (start, length) places, one after the other at the same path."""
        rng = random.Random(seed)
        path = self.path("broken.img")
        for _ in range(rounds):
            shutil.copyfile(base, path)
            with SparseImage(path) as img:
                for _ in range(rng.randint(1, 6)):
                    start, length = rng.choice(places)
                    img.write(start + rng.randrange(length), bytes([rng.randrange(256)]))
            yield path

# --- Layout math -------------------------------------------------------------


class LayoutMath(unittest.TestCase):
    def test_player_settings_on_one_gib(self):
        lay = disk_layout(1 * GiB, 512, PLAYER_SETTINGS)
        self.assertEqual(lay.head_len, 4096)
        self.assertEqual([a["length"] for a in lay.areas], [2 * MiB] * 6)
        self.assertEqual([a["main"] for a in lay.areas],
                         [4096, 2101248, 4198400, 6295552, 8392704, 10489856])
        self.assertEqual([a["backup"] for a in lay.areas],
                         [1071640576, 1069543424, 1067446272, 1065349120, 1063251968,
                          1061154816])
        self.assertEqual(lay.first_file_offset, 12587008)
        self.assertEqual((lay.file_count, lay.file_len, lay.last_file_len),
                         (8, 128 * MiB, 64 * MiB))
        self.assertEqual(lay.leftover_len, 41934848)
        self.assertEqual(lay.backup_head_offset(), 1073737728)

    def test_player_settings_on_32_gib(self):
        lay = disk_layout(32 * GiB, 512, PLAYER_SETTINGS)
        for k, area in enumerate(lay.areas):
            self.assertEqual(area["main"], 4096 + k * 2 * MiB)
            self.assertEqual(area["backup"], 32 * GiB - 4096 - (k + 1) * 2 * MiB)
        self.assertEqual(lay.first_file_offset, 12 * MiB + 4096)
        self.assertEqual((lay.file_count, lay.last_file_len), (256, 64 * MiB))
        self.assertEqual(lay.leftover_len, 40 * MiB - 8192)
        self.assertEqual(lay.total_space(), 32704 * MiB)

    def test_defaults_on_one_gib(self):
        lay = disk_layout(1 * GiB, 512, DEFAULT_SETTINGS)
        self.assertEqual([a["length"] for a in lay.areas], [0] + [2 * MiB] * 5)
        self.assertEqual(lay.first_file_offset, 10 * MiB + 4096)
        self.assertEqual((lay.file_count, lay.last_file_len), (1, 992 * MiB))
        self.assertEqual(lay.leftover_len, 12 * MiB - 8192)

    def test_head_length_follows_the_sector_size(self):
        for sector, head_len in ((512, 4096), (4096, 4096), (8192, 8192)):
            self.assertEqual(disk_layout(1 * GiB, sector, PLAYER_SETTINGS).head_len, head_len)

    def test_remainder_below_at_and_above_the_granularity(self):
        ffo = 12587008          # every area is 2 MiB for these capacities
        for rest, count, last, leftover in (
                (0, 8, 128 * MiB, 0),
                (64 * MiB - 512, 8, 128 * MiB, 64 * MiB - 512),
                (64 * MiB, 9, 64 * MiB, 0),
                (64 * MiB + 512, 9, 64 * MiB, 512)):
            lay = disk_layout(2 * ffo + 8 * 128 * MiB + rest, 512, PLAYER_SETTINGS)
            self.assertEqual(lay.first_file_offset, ffo)
            self.assertEqual((lay.file_count, lay.last_file_len, lay.leftover_len),
                             (count, last, leftover), rest)

    def test_area_lengths_are_capped(self):
        lay = disk_layout(1 << 50, 512, PLAYER_SETTINGS)
        self.assertEqual([a["length"] for a in lay.areas][:4],
                         [16 * MiB, 64 * MiB, 64 * MiB, 32 * MiB])

    def test_block_file_layouts(self):
        for length, block, expect in (
                (128 * MiB, 256 * KiB, (512, 1, 1, 3, 509, 9362)),
                (64 * MiB, 256 * KiB, (256, 1, 1, 3, 253, 9362)),
                (8 * GiB, 512 * KiB, (16384, 1, 28, 30, 16354, 524288))):
            lay = block_file_layout(length, block, 16 * KiB)
            self.assertEqual((lay.blocks, lay.block_index_blocks, lay.keyframe_blocks,
                              lay.first_data_block, lay.data_blocks, lay.keyframe_capacity),
                             expect)
            self.assertEqual(lay.keyframe_start, 1 + lay.block_index_blocks)

    def test_item_file_layouts(self):
        for area, sector, item, slot, expect in (
                (2 * MiB, 512, 24, 32, (512, 1049088, 511, 4096)),
                (64 * MiB, 512, 24, 32, (512, 1049088, 32255, 258048)),
                (2 * MiB, 512, 148, 256, (512, 1049088, 63, 512)),
                (2 * MiB, 4096, 28, 32, (4096, 1052672, 510, 4096))):
            lay = item_file_layout(area, sector, item, slot)
            self.assertEqual((lay.head_area_len, lay.item_area_offset, lay.word_count,
                              lay.bitmap_len), expect)
        self.assertEqual(item_file_layout(2 * MiB, 512, 24, 32).slots, 32704)

    def test_card_areas(self):
        length, start = 15931539456, 4 * MiB
        older = card_areas(length, start)
        self.assertEqual((older.picture_start, older.picture_size, older.record_size),
                         (19922944, 1593153536, 14321608704))
        mark = {"begin_reserve": 16 * MiB, "pic_ratio": 20}
        new = card_areas(length, start, mark)
        self.assertEqual((new.picture_start, new.picture_size, new.record_size),
                         (20971520, 3186298880, 12727414784))
        self.assertEqual(new.record_start, new.picture_start + new.picture_size)
        smaller = card_areas(length, start, mark, subtract=16 * MiB)
        self.assertEqual((smaller.partition_len, smaller.picture_size, smaller.record_size),
                         (15914762240, 3182940160, 12713996288))

    def test_picture_file_layout(self):
        lay = picture_file_layout(1 * GiB)
        self.assertEqual((lay.total_blocks, lay.owner_blocks, lay.index_first_block,
                          lay.index_blocks, lay.first_data_block, lay.data_blocks),
                         (8192, 1, 2, 2, 4, 8188))
        self.assertEqual(picture_file_layout(8 * GiB).first_data_block, 23)

    def test_magic_values_in_file_order(self):
        self.assertEqual(DISK_HEAD_MAGIC.hex(), "152b0410bad132429dc1a66fd28a8dcc")
        self.assertEqual(BAD_BLOCK_GUID.hex(), "da2963396843fe48840eabede013bbe9")

# --- Streams -------------------------------------------------------------------


@unittest.skipUnless(shutil.which("ffprobe"), "needs ffprobe")
class Streams(unittest.TestCase):
    FORMATS = {"H264": "h264", "HEVC": "hevc", "MJPG": "mjpeg"}

    def test_access_units_match_ffprobe_packets(self):
        for codec in streams.available_codecs():
            with self.subTest(codec=codec):
                data = streams.encode_video(codec, 2, 25, 160, 120, 10)
                units = streams.split_access_units(data, codec)
                out = subprocess.run(
                    ["ffprobe", "-v", "error", "-f", self.FORMATS[codec], "-i", "-",
                     "-show_entries", "packet=size,flags", "-of", "json"],
                    input=data, capture_output=True, check=True).stdout
                packets = json.loads(out)["packets"]
                self.assertEqual(len(units), len(packets))
                self.assertEqual(len(units), 50)
                self.assertEqual([u.key for u in units], ["K" in p["flags"] for p in packets])
                self.assertEqual(sum(len(u.data) for u in units), len(data))
                # Parsers differ only in which side of a start code a zero
                # byte goes.
                for u, p in zip(units, packets):
                    self.assertLessEqual(abs(len(u.data) - int(p["size"])), 1)
                self.assertEqual(sum(u.key for u in units), 50 if codec == "MJPG" else 5)

    def test_alaw_decodes_back_to_the_sine(self):
        pcm = streams.sine_pcm(0.5)
        out = subprocess.run(["ffmpeg", "-v", "error", "-f", "alaw", "-ar", "8000", "-ac", "1",
                              "-i", "-", "-f", "s16le", "-"],
                             input=streams.alaw_encode(pcm), capture_output=True,
                             check=True).stdout
        decoded = [int.from_bytes(out[i:i + 2], "little", signed=True)
                   for i in range(0, len(out), 2)]
        self.assertEqual(len(decoded), len(pcm))
        worst = max(abs(a - b) for a, b in zip(pcm, decoded))
        self.assertLessEqual(worst, 256)        # 8-bit logarithmic steps at 8000

    def test_voice_frames_carry_their_length(self):
        frames = streams.voice_frames(1, 40)
        self.assertEqual(len(frames), 25)
        for frame in frames:
            self.assertEqual(int.from_bytes(frame[2:4], "little") * 2 + 4, len(frame))

# --- Round trips ---------------------------------------------------------------


def two_channels(size=(320, 240), quality=10, seconds=3):
    w, h = size
    codecs = [c for c in ("H264", "HEVC") if c in CODECS] or CODECS[:1]
    return [ChannelPlan(codec=c, seconds=seconds, width=w, height=h, quality=quality)
            for c in codecs]


class ChannelWalk(unittest.TestCase):
    """The checker's walk of one channel's blocks, fed by hand."""

    def walk(self, blocks, channel):
        from checkblocks import ChannelWalker
        from problems import Problems
        problems = Problems()
        walker = ChannelWalker(channel, problems, "file 0")
        for n, data in enumerate(blocks):
            walker.feed(0, n, data)
        return walker, problems

    def test_first_head_split_over_the_end_of_a_block_it_starts_in(self):
        channel = guid("{0000000A-AAAA-4AAA-8A01-010101010101}")
        t0 = filetime_from_unix(DEFAULT_START)
        frames = [make_frame(channel, t0 + k, FRAME_TYPE_AUDIO, bytes([k]) * (300 + k), key=k == 0)
                  for k in range(3)]
        stream = b"".join(frames)
        # The channel's first block: the rest of an older frame, then 20
        # bytes of the first head; the next block goes on with it.
        first = b"\x77" * 500 + stream[:20]
        walker, problems = self.walk([first, stream[20:]], channel)
        self.assertEqual([(f["block"], f["offset"], f["span"]) for f in walker.frames],
                         [(0, 500, 2), (1, len(frames[0]) - 20, 1),
                          (1, len(frames[0]) + len(frames[1]) - 20, 1)])
        self.assertEqual(walker.lead_bytes, 500)
        self.assertEqual(codes({"problems": problems.items}, "error"), set())

    def test_lost_walk_finds_a_head_split_over_two_blocks(self):
        channel = guid("{0000000A-AAAA-4AAA-8A01-010101010101}")
        t0 = filetime_from_unix(DEFAULT_START)
        good = make_frame(channel, t0, FRAME_TYPE_AUDIO, b"\x01" * 100)
        later = make_frame(channel, t0 + 1, FRAME_TYPE_AUDIO, b"\x02" * 200)
        # A broken chain, then a head that starts 10 bytes before the block
        # ends.
        first = good + b"\x55" * 300 + later[:10]
        walker, problems = self.walk([first, later[10:]], channel)
        self.assertEqual([(f["block"], f["offset"]) for f in walker.frames],
                         [(0, 0), (0, len(first) - 10)])
        self.assertIn("frame-magic", codes({"problems": problems.items}))
        self.assertIsNone(walker.partial())


class RecordingOverFiles(unittest.TestCase):
    """Synthetic frames (no video coder needed) recorded over 1 MiB files
    of 4 KiB blocks: two channels whose video frames are longer than a
    block, with audio between them, so that frames and frame heads run from
    block to block and file to file, and a file may begin with a block that
    holds only the rest of a frame."""

    SETTINGS = SMALL.replace(block_size=4 * KiB)
    X = guid("{0000000A-1234-4567-89AB-010203040501}")
    Y = guid("{0000000B-1234-4567-89AB-010203040501}")

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.image = os.path.join(self._tmp.name, "files.img")

    def tearDown(self):
        self._tmp.cleanup()

    @staticmethod
    def frames(channels, seconds, video_len, fps=5):
        """(filetime, frame): video at `fps`, a key frame each second, and a
        voice frame between each two video frames."""
        t0 = filetime_from_unix(DEFAULT_START)
        step = 10_000_000 // fps
        out = []
        for c, channel in enumerate(channels):
            for i in range(seconds * fps):
                t = t0 + i * step
                out.append((t, make_frame(channel, t, FRAME_TYPE_VIDEO,
                                          bytes([(i + 17 * c) & 0xFF]) * video_len,
                                          key=i % fps == 0, width=160, height=120)))
                out.append((t + step // 2, make_frame(channel, t + step // 2, FRAME_TYPE_AUDIO,
                                                      bytes([c]) * 160)))
        return sorted(out, key=lambda x: x[0])

    def record(self, recordings):
        """Each (stream type, frames) recorded after the ones before; the
        checker's report."""
        with SparseImage(self.image, SMALL_CAPACITY, create=True) as img:
            area = RecordArea(img, 0, SMALL_CAPACITY, 512, self.SETTINGS, seed=9)
            area.format()
            for stream_type, frames in recordings:
                record(area, [], stream_type=stream_type, extra_frames=frames)
        return cardcheck.check_region(self.image, 0, SMALL_CAPACITY, 512, self.SETTINGS)

    def stream_frames(self, report, stream_type, channel):
        """The channel's frames over the files of one stream, in file order
        (the recorder takes free files in index order)."""
        return [tuple(f[k] for k in COMPARED)
                for rep in report["block_files"] if rep["head"]["stream_type"] == stream_type
                for f in rep["channels"].get(guid_text(channel), {"frames": []})["frames"]]

    @staticmethod
    def expected(frames, channel):
        return [tuple(s[k] for k in COMPARED) for s in (jsonable(frame_summary(f))
                                                       for _, f in frames)
                if s["channel"] == guid_text(channel)]

    def test_frames_cross_into_a_third_file(self):
        frames = self.frames([self.X, self.Y], 40, 7000)
        report = self.record([(1, frames)])
        self.assertEqual(report["problems"], [])
        files = report["block_files"]
        self.assertEqual(len(files), 3)
        # A later file begins with a block that holds no frame head, only
        # the rest of a frame of the file before.
        self.assertTrue(any(f["blocks"][0].get("frames_begun", 0) == 0 for f in files[1:]))
        for channel in (self.X, self.Y):
            self.assertEqual(self.stream_frames(report, 1, channel),
                             self.expected(frames, channel))
            # Both channels join a frame from each file into the next.
            joined = {(f["file"], rep["index"]) for rep in files
                      for f in rep["channels"][guid_text(channel)]["frames"]
                      if f["file"] != rep["index"]}
            self.assertEqual(joined, {(0, 1), (1, 2)}, guid_text(channel))

    def test_unfinished_frames_go_on_only_in_the_next_file_of_their_stream(self):
        # The sub stream of the same channels, recorded over the same time
        # after the main stream: in time its file lies between the main
        # stream's files, but frames cross only between files of one stream.
        main = self.frames([self.X, self.Y], 40, 7000)
        sub = self.frames([self.X, self.Y], 40, 2500)
        report = self.record([(1, main), (2, sub)])
        self.assertEqual(report["problems"], [])
        streams_of = [f["head"]["stream_type"] for f in report["block_files"]]
        self.assertEqual(streams_of.count(1), 3)
        self.assertGreater(streams_of.count(2), 1)
        for channel in (self.X, self.Y):
            self.assertEqual(self.stream_frames(report, 1, channel), self.expected(main, channel))
            self.assertEqual(self.stream_frames(report, 2, channel), self.expected(sub, channel))

    def recorded(self, fill):
        """The checker's report of what `fill(recorder)` records over the
        files of a fresh area (a record-log item each for X and Y)."""
        with SparseImage(self.image, SMALL_CAPACITY, create=True) as img:
            area = RecordArea(img, 0, SMALL_CAPACITY, 512, self.SETTINGS, seed=9)
            area.format()
            rec = Recorder(area)
            fill(rec)
            rec.finish()
            for channel in (self.X, self.Y):
                area.add_item("record_log", channel=channel, start=DEFAULT_START,
                              end=DEFAULT_START + 30)
        return cardcheck.check_region(self.image, 0, SMALL_CAPACITY, 512, self.SETTINGS)

    def around_a_file_end(self, y_frames, x_after):
        """X's frames, one block each, 200 a second (the first a key frame),
        fill file 0 up to its last block; Y's frames then fill that block
        and leave the rest in Y's next block, which is written when the
        recording ends, after `x_after` further blocks of X. The checker's
        report and X's frames."""
        t0 = filetime_from_unix(DEFAULT_START)
        room = self.SETTINGS.block_size - 36
        x_frames = []

        def fill(rec):
            def append_x():
                i = len(x_frames)
                key = i == 0
                x_frames.append(make_frame(self.X, t0 + 50_000 * i, FRAME_TYPE_VIDEO,
                                           bytes([i & 0xFF]) * (room - 68 - key * STREAM_FORMAT_INFO.size),
                                           key=key, width=160, height=120))
                self.assertEqual(len(x_frames[-1]), room)
                rec.append(x_frames[-1])

            append_x()
            while rec.writer.used + 1 < rec.writer.layout.data_blocks:
                append_x()
            for frame in y_frames:
                rec.append(frame)
            for _ in range(x_after):
                append_x()

        report = self.recorded(fill)
        owners = [[b["channel"] for b in f["blocks"]] for f in report["block_files"]]
        self.assertEqual(owners[0][-1], guid_text(self.Y))
        self.assertEqual(self.stream_frames(report, 1, self.X),
                         self.expected([(0, f) for f in x_frames], self.X))
        return report, owners

    def test_a_frame_head_split_over_the_end_of_a_file(self):
        # Y's first frame (a key frame) leaves 20 bytes of its block; the
        # second frame's head begins there and goes on in Y's first block of
        # file 1.
        t0 = filetime_from_unix(DEFAULT_START)
        room = self.SETTINGS.block_size - 36
        y_frames = [make_frame(self.Y, t0 + 1, FRAME_TYPE_VIDEO,
                               b"\x31" * (room - 20 - 68 - STREAM_FORMAT_INFO.size), key=True,
                               width=160, height=120),
                    make_frame(self.Y, t0 + 2, FRAME_TYPE_AUDIO, b"\x32" * 3000)]
        report, owners = self.around_a_file_end(y_frames, 10)
        self.assertEqual((len(owners), owners[1].count(guid_text(self.Y))), (2, 1))
        self.assertEqual(report["problems"], [])
        y = report["channels"][guid_text(self.Y)]["frames"]
        self.assertEqual([tuple(f[k] for k in COMPARED) for f in y],
                         self.expected([(0, f) for f in y_frames], self.Y))
        last = len(owners[0]) - 1
        self.assertEqual([(f["file"], f["block"], f["offset"], f["span"]) for f in y],
                         [(0, last, 0, 1), (0, last, room - 20, 2)])

    def test_a_key_frame_head_split_over_the_end_of_a_file(self):
        # As above, but Y's second frame is a key frame: its entry in file
        # 0 names a head that file 0 holds only 20 bytes of; file 1 says
        # whether a key frame of Y begins there, and the entry is judged
        # then. Rows: what is changed in the entry -> the codes.
        t0 = filetime_from_unix(DEFAULT_START)
        room = self.SETTINGS.block_size - 36
        key = [make_frame(self.Y, t0 + i, FRAME_TYPE_VIDEO,
                          bytes([0x31 + i]) * (size - 68 - STREAM_FORMAT_INFO.size), key=True,
                          width=160, height=120) for i, size in ((1, room - 20), (2, 3000))]
        rows = [({}, set()),
                ({"time": 1}, {"keyframe-time"}),
                ({"span": 1}, {"keyframe-span"}),
                ({"channel": self.X}, {"keyframe-mismatch"})]
        for change, expected in rows:
            with self.subTest(change=change):
                report, owners = self.around_a_file_end(key, 10)
                self.assertEqual((len(owners), owners[1].count(guid_text(self.Y))), (2, 1))
                y = report["channels"][guid_text(self.Y)]["frames"]
                last = len(owners[0]) - 1
                self.assertEqual([(f["file"], f["block"], f["offset"], f["span"], f["key"])
                                  for f in y], [(0, last, 0, 1, True), (0, last, room - 20, 2, True)])
                file0 = report["block_files"][0]
                entries = [(k["channel"], k["block"], k["offset"], k["span"])
                           for k in file0["keyframes"]]
                y_text = guid_text(self.Y)
                self.assertEqual(entries[-2:], [(y_text, last, 0, 1), (y_text, last, room - 20, 2)])
                if change:
                    at = file0["offset"] + file0["head"]["keyframe_start"] * self.SETTINGS.block_size \
                        + (len(entries) - 1) * KEYFRAME_ENTRY.size
                    with SparseImage(self.image) as img:
                        entry = KEYFRAME_ENTRY.unpack(img.read(at, KEYFRAME_ENTRY.size))
                        img.write(at, KEYFRAME_ENTRY.pack(dict(entry, **change)))
                    report = cardcheck.check_region(self.image, 0, SMALL_CAPACITY, 512, self.SETTINGS)
                self.assertEqual(codes(report), expected)

    def test_a_file_that_begins_with_older_frames_follows_the_file_before(self):
        # X fills file 0 with frames of one block each and ends it with a
        # frame of a block and a half; a block of Y's older frames (a
        # pre-record buffer, a second before X's first frame) fills before
        # X's next block does, so file 1 begins with it, and the rest of X's
        # frame follows. File 1 still goes on with file 0's frame.
        t0 = filetime_from_unix(DEFAULT_START) + 10_000_000
        room = self.SETTINGS.block_size - 36
        frames = []

        def fill(rec):
            def append(channel, t, length, key=False):
                frames.append(make_frame(channel, t, FRAME_TYPE_VIDEO,
                                         b"\x41" * (length - 68 - key * STREAM_FORMAT_INFO.size),
                                         key=key, width=160, height=120))
                self.assertEqual(len(frames[-1]), length)
                rec.append(frames[-1])

            append(self.X, t0, room, key=True)
            while rec.writer.used + 1 < rec.writer.layout.data_blocks:
                append(self.X, t0 + 50_000 * len(frames), room)
            append(self.X, t0 + 50_000 * len(frames), room * 3 // 2)
            append(self.Y, t0 - 10_000_000, room, key=True)
            for _ in range(3):
                append(self.X, t0 + 50_000 * len(frames), room // 3)

        report = self.recorded(fill)
        owners = [[b["channel"] for b in f["blocks"]] for f in report["block_files"]]
        self.assertEqual([len(owners), owners[1][:2]], [2, [guid_text(self.Y), guid_text(self.X)]])
        self.assertEqual(report["problems"], [])
        for channel in (self.X, self.Y):
            self.assertEqual([tuple(f[k] for k in COMPARED)
                              for f in report["channels"][guid_text(channel)]["frames"]],
                             self.expected([(0, f) for f in frames], channel))

    def test_a_frame_goes_on_only_in_the_next_file(self):
        # Y's only frame begins in the last block of file 0; X fills file 1
        # before Y's next block is written into file 2. A reader joins only
        # files that follow each other, so the frame is lost, and the
        # checker says so (and that Y's item now holds no frame).
        y_frame = make_frame(self.Y, filetime_from_unix(DEFAULT_START) + 1, FRAME_TYPE_VIDEO,
                             b"\x33" * 6000)
        report, owners = self.around_a_file_end([y_frame], 300)
        y = guid_text(self.Y)
        self.assertEqual((len(owners), y in owners[1], owners[2].count(y)), (3, False, 1))
        self.assertEqual(codes(report, "error"), set())
        self.assertEqual(codes(report), {"frame-unfinished", "channel-starts-mid-frame", "item-without-frames"})
        self.assertEqual(report["channels"][y]["frames"], [])

class RoundTrip(TempDirCase):
    def build(self, settings, capacity, plans, seed=7, **kwargs):
        path = self.path("region.img")
        with SparseImage(path, capacity, create=True) as img:
            area = RecordArea(img, 0, capacity, 512, settings, seed=seed)
            area.format()
            manifest = jsonable(record(area, plans, **kwargs))
        report = cardcheck.check_region(path, 0, capacity, 512, settings)
        return path, manifest, report

    def assert_frames_equal(self, manifest, report):
        self.assertTrue(manifest["channels"])
        for channel, data in manifest["channels"].items():
            self.assertEqual(frames_of(report["channels"][channel]), frames_of(data), channel)

    def test_player_region_with_two_channels(self):
        plans = two_channels()
        path, manifest, report = self.build(PLAYER_SETTINGS, 1 * GiB, plans)
        self.assertEqual(report["problems"], [])
        self.assert_frames_equal(manifest, report)
        head = report["disk_head"]["head"]
        self.assertTrue(report["disk_head"]["valid"])
        self.assertEqual((head["file_count"], head["first_file_offset"]), (8, 12587008))
        (used,) = [f for f in report["file_table"] if f["status"]]
        block_file = report["block_files"][0]
        self.assertEqual((used["index"], used["status"], used["stream_type"], used["use_count"]),
                         (0, 2, 1, 1))
        self.assertEqual((used["start_time"], used["end_time"]),
                         (block_file["head"]["start_time"], block_file["head"]["end_time"]))
        self.assertEqual(used["start_time"], DEFAULT_START)
        video_keys = sum(1 for d in manifest["channels"].values() for f in d["frames"]
                         if f["key"] and f["type"] == FRAME_TYPE_VIDEO)
        self.assertEqual(len(block_file["keyframes"]), video_keys)
        self.assertEqual(len(report["record_log"]["items"]), len(plans))
        self.assertEqual({i["channel"] for i in report["detail_log"]["items"]},
                         set(manifest["channels"]))
        with SparseImage(path, readonly=True) as img:
            self.assertLess(img.allocated_bytes(), 8 * MiB)

    def test_frames_cross_blocks_and_files(self):
        plans = two_channels(quality=4, seconds=4)
        path, manifest, report = self.build(SMALL, SMALL_CAPACITY, plans)
        self.assertEqual(report["problems"], [])
        self.assert_frames_equal(manifest, report)
        self.assertGreater(len(report["block_files"]), 1)
        spans = [f["span"] for c in report["channels"].values() for f in c["frames"]]
        self.assertGreaterEqual(max(spans), 3)
        # Some channel's first block in the second file begins with the rest
        # of a frame from the first file.
        self.assertTrue(any(a["file"] != b["file"] and b["offset"] > 0
                            for c in report["channels"].values()
                            for a, b in zip(c["frames"], c["frames"][1:])))
        begun = sum(b.get("frames_begun", 0) for f in report["block_files"] for b in f["blocks"])
        self.assertEqual(begun, sum(len(c["frames"]) for c in manifest["channels"].values()))

    def test_a_frame_head_split_over_two_blocks(self):
        settings = SMALL
        path = self.path("split.img")
        units = streams.video_access_units(CODEC, 1, 25, 160, 120, 25)
        with SparseImage(path, SMALL_CAPACITY, create=True) as img:
            area = RecordArea(img, 0, SMALL_CAPACITY, 512, settings, seed=3)
            area.format()
            rec = Recorder(area)
            channel = area.new_guid()
            t0 = filetime_from_unix(DEFAULT_START)
            video = [make_frame(channel, t0 + i * 400000, FRAME_TYPE_VIDEO, u.data, key=u.key,
                                fourcc=CODEC.encode(), width=160, height=120, audio_codec=1)
                     for i, u in enumerate(units)]
            rec.append(video[0])
            room = rec.packer.room(channel)
            filler = make_frame(channel, t0 + 1, FRAME_TYPE_AUDIO,
                                streams.alaw_encode([0] * (room - 20 - 68)))
            self.assertEqual(len(filler), room - 20)
            rec.append(filler)
            for frame in video[1:]:
                rec.append(frame)
            rec.finish()
            area.add_item("record_log", channel=channel, start=DEFAULT_START,
                          end=DEFAULT_START + 1)
        report = cardcheck.check_region(path, 0, SMALL_CAPACITY, 512, settings)
        self.assertEqual(report["problems"], [])
        frames = report["channels"][guid_text(channel)]["frames"]
        self.assertEqual(len(frames), len(video) + 1)
        split = frames[2]
        self.assertEqual((split["offset"], split["span"]),
                         (settings.block_size - 36 - 20, 2))
        self.assertEqual(split["sha256"], hashlib.sha256(video[1][44:]).hexdigest())

    def test_crash_leaves_an_interrupted_file(self):
        plans = two_channels(quality=4, seconds=2)
        path, manifest, report = self.build(SMALL, SMALL_CAPACITY, plans,
                                            crash=Crash(flushed=4, partial=3000))
        self.assertFalse(codes(report, "error"))
        last = manifest["files"][-1]
        self.assertTrue(last["crashed"])
        self.assertEqual(last["flushed_blocks"], 4)
        rep = next(f for f in report["block_files"] if f["index"] == last["index"])
        self.assertEqual(rep["head"]["status"], 1)
        self.assertEqual(rep["head"]["data_blocks_used"], last["flushed_blocks"])
        self.assertEqual(len(rep["block_index"]), last["flushed_blocks"])
        scan = rep["scan"]
        # Blocks written after the flush are found by their tails; the half
        # written last block has no tail and ends the scan.
        self.assertEqual(len(scan["unindexed"]), last["written_blocks"] - last["flushed_blocks"] - 1)
        self.assertEqual(scan["stopped_at"], last["written_blocks"] - 1)
        self.assertEqual(scan["reason"], "empty tail")
        entry = report["file_table"][last["index"]]
        self.assertEqual((entry["status"], entry["end_time"]), (1, 0))
        self.assertEqual(sorted(i["end"] for i in report["record_log"]["items"]),
                         [0] * len(plans))
        for channel, data in manifest["channels"].items():
            got = frames_of(report["channels"][channel])
            self.assertEqual(got, frames_of(data)[:len(got)])
            self.assertGreater(len(got), 0)
        self.assertLess(sum(len(c["frames"]) for c in report["channels"].values()),
                        sum(len(c["frames"]) for c in manifest["channels"].values()))

    def test_a_recording_after_a_cut_off_one(self):
        path = self.path("two.img")
        plan = two_channels(seconds=2)[:1]
        with SparseImage(path, SMALL_CAPACITY, create=True) as img:
            area = RecordArea(img, 0, SMALL_CAPACITY, 512, SMALL, seed=13)
            area.format()
            plan[0].channel = area.new_guid()
            first = jsonable(record(area, plan, crash=Crash(flushed=2, partial=100)))
            second = jsonable(record(area, plan, start_time=DEFAULT_START + 60))
        report = cardcheck.check_region(path, 0, SMALL_CAPACITY, 512, SMALL)
        self.assertFalse(codes(report, "error"))
        channel = guid_text(plan[0].channel)
        got = frames_of(report["channels"][channel])
        before = frames_of(first["channels"][channel])
        after = frames_of(second["channels"][channel])
        # The cut-off recording loses its unfinished end, the next one is whole.
        self.assertEqual(got[len(got) - len(after):], after)
        cut = got[:len(got) - len(after)]
        self.assertEqual(cut, before[:len(cut)])
        self.assertLess(len(cut), len(before))
        self.assertEqual([f["status"] for f in report["file_table"][:2]], [1, 2])

    def test_bad_blocks_are_skipped(self):
        plans = two_channels(seconds=2)
        path, manifest, report = self.build(SMALL, SMALL_CAPACITY, plans,
                                            bad_blocks={0: [1, 5]})
        self.assertEqual(report["problems"], [])
        self.assert_frames_equal(manifest, report)
        first = report["block_files"][0]
        self.assertEqual([i for i, e in enumerate(first["block_index"]) if e == "bad"], [1, 5])
        self.assertEqual(first["head"]["bad_blocks"], 2)
        self.assertEqual(report["file_table"][0]["flag"], 52)

    def test_a_reused_file_keeps_stale_blocks_of_its_earlier_use(self):
        path = self.path("reuse.img")
        with SparseImage(path, SMALL_CAPACITY, create=True) as img:
            area = RecordArea(img, 0, SMALL_CAPACITY, 512, SMALL, seed=11)
            area.format()
            record(area, two_channels(quality=4, seconds=1), logs=False)
            for n in range(len(area.file_table)):
                area.free_file(n)
            second = jsonable(record(area, two_channels(seconds=1)[:1],
                                     start_time=DEFAULT_START + 3600))
        report = cardcheck.check_region(path, 0, SMALL_CAPACITY, 512, SMALL)
        self.assertFalse(codes(report, "error"))
        first = report["block_files"][0]
        self.assertEqual(first["head"]["use_count"], 2)
        self.assertEqual(first["scan"]["reason"], "no tail of this use")
        for channel, data in second["channels"].items():
            self.assertEqual(frames_of(report["channels"][channel]), frames_of(data))

    def test_record_log_items_against_the_frames_of_their_channel(self):
        # Two seconds of a channel and one record-log item. Frames outside
        # every item cannot be played (a log write that failed); an item
        # over seconds without a frame of its channel plays nothing. An item
        # holds the frames of its end's second; an open item lasts on.
        S = DEFAULT_START
        for start, end, told in ((S, S, {"frames-not-logged"}),
                                 (S, 0, set()),
                                 (S + 100, S + 101, {"frames-not-logged", "item-without-frames"}),
                                 (S - 5, S - 1, {"frames-not-logged", "item-without-frames"}),
                                 (S - 5, S + 1, set()),
                                 (S + 1, S + 2, {"frames-not-logged"}),
                                 (S + 100, 0, {"frames-not-logged"})):
            path = self.path(f"logged{start}-{end}.img")
            with SparseImage(path, SMALL_CAPACITY, create=True) as img:
                area = RecordArea(img, 0, SMALL_CAPACITY, 512, SMALL, seed=12)
                area.format()
                manifest = jsonable(record(area, two_channels(seconds=2)[:1], logs=False))
                channel = guid(next(iter(manifest["channels"])))
                area.add_item("record_log", channel=channel, start=start, end=end)
            report = cardcheck.check_region(path, 0, SMALL_CAPACITY, 512, SMALL)
            found = codes(report, "warning") & {"frames-not-logged", "item-without-frames"}
            self.assertEqual(found, told, (start, end))

    def test_listed_sections_against_the_frames_of_their_channel(self):
        # Three seconds of a channel whose only key frame is its first, in
        # one record-log item. A search lists each record type's detail
        # items cut by the record-log items; a section plays the frames of
        # its seconds from the key frame before them, so one after the key
        # frame's second holds frames, one over seconds without a frame of
        # its channel plays nothing, and one the record log does not cover
        # is not listed at all. A search finds a frame only in a section
        # that holds its second.
        S = DEFAULT_START
        for details, told, outside in (([(S, S + 2)], False, False),
                                       ([(S + 1, S + 2)], False, True),
                                       ([(S + 2, S + 3)], False, True),
                                       ([(S - 5, S - 1)], True, True),
                                       ([(S + 100, S + 101)], False, True),
                                       ([(S - 5, S - 3), (S - 3, S - 1)], True, True),
                                       # A section of one second s is [s, s].
                                       ([(S + 2, S + 2)], False, True),
                                       ([(S - 1, S - 1)], True, True),
                                       ([(S + 2, 0)], False, True),
                                       # Items that meet are one section, an
                                       # open one cut by the record log.
                                       ([(S, S), (S + 1, 0)], False, False)):
            path = self.path(f"sections{details[0][0] - S}.img")
            with SparseImage(path, SMALL_CAPACITY, create=True) as img:
                area = RecordArea(img, 0, SMALL_CAPACITY, 512, SMALL, seed=13)
                area.format()
                plan = ChannelPlan(codec=CODECS[0], seconds=3, gop=1000, audio=False)
                manifest = jsonable(record(area, [plan], logs=False))
                channel = guid(next(iter(manifest["channels"])))
                area.add_item("record_log", channel=channel, start=S - 10, end=S + 2)
                for start, end in details:
                    area.add_item("detail_log", channel=channel, record_type=2, start=start, end=end)
            report = cardcheck.check_region(path, 0, SMALL_CAPACITY, 512, SMALL, searched=True)
            keys = [f["key"] for f in report["channels"][guid_text(channel)]["frames"]]
            self.assertEqual(keys.count(True), 1)
            self.assertEqual("section-without-frames" in codes(report, "warning"), told, details)
            self.assertEqual("frames-not-in-section" in codes(report, "warning"), outside, details)

    def test_a_region_at_an_offset_with_4096_byte_sectors(self):
        path = self.path("s4.img")
        offset = 3 * MiB
        with SparseImage(path, offset + 1 * GiB, create=True) as img:
            area = RecordArea(img, offset, 1 * GiB, 4096, PLAYER_SETTINGS, seed=4)
            area.format()
            manifest = jsonable(record(area, [ChannelPlan(codec="MJPG", seconds=1)]))
            area.add_item("tags", channel=area.new_guid(), time=DEFAULT_START, name="t" * 200)
        report = cardcheck.check_region(path, offset, None, 4096, PLAYER_SETTINGS)
        self.assertEqual(report["problems"], [])
        self.assertEqual(report["region"]["capacity"], 1 * GiB)
        self.assertEqual((report["tags"]["head"]["head_area_len"],
                          report["tags"]["head"]["item_area_offset"]), (4096, 1052672))
        self.assertEqual(report["tags"]["items"][0]["name"], "t" * 127)
        self.assert_frames_equal(manifest, report)
        wrong = cardcheck.check_region(path, offset, None, 512, PLAYER_SETTINGS)
        self.assertIn("disk-head-sector", codes(wrong, "error"))

    def test_builds_are_deterministic(self):
        hashes = []
        for name in ("a.img", "b.img"):
            with SparseImage(self.path(name), SMALL_CAPACITY, create=True) as img:
                area = RecordArea(img, 0, SMALL_CAPACITY, 512, SMALL, seed=42)
                area.format()
                record(area, two_channels(seconds=1))
            hashes.append(data_hash(self.path(name)))
        self.assertEqual(hashes[0], hashes[1])

    def test_command_line(self):
        tools = [sys.executable, os.path.join(HERE, "cardbuild.py")]
        check = [sys.executable, os.path.join(HERE, "cardcheck.py")]
        img, man = self.path("cli.img"), self.path("cli.json")
        subprocess.run(tools + ["region", img, "--capacity", "256M", "--settings", "player",
                                "--block-size", "8K", "--file-section-len", "1M",
                                "--max-remainder", "1M", "--channel",
                                f"codec={CODEC},seconds=1,size=160x120", "--tag", "0:door",
                                "--manifest", man], check=True)
        out = subprocess.run(check + ["region", img, "--block-size", "8K", "--file-section-len",
                                      "1M", "--max-remainder", "1M", "--strict"],
                             capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stdout[-2000:])
        report = json.loads(out.stdout)
        with open(man) as f:
            manifest = json.load(f)
        for channel, data in manifest["recording"]["channels"].items():
            self.assertEqual(frames_of(report["channels"][channel]), frames_of(data))
        self.assertEqual([t["name"] for t in report["tags"]["items"]], ["door"])
        layout = json.loads(subprocess.run(check + ["layout", "--capacity", "1G"],
                                           capture_output=True, check=True).stdout)
        self.assertEqual(layout["disk"]["first_file_offset"], 12587008)

class PlaybackDumps(TempDirCase):
    def test_a_dump_matches_the_recorded_frames(self):
        path = self.path("region.img")
        plan = ChannelPlan(codec=CODEC, seconds=2)
        with SparseImage(path, SMALL_CAPACITY, create=True) as img:
            area = RecordArea(img, 0, SMALL_CAPACITY, 512, SMALL, seed=2)
            area.format()
            plan.channel = area.new_guid()
            manifest = jsonable(record(area, [plan]))
        channel = guid_text(plan.channel)
        frames = [f for _, _, f in sorted(channel_frames(plan, plan.channel,
                                                         filetime_from_unix(DEFAULT_START)),
                                          key=lambda x: x[:2])]
        # What a reader hands out from a start 1 s in: from the key frame
        # at 0 s, video before the start marked "do not show", audio from
        # before the start left out.
        start = filetime_from_unix(DEFAULT_START + 1)
        handed = []
        for frame in frames:
            frame = bytearray(frame)
            if int.from_bytes(frame[28:36], "little") < start:
                if frame[44] == FRAME_TYPE_AUDIO:
                    continue
                frame[44] = 4
            handed.append(bytes(frame))
        dump = self.path("dump.bin")
        with open(dump, "wb") as f:
            f.write(b"".join(handed))
        check = [sys.executable, os.path.join(HERE, "cardcheck.py")]
        report = cardcheck.check_region(path, 0, SMALL_CAPACITY, 512, SMALL)
        for recorded in (manifest, report):
            result = cardcheck.match_frames(
                cardcheck.read_frame_dump(b"".join(handed)),
                cardcheck.channel_frames(recorded, channel))
            self.assertTrue(result["matched"])
            self.assertEqual((result["first"], result["last"]), (0, len(frames) - 1))
            self.assertEqual(len(result["missing"]), 25)
        man = self.path("manifest.json")
        with open(man, "w") as f:
            json.dump(manifest, f)
        out = subprocess.run(check + ["match", dump, man, "--channel", channel,
                                      "--get", "matched", "--get", "missing.#"],
                             capture_output=True, text=True)
        self.assertEqual((out.returncode, out.stdout.split()), (0, ["true", "25"]))
        broken = bytearray(b"".join(handed))
        broken[-1] ^= 0xFF
        with open(dump, "wb") as f:
            f.write(broken)
        out = subprocess.run(check + ["match", dump, man, "--channel", channel],
                             capture_output=True, text=True)
        self.assertEqual(out.returncode, 1)
        self.assertEqual(json.loads(out.stdout)["first_unmatched"], len(handed) - 1)

    def test_report_paths(self):
        report = {"a": [{"b": 1}, {"b": 2}], "c": {"x": {"n": [1, 2, 3]}}}
        self.assertEqual(select(report, "a.*.b"), [1, 2])
        self.assertEqual(select(report, "a.-1.b"), [2])
        self.assertEqual(select(report, "c.*.n.#"), [3])
        self.assertEqual(select(report, "a.5.b"), [])


# --- Whole cards -----------------------------------------------------------------


class Cards(TempDirCase):
    def card(self, **kwargs):
        path = self.path("card.img")
        with SparseImage(path, 2 * GiB, create=True) as img:
            card = build_card(img, 2 * GiB, seed=9, **kwargs)
            manifest = None
            if kwargs.get("mark_at", "start") == "start":
                plans = [ChannelPlan(codec=CODEC, seconds=1,
                                     channel=accepted_guid(card.data_guid, k))
                         for k in (0, 1)]
                manifest = jsonable(record(card.record_area, plans))
        return path, card, manifest

    def test_head_mark_at_the_partition_start(self):
        path, card, manifest = self.card()
        report = cardcheck.check_card(path)
        self.assertEqual(report["problems"], [])
        self.assertEqual((report["head_mark"]["found_at"], report["head_mark"]["record_version"]),
                         (256, 1))
        self.assertEqual(report["areas"]["record_size"], card.record_area.capacity)
        self.assertEqual(report["record_offset"], card.record_area.start)
        self.assertTrue(report["picture"]["valid"])
        self.assertEqual(report["data_guid"], guid_text(card.data_guid))
        self.assertGreaterEqual(card.record_area.capacity, 1 * GiB)
        for channel, data in manifest["channels"].items():
            self.assertEqual(frames_of(report["record_area"]["channels"][channel]),
                             frames_of(data))

    def test_head_mark_in_the_last_sector_and_the_older_layout(self):
        for mark_at, found, version in (("last", 2143288960, 0), ("none", None, 0)):
            with self.subTest(mark_at=mark_at):
                path, card, _ = self.card(mark_at=mark_at)
                report = cardcheck.check_card(path)
                self.assertEqual(report["problems"], [])
                self.assertEqual((report["head_mark"]["found_at"],
                                  report["head_mark"]["record_version"]), (found, version))
                self.assertEqual(report["areas"]["record_start"], card.areas.record_start)
                self.assertEqual(report["data_guid"], guid_text(card.data_guid))

    def test_a_store_made_for_the_smaller_size(self):
        # The full size puts the record area elsewhere: no head there.
        path, card, _ = self.card(mark_at="last", subtract=16 * MiB)
        self.assertEqual(codes(cardcheck.check_card(path), "error"), {"disk-head-magic"})
        self.assertEqual(cardcheck.check_card(path, subtract=16 * MiB)["problems"], [])

    def test_channels_the_player_does_not_search_are_reported(self):
        path = self.path("card.img")
        with SparseImage(path, 2 * GiB, create=True) as img:
            card = build_card(img, 2 * GiB, seed=9)
            record(card.record_area, [ChannelPlan(codec=CODEC, seconds=1)])
        self.assertIn("channel-not-accepted", codes(cardcheck.check_card(path), "warning"))

# --- Broken images ---------------------------------------------------------------


class BrokenImages(TempDirCase):
    @classmethod
    def setUpClass(cls):
        cls._base = tempfile.TemporaryDirectory()
        cls.base = os.path.join(cls._base.name, "base.img")
        with SparseImage(cls.base, SMALL_CAPACITY, create=True) as img:
            area = RecordArea(img, 0, SMALL_CAPACITY, 512, SMALL, seed=5)
            area.format()
            record(area, two_channels(seconds=1, quality=10))
            area.add_item("tags", channel=area.new_guid(), time=DEFAULT_START, name="x")

    @classmethod
    def tearDownClass(cls):
        cls._base.cleanup()

    def copy(self):
        path = self.path("broken.img")
        subprocess.run(["cp", "--sparse=always", self.base, path], check=True)
        return path

    def test_the_base_image_is_clean(self):
        self.assertEqual(cardcheck.check_region(self.base, 0, SMALL_CAPACITY, 512,
                                                SMALL)["problems"], [])

    def test_every_named_damage_is_reported(self):
        for name, (_, _, code) in sorted(damage.DAMAGES.items()):
            with self.subTest(damage=name):
                path = self.copy()
                with SparseImage(path) as img:
                    damage.apply(img, name, 0, SMALL_CAPACITY, 512, SMALL)
                report = cardcheck.check_region(path, 0, SMALL_CAPACITY, 512, SMALL)
                found = codes(report)
                self.assertNotIn("checker-failed", found, report["problems"])
                self.assertIn(code, found)

    def test_a_sound_backup_head_stands_in_for_a_damaged_main_copy(self):
        # As the store reads a region: the main copy's damage (here the path
        # GUID and the capacity zeroed) is an error, and the region is walked
        # through the backup, which finds everything else as it was. Both
        # copies damaged: nothing to walk.
        base = cardcheck.check_region(self.base, 0, SMALL_CAPACITY, 512, SMALL)
        for copies in ((0,), (0, SMALL_CAPACITY - 4096)):
            with self.subTest(copies=len(copies)):
                path = self.copy()
                with SparseImage(path) as img:
                    for at in copies:
                        img.write(at + 29, bytes(45))
                report = cardcheck.check_region(path, 0, SMALL_CAPACITY, 512, SMALL)
                errors = codes(report, "error")
                self.assertIn("disk-head-capacity", errors)
                self.assertTrue(all(code.startswith("disk-head-") for code in errors), errors)
                walked = len(copies) == 1
                self.assertEqual("disk-head-from-backup" in codes(report, "warning"), walked)
                self.assertEqual(report.get("file_table"), base["file_table"] if walked else None)
                self.assertEqual(report.get("record_log"), base["record_log"] if walked else None)

    def test_damaged_tables_and_index_heads_read_as_the_store_reads_them(self):
        base = cardcheck.check_region(self.base, 0, SMALL_CAPACITY, 512, SMALL)
        for name in ("file-info-entry-zeroed", "file-info-sector-garbage", "file-infos-sector-zeroed",
                     "record-log-head-zeroed", "record-log-head-foreign"):
            with self.subTest(damage=name):
                path = self.copy()
                with SparseImage(path) as img:
                    damage.apply(img, name, 0, SMALL_CAPACITY, 512, SMALL)
                report = cardcheck.check_region(path, 0, SMALL_CAPACITY, 512, SMALL)
                if name.startswith("file-infos-"):
                    # The first sector's files are untrusted; none reads as
                    # a file with data, so all are free placeholders.
                    first = report["file_table"][:16]
                    self.assertTrue(all(e.get("untrusted") and e["index"] == i and not e["status"]
                                        for i, e in enumerate(first)))
                    self.assertEqual(report["file_table"][16:], base["file_table"][16:])
                elif name.startswith("file-info-"):
                    # Taken from the backup, as the store takes it.
                    self.assertEqual(report["file_table"], base["file_table"])
                else:
                    # Damaged, not new: its items are listed.
                    self.assertEqual(report["record_log"]["items"], base["record_log"]["items"])
                    self.assertTrue(base["record_log"]["items"])

    def test_random_corruption_never_crashes_the_checker(self):
        rng = random.Random(1234)
        base = cardcheck.check_region(self.base, 0, SMALL_CAPACITY, 512, SMALL)
        used = [f for f in base["block_files"] if f["head"]["status"]]
        bs = SMALL.block_size
        places = [(0, 220), (base["areas"][0]["main"], 512)]
        places += [(base[n]["offset"], 4096) for n in ("detail_log", "record_log", "tags")]
        for f in used:
            places += [(f["offset"], 3 * bs), (f["offset"] + 3 * bs, 2 * bs)]
        for _ in range(25):
            path = self.copy()
            with SparseImage(path) as img:
                for _ in range(rng.randint(1, 8)):
                    start, length = rng.choice(places)
                    pos = start + rng.randrange(length)
                    img.write(pos, bytes([rng.randrange(256)]))
            report = cardcheck.check_region(path, 0, SMALL_CAPACITY, 512, SMALL)
            self.assertNotIn("checker-failed", codes(report), report["problems"][:3])

    def test_a_head_without_item_files_and_other_settings(self):
        path = self.path("bare.img")
        with SparseImage(path, 1 * GiB, create=True) as img:
            RecordArea(img, 0, 1 * GiB, 512, DEFAULT_SETTINGS, seed=1).format(item_heads=False)
        report = cardcheck.check_region(path, 0, 1 * GiB, 512, PLAYER_SETTINGS)
        self.assertFalse(codes(report, "error"))
        self.assertTrue({"item-head-empty", "disk-head-layout-differs"} <= codes(report))
        self.assertIn("disk-head-sector",
                      codes(cardcheck.check_region(path, 0, 1 * GiB, 4096, DEFAULT_SETTINGS)))

    def test_a_file_that_is_not_an_image(self):
        path = self.path("short.img")
        with open(path, "wb") as f:
            f.write(b"not a card")
        report = cardcheck.check_region(path, 0, None, 512, PLAYER_SETTINGS)
        self.assertEqual(codes(report), {"image-too-short"})
        card = cardcheck.check_card(path)
        self.assertEqual(codes(card), {"mbr-missing"})


# --- Picture files -------------------------------------------------------------


class PictureFiles(TempDirCase):
    CAPACITY = 8 * MiB   # 61 data blocks
    T = filetime_from_unix(1709287200)

    def build(self, pictures, entry_size=28, name="pic.img"):
        path = self.path(name)
        with SparseImage(path, self.CAPACITY, create=True) as img:
            picturefile.build_picture_file(img, 0, self.CAPACITY, pictures, entry_size)
        return path

    def pictures(self):
        rng = random.Random(5)
        room = picturefile.BLOCK_ROOM
        return [dict(filetime=self.T + 30_000_000, data=rng.randbytes(3 * room + 1), type=4,
                     channel=guid("{0000000C-1234-4567-89AB-010203040501}")),
                dict(filetime=self.T, data=rng.randbytes(room)),
                dict(filetime=self.T, data=rng.randbytes(7), type=2)]

    def test_layout_limits_of_the_head_fields(self):
        block = 0x20000
        self.assertEqual(picturefile.expected_layout(1 * GiB)["first_data_block"], 4)
        self.assertEqual(picturefile.expected_layout(1 * GiB, 44)["data_blocks"], 8187)
        self.assertIsNotNone(picturefile.expected_layout(1193691 * block))
        self.assertIsNone(picturefile.expected_layout(1193692 * block))
        self.assertIsNotNone(picturefile.expected_layout(759621 * block, 44))
        self.assertIsNone(picturefile.expected_layout(759622 * block, 44))
        self.assertIsNone(picturefile.expected_layout(3 * block))
        with self.assertRaises(ValueError):
            picturefile.new_head(3 * block)

    def test_pictures_come_back_whole_in_time_order(self):
        pics = self.pictures()
        for entry_size in (28, 44):
            path = self.build(pics, entry_size, f"pic{entry_size}.img")
            report = picturefile.check_picture_file(path, 0, self.CAPACITY, self.path("out"))
            self.assertEqual(report["problems"], [])
            index = report["index"]
            # Equal times: the one given later comes first.
            self.assertEqual([(e["filetime"] - self.T, e["type"], e["blocks"]) for e in index],
                             [(0, 2, 1), (0, 0, 1), (30_000_000, 4, 4)])
            self.assertEqual(index[2]["channel"] == "{0000000C-1234-4567-89AB-010203040501}",
                             entry_size == 44)
            self.assertEqual([p["sha256"] for p in report["pictures"]],
                             [hashlib.sha256(p["data"]).hexdigest() for p in (pics[2], pics[1], pics[0])])
            self.assertEqual(report["free_blocks"], 61 - 6)
            self.assertEqual((report["head"]["number"], report["head"]["earliest_time"],
                              report["head"]["latest_time"]), (3, 1709287200, 1709287203))
            with open(self.path(f"out/{self.T + 30_000_000}.bin"), "rb") as f:
                self.assertEqual(f.read(), pics[0]["data"])

    def test_every_named_damage_is_reported(self):
        expected = {"owner-zero": "index-entry-unsound", "tail-id": "picture-blocks-missing",
                    "used-len": "picture-used-length", "head-number": "picture-layout",
                    "head-data-blocks": "picture-layout", "head-flag": "picture-head-invalid",
                    "index-forget": "owner-orphan"}
        self.assertEqual(set(expected), set(picturefile.DAMAGES))
        base = self.build(self.pictures())
        for what, code in expected.items():
            path = self.path(what + ".img")
            shutil.copyfile(base, path)
            picturefile.damage(path, 0, self.CAPACITY, what, 2)
            report = picturefile.check_picture_file(path, 0, self.CAPACITY)
            self.assertIn(code, {p["code"] for p in report["problems"]}, what)

    def test_a_damaged_index_entry_is_skipped_and_the_entries_behind_it_are_listed(self):
        pics = self.pictures()
        bs = picturefile.PICTURE_BLOCK_SIZE
        index = 2 * bs
        first, repeat = (index, bytes(28)), None
        cases = [  # name, (offset, bytes) written over the area, entry size read with, pictures listed
            ("entry 0 zeroed", [first], None, 2),
            ("entry 0 zeroed, head zeroed", [first, (0, bytes(48))], 28, 2),
            ("entry 1 repeated behind the count", [repeat], None, 3),
            ("the valid byte of entry 1", [(index + 28 + 19, b"\x00")], None, 2),
        ]
        for name, writes, read_with, listed in cases:
            path = self.build(pics, 28, name.replace(" ", "-") + ".img")
            with SparseImage(path) as img:
                for write in writes:
                    if write is None:
                        # What an index that shrank leaves: an older copy of
                        # an entry behind the counted ones, counted again.
                        img.write(index + 3 * 28, img.read(index + 28, 28))
                        head = picturefile.PICTURE_FILE_HEAD.unpack(img.read(0, 48))
                        head["number"] = 4
                        img.write(0, picturefile.PICTURE_FILE_HEAD.pack(head))
                    else:
                        img.write(*write)
            report = picturefile.check_picture_file(path, 0, self.CAPACITY)
            self.assertEqual(report["layout_from_capacity"], read_with, name)
            self.assertEqual(report["skipped_entries"], 1, name)
            self.assertIn("index-entry-unsound", {p["code"] for p in report["problems"]}, name)
            self.assertEqual([p["whole"] for p in report["pictures"]], [True] * listed, name)
        # A picture of no bytes owns no block: its entry is sound and listed.
        path = self.build([dict(filetime=self.T, data=b"")] + pics[:1], 28, "empty.img")
        report = picturefile.check_picture_file(path, 0, self.CAPACITY)
        self.assertEqual((report["skipped_entries"], len(report["index"])), (0, 2))

    def test_pictures_behind_a_damaged_head_are_read_through_the_capacitys_layout(self):
        pics = self.pictures()
        bs = picturefile.PICTURE_BLOCK_SIZE
        rng = random.Random(3)
        cases = [  # name, entry size, what is written over the area, entry size read with
            ("zeroed head", 28, (0, bytes(48)), 28),
            ("zeroed head, 44-byte entries", 44, (0, bytes(48)), 44),
            ("garbage first sector", 44, (0, rng.randbytes(512)), 44),
            ("count past the index", 28, (28, (0xFFFF).to_bytes(4, "little")), 28),
            ("index zeroed too", 28, (0, bytes(3 * bs)), None),
        ]
        for name, entry_size, (at, data), read_with in cases:
            path = self.build(pics, entry_size, name.replace(" ", "-") + ".img")
            with SparseImage(path) as img:
                img.write(at, data)
            report = picturefile.check_picture_file(path, 0, self.CAPACITY)
            self.assertEqual(report["layout_from_capacity"], read_with, name)
            whole = [p["sha256"] for p in report.get("pictures", []) if p["whole"]]
            self.assertEqual(len(whole), 3 if read_with else 0, name)
        # No store: garbage over the tables; a complete head made for
        # another size.
        path = self.path("garbage.img")
        with SparseImage(path, self.CAPACITY, create=True) as img:
            img.write(0, rng.randbytes(3 * bs))
        self.assertIsNone(picturefile.check_picture_file(path, 0, self.CAPACITY)["layout_from_capacity"])
        path = self.build(pics, 28, "other.img")
        with SparseImage(path) as img:
            img.write(0, picturefile.PICTURE_FILE_HEAD.pack(picturefile.new_head(2 * self.CAPACITY)))
        report = picturefile.check_picture_file(path, 0, self.CAPACITY)
        self.assertTrue(report["other_capacity"])
        self.assertIsNone(report["layout_from_capacity"])
        # One bit of the capacity keeps the block count: not another size.
        self.assertFalse(picturefile.head_for_other_capacity(
            dict(picturefile.new_head(self.CAPACITY), reserved=0, capacity=self.CAPACITY + 1), self.CAPACITY))

    def test_random_corruption_and_short_images_never_crash_the_reader(self):
        base = self.build(self.pictures())
        places = [(0, 48), (0x20000, 64), (0x40000, 120), (3 * 0x20000 + picturefile.BLOCK_ROOM, 20)]
        for path in self.scribbled_copies(base, places, 99):
            picturefile.check_picture_file(path, 0, self.CAPACITY)
        with open(base, "r+b") as f:
            f.truncate(5 * 0x20000)
        report = picturefile.check_picture_file(base, 0, self.CAPACITY)
        self.assertIn("image-too-short", {p["code"] for p in report["problems"]})

    def test_command_line(self):
        data = self.path("a.jpg")
        with open(data, "wb") as f:
            f.write(b"\xff\xd8 picture \xff\xd9")
        tool = os.path.join(HERE, "picturefile.py")
        img = self.path("cli.img")
        ids = subprocess.run([sys.executable, tool, "build", img, "--create", "8M", "--capacity", "8M",
                              "--entry-size", "44", "--picture", f"{self.T}={data},type=9"],
                             check=True, capture_output=True, text=True).stdout.split()
        out = subprocess.run([sys.executable, tool, "check", img, "--capacity", "8M", "--strict",
                              "--get", "index.0.id", "--get", "index.0.type", "--get", "pictures.0.length"],
                             check=True, capture_output=True, text=True).stdout.split()
        self.assertEqual(out, [ids[0], "9", "13"])
        subprocess.run([sys.executable, tool, "damage", img, "--capacity", "8M", "--what", "tail-id"],
                       check=True)
        self.assertEqual(subprocess.run([sys.executable, tool, "check", img, "--capacity", "8M",
                                         "--strict"], capture_output=True).returncode, 1)


# --- Snapshot files ---------------------------------------------------------------


class SnapshotFiles(TempDirCase):
    # Two snapshot files of 3 and 2 data blocks behind each other.
    PLACES = [(0, 0xC0000 + 3 * 0x40000), (0x200000, 0xC0000 + 2 * 0x40000)]
    T = 1709287200_000000

    def frames(self, count=20, seed=3):
        rng = random.Random(seed)
        out = []
        for n in range(count):
            parts = [snapshotfile.face(n * 10 + 1, rng.randbytes(rng.choice([60, 5000, 150000])))]
            if n % 3 == 0:
                parts.append(snapshotfile.vehicle(n * 10 + 2, rng.randbytes(800)))
            out.append(snapshotfile.frame(self.T + n * 1_000_000, parts, extension=rng.randbytes(n)))
        return out

    def build(self, frames, **options):
        path = self.path("snap.img")
        with SparseImage(path, 0x400000, create=True) as img:
            written = snapshotfile.write_files(img, self.PLACES, frames, **options)
        return path, written

    def test_frame_layout_and_match(self):
        image = bytes(range(200))
        data = snapshotfile.frame(self.T, [snapshotfile.face(7, image), snapshotfile.item(2, b"xx"),
                                           snapshotfile.vehicle(8, image[:50])], extension=b"e")
        self.assertEqual(data[:4], b"FACE")
        self.assertEqual(int.from_bytes(data[4:12], "little"), self.T)
        parsed = snapshotfile.parse_frame(data)
        self.assertEqual((parsed["ids"], parsed["extension"], parsed["whole"]), ([7, 8], b"e", True))
        ext, items = snapshotfile.match_frame(data, self.T, 8)
        self.assertEqual(items, snapshotfile.vehicle(8, image[:50]))
        self.assertIsNone(snapshotfile.match_frame(data, self.T + 1, 8))
        # A 300,000-byte record in an empty block: 262,104 frame bytes there,
        # 37,896 in the next, whose tail names no record.
        blocks = snapshotfile.pack_blocks([snapshotfile.frame(self.T, snapshotfile.item(9, bytes(300000 - 48)))])
        self.assertEqual([len(b.data) for b in blocks], [262112, 37896])
        self.assertEqual(blocks[1].first, snapshotfile.NO_RECORD)

    def test_frames_come_back_over_blocks_and_files(self):
        frames = self.frames()
        path, written = self.build(frames)
        self.assertEqual([w["head"]["status"] for w in written], [2, 3])
        report = snapshotfile.check_files(path, self.PLACES)
        self.assertEqual(report["problems"], [])
        self.assertEqual([f["sha256"] for f in report["frames"]],
                         [hashlib.sha256(f).hexdigest() for f in frames])
        self.assertTrue(any(f["file"] != f["end_file"] for f in report["frames"]))
        entries = [(e["snap_time"], e["id"], e["block"]) for f in report["files"] for e in f["index"]]
        self.assertEqual(entries, [e for w in written for e in w["entries"]])
        first = report["files"][0]
        self.assertEqual((first["head"]["block_count"], first["head"]["current_block"]), (3, 2))

    def test_every_named_damage_is_reported_or_read(self):
        expected = {"head-magic": "snapshot-head-invalid", "head-size": "snapshot-head-invalid",
                    "head-block-count": "snapshot-head-invalid", "head-entry-size": "snapshot-head-invalid",
                    "tail-used": "snapshot-tail", "tail-first": "snapshot-tail",
                    "record-flag": "snapshot-record-flag", "record-length": "snapshot-record-length",
                    "head-zero-run": "snapshot-head-invalid", "head-garbage-run": "snapshot-head-invalid",
                    "head-sector-zero": "snapshot-head-invalid", "head-sector-garbage": "snapshot-head-invalid",
                    "index-sector-zero": "snapshot-index-hole", "tail-zero": "snapshot-block-foreign",
                    "head-status-zero": "snapshot-head-status", "tail-end-max": "snapshot-tail-time",
                    "tail-end-day": "snapshot-tail-time", "tail-sector-garbage": "snapshot-block-foreign",
                    "info-garbage": "snapshot-time-range", "info-bad": "snapshot-continuation",
                    "head-guid-bit": "snapshot-head-guid", "index-time-low": "snapshot-slot-time"}
        self.assertEqual(set(expected) | {"index-key-zero"}, set(snapshotfile.DAMAGES))
        frames = self.frames()
        base, written = self.build(frames)
        entries = len(written[0]["entries"])
        for what, code in expected.items():
            path = self.path(what + ".img")
            shutil.copyfile(base, path)
            # Block 1 of the first file begins a record of its own.
            snapshotfile.damage(path, self.PLACES[0], what, block=1)
            report = snapshotfile.check_files(path, self.PLACES)
            self.assertIn(code, {p["code"] for p in report["problems"]}, what)
            # A head damaged by a run or a sector is read past by the GUID
            # block 0 names, and a hole in the index ends nothing: every
            # frame still comes back, the entries behind the hole listed.
            # So is a head whose file GUID no block names; a slot whose time
            # lies outside its block's is the frame begun there that no
            # other slot lists.
            if (what.startswith("head-") and what in snapshotfile.RUNS or what == "index-sector-zero"
                    or what in ("head-guid-bit", "index-time-low")):
                self.assertEqual(len(report["frames"]), len(frames), what)
                self.assertEqual(len(report["files"][0]["index"]), entries - (16 if what == "index-sector-zero" else 0))
            if what in ("head-guid-bit", "index-time-low"):
                self.assertEqual(sorted((e["snap_time"], e["id"], e["block"]) for e in report["files"][0]["index"]),
                                 sorted(written[0]["entries"]), what)
        # With block 0's tail gone as well, nothing names the file's use.
        snapshotfile.damage(path, self.PLACES[0], "head-sector-zero")
        snapshotfile.damage(path, self.PLACES[0], "tail-zero", block=0)
        self.assertNotIn("index", snapshotfile.check_files(path, self.PLACES)["files"][0])
        snapshotfile.damage(base, self.PLACES[0], "index-key-zero", entry=1)
        index = snapshotfile.check_files(base, self.PLACES)["files"][0]["index"]
        self.assertEqual((index[1]["snap_time"], index[1]["id"], index[1]["valid"]), (0, 0, 1))

    def test_random_corruption_never_crashes_the_reader(self):
        base, _ = self.build(self.frames())
        places = [(0, 88), (0x40000, 200), (0xC0000, 4096), (0xC0000 + 0x40000 - 32, 32),
                  (0x100000 - 32, 32)]
        for path in self.scribbled_copies(base, places, 17):
            snapshotfile.check_files(path, self.PLACES)

    def test_places_of_a_record_area(self):
        # 1 GiB, player settings with 2 MiB files: file 0 at the first-file
        # offset, file 3 three file lengths behind.
        lay = disk_layout(1 * GiB, 512, PLAYER_SETTINGS.replace(file_section_len=2 * MiB))
        self.assertEqual(snapshotfile.parse_places("region:1G:2M:0,3"),
                         [(lay.first_file_offset, 2 * MiB), (lay.first_file_offset + 6 * MiB, 2 * MiB)])
        self.assertEqual(snapshotfile.parse_places("0:1M,4M:2M"), [(0, 1 * MiB), (4 * MiB, 2 * MiB)])


if __name__ == "__main__":
    unittest.main()
