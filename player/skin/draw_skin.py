#!/usr/bin/env python3
"""Draws the skin's pictures into a folder: PNG and GIF files written with
Python's standard library only (zlib for PNG, our own LZW coder for GIF).

    draw_skin.py OUT_DIR

Every shape is drawn here from simple geometry, anti-aliased by sampling
each pixel 4 x 4 times. The colours follow the dark theme of
qss/stylesheet.css.
"""

import math
import os
import struct
import sys
import zlib

SAMPLES = 4  # per pixel side

# Theme colours (r, g, b).
WINDOW = (43, 44, 49)
TEXT = (190, 190, 190)
TEXT_HOVER = (255, 255, 255)
ACCENT = (58, 142, 200)
SELECTED = (38, 98, 140)
HOVER = (74, 80, 86)
BORDER = (96, 100, 106)


# ---------------------------------------------------------------- canvas


class Canvas:
    """RGBA pixels, transparent at first; shapes are painted with coverage."""

    def __init__(self, width, height, fill=(0, 0, 0, 0)):
        self.width = width
        self.height = height
        self.pixels = [list(fill) for _ in range(width * height)]

    def blend(self, x, y, color, coverage):
        """Paints colour (r, g, b[, a]) over pixel (x, y) with the coverage
        0..1 (source-over)."""
        if coverage <= 0 or not (0 <= x < self.width and 0 <= y < self.height):
            return
        alpha = (color[3] / 255.0 if len(color) > 3 else 1.0) * min(coverage, 1.0)
        dst = self.pixels[y * self.width + x]
        dst_a = dst[3] / 255.0
        out_a = alpha + dst_a * (1 - alpha)
        for i in range(3):
            if out_a > 0:
                dst[i] = round((color[i] * alpha + dst[i] * dst_a * (1 - alpha)) / out_a)
        dst[3] = round(out_a * 255)

    def shape(self, inside, color, box=None):
        """Paints every pixel of the box (x0, y0, x1, y1; the canvas when
        None) by the share of its samples for which inside(x, y) holds."""
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        step = 1.0 / SAMPLES
        for y in range(max(0, y0), min(self.height, y1)):
            for x in range(max(0, x0), min(self.width, x1)):
                hits = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        if inside(x + (sx + 0.5) * step, y + (sy + 0.5) * step):
                            hits += 1
                self.blend(x, y, color, hits / (SAMPLES * SAMPLES))

    def rounded_rect(self, x0, y0, x1, y1, radius, color):
        def inside(px, py):
            if not (x0 <= px <= x1 and y0 <= py <= y1):
                return False
            cx = min(max(px, x0 + radius), x1 - radius)
            cy = min(max(py, y0 + radius), y1 - radius)
            return (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2

        self.shape(inside, color)

    def polygon(self, points, color):
        """A convex polygon, its points in either turning order."""

        def side(p, a, b):
            return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0])

        def inside(px, py):
            signs = [side((px, py), points[i], points[(i + 1) % len(points)]) for i in range(len(points))]
            return all(s >= 0 for s in signs) or all(s <= 0 for s in signs)

        self.shape(inside, color)

    def circle(self, cx, cy, r, color):
        box = (int(cx - r) - 1, int(cy - r) - 1, int(cx + r) + 2, int(cy + r) + 2)
        self.shape(lambda px, py: (px - cx) ** 2 + (py - cy) ** 2 <= r * r, color, box)

    def stroke(self, points, width, color):
        """A polyline of the given width with round joins."""

        def near(px, py):
            for (ax, ay), (bx, by) in zip(points, points[1:]):
                dx, dy = bx - ax, by - ay
                t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
                if (px - ax - t * dx) ** 2 + (py - ay - t * dy) ** 2 <= (width / 2.0) ** 2:
                    return True
            return False

        self.shape(near, color)

    def crop(self, x0, y0, x1, y1):
        part = Canvas(x1 - x0, y1 - y0)
        for y in range(y0, y1):
            for x in range(x0, x1):
                part.pixels[(y - y0) * part.width + (x - x0)] = list(self.pixels[y * self.width + x])
        return part


# ---------------------------------------------------------------- PNG


def png_bytes(canvas):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    rows = bytearray()
    for y in range(canvas.height):
        rows.append(0)  # no filter
        for x in range(canvas.width):
            rows.extend(canvas.pixels[y * canvas.width + x])
    head = struct.pack(">IIBBBBB", canvas.width, canvas.height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(
        b"IEND", b"")


# ---------------------------------------------------------------- GIF


def lzw_encode(indices, min_code_size):
    """The GIF flavour of LZW: codes written from the lowest bit up, the code
    width growing once the next free code no longer fits, a clear code when
    the table is full."""
    clear = 1 << min_code_size
    end = clear + 1
    out = bytearray()
    acc = 0
    bits = 0

    def put(code, width):
        nonlocal acc, bits
        acc |= code << bits
        bits += width
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8

    def fresh():
        return {bytes([i]): i for i in range(clear)}, end + 1, min_code_size + 1

    table, next_code, width = fresh()
    put(clear, width)
    word = b""
    for index in indices:
        grown = word + bytes([index])
        if grown in table:
            word = grown
            continue
        put(table[word], width)
        if next_code < 4096:
            table[grown] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            put(clear, width)
            table, next_code, width = fresh()
        word = bytes([index])
    if word:
        put(table[word], width)
    put(end, width)
    if bits:
        out.append(acc & 0xFF)
    return bytes(out)


def gif_bytes(frames, palette, delay_cs):
    """An endlessly looping animation of equal, opaque, full-size frames (each
    a list of palette indices)."""
    width, height = frames[0][1], frames[0][2]
    depth = max(1, (len(palette) - 1).bit_length())
    table = list(palette) + [(0, 0, 0)] * ((1 << depth) - len(palette))
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0x80 | ((depth - 1) << 4) | (depth - 1), 0, 0)
    for color in table:
        out += bytes(color)
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    min_code_size = max(2, depth)
    for indices, w, h in frames:
        out += b"\x21\xf9\x04" + struct.pack("<BHBB", 0x04, delay_cs, 0, 0)  # keep the frame (disposal 1)
        out += b"\x2c" + struct.pack("<HHHHB", 0, 0, w, h, 0)
        data = lzw_encode(indices, min_code_size)
        out.append(min_code_size)
        for i in range(0, len(data), 255):
            block = data[i:i + 255]
            out.append(len(block))
            out += block
        out.append(0)
    out += b"\x3b"
    return bytes(out)


# ---------------------------------------------------------------- pictures


def combo_arrow():
    """Two 23 x 23 cells side by side: the arrow of a drop-down button, as it
    is normally and pressed (left), and under the pointer (right)."""
    canvas = Canvas(46, 23)
    for cell, color in ((0, TEXT), (1, TEXT_HOVER)):
        x = cell * 23
        canvas.polygon([(x + 7.0, 9.5), (x + 16.0, 9.5), (x + 11.5, 14.5)], color)
    return canvas


def tree_band(color, part):
    """One 14 x 36 slice of a rounded row band: the left cap, the middle
    (stretched) or the right cap."""
    wide = Canvas(42, 36)
    wide.rounded_rect(1, 1, 41, 35, 5, color)
    lighter = tuple(min(255, c + 24) for c in color) + (255,)
    wide.shape(lambda px, py: 2 <= py <= 3 and 5 <= px <= 37, lighter)  # a highlight along the top
    x0 = {"l": 0, "m": 14, "r": 28}[part]
    if part == "r":
        # The right cap is the left one mirrored.
        left = tree_band(color, "l")
        right = Canvas(14, 36)
        for y in range(36):
            for x in range(14):
                right.pixels[y * 14 + x] = list(left.pixels[y * 14 + (13 - x)])
        return right
    return wide.crop(x0, 0, x0 + 14, 36)


def arrow(direction, size, color):
    """A filled triangle pointing left, right, up or down in a square."""
    canvas = Canvas(size[0], size[1])
    w, h = size
    if direction == "left":
        points = [(w * 0.62, h * 0.3), (w * 0.62, h * 0.7), (w * 0.36, h * 0.5)]
    elif direction == "right":
        points = [(w * 0.38, h * 0.3), (w * 0.38, h * 0.7), (w * 0.64, h * 0.5)]
    elif direction == "up":
        points = [(w * 0.15, h * 0.85), (w * 0.85, h * 0.85), (w * 0.5, h * 0.15)]
    else:
        points = [(w * 0.15, h * 0.15), (w * 0.85, h * 0.15), (w * 0.5, h * 0.85)]
    canvas.polygon(points, color)
    return canvas


def check_box(checked):
    canvas = Canvas(14, 14)
    canvas.rounded_rect(0.5, 0.5, 13.5, 13.5, 2, BORDER)
    canvas.rounded_rect(1.5, 1.5, 12.5, 12.5, 1.5, (30, 31, 35))
    if checked:
        canvas.stroke([(3.5, 7.0), (6.0, 9.8), (10.8, 4.0)], 2.0, ACCENT)
    return canvas


def wait_frames():
    """Twelve 56 x 56 frames of twelve dots on a ring, one of them bright and
    the ones behind it fading, turning one step per frame."""
    size, dots, levels = 56, 12, 16
    palette = [WINDOW]
    for i in range(1, levels):
        t = i / (levels - 1)
        palette.append(tuple(round(WINDOW[c] + (ACCENT[c] - WINDOW[c]) * t) for c in range(3)))
    frames = []
    for frame in range(dots):
        canvas = Canvas(size, size, fill=WINDOW + (255,))
        for dot in range(dots):
            age = (frame - dot) % dots  # 0: the bright one
            strength = max(0.12, 1.0 - age / 8.0)
            angle = 2 * math.pi * dot / dots - math.pi / 2
            cx, cy = 28 + 19 * math.cos(angle), 28 + 19 * math.sin(angle)
            shade = tuple(round(WINDOW[c] + (ACCENT[c] - WINDOW[c]) * strength) for c in range(3))
            canvas.circle(cx, cy, 3.6, shade)
        indices = []
        for pixel in canvas.pixels:
            # The palette runs from the window colour to the accent in even
            # steps, so the nearest level follows from the distance covered.
            covered = [(pixel[c] - WINDOW[c]) / (ACCENT[c] - WINDOW[c]) for c in range(3) if ACCENT[c] != WINDOW[c]]
            level = round(max(0.0, min(1.0, sum(covered) / len(covered))) * (levels - 1))
            indices.append(level)
        frames.append((indices, size, size))
    return frames, palette


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)

    pictures = {
        "combox_arrow.png": combo_arrow(),
        "arrow_down.png": arrow("down", (9, 6), TEXT),
        "arrow_up.png": arrow("up", (9, 6), TEXT),
        "arrow_left.png": arrow("left", (26, 26), TEXT),
        "arrow_right.png": arrow("right", (26, 26), TEXT),
        "check_off.png": check_box(False),
        "check_on.png": check_box(True),
    }
    for kind, color in (("selected", SELECTED), ("hover", HOVER)):
        for part in "lmr":
            pictures["tree_%s_%s.png" % (kind, part)] = tree_band(color, part)
    for name, canvas in pictures.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(png_bytes(canvas))

    frames, palette = wait_frames()
    with open(os.path.join(out, "wait.gif"), "wb") as f:
        f.write(gif_bytes(frames, palette, 8))


if __name__ == "__main__":
    main()
