#!/usr/bin/python3
"""Self-tests of the H.265 stream tools (hevcbits, hevcsets, hevctrace,
hevcstreams, hevcwriter): the bit writer and reader against each other and
hand-made examples, the Annex-B splitting against ffprobe, the derivations
the trace comparison relies on against worked examples, and the writer's
streams against ffmpeg's decoding of their PCM samples."""

import os
import random
import shutil
import subprocess
import tempfile
import unittest

import hevcbits
import hevcsets
import hevcstreams
import hevctrace
import hevcwriter


class Bits(unittest.TestCase):
    def test_writer_and_reader_agree(self):
        rng = random.Random(3)
        w = hevcbits.BitWriter()
        values = []
        for _ in range(500):
            kind = rng.choice("uUs")
            if kind == "u":
                n = rng.randint(1, 32)
                v = rng.randrange(1 << n)
                w.u(n, v)
            elif kind == "U":
                n = 0
                v = rng.randrange(1 << rng.randint(0, 32)) - 1 if rng.random() < 0.5 else rng.randrange(40)
                v = max(v, 0)
                w.ue(v)
            else:
                n = 0
                v = rng.randint(-(1 << 20), 1 << 20)
                w.se(v)
            values.append((kind, n, v))
        w.trailing_bits()
        r = hevcbits.BitReader(w.data())
        for kind, n, v in values:
            got = r.u(n) if kind == "u" else r.ue() if kind == "U" else r.se()
            self.assertEqual(got, v)
        self.assertFalse(r.more_rbsp_data())

    def test_exp_golomb_codes_by_hand(self):
        cases = [(0, "1"), (1, "010"), (2, "011"), (3, "00100"), (7, "0001000")]
        for value, bits in cases:
            w = hevcbits.BitWriter().ue(value)
            self.assertEqual("".join(map(str, w.bits)), bits)
        signed = [(0, "1"), (1, "010"), (-1, "011"), (2, "00100"), (-2, "00101")]
        for value, bits in signed:
            self.assertEqual("".join(map(str, hevcbits.BitWriter().se(value).bits)), bits)

    def test_emulation_prevention_round_trip(self):
        rng = random.Random(5)
        for _ in range(200):
            rbsp = bytes(rng.choice([0, 0, 0, 1, 2, 3, 0x80, 0xFF]) for _ in range(rng.randint(0, 40)))
            escaped = hevcbits.escape(rbsp)
            for i in range(len(escaped) - 2):
                self.assertFalse(escaped[i] == 0 and escaped[i + 1] == 0 and escaped[i + 2] <= 2, escaped.hex())
            self.assertEqual(hevcbits.unescape(escaped), rbsp)
        self.assertEqual(hevcbits.unescape(bytes([0, 0, 0, 3, 5])), bytes([0, 0, 0, 3, 5]))

    def test_split_units_by_the_start_code_rules(self):
        data = bytes([0, 0, 0, 1, 0x40, 1, 7, 0, 0, 1, 0x42, 1, 0, 0, 0, 0, 1, 0x44, 1])
        units = hevcbits.split_units(data)
        self.assertEqual([(u.offset, u.code_length, u.data.hex(), u.next_code_length) for u in units],
                         [(0, 4, "400107", 3), (7, 3, "420100", 4), (13, 4, "4401", 0)])
        self.assertEqual([u.type for u in units], [32, 33, 34])


class Derivations(unittest.TestCase):
    def test_diagonal_scan(self):
        self.assertEqual(hevctrace.diagonal_scan(4)[:6], [(0, 0), (0, 1), (1, 0), (0, 2), (1, 1), (2, 0)])
        self.assertEqual(sorted(hevctrace.diagonal_scan(8)), [(x, y) for x in range(8) for y in range(8)])

    def test_scaling_factors_upsample_and_take_the_dc(self):
        lists = hevctrace.scaling_lists({}, 1, 0)
        factors = hevctrace.scaling_factors(lists)
        self.assertEqual(factors[(0, 0)], [16] * 16)
        grid = factors[(3, 3)]
        self.assertEqual(len(grid), 1024)
        self.assertEqual(grid[0], 16)
        # The default inter list's last entry (91) covers the bottom-right 4x4.
        self.assertEqual(grid[31 * 32 + 31], 91)
        self.assertEqual(grid[28 * 32 + 28], 91)
        self.assertEqual(grid[27 * 32 + 27], 54)

    def test_predicted_reference_set_by_hand(self):
        # Set 0: S0 = -1 (used), -3 (not), S1 = +3 (used); set 1 predicted
        # with deltaRps -1 and every entry used.
        elements = [("num_short_term_ref_pic_sets", 2), ("num_negative_pics", 2), ("num_positive_pics", 1),
                    ("delta_poc_s0_minus1[0]", 0), ("used_by_curr_pic_s0_flag[0]", 1),
                    ("delta_poc_s0_minus1[1]", 1), ("used_by_curr_pic_s0_flag[1]", 0),
                    ("delta_poc_s1_minus1[0]", 2), ("used_by_curr_pic_s1_flag[0]", 1),
                    ("inter_ref_pic_set_prediction_flag", 1), ("delta_rps_sign", 1), ("abs_delta_rps_minus1", 0)]
        elements += [(f"used_by_curr_pic_flag[{j}]", 1) for j in range(4)]
        cursor = hevctrace.Cursor(elements, 1)
        sets = hevctrace.short_term_sets(cursor, 2)
        self.assertEqual(sets[0], {"s0": [(-1, 1), (-3, 0)], "s1": [(3, 1)]})
        self.assertEqual(sets[1], {"s0": [(-1, 1), (-2, 1), (-4, 1)], "s1": [(2, 1)]})

    def test_tile_scan_of_two_columns(self):
        col_bd, row_bd, rs_to_ts = hevctrace.tile_scan(3, 2, [1, 2], [2])
        self.assertEqual(col_bd, [0, 1, 3])
        self.assertEqual(row_bd, [0, 2])
        self.assertEqual(rs_to_ts, [0, 2, 3, 1, 4, 5])

    def test_compare_reports_a_wrong_value_and_a_missing_element(self):
        trace = [("SPS", [("sps_video_parameter_set_id", 0), ("sps_seq_parameter_set_id", 0),
                          ("pic_width_in_luma_samples", 64), ("log2_min_luma_coding_block_size_minus3", 0),
                          ("log2_diff_max_min_luma_coding_block_size", 2)])]
        good = [("SPS", [("sps_seq_parameter_set_id", "0"), ("pic_width_in_luma_samples", "64")])]
        derived, _ = hevctrace.derive_sps(trace[0][1])
        good[0][1].extend(derived.items())
        self.assertEqual(hevctrace.compare(trace, good), [])
        wrong = [("SPS", [("pic_width_in_luma_samples", "65")] + list(derived.items()))]
        self.assertTrue(any("65" in p for p in hevctrace.compare(trace, wrong)))
        missing = [("SPS", [("pic_height_in_luma_samples", "64")] + list(derived.items()))]
        self.assertTrue(hevctrace.compare(trace, missing))


@unittest.skipUnless(shutil.which("ffmpeg") and shutil.which("ffprobe"), "needs ffmpeg and ffprobe")
class AgainstFfmpeg(unittest.TestCase):
    def test_written_sets_read_back_as_written(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "s.265")
            with open(path, "wb") as f:
                f.write(hevcsets.stream(*hevcsets.VALID["pps_fields"]))
            units = hevctrace.parse_trace(hevctrace.run_trace(path))
            self.assertEqual([k for k, _ in units], ["VPS", "SPS", "PPS"])
            pps = dict(units[2][1])
            self.assertEqual(pps["pps_pic_parameter_set_id"], 7)
            self.assertEqual(pps["init_qp_minus26"], -10)
            self.assertEqual(pps["pps_beta_offset_div2"], -3)
            self.assertEqual(pps["log2_parallel_merge_level_minus2"], 2)

    def test_access_units_are_ffprobes_packets(self):
        try:
            with tempfile.TemporaryDirectory() as cache:
                path = hevcstreams.make("b_pyramid", cache)
                with open(path, "rb") as f:
                    data = f.read()
                packets = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "packet=size", "-of", "csv=p=0",
                                          path], capture_output=True, text=True, check=True).stdout.split()
                units = hevcbits.access_units(data)
                self.assertEqual(len(units), len(packets))
                self.assertEqual(sum(len(au.data(data)) for au in units), len(data))
        except hevcstreams.Unavailable as e:
            self.skipTest(str(e))

    def test_writer_rows_decode_with_their_pcm_samples(self):
        """ffmpeg decodes every picture of the writer's rows, and gives back
        the PCM samples as written. With pcm_loop_filter_disabled_flag 0
        the deblocking filter may change the samples next to an edge of the
        8x8 grid (three luma and one chroma sample on each side), so only
        the others are compared; with 1 every PCM sample is."""
        rows = {name: make() for name, make in hevcwriter.ROWS.items()}
        with tempfile.TemporaryDirectory() as tmp:
            # One ffmpeg run for all rows: its start-up is most of the cost.
            args = ["ffmpeg", "-v", "error"]
            for name, (data, _, _) in rows.items():
                with open(os.path.join(tmp, name + ".265"), "wb") as f:
                    f.write(data)
                args += ["-i", os.path.join(tmp, name + ".265")]
            for i, name in enumerate(rows):
                args += ["-map", str(i), "-f", "rawvideo", "-pix_fmt", "yuv420p", os.path.join(tmp, name + ".yuv")]
            subprocess.run(args, check=True)
            decoded = {}
            for name in rows:
                with open(os.path.join(tmp, name + ".yuv"), "rb") as f:
                    decoded[name] = f.read()
        for name, (_, layout, pictures) in rows.items():
            with self.subTest(row=name):
                self._compare_pcm(layout, pictures, decoded[name])

    def _compare_pcm(self, layout, pictures, decoded):
        w, h = layout.width, layout.height
        frame = w * h * 3 // 2
        self.assertEqual(len(decoded), frame * len(pictures))
        untouched = layout.f["pcm"]["pcm_loop_filter_disabled_flag"] == 1
        compared = 0
        for k, pcm in enumerate(pictures):
            offset = k * frame
            for c, (plane, mask) in enumerate(zip(pcm.planes, pcm.masks)):
                pw = w if c == 0 else w // 2
                got = decoded[offset:offset + len(plane)]
                offset += len(plane)
                for i, v in enumerate(plane):
                    x, y = i % pw, i // pw
                    if not mask[i]:
                        continue
                    if not untouched and (c == 0 and (x % 8 not in (3, 4) or y % 8 not in (3, 4))
                                          or c > 0 and (x % 8 in (0, 7) or y % 8 in (0, 7))):
                        continue
                    self.assertEqual(got[i], v, f"picture {k} plane {c} at ({x}, {y})")
                    compared += 1
        self.assertGreater(compared, 0)

if __name__ == "__main__":
    unittest.main()
