#!/usr/bin/python3
"""Elementary streams for card images: real video from ffmpeg (or x265),
cut into access units, and G.711 A-law audio in voice frames.

Library:
    video_access_units(codec, seconds, fps, width, height, gop, quality)
        -> [AccessUnit(data, key)]; codec "H264", "HEVC" or "MJPG".
    encode_video(...) -> the elementary stream bytes (Annex B, or JPEGs).
    split_access_units(data, codec) -> [AccessUnit]
    voice_frames(seconds, frame_ms=40, freq=440) -> [bytes]: A-law audio, one
        voice frame (4-byte head, payload) per entry.
    alaw_encode(samples) -> bytes; sine_pcm(...) -> [int]
    available_codecs() -> the codecs this machine can make.

Usage:
    streams.py video --codec H264 --seconds 3 [--fps 25] [--size 160x120]
                     [--gop 25] [--quality 28] [--refs 1] -o out.264
    streams.py units FILE --codec H264        (one JSON line per access unit)
    streams.py audio --seconds 3 -o out.alaw  (raw A-law samples)
    streams.py codecs
"""

import argparse
import dataclasses
import functools
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

CODECS = ("H264", "HEVC", "MJPG")


class Unavailable(RuntimeError):
    """No encoder on this machine can make the asked stream."""


@dataclasses.dataclass
class AccessUnit:
    data: bytes
    key: bool

# --- Encoding ----------------------------------------------------------------


@functools.lru_cache(maxsize=None)
def _ffmpeg_encoders():
    if not shutil.which("ffmpeg"):
        return ""
    out = subprocess.run(["ffmpeg", "-hide_banner", "-encoders"], capture_output=True,
                         text=True, check=False)
    return out.stdout


def _has_encoder(name):
    return any(line.split()[1:2] == [name] for line in _ffmpeg_encoders().splitlines()
               if line.startswith(" "))


def available_codecs():
    found = []
    if _has_encoder("libx264"):
        found.append("H264")
    if _has_encoder("libx265") or (shutil.which("x265") and shutil.which("ffmpeg")):
        found.append("HEVC")
    if _has_encoder("mjpeg"):
        found.append("MJPG")
    return found


def _source_args(seconds, fps, width, height, source):
    return ["-f", "lavfi", "-i",
            f"{source}=size={width}x{height}:rate={fps}:duration={seconds}"]


@functools.lru_cache(maxsize=32)
def encode_video(codec, seconds=3, fps=25, width=160, height=120, gop=25, quality=None,
                 source="testsrc2", refs=None):
    """Encode a test pattern; returns the elementary stream. `quality` is the
    constant quantiser (H.264/H.265, 0 = lossless for H.264) or the JPEG
    q-scale (MJPEG, 2..31). `refs`: H.265 reference pictures (the player's
    decoder keeps two; None: the encoder's default, three). Streams are kept for the life of the process, so
    that tests asking for the same stream twice encode it once."""
    base = ["ffmpeg", "-v", "error", "-nostdin"] + _source_args(seconds, fps, width, height,
                                                                 source)
    if codec == "H264":
        if not _has_encoder("libx264"):
            raise Unavailable("no H.264 encoder (libx264)")
        qp = 28 if quality is None else quality
        cmd = base + ["-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast",
                      "-bf", "0", "-g", str(gop), "-keyint_min", str(gop),
                      "-sc_threshold", "0", "-threads", "1", "-qp", str(qp),
                      "-f", "h264", "-"]
        return _run(cmd)
    if codec == "HEVC":
        qp = 32 if quality is None else quality
        if _has_encoder("libx265"):
            params = (f"keyint={gop}:min-keyint={gop}:scenecut=0:bframes=0:pools=none:"
                      f"frame-threads=1:no-wpp=1:log-level=error:qp={qp}")
            if refs:
                params += f":ref={refs}"
            cmd = base + ["-pix_fmt", "yuv420p", "-c:v", "libx265", "-x265-params", params,
                          "-f", "hevc", "-"]
            return _run(cmd)
        if shutil.which("x265"):
            return _x265_cli(base, seconds, fps, width, height, gop, qp, refs)
        raise Unavailable("no H.265 encoder (libx265 or x265)")
    if codec == "MJPG":
        if not _has_encoder("mjpeg"):
            raise Unavailable("no MJPEG encoder")
        q = 5 if quality is None else quality
        cmd = base + ["-pix_fmt", "yuvj420p", "-c:v", "mjpeg", "-q:v", str(q),
                      "-f", "mjpeg", "-"]
        return _run(cmd)
    raise ValueError(f"unknown codec {codec!r}")


def _x265_cli(base, seconds, fps, width, height, gop, qp, refs):
    raw = _run(base + ["-pix_fmt", "yuv420p", "-f", "rawvideo", "-"])
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.hevc")
        subprocess.run(["x265", "--input", "-", "--input-res", f"{width}x{height}",
                        "--fps", str(fps), "--keyint", str(gop), "--min-keyint", str(gop),
                        "--no-scenecut", "--bframes", "0", "--frame-threads", "1",
                        "--no-wpp", "--qp", str(qp), "--log-level", "error",
                        "--output", out] + (["--ref", str(refs)] if refs else []),
                       input=raw, check=True, capture_output=True)
        with open(out, "rb") as f:
            return f.read()


def _run(cmd):
    proc = subprocess.run(cmd, capture_output=True, check=False)
    if proc.returncode != 0:
        raise RuntimeError(f"{cmd[0]} failed: {proc.stderr.decode(errors='replace')[-500:]}")
    return proc.stdout

# --- Access units ------------------------------------------------------------


def _nal_units(data):
    """(start of the start code, offset of the NAL header) of every NAL."""
    units = []
    pos = data.find(b"\x00\x00\x01")
    while pos >= 0:
        start = pos - 1 if pos > 0 and data[pos - 1] == 0 else pos
        units.append((start, pos + 3))
        pos = data.find(b"\x00\x00\x01", pos + 3)
    return units


def _h264_nal(data, head):
    nal_type = data[head] & 0x1F
    vcl = 1 <= nal_type <= 5
    first = vcl and head + 1 < len(data) and bool(data[head + 1] & 0x80)
    starts_au = nal_type in (6, 7, 8, 9) or 14 <= nal_type <= 18
    return vcl, first, starts_au, nal_type == 5


def _hevc_nal(data, head):
    nal_type = (data[head] >> 1) & 0x3F
    vcl = nal_type <= 31
    first = vcl and head + 2 < len(data) and bool(data[head + 2] & 0x80)
    starts_au = nal_type in (32, 33, 34, 35, 39) or 41 <= nal_type <= 44 or 48 <= nal_type <= 55
    return vcl, first, starts_au, 16 <= nal_type <= 21


def _split_annexb(data, classify):
    units = []
    au_start, has_vcl, key = None, False, False
    for start, head in _nal_units(data):
        if head >= len(data):
            break
        vcl, first, starts_au, is_key = classify(data, head)
        if has_vcl and ((vcl and first) or (not vcl and starts_au)):
            units.append(AccessUnit(data[au_start:start], key))
            au_start, has_vcl, key = start, False, False
        if au_start is None:
            au_start = start
        if vcl:
            has_vcl = True
            key = key or is_key
    if au_start is not None and has_vcl:
        units.append(AccessUnit(data[au_start:], key))
    return units


def _split_jpeg(data):
    """Cut a stream of JPEG pictures at their SOI/EOI markers."""
    units = []
    pos = 0
    while True:
        start = data.find(b"\xff\xd8", pos)
        if start < 0:
            return units
        p = start + 2
        # Marker segments up to the start of scan, then entropy-coded data in
        # which 0xFF is always followed by 0x00 or a restart marker.
        while p + 4 <= len(data) and data[p] == 0xFF:
            marker = data[p + 1]
            seg_len = int.from_bytes(data[p + 2:p + 4], "big")
            p += 2 + seg_len
            if marker == 0xDA:
                break
        while p + 1 < len(data):
            if data[p] == 0xFF and data[p + 1] == 0xD9:
                p += 2
                break
            p += 1
        units.append(AccessUnit(data[start:p], True))
        pos = p


def split_access_units(data, codec):
    if codec == "H264":
        return _split_annexb(data, _h264_nal)
    if codec == "HEVC":
        return _split_annexb(data, _hevc_nal)
    if codec == "MJPG":
        return _split_jpeg(data)
    raise ValueError(f"unknown codec {codec!r}")


def video_access_units(codec, seconds=3, fps=25, width=160, height=120, gop=25, quality=None,
                       source="testsrc2", refs=None):
    return split_access_units(
        encode_video(codec, seconds, fps, width, height, gop, quality, source, refs), codec)

# --- Audio -------------------------------------------------------------------

AUDIO_RATE = 8000
_ALAW_SEG_END = (0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF)


def _alaw_sample(pcm):
    pcm >>= 3
    if pcm >= 0:
        mask = 0xD5
    else:
        mask = 0x55
        pcm = -pcm - 1
    seg = next((i for i, end in enumerate(_ALAW_SEG_END) if pcm <= end), 8)
    if seg >= 8:
        return 0x7F ^ mask
    value = seg << 4
    value |= (pcm >> 1) & 0x0F if seg < 2 else (pcm >> seg) & 0x0F
    return value ^ mask


def alaw_encode(samples):
    """G.711 A-law of signed 16-bit samples."""
    return bytes(_alaw_sample(s) for s in samples)


def sine_pcm(seconds, freq=440, rate=AUDIO_RATE, amplitude=8000):
    count = int(seconds * rate)
    return [int(round(amplitude * math.sin(2 * math.pi * freq * i / rate)))
            for i in range(count)]


def voice_frame(payload, word0=0):
    """One voice frame: u16 word 0, u16 payload length in 16-bit words, then
    the payload (padded to an even length)."""
    if len(payload) % 2:
        payload += b"\xd5"
    words = len(payload) // 2
    if words > 255:
        raise ValueError("a voice frame carries at most 255 words")
    return word0.to_bytes(2, "little") + words.to_bytes(2, "little") + payload


def voice_frames(seconds, frame_ms=40, freq=440):
    """A-law audio cut into voice frames of `frame_ms` milliseconds."""
    samples = alaw_encode(sine_pcm(seconds, freq))
    step = AUDIO_RATE * frame_ms // 1000
    return [voice_frame(samples[i:i + step]) for i in range(0, len(samples), step)]

# --- Command line ----------------------------------------------------------


def _size(text):
    w, h = text.lower().split("x")
    return int(w), int(h)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="cmd", required=True)
    v = sub.add_parser("video", help="encode a test video stream")
    v.add_argument("--codec", choices=CODECS, default="H264")
    v.add_argument("--seconds", type=float, default=3)
    v.add_argument("--fps", type=int, default=25)
    v.add_argument("--size", type=_size, default=(160, 120))
    v.add_argument("--gop", type=int, default=25)
    v.add_argument("--quality", type=int)
    v.add_argument("--refs", type=int)
    v.add_argument("-o", "--output", required=True)
    u = sub.add_parser("units", help="list the access units of a stream")
    u.add_argument("file")
    u.add_argument("--codec", choices=CODECS, default="H264")
    a = sub.add_parser("audio", help="write raw A-law samples")
    a.add_argument("--seconds", type=float, default=3)
    a.add_argument("--freq", type=int, default=440)
    a.add_argument("-o", "--output", required=True)
    sub.add_parser("codecs", help="list the codecs this machine can make")
    args = parser.parse_args(argv)

    if args.cmd == "video":
        data = encode_video(args.codec, args.seconds, args.fps, *args.size, args.gop,
                            args.quality, refs=args.refs)
        with open(args.output, "wb") as f:
            f.write(data)
    elif args.cmd == "units":
        with open(args.file, "rb") as f:
            data = f.read()
        for unit in split_access_units(data, args.codec):
            print(json.dumps({"size": len(unit.data), "key": unit.key}))
    elif args.cmd == "audio":
        with open(args.output, "wb") as f:
            f.write(alaw_encode(sine_pcm(args.seconds, args.freq)))
    elif args.cmd == "codecs":
        print(" ".join(available_codecs()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
