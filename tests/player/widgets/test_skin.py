#!/usr/bin/env python3
"""Writes flat-colour stand-ins for the skin pictures the further controls
and the skinned tree draw, with a Qt resource file naming them:

    test_skin.py OUT_DIR

Every region a control may show has a colour of its own, so that a grab
tells which piece, and which part of it, was drawn where:
- each tree band piece (16 x 40): its top-left 10 x 34 in one colour, the
  rest of its top-left 14 x 36 in a darker one, everything beyond in
  OUTSIDE (which no control should ever show);
- the drop-down arrow strip (46 x 23): one colour per 23 x 23 cell;
- an icon (30 x 30) under ":/skin/" and under ":/Skin/": its top-left
  22 x 22 in one colour, the rest OUTSIDE.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "player", "skin"))
from draw_skin import Canvas, png_bytes  # noqa: E402

OUTSIDE = (255, 128, 0)
BANDS = {
    "tree_selected_l.png": (200, 0, 0),
    "tree_selected_m.png": (0, 200, 0),
    "tree_selected_r.png": (0, 0, 200),
    "tree_hover_l.png": (200, 200, 0),
    "tree_hover_m.png": (0, 200, 200),
    "tree_hover_r.png": (200, 0, 200),
}
ARROW_CELLS = ((10, 250, 120), (250, 10, 120))
ICON = (250, 250, 250)


def fill(canvas, x0, y0, x1, y1, color):
    for y in range(y0, y1):
        for x in range(x0, x1):
            canvas.pixels[y * canvas.width + x] = list(color) + [255]


def band_piece(color):
    canvas = Canvas(16, 40)
    fill(canvas, 0, 0, 16, 40, OUTSIDE)
    fill(canvas, 0, 0, 14, 36, tuple(c // 2 for c in color))
    fill(canvas, 0, 0, 10, 34, color)
    return canvas


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    pictures = {name: band_piece(color) for name, color in BANDS.items()}
    arrows = Canvas(46, 23)
    for cell, color in enumerate(ARROW_CELLS):
        fill(arrows, cell * 23, 0, cell * 23 + 23, 23, color)
    pictures["combox_arrow.png"] = arrows
    icon = Canvas(30, 30)
    fill(icon, 0, 0, 30, 30, OUTSIDE)
    fill(icon, 0, 0, 22, 22, ICON)
    pictures["icon.png"] = icon
    for name, canvas in pictures.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(png_bytes(canvas))
    files = "".join("    <file>%s</file>\n" % name for name in sorted(pictures))
    with open(os.path.join(out, "testskin.qrc"), "w") as f:
        f.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n  <qresource prefix="/skin">\n%s  </qresource>\n'
                '  <qresource prefix="/Skin">\n    <file>icon.png</file>\n  </qresource>\n</RCC>\n' % files)


if __name__ == "__main__":
    main()
