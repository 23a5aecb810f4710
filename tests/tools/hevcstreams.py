#!/usr/bin/python3
"""H.265 test streams: one row per coding tool the decoder supports, made
at test time by x265 from ffmpeg's lavfi sources and kept in a cache.

Rows are small (64x64 to 352x288, a few frames) so that the whole table
is made in seconds and decoded quickly. A row whose x265 option this
machine's x265 lacks is skipped, not failed.

Library:
    ROWS: name -> Row
    make(name, cache_dir) -> path of the stream (made once, then reused)
    Unavailable: raised when a row cannot be made here

Usage:
    hevcstreams.py list [--out FILE]     the row names
    hevcstreams.py make ROW --cache DIR  the stream's path (exit 77: skipped)
    hevcstreams.py facts ROW --cache DIR the stream's path and what tests
                                         compare with (exit 77: skipped)
    hevcstreams.py prepare --cache DIR   every row made, with its facts and
                                         ffmpeg's MD5s, once; writes
                                         DIR/index.txt (see prepare())

facts prints "path PATH", then its access units as hevcbits.py units
gives them ("au ..."), ffprobe's output order ("order AU TYPE", see
hevcframes.py) and the POC of each picture in decoding order from ffmpeg's
trace_headers ("poc N", see hevctrace.py). Everything but the path is
kept beside the stream, so a test pays for one Python start per row.
"""

import argparse
import dataclasses
import functools
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

from hevcbits import with_user_data

HERE = os.path.dirname(os.path.abspath(__file__))
# Bump when a row's meaning changes, so that cached streams are remade.
VERSION = 1

MASTER_DISPLAY = "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)"
MAX_CLL = "1000,400"


class Unavailable(RuntimeError):
    """The row cannot be made on this machine."""


@dataclasses.dataclass(frozen=True)
class Row:
    width: int = 64
    height: int = 64
    frames: int = 3
    args: str = ""
    source: str = "testsrc2"
    # Streams made of other rows, one after the other.
    concat: tuple = ()
    # Private user data (SEI payload 240) of n bytes before access unit i.
    user_data: tuple = ()
    base: str = ""
    # Made by the tests' own writer (hevcwriter.py) instead of x265.
    writer: str = ""


ROWS = {
    "ctu16": Row(64, 64, 4, "--ctu 16 --min-cu-size 8"),
    "ctu32": Row(96, 64, 4, "--ctu 32"),
    # One and three CTB rows: fewer rows than a threaded instance's workers.
    "ctu16_row1": Row(64, 16, 3, "--ctu 16 --min-cu-size 8"),
    "ctu16_rows3": Row(64, 48, 4, "--ctu 16 --min-cu-size 8 --bframes 1"),
    "ctu64": Row(128, 128, 3, "--ctu 64"),
    "wpp": Row(352, 288, 3, "--ctu 32 --wpp"),
    # 22x18 CTBs of 16 with WPP: many more rows than row workers, which
    # take them CTU by CTU as the rows above let them go on.
    "wpp_ctu16": Row(352, 288, 3, "--ctu 16 --min-cu-size 8 --wpp"),
    "no_wpp": Row(176, 144, 3, "--no-wpp"),
    # x265 makes several slices only with WPP.
    "slices": Row(176, 144, 3, "--ctu 16 --slices 3 --wpp"),
    "slices_wpp": Row(352, 288, 3, "--ctu 32 --slices 2 --wpp"),
    "weighted": Row(176, 144, 8, "--weightp --weightb --bframes 3",
                    source="testsrc2,fade=in:0:8"),
    "scaling_default": Row(64, 64, 3, "--scaling-list default"),
    "scaling_file": Row(64, 64, 3, "--scaling-list {tools}/hevc_scaling_list.txt"),
    "tskip": Row(64, 64, 3, "--tskip"),
    "lossless": Row(64, 64, 3, "--lossless"),
    "cu_lossless": Row(64, 64, 3, "--cu-lossless"),
    "amp": Row(128, 64, 4, "--rect --amp"),
    "no_sao": Row(64, 64, 3, "--no-sao"),
    "no_deblock": Row(64, 64, 3, "--no-deblock"),
    "deblock_offsets": Row(64, 64, 3, "--deblock -2:3"),
    "qp_delta": Row(176, 144, 3, "--aq-mode 2 --qg-size 16 --cbqpoffs -3 --crqpoffs 4"),
    "odd_size": Row(90, 70, 3, ""),
    "b_pyramid": Row(64, 64, 10, "--bframes 4 --b-pyramid --ref 3"),
    "long_gop": Row(64, 64, 40, "--keyint -1 --log2-max-poc-lsb 4 --bframes 2"),
    "intra": Row(64, 64, 3, "--keyint 1"),
    # Intra pictures only, with the in-loop filters off: their samples are
    # the reconstruction alone.
    "i_ctu16": Row(64, 64, 2, "--keyint 1 --no-deblock --no-sao --ctu 16 --min-cu-size 8"),
    "i_ctu32": Row(96, 64, 2, "--keyint 1 --no-deblock --no-sao --ctu 32 --tu-intra-depth 3"),
    "i_ctu64": Row(128, 128, 2, "--keyint 1 --no-deblock --no-sao --ctu 64 --tu-intra-depth 4"),
    "i_odd_size": Row(90, 70, 2, "--keyint 1 --no-deblock --no-sao --ctu 32 --tu-intra-depth 2"),
    "i_tskip": Row(64, 64, 2, "--keyint 1 --no-deblock --no-sao --tskip --max-tu-size 8 --tu-intra-depth 2"),
    "i_lossless": Row(64, 64, 2, "--keyint 1 --no-deblock --no-sao --lossless"),
    "i_cu_lossless": Row(64, 64, 2, "--keyint 1 --no-deblock --no-sao --cu-lossless --qp 30"),
    "i_qp0": Row(64, 64, 2, "--keyint 1 --no-deblock --no-sao --qp 0 --tu-intra-depth 2"),
    "i_qp51": Row(64, 64, 2, "--keyint 1 --no-deblock --no-sao --qp 51"),
    "i_scaling_default": Row(64, 64, 2, "--keyint 1 --no-deblock --no-sao --scaling-list default --qp 20 "
                             "--tu-intra-depth 3"),
    "i_scaling_file": Row(64, 64, 2, "--keyint 1 --no-deblock --no-sao --scaling-list {tools}/hevc_scaling_list.txt "
                          "--qp 20 --tu-intra-depth 3"),
    "i_scaling_qp51": Row(64, 64, 2, "--keyint 1 --no-deblock --no-sao --scaling-list {tools}/hevc_scaling_list.txt "
                          "--qp 51"),
    "i_aq_qg8": Row(176, 144, 2, "--keyint 1 --no-deblock --no-sao --aq-mode 2 --qg-size 8 --ctu 32"),
    "i_aq_qg16": Row(176, 144, 2, "--keyint 1 --no-deblock --no-sao --aq-mode 1 --qg-size 16 --cbqpoffs -3 "
                     "--crqpoffs 4"),
    "i_aq_qg32": Row(176, 144, 2, "--keyint 1 --no-deblock --no-sao --aq-mode 3 --qg-size 32 --ctu 64 "
                     "--cbqpoffs 5 --crqpoffs -6"),
    "i_aq_wpp": Row(176, 144, 2, "--keyint 1 --no-deblock --no-sao --aq-mode 2 --qg-size 16 --ctu 16 --wpp "
                    "--slices 2"),
    "i_chroma_clip": Row(64, 64, 2, "--keyint 1 --no-deblock --no-sao --qp 50 --cbqpoffs 12 --crqpoffs 12"),
    "i_no_strong": Row(128, 64, 2, "--keyint 1 --no-deblock --no-sao --no-strong-intra-smoothing --ctu 64 "
                       "--qp 12", source="testsrc2,boxblur=8"),
    "i_strong": Row(128, 64, 2, "--keyint 1 --no-deblock --no-sao --strong-intra-smoothing --ctu 64 --qp 12",
                    source="testsrc2,boxblur=8"),
    "i_constrained": Row(64, 64, 2, "--keyint 1 --no-deblock --no-sao --constrained-intra"),
    # Inter pictures with the in-loop filters off: prediction plus
    # residual alone.
    "p_low_delay": Row(64, 64, 5, "--no-deblock --no-sao --bframes 0 --ref 1"),
    "p_b_pyramid": Row(64, 64, 10, "--no-deblock --no-sao --bframes 4 --b-pyramid --ref 3"),
    "p_weighted": Row(176, 144, 8, "--no-deblock --no-sao --weightp --weightb --bframes 3",
                      source="testsrc2,fade=in:0:8"),
    "p_amp": Row(128, 64, 4, "--no-deblock --no-sao --rect --amp --bframes 2"),
    "p_merge1": Row(64, 64, 6, "--no-deblock --no-sao --max-merge 1 --bframes 2"),
    "p_merge5": Row(64, 64, 6, "--no-deblock --no-sao --max-merge 5 --bframes 2 --ctu 16 --min-cu-size 8"),
    "p_no_tmvp": Row(64, 64, 6, "--no-deblock --no-sao --no-temporal-mvp --bframes 2"),
    "p_odd_size": Row(90, 70, 5, "--no-deblock --no-sao --bframes 2"),
    "p_lossless": Row(64, 64, 4, "--no-deblock --no-sao --lossless --bframes 2"),
    "p_scroll": Row(96, 64, 8, "--no-deblock --no-sao --bframes 2 --merange 200 --me star",
                    source="testsrc2,scroll=h=0.23:v=0.17"),
    # IDRs and parameter sets recur: the damaged-stream tests' sources.
    "d_low_delay": Row(64, 64, 17, "--no-open-gop --keyint 8 --min-keyint 8 --repeat-headers --bframes 0"),
    # 4x4 CTBs of 16: its pictures go to the row workers of a threaded instance.
    "d_rows": Row(64, 64, 17, "--ctu 16 --min-cu-size 8 --no-open-gop --keyint 8 --min-keyint 8 "
                  "--repeat-headers --bframes 2"),
    # The same with three slices a picture (x265 writes slices with WPP only).
    "d_slices": Row(128, 64, 17, "--ctu 16 --min-cu-size 8 --no-open-gop --keyint 8 --min-keyint 8 "
                    "--repeat-headers --bframes 2 --slices 3 --wpp"),
    "d_b_frames": Row(96, 64, 17, "--no-open-gop --keyint 8 --min-keyint 8 --repeat-headers --bframes 3 "
                      "--b-pyramid --weightb", source="testsrc2,fade=in:0:12"),
    "aud": Row(64, 64, 3, "--aud"),
    "sei": Row(64, 64, 3, f"--master-display {MASTER_DISPLAY} --max-cll {MAX_CLL} --hash 1 --info "
               "--idr-recovery-sei --hrd --vbv-bufsize 1000 --vbv-maxrate 1000"),
    "vui": Row(64, 64, 3, "--sar 4:3 --videoformat pal --range full --colorprim bt709 --transfer bt709 "
               "--colormatrix bt709 --chromaloc 2 --overscan show --display-window 2,2,2,2"),
    "temporal_layers": Row(64, 64, 8, "--temporal-layers --bframes 3"),
    "radl": Row(64, 64, 8, "--radl 2 --no-open-gop --keyint 4 --bframes 3"),
    "open_gop": Row(64, 64, 10, "--open-gop --keyint 5 --min-keyint 5 --bframes 3"),
    "repeat_headers": Row(64, 64, 6, "--repeat-headers --keyint 3"),
    "low_delay_p": Row(64, 64, 5, "--bframes 0 --ref 1"),
    "concat": Row(concat=("ctu16", "odd_size")),
    # A picture of one CTB row (one row worker from then on), then taller ones.
    "concat_rows": Row(concat=("ctu16_row1", "ctu16")),
    "user_data": Row(base="low_delay_p", user_data=((0, 100), (2, 3000))),
    # One CTB wide: contexts restart at every row only with WPP.
    "one_column": Row(16, 64, 3, "--ctu 16 --min-cu-size 8 --no-wpp"),
    "one_column_wpp": Row(16, 64, 3, "--ctu 16 --min-cu-size 8 --wpp"),
    "ref2": Row(64, 64, 6, "--bframes 0 --ref 2"),
    # The same with CTBs of 16: 4x4 CTBs, whose rows go to the row workers.
    "ref2_ctu16": Row(64, 64, 6, "--bframes 0 --ref 2 --ctu 16 --min-cu-size 8"),
    # What x265 does not write: PCM, tiles, dependent slice segments.
    "w_pcm_tiles_uniform": Row(writer="w_pcm_tiles_uniform"),
    "w_tiles_explicit": Row(writer="w_tiles_explicit"),
    "w_tiles_closed": Row(writer="w_tiles_closed"),
    "w_dependent_wpp": Row(writer="w_dependent_wpp"),
    "w_dependent_tiles": Row(writer="w_dependent_tiles"),
    "w_pcm_wpp_one_column": Row(writer="w_pcm_wpp_one_column"),
    # Pictures of several slice segments, 8 CTBs wide (threaded rows).
    "w_slices_rows": Row(writer="w_slices_rows"),
    "w_slices_one_row": Row(writer="w_slices_one_row"),
    # A picture of one CTB row, then taller ones, of several slices each:
    # one row worker takes every row, its own row above.
    "concat_slices_rows": Row(concat=("w_slices_one_row", "w_slices_rows")),
    "w_slices_wpp": Row(writer="w_slices_wpp"),
    # One slice with WPP, 8x4 CTBs: substreams with emulation-prevention
    # bytes, and an entry point that is off.
    "w_wpp_escapes": Row(writer="w_wpp_escapes"),
    "w_wpp_entry_off": Row(writer="w_wpp_entry_off"),
    "w_tiles_slices": Row(writer="w_tiles_slices"),
    "w_slices_closed": Row(writer="w_slices_closed"),
    # The same kinds of pictures with the deblocking filter off
    # (hevcfiltersoff.py).
    "wi_pcm_tiles_uniform": Row(writer="wi_pcm_tiles_uniform"),
    "wi_tiles_explicit": Row(writer="wi_tiles_explicit"),
    "wi_dependent_wpp": Row(writer="wi_dependent_wpp"),
    "wi_dependent_tiles": Row(writer="wi_dependent_tiles"),
    "wi_pcm_wpp_one_column": Row(writer="wi_pcm_wpp_one_column"),
}


def _run(cmd, **kw):
    # x265 can hang on option combinations it refuses.
    out = subprocess.run(cmd, capture_output=True, check=False, timeout=120, **kw)
    if out.returncode != 0:
        raise RuntimeError(f"{cmd[0]} failed ({out.returncode}): {out.stderr.decode(errors='replace')[-2000:]}")
    return out.stdout


@functools.lru_cache(maxsize=None)
def _x265_options():
    """The long options of this machine's x265, "--[no-]x" counting as both
    "--x" and "--no-x"."""
    if not shutil.which("x265"):
        raise Unavailable("no x265 program")
    out = subprocess.run(["x265", "--fullhelp"], capture_output=True, text=True, check=False)
    options = set()
    for token in (out.stdout + out.stderr).replace("/", " ").split():
        if token.startswith("--[no-]"):
            options.update({"--" + token[7:], "--no-" + token[7:]})
        elif token.startswith("--"):
            options.add(token)
    return options


@functools.lru_cache(maxsize=None)
def _tool_versions():
    """What the streams depend on: x265's version, and ffmpeg's binary
    (its version costs a slow start-up)."""
    x265 = subprocess.run(["x265", "--version"], capture_output=True, text=True, check=False)
    ffmpeg = shutil.which("ffmpeg")
    stat = os.stat(ffmpeg) if ffmpeg else None
    return repr(((x265.stdout + x265.stderr).splitlines()[:1], ffmpeg, stat and (stat.st_size, stat.st_mtime)))


def _options(row):
    args = row.args.format(tools=HERE).split()
    known = _x265_options()
    for a in args:
        if a.startswith("--") and a not in known:
            raise Unavailable(f"x265 here has no {a}")
    return args


def _source(row, cache_dir):
    """The row's raw 4:2:0 pictures from its lavfi source, kept in the cache
    for every row of the same source, size and length."""
    key = hashlib.sha1(repr((row.source, row.width, row.height, row.frames, _tool_versions())).encode()).hexdigest()
    path = os.path.join(cache_dir, f"source-{key[:16]}.yuv")
    if os.path.exists(path):
        return path
    if not shutil.which("ffmpeg"):
        raise Unavailable("no ffmpeg program")
    source = row.source.split(",", 1)
    graph = f"{source[0]}=size={row.width}x{row.height}:rate=25"
    if len(source) > 1:
        graph += "," + source[1]
    fd, tmp = tempfile.mkstemp(dir=cache_dir, prefix=".source-")
    os.close(fd)
    _run(["ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", graph, "-frames:v", str(row.frames),
          "-pix_fmt", "yuv420p", "-f", "rawvideo", "-y", tmp])
    os.replace(tmp, path)
    return path


def _encode(row, cache_dir):
    args = _options(row)
    raw = _source(row, cache_dir)
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.265")
        # Raw input: x265 refuses y4m input below 64x64.
        _run(["x265", "--input", raw, "--input-res", f"{row.width}x{row.height}", "--fps", "25",
              "--frames", str(row.frames), "--pools", "1", "--frame-threads", "1", "--no-progress",
              "--log-level", "error"] + args + ["-o", out])
        with open(out, "rb") as f:
            return f.read()


def _build(name, cache_dir):
    row = ROWS[name]
    if row.concat:
        data = b""
        for part in row.concat:
            with open(make(part, cache_dir), "rb") as f:
                data += f.read()
        return data
    if row.writer:
        import hevcfiltersoff
        import hevcwriter
        return {**hevcwriter.ROWS, **hevcfiltersoff.ROWS}[row.writer]()[0]
    if row.base:
        with open(make(row.base, cache_dir), "rb") as f:
            data = f.read()
        per_au = {i: bytes((i * 7 + k * 13) & 0xFF for k in range(n)) for i, n in row.user_data}
        return with_user_data(data, per_au)
    return _encode(row, cache_dir)


def _key(name):
    row = ROWS[name]
    text = repr((VERSION, name, row, _tool_versions() if not row.writer else ""))
    if row.writer:
        for tool in ("hevcwriter.py", "hevcsets.py", "hevcbits.py", "hevcfiltersoff.py"):
            with open(os.path.join(HERE, tool), "rb") as f:
                text += hashlib.sha1(f.read()).hexdigest()
    if "{tools}" in row.args:
        with open(os.path.join(HERE, "hevc_scaling_list.txt"), "rb") as f:
            text += hashlib.sha1(f.read()).hexdigest()
    return hashlib.sha1(text.encode()).hexdigest()[:16]


def make(name, cache_dir):
    if name not in ROWS:
        raise KeyError(f"no row {name!r}")
    os.makedirs(cache_dir, exist_ok=True)
    path = os.path.join(cache_dir, f"{name}-{_key(name)}.265")
    if os.path.exists(path):
        return path
    data = _build(name, cache_dir)
    # Tests running at once may make the same row; the last rename wins
    # with the same bytes.
    fd, tmp = tempfile.mkstemp(dir=cache_dir, prefix=f".{name}-")
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    os.replace(tmp, path)
    return path


def facts(name, cache_dir):
    """The lines of the facts command."""
    path = make(name, cache_dir)
    cached = path + ".facts"
    if os.path.exists(cached) and os.path.getmtime(cached) >= os.path.getmtime(path):
        with open(cached, encoding="utf-8") as f:
            return [f"path {path}"] + f.read().splitlines()
    import hevcframes
    import hevctrace
    from hevcbits import access_unit_lines
    with open(path, "rb") as f:
        lines = access_unit_lines(f.read())
    lines += [f"order {au} {kind}" for au, kind in hevcframes.output_order(path)]
    lines += [f"poc {d['PicOrderCntVal']}" for _, _, d in
              hevctrace.slice_expectations(hevctrace.parse_trace(hevctrace.run_trace(path))) if d]
    tmp = cached + f".{os.getpid()}"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, cached)
    return [f"path {path}"] + lines


def prepare(cache_dir):
    """Makes every row with its facts and ffmpeg's picture MD5s, so that the
    tests find them all in the cache and start no Python of their own (a
    test process per row used to make, or race to make, each stream).
    DIR/index.txt then names each row's stream ("ROW<TAB>PATH") or why it
    is skipped here ("ROW<TAB>skip<TAB>REASON"); a row whose facts or MD5s
    failed is listed without them, and the tests ask this tool again (and
    see its error). One process prepares at a time."""
    import fcntl
    import hevcframes
    from concurrent.futures import ThreadPoolExecutor
    os.makedirs(cache_dir, exist_ok=True)
    with open(os.path.join(cache_dir, ".prepare.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)

        def one(name):
            try:
                path = make(name, cache_dir)
            except Unavailable as e:
                return f"{name}\tskip\t{e}"
            for step in (lambda: facts(name, cache_dir), lambda: hevcframes.framemd5(path)):
                try:
                    step()
                except Exception:  # the test that needs it reports it
                    pass
            return f"{name}\t{path}"

        # Rows made of other rows come after those, so no part is made twice.
        plain = [n for n, r in ROWS.items() if not (r.concat or r.base)]
        derived = [n for n in ROWS if n not in plain]
        with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            lines = list(pool.map(one, plain))
            lines += list(pool.map(one, derived))
        index = os.path.join(cache_dir, "index.txt")
        tmp = index + f".{os.getpid()}"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write("".join(line + "\n" for line in lines))
        os.replace(tmp, index)
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    listing = sub.add_parser("list")
    listing.add_argument("--out")
    for command in ("make", "facts"):
        m = sub.add_parser(command)
        m.add_argument("row")
        m.add_argument("--cache", required=True)
    sub.add_parser("prepare").add_argument("--cache", required=True)
    a = parser.parse_args(argv)
    if a.command == "prepare":
        return prepare(a.cache)
    if a.command == "list":
        text = "".join(name + "\n" for name in ROWS)
        if a.out:
            with open(a.out, "w", encoding="utf-8") as f:
                f.write(text)
        else:
            print(text, end="")
        return 0
    try:
        print("\n".join(facts(a.row, a.cache)) if a.command == "facts" else make(a.row, a.cache))
    except Unavailable as e:
        print(f"skipped: {e}", file=sys.stderr)
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
