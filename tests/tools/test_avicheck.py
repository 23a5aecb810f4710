"""Self-tests of the AVI checker: files that ffmpeg writes pass; files built
here by the RIFF rules pass, each accepted deviation is named, and each
broken file is reported (never an exception), however it is cut short.

Run from this folder: /usr/bin/python3 -m unittest test_avicheck
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from avicheck import Checker, check_file  # noqa: E402

IDR = b"\x00\x00\x00\x01\x65" + b"\xab" * 20
NON_IDR = b"\x00\x00\x00\x01\x41" + b"\xab" * 10


def chunk(cid, data, pad=True, pad_byte=b"\x00"):
    out = cid + struct.pack("<I", len(data)) + data
    return out + (pad_byte if pad and len(data) & 1 else b"")


def riff_list(ltype, body, cid=b"LIST"):
    return cid + struct.pack("<I", 4 + len(body)) + ltype + body


def build(frames, pad=True, closing=b"", index=None, total=None, rate=25,
          index_base_movi=True, unpadded=(), pad_byte=b"\x00"):
    """An AVI with an H.264 stream and a PCM stream. frames: [(id, data,
    key)]; `pad` False leaves every odd movi chunk without its pad byte,
    `unpadded` the frames of those numbers, `pad_byte` is what pads the
    others; `index` may rewrite the idx1 entries [(id, flags, offset,
    size)]."""
    video = [f for f in frames if f[0][2:] in (b"db", b"dc")]
    audio_bytes = sum(len(f[1]) for f in frames if f[0] == b"01wb")
    avih = struct.pack("<10I4I", 40000, 0, 0, 0x110, len(video) if total is None else total,
                       0, 2, 0, 160, 120, 0, 0, 0, 0)
    vstrh = struct.pack("<4s4sIHH8I4h", b"vids", b"H264", 0, 0, 0, 0, 1, rate, 0, len(video),
                        0, 0xFFFFFFFF, 0, 0, 0, 160, 120)
    bih = struct.pack("<IiiHHIIiiII", 40, 160, 120, 1, 24, 0x34363248, 0, 0, 0, 0, 0)
    astrh = struct.pack("<4s4sIHH8I4h", b"auds", b"\0\0\0\0", 0, 0, 0, 0, 2, 16000, 0,
                        audio_bytes // 2, 0, 0xFFFFFFFF, 2, 0, 0, 0, 0)
    wfx = struct.pack("<HHIIHHH", 1, 1, 8000, 16000, 2, 16, 0)
    hdrl = riff_list(b"hdrl", chunk(b"avih", avih)
                     + riff_list(b"strl", chunk(b"strh", vstrh) + chunk(b"strf", bih))
                     + riff_list(b"strl", chunk(b"strh", astrh) + chunk(b"strf", wfx)))
    body = b""
    entries = []
    for i, (cid, data, key) in enumerate(frames):
        entries.append((cid, 0x10 if key else 0, 4 + len(body), len(data)))
        body += chunk(cid, data, pad and i not in unpadded, pad_byte)
    movi_at = 12 + len(hdrl)
    movi = riff_list(b"movi", body + closing)
    movi += b"\x00" * (len(movi) & 1)
    if index is not None:
        entries = index(entries)
    base = 0 if index_base_movi else movi_at + 8
    idx1 = chunk(b"idx1", b"".join(struct.pack("<4sIII", c, f, o + base, s)
                                   for c, f, o, s in entries))
    form = b"AVI " + hdrl + movi + idx1
    return b"RIFF" + struct.pack("<I", len(form)) + form


FRAMES = [(b"00db", IDR, True), (b"01wb", b"\x01" * 13, False), (b"00dc", NON_IDR, False),
          (b"01wb", b"\x02" * 640, False), (b"00dc", NON_IDR + b"\x07", False)]


def report(data):
    return Checker(data).check()


class BuiltFiles(unittest.TestCase):
    def test_a_file_by_the_rules_passes_without_deviation(self):
        for base_movi in (True, False):
            r = report(build(FRAMES, index_base_movi=base_movi))
            self.assertEqual(r["problems"], [])
            self.assertEqual(r["deviations"], [])
            self.assertEqual(r["idx1"]["base"], "movi" if base_movi else "file")
            self.assertEqual(r["counts"]["video_chunks"], 3)
            self.assertEqual(r["counts"]["key_video_chunks"], 1)
            self.assertEqual(r["counts"]["audio_bytes"], 653)

    def test_accepted_deviations_are_named(self):
        cases = [
            ("closing zeros", dict(closing=b"000"), ["movi-closing-zeros"], 3),
            ("four zeros", dict(closing=b"0000"), ["movi-closing-zeros"], 4),
        ]
        for name, kwargs, deviations, closing in cases:
            with self.subTest(name):
                r = report(build(FRAMES, **kwargs))
                self.assertEqual(r["problems"], [])
                self.assertEqual(r["deviations"], deviations)
                self.assertEqual(r["movi"]["closing_pad"], closing)
                self.assertEqual([c["id"] for c in r["chunks"]],
                                 [f[0].decode() for f in FRAMES])

    def test_a_missing_or_nonzero_pad_byte_is_a_problem(self):
        # FRAMES: 25, 13, 15, 640 and 16 bytes; frame 0 at 4 from the "movi" id.
        last_odd = [(b"00db", IDR + b"\xab", True), (b"01wb", b"\x01" * 13, False)]
        cases = [
            # The file is still walked (without pad bytes) and judged whole.
            ("no pad byte at all", FRAMES, dict(pad=False),
             "'00db' with 25 bytes at 326 is not followed by a pad byte (3 odd chunks)", True),
            ("the last odd chunk before the closing zeros", last_odd, dict(pad=False, closing=b"000"),
             "'01wb' with 13 bytes at 360 is not followed by a pad byte (1 odd chunks)", True),
            # One chunk without: neither walk reaches the end.
            ("one pad byte missing", FRAMES, dict(unpadded={2}), "no chunk of this file", False),
            ("pad bytes of '0'", FRAMES, dict(pad_byte=b"0"), "the pad byte at 359 is not zero", True),
        ]
        for name, frames, kwargs, text, whole in cases:
            with self.subTest(name):
                r = report(build(frames, **kwargs))
                self.assertTrue(any(text in p for p in r["problems"]), r["problems"])
                self.assertEqual(r["movi"]["pad_after_odd"], kwargs.get("pad", True))
                if whole:
                    self.assertEqual(len(r["problems"]), 1, r["problems"])
                    self.assertEqual([c["id"] for c in r["chunks"]], [f[0].decode() for f in frames])

    def test_a_zero_filled_tail_is_named(self):
        data = bytearray(build(FRAMES))
        data += bytes(4096)
        struct.pack_into("<I", data, 4, len(data) - 8)
        r = report(bytes(data))
        self.assertEqual(r["problems"], [])
        self.assertEqual(r["deviations"], ["zero-filled-tail"])

    def test_broken_files_are_reported(self):
        def shift(n):
            return lambda entries: [(c, f, o + (n if i == 2 else 0), s)
                                    for i, (c, f, o, s) in enumerate(entries)]

        def retag(entries):
            return [(b"01wb" if i == 0 else c, f, o, s) for i, (c, f, o, s) in enumerate(entries)]

        def resize(entries):
            return [(c, f, o, s + 1 if i == 1 else s) for i, (c, f, o, s) in enumerate(entries)]

        def flag(i, value):
            return lambda entries: [(c, value if j == i else f, o, s)
                                    for j, (c, f, o, s) in enumerate(entries)]

        def drop(entries):
            return entries[:-1]

        cases = [
            ("entry off its chunk", dict(index=shift(1)), "on no chunk head"),
            ("entry of another id", dict(index=retag), "says 01wb"),
            ("entry of another length", dict(index=resize), "says 01wb/14"),
            ("key flag on a non-key picture", dict(index=flag(2, 0x10)), "key flag 1"),
            ("no key flag on a key picture", dict(index=flag(0, 0)), "key flag 0"),
            ("chunk without entry", dict(index=drop), "no idx1 entry"),
            ("total frames", dict(total=7), "dwTotalFrames 7"),
            ("pad bytes of five", dict(closing=b"00000"), "no chunk"),
            ("other closing bytes", dict(closing=b"00x"), "no chunk"),
        ]
        for name, kwargs, text in cases:
            with self.subTest(name):
                r = report(build(FRAMES, **kwargs))
                self.assertTrue(any(text in p for p in r["problems"]), r["problems"])

    def test_unknown_chunk_ids_and_sizes(self):
        good = build(FRAMES)
        movi_data = good.index(b"movi") + 4
        for name, patch, text in [
                ("stream 2 of 2", b"02dc", "no chunk of this file"),
                ("no stream chunk", b"abcd", "no chunk of this file")]:
            with self.subTest(name):
                data = bytearray(good)
                data[movi_data:movi_data + 4] = patch
                r = report(bytes(data))
                self.assertTrue(any(text in p for p in r["problems"]), r["problems"])
        data = bytearray(good)
        struct.pack_into("<I", data, 4, len(data))
        r = report(bytes(data))
        self.assertTrue(any("RIFF size" in p for p in r["problems"]), r["problems"])

    def test_any_cut_is_reported_without_an_exception(self):
        data = build(FRAMES, closing=b"00")
        for end in range(0, len(data), 7):
            with self.subTest(end=end):
                r = report(data[:end])
                self.assertTrue(r["problems"])


@unittest.skipUnless(shutil.which("ffmpeg"), "ffmpeg is needed")
class FfmpegFiles(unittest.TestCase):
    def test_files_that_ffmpeg_writes_pass(self):
        sources = ["-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2",
                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=2"]
        cases = [("mjpeg", ["-c:v", "mjpeg"], 50)]
        encoders = subprocess.run(["ffmpeg", "-hide_banner", "-encoders"], capture_output=True,
                                  text=True).stdout
        if " libx264 " in encoders:
            cases.append(("h264", ["-c:v", "libx264", "-bf", "0", "-g", "10"], 5))
        with tempfile.TemporaryDirectory() as tmp:
            for name, video, keys in cases:
                with self.subTest(name):
                    out = os.path.join(tmp, name + ".avi")
                    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y"] + sources + video
                                   + ["-c:a", "pcm_s16le", "-ac", "1", out], check=True)
                    r = check_file(out)
                    self.assertEqual(r["problems"], [])
                    self.assertEqual(r["deviations"], [])
                    self.assertEqual(r["counts"]["video_chunks"], 50)
                    self.assertEqual(r["counts"]["key_video_chunks"], keys)
                    self.assertEqual(r["counts"]["audio_bytes"], 32000)
                    self.assertEqual(r["avih"]["dwTotalFrames"], 50)


if __name__ == "__main__":
    unittest.main()
