"""Self-tests of the V3 card builder and checker: build -> check round trips,
the same bytes for the same seed, the streams `es` hands out against
ffprobe and ffmpeg, and every named damage reported by its code.

Run from this folder: /usr/bin/python3 -m unittest test_v3card
"""

import hashlib
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import streams  # noqa: E402
import v3card  # noqa: E402
from v3card import DAMAGES, PicturePlan, RecordingPlan, build, check  # noqa: E402

CODECS = [c for c in ("H264", "HEVC", "MJPG") if c in streams.available_codecs()]
CODEC = CODECS[0] if CODECS else None
US = 10**6
# Small and short: three recordings over four data files, pictures in two
# of the three picture files. One stream shape, so that each codec is
# encoded once.
SHAPE = {"seconds": 1.5, "fps": 10, "gop": 5}
RECORDINGS = [RecordingPlan(type=1, codec=CODEC, files=2, **SHAPE),
              RecordingPlan(type=1, codec=CODEC, audio=0, **SHAPE),
              RecordingPlan(type=4, codec=CODEC, audio=36, **SHAPE)]
PICTURES = [PicturePlan(alarm=4), PicturePlan(alarm=8, file=3), PicturePlan(alarm=1)]


def without(report, *keys):
    return {k: v for k, v in report.items() if k not in keys}


def tool(*args):
    return subprocess.run([sys.executable, os.path.join(HERE, "v3card.py"), *args],
                          capture_output=True, text=True, check=False)


@unittest.skipUnless(CODEC, "needs ffmpeg with a video encoder")
class TempDirCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.tmp = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def card(self, name="card", **kwargs):
        kwargs.setdefault("recordings", RECORDINGS)
        kwargs.setdefault("pictures", PICTURES)
        root = os.path.join(self.tmp, name)
        return root, build(root, **kwargs)


class RoundTrip(TempDirCase):
    def test_check_reads_back_the_manifest(self):
        cases = {"plain": {}, "upper-case names": {"upper": True},
                 "preallocated": {"prealloc": {"data": 256 << 10, "pictures": 64 << 10}},
                 "every codec": {"recordings": [RecordingPlan(codec=c, audio=a, **SHAPE)
                                                for c, a in zip(CODECS, (34, 36, 0))]},
                 "nothing recorded": {"recordings": [], "pictures": []}}
        for name, kwargs in cases.items():
            with self.subTest(name):
                root, manifest = self.card(name, **kwargs)
                report = check(root)
                self.assertEqual(report["problems"], [])
                self.assertEqual(without(report, "problems"), without(manifest, "damages"))

    def test_offsets_past_2_gib(self):
        """Preallocated files past 2 GiB (sparse, and left unhashed): every
        payload offset needs more than 31 bits and still reads back."""
        big = (2 << 30) + (1 << 20)
        root, manifest = self.card(prealloc={"data": big, "pictures": big}, hashes=False)
        report = check(root, hashes=False)
        self.assertEqual(report["problems"], [])
        self.assertEqual(without(report, "problems"), without(manifest, "damages"))
        offsets = [f["offset"] for r in manifest["recordings"] for f in r["frames"]]
        offsets += [p["offset"] for p in manifest["pictures"]]
        self.assertGreater(min(offsets), 2 << 30)
        self.assertEqual({f["size"] for f in manifest["files"] if f["size"] > 1 << 20},
                         {big})

    def test_layout_by_hand(self):
        """The bytes of one event entry and one index entry, read with the
        offsets written out here, and the file set on the card."""
        root, manifest = self.card(upper=True, prealloc={"data": 1 << 20, "pictures": 0})
        self.assertEqual([f["name"] for f in manifest["files"]],
                         ["00000001.DAT", "00000002.DAT", "00000003.DAT", "00000004.DAT",
                          "EVENT1", "EVENT4", "EVENT8", "PIC00001.DAT", "PIC00002.DAT",
                          "PIC00003.DAT", "PICTIME", "RECTIME"])
        with open(os.path.join(root, "EVENT1"), "rb") as f:
            event = f.read()
        self.assertEqual(len(event), 8 + 2 * 28)
        zero, stamp = struct.unpack_from("<II", event)
        self.assertEqual(zero, 0)
        rec = manifest["recordings"][0]
        self.assertEqual(struct.unpack_from("<HQIHQI", event, 8),
                         (1, rec["start"], stamp, 2, rec["end"], stamp))
        self.assertEqual(rec["start"], rec["frames"][0]["time"])
        self.assertEqual(rec["end"], rec["frames"][-1]["time"])
        path = os.path.join(root, "00000001.DAT")
        size = os.path.getsize(path)
        self.assertEqual(size, 1 << 20)
        with open(path, "rb") as f:
            data = f.read()
        first = rec["frames"][0]
        kind, key, length, position, width, time, height, s, codec = struct.unpack_from(
            "<BBIIIQIII", data, 4)
        self.assertEqual((kind, key, width, height, time), (0, 1, 160, 120, rec["start"]))
        self.assertEqual(s, struct.unpack_from("<I", data)[0])
        self.assertEqual(codec, v3card.VIDEO_CODECS[CODEC])
        self.assertEqual(position, length)          # the first payload ends the file
        self.assertEqual(hashlib.sha256(data[size - length:]).hexdigest(), first["sha256"])
        entries = sum(1 for f in rec["frames"] if f["file"] == 1)
        self.assertEqual(data[4 + 34 * entries:4 + 34 * (entries + 1)], bytes(34))
        times = [f["time"] for f in rec["frames"] if f["kind"] == 0]
        self.assertEqual(times, [rec["start"] + i * US // 10 for i in range(15)])
        audio = [f for f in rec["frames"] if f["kind"] == 1]
        self.assertEqual({(f["length"], f["codec"], f["key"]) for f in audio[:-1]},
                         {(4 + 320, 34, 0)})
        self.assertEqual([f["time"] - rec["start"] for f in audio[:3]], [0, 40000, 80000])
        # Files split at key frames: the second data file starts with one.
        second = [f for f in rec["frames"] if f["file"] == 2]
        self.assertEqual((second[0]["kind"], second[0]["key"], second[0]["index"]), (0, 1, 0))
        pics = manifest["pictures"]
        self.assertEqual([(p["file"], p["event_type"]) for p in pics], [(1, 3), (1, 0), (3, 4)])
        with open(os.path.join(root, "RECTIME"), "rb") as f:
            self.assertEqual(struct.unpack("<I", f.read())[0],
                             manifest["recordings"][-1]["end"] // US)

    def test_same_seed_same_bytes(self):
        _, a = self.card("a", seed=5)
        _, b = self.card("b", seed=5)
        _, c = self.card("c", seed=6)
        self.assertEqual(a, b)
        self.assertNotEqual(a["files"], c["files"])

    def test_pictures_are_jpegs_baseline_or_progressive(self):
        pics = [PicturePlan(), PicturePlan(progressive=True, width=64, height=48)]
        root, manifest = self.card(recordings=[], pictures=pics)
        with open(os.path.join(root, "Pic00001.dat"), "rb") as f:
            data = f.read()
        markers = []
        for p in manifest["pictures"]:
            jpeg = data[p["offset"]:p["offset"] + p["length"]]
            markers.append(b"\xff\xc2" in jpeg)
            out = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                                  "stream=codec_name,width,height", "-of", "csv=p=0",
                                  "-f", "jpeg_pipe", "-"], input=jpeg, capture_output=True,
                                 check=True)
            self.assertEqual(out.stdout.decode().strip(), f"mjpeg,{p['width']},{p['height']}")
        self.assertEqual(markers, [False, True])


class ElementaryStreams(TempDirCase):
    def test_es_matches_ffprobe_and_the_voice_decoders(self):
        """From the first key frame at or after 0.6 s (in the third data file
        for H.264 and H.265, the second for MJPEG): ffprobe counts the
        pictures handed out and ffmpeg's alaw/mulaw decoders give back the
        sine the voice frames were made from."""
        recs = [RecordingPlan(codec=c, files=3, audio=a, **SHAPE)
                for c, a in zip(CODECS, (34, 36, 34))]
        root, manifest = self.card(recordings=recs, pictures=[])
        for n, c in enumerate(CODECS):
            with self.subTest(c):
                rec = manifest["recordings"][n]
                at = rec["start"] + 600000
                first = 0.6 if c == "MJPG" else 1.0
                expected = [f for f in rec["frames"] if f["time"] >= rec["start"] + first * US]
                self.assertEqual(expected[0]["kind"], 0)
                video = os.path.join(self.tmp, f"v{n}")
                audio = os.path.join(self.tmp, f"a{n}")
                out = tool("es", root, "--recording", str(n), "--at", str(at / US),
                           "--video", video, "--audio", audio)
                self.assertEqual(out.returncode, 0, out.stderr)
                summary = json.loads(out.stdout)
                self.assertEqual(summary["first_time"], expected[0]["time"])
                count = sum(1 for f in expected if f["kind"] == 0)
                self.assertEqual(summary["video_frames"], count)
                self.assertEqual(summary["video_sizes"],
                                 [f["length"] for f in expected if f["kind"] == 0])
                self.assertEqual(sum(summary["video_sizes"]), os.path.getsize(video))
                fmt = {"H264": "h264", "HEVC": "hevc", "MJPG": "mjpeg"}[c]
                probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-f", fmt,
                                        "-show_entries", "stream=nb_read_frames", "-of",
                                        "csv=p=0", video], capture_output=True, text=True,
                                       check=True)
                self.assertEqual(int(probe.stdout.strip()), count)
                law = {34: "alaw", 36: "mulaw"}[summary["audio_codec"]]
                pcm = subprocess.run(["ffmpeg", "-v", "error", "-f", law, "-ar", "8000",
                                      "-ac", "1", "-i", audio, "-f", "s16le", "-"],
                                     capture_output=True, check=True).stdout
                samples = struct.unpack(f"<{len(pcm) // 2}h", pcm)
                # The voice frames from the key frame's time to the end of the
                # 1.5 s: sample i of the sine onwards.
                self.assertEqual(summary["samples"], len(samples))
                self.assertEqual(len(samples), round((1.5 - first) * 8000))
                start = round(first * 8000)
                worst = max(abs(s - 8000 * math.sin(2 * math.pi * 440 * (start + i) / 8000))
                            for i, s in enumerate(samples))
                self.assertLess(worst, 8000 * 0.04)

    @unittest.skipUnless("HEVC" in CODECS, "needs an H.265 encoder")
    def test_hevc_reference_pictures_reach_the_encoder(self):
        """`refs` is the encoder's reference count (x265 names its options
        in the stream), and the stream has P pictures between its keys."""
        recs = [RecordingPlan(codec="HEVC", refs=r, audio=0, **SHAPE) for r in (1, 2)]
        root, _ = self.card(recordings=recs, pictures=[])
        for n, refs in enumerate((1, 2)):
            with self.subTest(refs=refs):
                video = os.path.join(self.tmp, f"refs{refs}.hevc")
                out = tool("es", root, "--recording", str(n), "--video", video)
                self.assertEqual(out.returncode, 0, out.stderr)
                with open(video, "rb") as f:
                    self.assertIn(f" ref={refs} ".encode(), f.read())
                probe = subprocess.run(["ffprobe", "-v", "error", "-f", "hevc", "-show_entries",
                                        "frame=pict_type", "-of", "csv=p=0", video],
                                       capture_output=True, text=True, check=True)
                self.assertEqual(probe.stdout.replace(",", "").split(), list("IPPPP" * 3))


class Damages(TempDirCase):
    def test_every_damage_is_reported(self):
        for name, damage in sorted(DAMAGES.items()):
            with self.subTest(name):
                root, manifest = self.card(name, damages=[name])
                report = check(root)
                found = {p["code"] for p in report["problems"]}
                self.assertTrue(set(damage.codes) <= found, f"{damage.codes} not in {found}")
                self.assertEqual(manifest["damages"], [name])

    def test_skipped_payloads_and_lost_entries_leave_the_rest(self):
        """What a damaged file still yields: the other entries of a file
        with a bad payload, the entries before a stamp mismatch, nothing of a
        file with stamp 0 (the next file plays from the start), and the
        recordings of the event files that are there."""
        _, clean = self.card("clean")
        frames = clean["recordings"][0]["frames"]
        in_first = [f for f in frames if f["file"] == 1]
        cases = {
            "payload-past-end": [f for f in frames if (f["file"], f["index"]) != (1, 1)],
            "index-stamp": in_first[:2] + [f for f in frames if f["file"] == 2],
            "index-stamp-zero": [f for f in frames if f["file"] == 2],
        }
        for name, expected in cases.items():
            with self.subTest(name):
                root, _ = self.card(name, damages=[name])
                self.assertEqual(check(root)["recordings"][0]["frames"], expected)
        root, _ = self.card("event-missing", damages=["event-missing"])
        self.assertEqual([r["event_type"] for r in check(root)["recordings"]], [1, 1])
        root, _ = self.card("event-stamp", damages=["event-stamp"])
        self.assertEqual(len(check(root)["recordings"]), 2)

    def test_event_entries_by_the_end_rule(self):
        """Three recordings in Event1: an empty second entry is skipped, a
        third entry with another stamp (at 10 or at 24) ends the list."""
        recs = [RecordingPlan(type=1, codec=CODEC, audio=0, **SHAPE)] * 3
        cases = {"event-entry-empty": [0, 2], "event-stamp": [0, 1],
                 "event-stamp-second": [0, 1], "event-short": [0, 1]}
        for name, entries in cases.items():
            with self.subTest(name):
                root, _ = self.card(name, recordings=recs, pictures=[], damages=[name])
                self.assertEqual([r["entry"] for r in check(root)["recordings"]], entries)

    def test_strict_exit_and_a_folder_that_is_no_card(self):
        root, _ = self.card(damages=["payload-huge"])
        self.assertEqual(tool("check", root, "--strict").returncode, 1)
        clean, _ = self.card("clean")
        self.assertEqual(tool("check", clean, "--strict").returncode, 0)
        out = tool("check", os.path.join(self.tmp, "none"), "--get", "problems.*.code")
        self.assertEqual(out.returncode, 0)
        self.assertIn("folder-missing", out.stdout.split())
        empty = os.path.join(self.tmp, "empty")
        os.mkdir(empty)
        codes = {p["code"] for p in check(empty)["problems"]}
        self.assertEqual(codes, {"marker-missing", "event-missing", "picture-file-missing"})

    def test_random_corruption_never_fails_the_checker(self):
        import random
        root, manifest = self.card()
        rng = random.Random(3)
        names = [f["name"] for f in manifest["files"]]
        for _ in range(40):
            name = rng.choice(names)
            path = os.path.join(root, name)
            size = os.path.getsize(path)
            with open(path, "r+b") as f:
                if rng.random() < 0.2:
                    f.truncate(rng.randrange(size + 1))
                else:
                    f.seek(rng.randrange(min(size, 200)) if size else 0)
                    f.write(bytes(rng.randrange(256) for _ in range(4)))
            report = check(root)
            self.assertIsInstance(report["problems"], list)


if __name__ == "__main__":
    unittest.main()
