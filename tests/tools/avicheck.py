#!/usr/bin/python3
"""A checker for AVI files (RIFF form "AVI "), written from the AVI format:
the RIFF chunk and list rules, the main and stream headers, the movi list and
the idx1 index. It shares nothing with the player's AVI writer.

What it checks:
- every chunk and list lies inside its parent and the RIFF size is the file
  length - 8;
- hdrl: avih first, one strl per stream with its strh and strf, the odml
  list when there is one; the header values are reported;
- movi is walked chunk by chunk; every chunk id is a stream chunk
  ("NNdb", "NNdc", "NNwb", "NNtx", "NNix" with NN below the stream count), a
  "LIST rec " group or "JUNK"; every chunk of odd length is followed by
  the zero pad byte RIFF asks for (a movi list that walks only without pad
  bytes is a problem that names its first odd chunk, and is judged further
  as it walks);
- idx1: every entry stands on the head of a walked chunk with the entry's
  id and length (offsets counted from the "movi" id, or from the file start);
  the key flag (0x10) of a video entry is set exactly when its payload is a
  key picture (H.264 IDR, H.265 IRAP, every JPEG; other codecs: not judged);
- the counts the headers declare: avih and dmlh total frames and the video
  dwLength against the video chunks, the audio dwLength against the audio
  bytes / dwSampleSize.

Deviations from the RIFF rules that it accepts, and names in `deviations`:
- "movi-closing-zeros": movi ends with 1 to 4 bytes "0" (0x30) that are no
  chunk;
- "zero-filled-tail": a list or the RIFF form ends in zero bytes that are no
  chunk (a file laid out in advance at a fixed size).
Anything else wrong is a problem. Exit status: 0 without problems, 1 with
problems, 2 when the file cannot be read.

Usage:
    avicheck.py FILE                 the whole report as JSON
    avicheck.py FILE --get PATH ...  one value per line (see reportpath.py):
        problems.#  avih.dwTotalFrames  streams.1.strf.nChannels
        movi.closing_pad  chunks.0.offset  index.*.flags  deviations
"""

import argparse
import json
import os
import struct
import sys

from reportpath import format_values, select

AVIIF_KEYFRAME = 0x10

H264_TAGS = {b"H264", b"h264", b"X264", b"x264", b"AVC1", b"avc1", b"DAVC"}
HEVC_TAGS = {b"H265", b"h265", b"HEVC", b"hevc", b"HVC1", b"hvc1", b"HEV1", b"hev1"}
JPEG_TAGS = {b"MJPG", b"mjpg", b"IJPG", b"ijpg", b"JPEG", b"jpeg", b"AVRn", b"LJPG", b"dmb1"}

AVIH_FIELDS = ("dwMicroSecPerFrame", "dwMaxBytesPerSec", "dwPaddingGranularity", "dwFlags",
               "dwTotalFrames", "dwInitialFrames", "dwStreams", "dwSuggestedBufferSize",
               "dwWidth", "dwHeight")
STRH_FIELDS = ("fccType", "fccHandler", "dwFlags", "wPriority", "wLanguage", "dwInitialFrames",
               "dwScale", "dwRate", "dwStart", "dwLength", "dwSuggestedBufferSize", "dwQuality",
               "dwSampleSize", "rcFrame")
BIH_FIELDS = ("biSize", "biWidth", "biHeight", "biPlanes", "biBitCount", "biCompression",
              "biSizeImage", "biXPelsPerMeter", "biYPelsPerMeter", "biClrUsed", "biClrImportant")
WFX_FIELDS = ("wFormatTag", "nChannels", "nSamplesPerSec", "nAvgBytesPerSec", "nBlockAlign",
              "wBitsPerSample")


def fourcc(raw):
    return raw.decode("latin-1")


def _u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


class Checker:
    def __init__(self, data):
        self.data = data
        self.problems = []
        self.deviations = []
        self.report = {"file_size": len(data), "problems": self.problems,
                       "deviations": self.deviations}

    def problem(self, text):
        self.problems.append(text)

    def deviation(self, name):
        if name not in self.deviations:
            self.deviations.append(name)

    # --- RIFF -------------------------------------------------------------

    def walk(self, start, end, where):
        """The chunks between start and end, RIFF padding applied:
        [(id, offset of the head, data length)]. Stops with a problem at a
        chunk that does not fit, or a zero-filled tail (a deviation)."""
        chunks = []
        pos = start
        while pos < end:
            if self.zero_tail(pos, end):
                self.deviation("zero-filled-tail")
                break
            if end - pos < 8:
                self.problem(f"{where}: {end - pos} bytes at {pos} are no chunk head")
                break
            cid, size = self.data[pos:pos + 4], _u32(self.data, pos + 4)
            if pos + 8 + size > end:
                self.problem(f"{where}: chunk {fourcc(cid)!r} at {pos} with {size} bytes "
                             f"passes the end at {end}")
                break
            chunks.append((cid, pos, size))
            pos += 8 + size + (size & 1)
        return chunks

    def zero_tail(self, pos, end):
        """Whether every byte from pos to end is zero (and there is one)."""
        head = self.data[pos:min(pos + 8, end)]
        return bool(head) and not any(head) and self.data.count(0, pos, end) == end - pos

    def check(self):
        """The report; deviations in name order."""
        self.check_form()
        self.deviations.sort()
        return self.report

    def check_form(self):
        d = self.data
        if len(d) < 12 or d[0:4] != b"RIFF":
            self.problem("no RIFF head")
            return
        riff_size = _u32(d, 4)
        self.report["riff"] = {"size": riff_size, "form": fourcc(d[8:12])}
        if d[8:12] != b"AVI ":
            self.problem(f"RIFF form {fourcc(d[8:12])!r} is not 'AVI '")
        if riff_size != len(d) - 8:
            self.problem(f"RIFF size {riff_size} is not the file length - 8 ({len(d) - 8})")
        end = min(len(d), 8 + riff_size)
        top = self.walk(12, end, "RIFF")
        self.report["top"] = [self.describe(c) for c in top]
        hdrl = [c for c in top if c[0] == b"LIST" and d[c[1] + 8:c[1] + 12] == b"hdrl"]
        movi = [c for c in top if c[0] == b"LIST" and d[c[1] + 8:c[1] + 12] == b"movi"]
        idx1 = [c for c in top if c[0] == b"idx1"]
        if len(hdrl) != 1 or top[0] is not hdrl[0]:
            self.problem("the RIFF form does not begin with one hdrl list")
            return
        self.header(hdrl[0])
        if "avih" not in self.report:
            return
        if len(movi) != 1:
            self.problem(f"{len(movi)} movi lists")
            return
        self.movi(movi[0])
        if len(idx1) > 1:
            self.problem(f"{len(idx1)} idx1 chunks")
        self.report["idx1"] = None
        if idx1:
            self.index(idx1[0], movi[0])
        self.declared_counts()

    def describe(self, chunk):
        cid, pos, size = chunk
        out = {"id": fourcc(cid), "offset": pos, "size": size}
        if cid in (b"LIST", b"RIFF") and size >= 4:
            out["type"] = fourcc(self.data[pos + 8:pos + 12])
        return out

    # --- hdrl -------------------------------------------------------------

    def header(self, hdrl):
        d = self.data
        _, pos, size = hdrl
        inner = self.walk(pos + 12, pos + 8 + size, "hdrl")
        if not inner or inner[0][0] != b"avih" or inner[0][2] < 56:
            self.problem("hdrl does not begin with a 56-byte avih")
            return
        apos = inner[0][1] + 8
        values = struct.unpack_from("<10I", d, apos)
        self.report["avih"] = dict(zip(AVIH_FIELDS, values), offset=inner[0][1],
                                   size=inner[0][2])
        streams = []
        self.report["streams"] = streams
        self.report["odml"] = None
        for cid, cpos, csize in inner[1:]:
            ltype = d[cpos + 8:cpos + 12] if cid == b"LIST" else None
            if ltype == b"strl":
                streams.append(self.stream(cpos, csize, len(streams)))
            elif ltype == b"odml":
                parts = self.walk(cpos + 12, cpos + 8 + csize, "odml")
                dmlh = [p for p in parts if p[0] == b"dmlh" and p[2] >= 4]
                self.report["odml"] = {"offset": cpos, "size": csize,
                                       "dwTotalFrames": _u32(d, dmlh[0][1] + 8) if dmlh else None}
                if not dmlh:
                    self.problem("odml list without dmlh")
            elif cid != b"JUNK":
                self.problem(f"unexpected {fourcc(cid)!r} in hdrl at {cpos}")
        if self.report["avih"]["dwStreams"] != len(streams):
            self.problem(f"avih declares {self.report['avih']['dwStreams']} streams, "
                         f"hdrl holds {len(streams)}")

    def stream(self, pos, size, number):
        d = self.data
        parts = self.walk(pos + 12, pos + 8 + size, f"strl {number}")
        out = {"offset": pos, "size": size, "strh": None, "strf": None}
        strh = [p for p in parts if p[0] == b"strh"]
        strf = [p for p in parts if p[0] == b"strf"]
        if len(strh) != 1 or strh[0][2] < 48:
            self.problem(f"stream {number}: no strh of 48 bytes or more")
            return out
        hpos, hsize = strh[0][1] + 8, strh[0][2]
        head = struct.unpack_from("<4s4sIHH8I", d, hpos)
        rc = list(struct.unpack_from("<4h", d, hpos + 48)) if hsize >= 56 else None
        values = [fourcc(head[0]), fourcc(head[1])] + list(head[2:]) + [rc]
        out["strh"] = dict(zip(STRH_FIELDS, values), size=hsize)
        if len(strf) != 1:
            self.problem(f"stream {number}: {len(strf)} strf chunks")
            return out
        fpos, fsize = strf[0][1] + 8, strf[0][2]
        kind = head[0]
        if kind == b"vids":
            if fsize < 40:
                self.problem(f"stream {number}: video strf of {fsize} bytes")
            else:
                v = struct.unpack_from("<IiiHHIIiiII", d, fpos)
                out["strf"] = dict(zip(BIH_FIELDS, v), size=fsize)
                out["strf"]["biCompression"] = fourcc(d[fpos + 16:fpos + 20])
        elif kind == b"auds":
            if fsize < 16:
                self.problem(f"stream {number}: audio strf of {fsize} bytes")
            else:
                v = struct.unpack_from("<HHIIHH", d, fpos)
                out["strf"] = dict(zip(WFX_FIELDS, v), size=fsize)
                out["strf"]["cbSize"] = struct.unpack_from("<H", d, fpos + 16)[0] \
                    if fsize >= 18 else None
        else:
            out["strf"] = {"size": fsize}
        return out

    # --- movi -------------------------------------------------------------

    def movi(self, movi):
        _, pos, size = movi
        start, end = pos + 12, pos + 8 + size
        # RIFF pads odd chunks with a zero byte. When only the walk without
        # pad bytes works (or both do, but a byte taken as pad is not zero:
        # the '0' bytes that close movi after a last odd chunk), the file
        # lacks them: a problem; the rest is judged from that walk.
        padded = self.movi_walk(start, end, pad=True)
        unpadded = self.movi_walk(start, end, pad=False)
        use_unpadded = unpadded["ok"] and (not padded["ok"] or padded["nonzero_pad"] is not None)
        walk = unpadded if use_unpadded else padded
        odd = [c for c in walk["chunks"] if c["size"] & 1]
        if use_unpadded and odd:
            self.problem(f"movi: {odd[0]['id']!r} with {odd[0]['size']} bytes at {odd[0]['offset']} "
                         f"is not followed by a pad byte ({len(odd)} odd chunks)")
        elif walk["nonzero_pad"] is not None:
            self.problem(f"movi: the pad byte at {walk['nonzero_pad']} is not zero")
        if walk["closing_pad"]:
            self.deviation("movi-closing-zeros")
        if walk["zero_tail"]:
            self.deviation("zero-filled-tail")
        if not walk["ok"]:
            self.problem(walk["error"])
        self.report["movi"] = {"offset": pos, "size": size, "id_offset": pos + 8,
                               "closing_pad": walk["closing_pad"],
                               "pad_after_odd": not use_unpadded}
        self.report["chunks"] = walk["chunks"]
        self.count_chunks(walk["chunks"])

    def movi_walk(self, start, end, pad):
        """The chunks of movi, walked with or without RIFF pad bytes: ok (the
        walk reached the end), error, chunks, closing_pad (the '0' bytes
        that close movi), zero_tail and nonzero_pad: where the first byte
        skipped as pad that is not zero stands (None: every one is zero). nonzero_pad is where the first pad byte that is not zero
        stands (None: every one is zero)."""
        d = self.data
        nstreams = len(self.report.get("streams", []))
        walk = {"ok": False, "error": None, "chunks": [], "nonzero_pad": None,
                "closing_pad": 0, "zero_tail": False}
        pos = start
        stack = [end]
        while True:
            while stack and pos >= stack[-1]:
                stack.pop()
            if not stack:
                walk["ok"] = True
                return walk
            limit = stack[-1]
            rest = limit - pos
            if self.zero_tail(pos, limit):
                walk["zero_tail"] = True
                pos = limit
                continue
            if rest < 8:
                if limit == end and 1 <= rest <= 4 and d[pos:limit] == b"0" * rest:
                    walk["ok"], walk["closing_pad"] = True, rest
                else:
                    walk["error"] = f"movi: {rest} bytes at {pos} are no chunk"
                return walk
            cid, size = d[pos:pos + 4], _u32(d, pos + 4)
            if cid == b"LIST" and d[pos + 8:pos + 12] == b"rec " and pos + 8 + size <= limit:
                stack.append(pos + 8 + size)
                pos += 12
                continue
            stream = int(cid[:2]) if cid[:2].isdigit() else -1
            known = cid == b"JUNK" or (0 <= stream < nstreams and
                                       cid[2:] in (b"db", b"dc", b"wb", b"tx", b"ix", b"pc"))
            if not known or pos + 8 + size > limit:
                walk["error"] = (f"movi: {fourcc(cid)!r} with {size} bytes at {pos} is no "
                                 f"chunk of this file (the list ends at {limit})")
                return walk
            if cid != b"JUNK":
                walk["chunks"].append({"id": fourcc(cid), "offset": pos, "size": size,
                                       "stream": stream,
                                       "key": self.key_of(stream, pos + 8, size)})
            pos += 8 + size
            if pad and size & 1:
                if walk["nonzero_pad"] is None and pos < limit and d[pos] != 0:
                    walk["nonzero_pad"] = pos
                pos += 1

    def codec_of(self, stream):
        streams = self.report.get("streams", [])
        if not 0 <= stream < len(streams) or not streams[stream]["strh"]:
            return None, None
        s = streams[stream]
        kind = s["strh"]["fccType"]
        tag = (s["strf"] or {}).get("biCompression") or s["strh"]["fccHandler"]
        return kind, tag.encode("latin-1")

    def key_of(self, stream, pos, size):
        """True/False for a video payload whose codec is known, else None."""
        kind, tag = self.codec_of(stream)
        if kind != "vids":
            return None
        payload = self.data[pos:pos + size]
        if tag in JPEG_TAGS:
            return payload[:2] == b"\xff\xd8"
        if tag in H264_TAGS:
            return any(n & 0x1F == 5 for n in nal_heads(payload))
        if tag in HEVC_TAGS:
            return any(16 <= (n >> 1) & 0x3F <= 21 for n in nal_heads(payload))
        return None

    def count_chunks(self, chunks):
        video = [c for c in chunks if self.codec_of(c["stream"])[0] == "vids"
                 and c["id"][2:] in ("db", "dc")]
        audio = [c for c in chunks if self.codec_of(c["stream"])[0] == "auds"
                 and c["id"][2:] == "wb"]
        self.report["counts"] = {
            "chunks": len(chunks),
            "video_chunks": len(video),
            "key_video_chunks": sum(1 for c in video if c["key"]),
            "audio_chunks": len(audio),
            "audio_bytes": sum(c["size"] for c in audio),
            "max_video_chunk": max((c["size"] for c in video), default=0),
            "odd_chunks": sum(1 for c in chunks if c["size"] & 1),
        }

    # --- idx1 -------------------------------------------------------------

    def index(self, idx1, movi):
        d = self.data
        _, pos, size = idx1
        if size % 16:
            self.problem(f"idx1 size {size} is no multiple of 16")
        count = size // 16
        entries = [dict(zip(("id", "flags", "offset", "size"),
                            struct.unpack_from("<4sIII", d, pos + 8 + 16 * i)))
                   for i in range(count)]
        for e in entries:
            e["id"] = fourcc(e["id"])
        self.report["index"] = entries
        chunks = {c["offset"]: c for c in self.report.get("chunks", [])}
        movi_id = movi[1] + 8
        base = movi_id
        if entries and entries[0]["offset"] + movi_id not in chunks \
                and entries[0]["offset"] in chunks:
            base = 0
        self.report["idx1"] = {"offset": pos, "size": size, "entries": count,
                               "base": "movi" if base else "file"}
        seen = set()
        audio_flagged = 0
        for i, e in enumerate(entries):
            c = chunks.get(base + e["offset"])
            if c is None:
                self.problem(f"idx1 entry {i} ({e['id']}, offset {e['offset']}) is on no "
                             f"chunk head")
                continue
            seen.add(c["offset"])
            if c["id"] != e["id"] or c["size"] != e["size"]:
                self.problem(f"idx1 entry {i} says {e['id']}/{e['size']}, the chunk at "
                             f"{c['offset']} is {c['id']}/{c['size']}")
            flagged = bool(e["flags"] & AVIIF_KEYFRAME)
            if c["key"] is not None and flagged != c["key"]:
                self.problem(f"idx1 entry {i}: key flag {int(flagged)} on a "
                             f"{'key' if c['key'] else 'non-key'} video chunk at {c['offset']}")
            if self.codec_of(c["stream"])[0] == "auds" and flagged:
                audio_flagged += 1
        self.report["idx1"]["audio_key_flags"] = audio_flagged
        unindexed = [c["offset"] for c in self.report.get("chunks", [])
                     if c["offset"] not in seen and c["id"][2:] in ("db", "dc", "wb")]
        self.report["idx1"]["unindexed_chunks"] = len(unindexed)
        if unindexed:
            self.problem(f"{len(unindexed)} chunks have no idx1 entry, first at {unindexed[0]}")

    # --- declared counts ----------------------------------------------------

    def declared_counts(self):
        counts = self.report.get("counts")
        streams = self.report.get("streams", [])
        if not counts:
            return
        video = counts["video_chunks"]
        avih = self.report["avih"]
        if avih["dwTotalFrames"] != video:
            self.problem(f"avih dwTotalFrames {avih['dwTotalFrames']}, {video} video chunks")
        odml = self.report.get("odml")
        if odml and odml["dwTotalFrames"] is not None and odml["dwTotalFrames"] != video:
            self.problem(f"dmlh dwTotalFrames {odml['dwTotalFrames']}, {video} video chunks")
        for n, s in enumerate(streams):
            strh = s["strh"]
            if not strh:
                continue
            mine = [c for c in self.report["chunks"] if c["stream"] == n]
            if strh["fccType"] == "vids" and strh["dwSampleSize"] == 0:
                frames = sum(1 for c in mine if c["id"][2:] in ("db", "dc"))
                if strh["dwLength"] != frames:
                    self.problem(f"stream {n}: dwLength {strh['dwLength']}, {frames} frames")
            if strh["fccType"] == "auds" and strh["dwSampleSize"]:
                samples = sum(c["size"] for c in mine if c["id"][2:] == "wb") \
                    // strh["dwSampleSize"]
                if strh["dwLength"] != samples:
                    self.problem(f"stream {n}: dwLength {strh['dwLength']}, {samples} samples")


def nal_heads(payload):
    """The first byte of every Annex B NAL unit in the payload."""
    heads = []
    pos = payload.find(b"\x00\x00\x01")
    while 0 <= pos and pos + 3 < len(payload):
        heads.append(payload[pos + 3])
        pos = payload.find(b"\x00\x00\x01", pos + 3)
    return heads


def check_file(path):
    with open(path, "rb") as f:
        return Checker(f.read()).check()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("file")
    parser.add_argument("--get", action="append", default=[])
    args = parser.parse_args(argv)
    try:
        report = check_file(args.file)
    except OSError as e:
        print(f"avicheck: {e}", file=sys.stderr)
        return 2
    if args.get:
        print("\n".join(format_values(select(report, g)) for g in args.get))
    else:
        print(json.dumps(report, indent=1))
    return 1 if report["problems"] else 0


if __name__ == "__main__":
    sys.exit(main())
