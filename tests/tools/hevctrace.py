#!/usr/bin/python3
"""ffmpeg's reading of an H.265 stream's headers as the oracle for the
decoder's parameter-set parser.

`ffmpeg -i S -c copy -bsf:v trace_headers -f null -` prints every syntax
element of every parameter set, SEI and slice header with its value. This
tool turns that into units of (name, value) pairs, adds the variables the
standard derives from them (short-term reference sets, scaling lists and
factors, tile boundaries and scans), and compares the result with what the
decoder's test hook dumped of each set it accepted.

A dump is a text of units, each a line "@VPS", "@SPS", "@PPS" or "@SEI"
followed by "name=value" lines. Syntax elements (lowercase names) must
appear in the trace's unit of the same kind and position, in the same
order and with the same values; derived variables (capitalised names)
must equal the ones derived here, and all of those must be dumped. SEI
units carry the mastering-display and content-light values in force after
the unit, which are compared with the values of the trace's SEI messages
so far.

Slice segment headers ("@SLICE") compare the same way; a picture's first
slice also carries its PicOrderCntVal, derived here from the trace.

Usage:
    hevctrace.py compare STREAM DUMP    mismatches, exit 1 when any
    hevctrace.py show STREAM            the parsed units with derivations
    hevctrace.py pocs STREAM            the POC of each picture, in decoding order
"""

import os
import re
import subprocess
import sys

KINDS = {
    "Video Parameter Set": "VPS",
    "Sequence Parameter Set": "SPS",
    "Picture Parameter Set": "PPS",
    "Prefix Supplemental Enhancement Information": "SEI",
    "Suffix Supplemental Enhancement Information": "SEI",
    "Slice Segment Header": "SLICE",
    "End of Sequence": "EOS",
    "End of Bitstream": "EOS",
}
# Sub-layer non-reference, RADL and RASL pictures never become the
# previous TemporalId-0 picture of the POC derivation.
NOT_PREV_TID0 = {0, 2, 4, 6, 7, 8, 9, 10, 12, 14}
SEI_FIELDS = ["display_primaries_x[0]", "display_primaries_y[0]", "display_primaries_x[1]",
              "display_primaries_y[1]", "display_primaries_x[2]", "display_primaries_y[2]",
              "white_point_x", "white_point_y", "max_display_mastering_luminance",
              "min_display_mastering_luminance", "max_content_light_level", "max_pic_average_light_level"]

LINE = re.compile(r"^\[trace_headers @ [^\]]*\] (.*)$")
ELEMENT = re.compile(r"^(\d+)\s+(\S+)\s+\S*\s*=\s*(-?\d+)$")


def run_trace(stream):
    """The trace text, kept beside the stream (streams in the cache do not
    change under their name)."""
    cached = stream + ".trace"
    if os.path.exists(cached) and os.path.getmtime(cached) >= os.path.getmtime(stream):
        with open(cached, encoding="utf-8") as f:
            return f.read()
    out = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-i", stream, "-c", "copy", "-bsf:v",
                          "trace_headers", "-f", "null", "-"], capture_output=True, text=True, check=False)
    text = out.stderr
    tmp = cached + f".{os.getpid()}"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, cached)
    return text


def parse_trace(text):
    """[(kind, [(name, value)])] for the units of the stream's packets; a
    stream without slices has none, and then the header section ffmpeg
    prints first (its extradata) holds them."""
    sections = {"extradata": [], "packets": []}
    section = None
    title = None
    unit = None
    for raw in text.splitlines():
        m = LINE.match(raw)
        if not m:
            continue
        body = m.group(1).strip()
        if body == "Extradata":
            section = "extradata"
            continue
        if body.startswith("Packet:"):
            section = "packets"
            continue
        e = ELEMENT.match(body)
        if e is None:
            title = body
            continue
        name, value = e.group(2), int(e.group(3))
        if name == "forbidden_zero_bit" and int(e.group(1)) == 0:
            unit = (KINDS.get(title, title), [])
            if section:
                sections[section].append(unit)
        if unit is not None:
            unit[1].append((name, value))
    return sections["packets"] or sections["extradata"]


class Cursor:
    """Elements of a unit read in order, the way the syntax reads them."""

    def __init__(self, elements, start=0):
        self.elements = elements
        self.i = start

    def peek(self):
        return self.elements[self.i][0] if self.i < len(self.elements) else None

    def take(self, base):
        name, value = self.elements[self.i]
        if name.split("[")[0] != base:
            raise ValueError(f"expected {base}, trace has {name}")
        self.i += 1
        return value

    def take_if(self, base, default=0):
        name = self.peek()
        return self.take(base) if name is not None and name.split("[")[0] == base else default

    def seek(self, base):
        while self.i < len(self.elements) and self.elements[self.i][0].split("[")[0] != base:
            self.i += 1
        return self.i < len(self.elements)


DEFAULT_8X8_INTRA = [16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17, 16, 17, 18, 17, 18, 18, 17, 18, 21, 19,
                     20, 21, 20, 19, 21, 24, 22, 22, 24, 24, 22, 22, 24, 25, 25, 27, 30, 27, 25, 25, 29, 31, 35,
                     35, 31, 29, 36, 41, 44, 41, 36, 47, 54, 54, 47, 65, 70, 65, 88, 88, 115]
DEFAULT_8X8_INTER = [16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 18, 20, 20,
                     20, 20, 20, 20, 20, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 28, 28, 28,
                     28, 28, 28, 33, 33, 33, 33, 33, 41, 41, 41, 41, 54, 54, 54, 71, 71, 91]


def matrices(size_id):
    return (0, 3) if size_id == 3 else range(6)


def default_list(size_id, matrix_id):
    if size_id == 0:
        return [16] * 16
    return list(DEFAULT_8X8_INTRA if matrix_id < 3 else DEFAULT_8X8_INTER)


def scaling_lists(values, enabled, present):
    """{(sizeId, matrixId): (list, dc)} as scaling_list_data() makes them;
    flat 16 when scaling lists are off, the defaults without data."""
    lists = {}
    for s in range(4):
        for m in matrices(s):
            if not enabled:
                lists[(s, m)] = ([16] * (16 if s == 0 else 64), 16)
            elif not present:
                lists[(s, m)] = (default_list(s, m), 16)
            elif values.get(f"scaling_list_pred_mode_flag[{s}][{m}]", 0) == 0:
                delta = values.get(f"scaling_list_pred_matrix_id_delta[{s}][{m}]", 0)
                if delta == 0:
                    lists[(s, m)] = (default_list(s, m), 16)
                else:
                    lists[(s, m)] = lists[(s, m - delta * (3 if s == 3 else 1))]
            else:
                nxt = 8
                dc = 16
                if s > 1:
                    dc = values[f"scaling_list_dc_coef_minus8[{s - 2}][{m}]"] + 8
                    nxt = dc
                coefs = []
                for i in range(16 if s == 0 else 64):
                    nxt = (nxt + values[f"scaling_list_delta_coeff[{s}][{m}][{i}]"] + 256) % 256
                    coefs.append(nxt)
                lists[(s, m)] = (coefs, dc)
    return lists


def diagonal_scan(size):
    order = []
    x = y = 0
    while len(order) < size * size:
        while y >= 0:
            if x < size and y < size:
                order.append((x, y))
            y -= 1
            x += 1
        y, x = x, 0
    return order


def scaling_factors(lists):
    """ScalingFactor of every size and matrix in raster order (y * n + x)."""
    factors = {}
    for s in range(4):
        n = 4 << s
        for m in matrices(s):
            coefs, dc = lists[(s, m)]
            grid = [0] * (n * n)
            scan = diagonal_scan(4 if s == 0 else 8)
            up = n // (4 if s == 0 else 8)
            for i, (x, y) in enumerate(scan):
                for dy in range(up):
                    for dx in range(up):
                        grid[(y * up + dy) * n + x * up + dx] = coefs[i]
            if s > 1:
                grid[0] = dc
            factors[(s, m)] = grid
    return factors


def short_term_sets(cursor, count, in_slice=False):
    """The standard's DeltaPocS0/S1 and used flags of each set."""
    sets = []
    for idx in range(count):
        inter = cursor.take("inter_ref_pic_set_prediction_flag") if idx != 0 else 0
        if inter:
            delta_idx = cursor.take("delta_idx_minus1") + 1 if in_slice else 1
            ref = sets[idx - delta_idx]
            sign = cursor.take("delta_rps_sign")
            delta_rps = (1 - 2 * sign) * (cursor.take("abs_delta_rps_minus1") + 1)
            total = len(ref["s0"]) + len(ref["s1"])
            used, use_delta = [], []
            for _ in range(total + 1):
                u = cursor.take("used_by_curr_pic_flag")
                used.append(u)
                use_delta.append(cursor.take_if("use_delta_flag", 1) if not u else 1)
            neg = len(ref["s0"])
            s0, s1 = [], []
            for j in range(len(ref["s1"]) - 1, -1, -1):
                d = ref["s1"][j][0] + delta_rps
                if d < 0 and use_delta[neg + j]:
                    s0.append((d, used[neg + j]))
            if delta_rps < 0 and use_delta[total]:
                s0.append((delta_rps, used[total]))
            for j in range(neg):
                d = ref["s0"][j][0] + delta_rps
                if d < 0 and use_delta[j]:
                    s0.append((d, used[j]))
            for j in range(neg - 1, -1, -1):
                d = ref["s0"][j][0] + delta_rps
                if d > 0 and use_delta[j]:
                    s1.append((d, used[j]))
            if delta_rps > 0 and use_delta[total]:
                s1.append((delta_rps, used[total]))
            for j in range(len(ref["s1"])):
                d = ref["s1"][j][0] + delta_rps
                if d > 0 and use_delta[neg + j]:
                    s1.append((d, used[neg + j]))
        else:
            n_neg = cursor.take("num_negative_pics")
            n_pos = cursor.take("num_positive_pics")
            s0, s1 = [], []
            poc = 0
            for _ in range(n_neg):
                poc -= cursor.take("delta_poc_s0_minus1") + 1
                s0.append((poc, cursor.take("used_by_curr_pic_s0_flag")))
            poc = 0
            for _ in range(n_pos):
                poc += cursor.take("delta_poc_s1_minus1") + 1
                s1.append((poc, cursor.take("used_by_curr_pic_s1_flag")))
        sets.append({"s0": s0, "s1": s1})
    return sets


def _join(values):
    return " ".join(str(v) for v in values)


def derive_sps(elements):
    values = dict(elements)
    derived = {}
    cursor = Cursor(elements)
    if cursor.seek("num_short_term_ref_pic_sets"):
        count = cursor.take("num_short_term_ref_pic_sets")
        for i, rps in enumerate(short_term_sets(cursor, count)):
            derived[f"NumNegativePics[{i}]"] = str(len(rps["s0"]))
            derived[f"NumPositivePics[{i}]"] = str(len(rps["s1"]))
            derived[f"DeltaPocS0[{i}]"] = _join(d for d, _ in rps["s0"])
            derived[f"UsedByCurrPicS0[{i}]"] = _join(u for _, u in rps["s0"])
            derived[f"DeltaPocS1[{i}]"] = _join(d for d, _ in rps["s1"])
            derived[f"UsedByCurrPicS1[{i}]"] = _join(u for _, u in rps["s1"])
    lists = scaling_lists(values, values.get("scaling_list_enabled_flag", 0),
                          values.get("sps_scaling_list_data_present_flag", 0))
    for (s, m), (coefs, dc) in lists.items():
        derived[f"ScalingList[{s}][{m}]"] = _join(coefs)
        if s > 1:
            derived[f"ScalingDc[{s}][{m}]"] = str(dc)
    return derived, lists


def tile_scan(width_ctbs, height_ctbs, col_widths, row_heights):
    col_bd = [0]
    for w in col_widths:
        col_bd.append(col_bd[-1] + w)
    row_bd = [0]
    for h in row_heights:
        row_bd.append(row_bd[-1] + h)
    rs_to_ts = []
    for rs in range(width_ctbs * height_ctbs):
        tb_x, tb_y = rs % width_ctbs, rs // width_ctbs
        tile_x = max(i for i in range(len(col_widths)) if tb_x >= col_bd[i])
        tile_y = max(j for j in range(len(row_heights)) if tb_y >= row_bd[j])
        ts = sum(row_heights[tile_y] * col_widths[i] for i in range(tile_x))
        ts += sum(width_ctbs * row_heights[j] for j in range(tile_y))
        ts += (tb_y - row_bd[tile_y]) * col_widths[tile_x] + tb_x - col_bd[tile_x]
        rs_to_ts.append(ts)
    return col_bd, row_bd, rs_to_ts


def derive_pps(elements, sps):
    """sps: (its elements as a dict, its scaling lists)."""
    values = dict(elements)
    sps_values, sps_lists = sps
    derived = {}
    ctb_log2 = (sps_values["log2_min_luma_coding_block_size_minus3"] + 3 +
                sps_values["log2_diff_max_min_luma_coding_block_size"])
    ctb = 1 << ctb_log2
    width = (sps_values["pic_width_in_luma_samples"] + ctb - 1) // ctb
    height = (sps_values["pic_height_in_luma_samples"] + ctb - 1) // ctb
    columns = rows = 1
    if values.get("tiles_enabled_flag"):
        columns = values["num_tile_columns_minus1"] + 1
        rows = values["num_tile_rows_minus1"] + 1
    if values.get("uniform_spacing_flag", 1):
        col_widths = [((i + 1) * width) // columns - (i * width) // columns for i in range(columns)]
        row_heights = [((j + 1) * height) // rows - (j * height) // rows for j in range(rows)]
    else:
        col_widths = [values[f"column_width_minus1[{i}]"] + 1 for i in range(columns - 1)]
        col_widths.append(width - sum(col_widths))
        row_heights = [values[f"row_height_minus1[{j}]"] + 1 for j in range(rows - 1)]
        row_heights.append(height - sum(row_heights))
    col_bd, row_bd, rs_to_ts = tile_scan(width, height, col_widths, row_heights)
    derived["ColBd"] = _join(col_bd)
    derived["RowBd"] = _join(row_bd)
    derived["CtbAddrRsToTs"] = _join(rs_to_ts)
    if values.get("pps_scaling_list_data_present_flag"):
        lists = scaling_lists(values, 1, 1)
    else:
        lists = sps_lists
    for (s, m), grid in scaling_factors(lists).items():
        derived[f"ScalingFactor[{s}][{m}]"] = _join(grid)
    return derived


class PocDeriver:
    """PicOrderCntVal of each picture from its slice headers, as the
    standard derives it (clause 8.3.1), with the end-of-sequence units
    that restart the derivation."""

    def __init__(self):
        self.log2_lsb = {}   # SPS id -> log2_max_pic_order_cnt_lsb
        self.pps_sps = {}
        self.prev_tid0 = 0
        self.after_eos = True

    def unit(self, kind, elements):
        values = dict(elements)
        if kind == "EOS":
            self.after_eos = True
        elif kind == "SPS":
            self.log2_lsb[values["sps_seq_parameter_set_id"]] = values["log2_max_pic_order_cnt_lsb_minus4"] + 4
        elif kind == "PPS":
            self.pps_sps[values["pps_pic_parameter_set_id"]] = values["pps_seq_parameter_set_id"]
        elif kind == "SLICE" and values.get("first_slice_segment_in_pic_flag"):
            return self.picture(values)
        return None

    def picture(self, values):
        nal_type = values["nal_unit_type"]
        tid = values["nuh_temporal_id_plus1"] - 1
        irap = 16 <= nal_type <= 23
        no_rasl = (self.after_eos or 16 <= nal_type <= 20) if irap or self.after_eos else False
        self.after_eos = False
        if nal_type in (19, 20):
            poc = 0
        else:
            lsb = values["slice_pic_order_cnt_lsb"]
            if irap and no_rasl:
                msb = 0
            else:
                max_lsb = 1 << self.log2_lsb[self.pps_sps[values["slice_pic_parameter_set_id"]]]
                prev_lsb = self.prev_tid0 % max_lsb
                prev_msb = self.prev_tid0 - prev_lsb
                if lsb < prev_lsb and prev_lsb - lsb >= max_lsb // 2:
                    msb = prev_msb + max_lsb
                elif lsb > prev_lsb and lsb - prev_lsb > max_lsb // 2:
                    msb = prev_msb - max_lsb
                else:
                    msb = prev_msb
            poc = msb + lsb
        if tid == 0 and nal_type not in NOT_PREV_TID0:
            self.prev_tid0 = poc
        return poc


def slice_expectations(trace_units):
    """(elements, derived) of every slice segment header: the derived POC
    for a picture's first slice."""
    poc = PocDeriver()
    out = []
    for kind, elements in trace_units:
        value = poc.unit(kind, elements)
        if kind == "SLICE":
            out.append(("SLICE", elements, {} if value is None else {"PicOrderCntVal": str(value)}))
    return out


def parse_dump(text):
    units = []
    for line in text.splitlines():
        if line.startswith("@"):
            units.append((line[1:], []))
        elif "=" in line and units:
            name, value = line.split("=", 1)
            units[-1][1].append((name, value))
    return units


def _is_derived(name):
    return name[:1].isupper()


def compare(trace_units, dump_units):
    problems = []
    sps_by_id = {}
    sei_state = {}
    # Walk the trace in order, so that each PPS is derived from the SPS in
    # force when it came, and SEI values accumulate.
    expected = []
    for kind, elements in trace_units:
        if kind == "SPS":
            derived, lists = derive_sps(elements)
            sps_by_id[dict(elements)["sps_seq_parameter_set_id"]] = (dict(elements), lists)
            expected.append(("SPS", elements, derived))
        elif kind == "PPS":
            sps = sps_by_id.get(dict(elements)["pps_seq_parameter_set_id"])
            derived = derive_pps(elements, sps) if sps else {}
            expected.append(("PPS", elements, derived))
        elif kind == "VPS":
            expected.append(("VPS", elements, {}))
        elif kind == "SEI":
            for name, value in elements:
                if name in SEI_FIELDS:
                    sei_state[name] = value
            expected.append(("SEI", elements, {f: str(sei_state.get(f, 0)) for f in SEI_FIELDS}))
    if any(u[0] == "SLICE" for u in dump_units):
        expected += slice_expectations(trace_units)
    for kind in ("VPS", "SPS", "PPS", "SEI", "SLICE"):
        want = [e for e in expected if e[0] == kind]
        got = [u for u in dump_units if u[0] == kind]
        if len(want) != len(got):
            problems.append(f"{kind}: the trace has {len(want)}, the dump {len(got)}")
        for n, ((_, elements, derived), (_, dumped)) in enumerate(zip(want, got)):
            where = f"{kind} #{n}"
            if kind == "SEI":
                for name, value in dumped:
                    if derived.get(name) != value:
                        problems.append(f"{where}: {name}={value}, the trace's SEI messages say {derived.get(name)}")
                continue
            i = 0
            for name, value in dumped:
                if _is_derived(name):
                    if name not in derived:
                        problems.append(f"{where}: {name} is not derived here")
                    elif derived[name] != value:
                        problems.append(f"{where}: {name}={value}, derived {derived[name]}")
                    continue
                while i < len(elements) and elements[i][0] != name:
                    i += 1
                if i == len(elements):
                    problems.append(f"{where}: {name}={value} is not in the trace (in that order)")
                    break
                if str(elements[i][1]) != value:
                    problems.append(f"{where}: {name}={value}, the trace has {elements[i][1]}")
                i += 1
            dumped_names = {name for name, _ in dumped}
            for name in derived:
                if name not in dumped_names:
                    problems.append(f"{where}: {name} was not dumped")
    return problems


def main(argv):
    if len(argv) == 3 and argv[0] == "compare":
        units = parse_trace(run_trace(argv[1]))
        with open(argv[2], encoding="utf-8") as f:
            dump = parse_dump(f.read())
        problems = compare(units, dump)
        for p in problems[:50]:
            print(p)
        if len(problems) > 50:
            print(f"... {len(problems) - 50} more")
        return 1 if problems else 0
    if len(argv) == 2 and argv[0] == "pocs":
        for _, _, derived in slice_expectations(parse_trace(run_trace(argv[1]))):
            if derived:
                print(derived["PicOrderCntVal"])
        return 0
    if len(argv) == 2 and argv[0] == "show":
        for kind, elements in parse_trace(run_trace(argv[1])):
            print(f"@{kind}")
            for name, value in elements:
                print(f"  {name}={value}")
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
