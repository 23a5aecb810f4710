#!/usr/bin/python3
"""Checks many record-region images of one layout with the card-image
checker in one run (the crash sweep makes a few hundred of them).

  sweepcheck.py LIST [region options of cardcheck.py]
      LIST holds one image path a line. Prints one line per image:
      "PATH ok", or "PATH" followed by the codes of the errors found
      (warnings are not errors: a card the store reads without loss may
      differ from what the store itself would write).
      --logged: the record log must list every frame and no second without
      one, and every section a search lists must play a frame:
      frames-not-logged, channel-not-logged, item-without-frames and
      section-without-frames count as errors.
      --searched: every frame that can play must lie in a section a search
      lists: frames-not-in-section counts as an error.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

import cardcheck                                   # noqa: E402
from cli import add_region_args, settings_from_args  # noqa: E402

# What a record log that lists exactly what was recorded never shows.
LOGGED = {"frames-not-logged", "channel-not-logged", "item-without-frames", "section-without-frames"}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("list")
    parser.add_argument("--logged", action="store_true")
    parser.add_argument("--searched", action="store_true")
    add_region_args(parser)
    args = parser.parse_args(argv)
    settings = settings_from_args(args)
    with open(args.list) as f:
        images = [line.strip() for line in f if line.strip()]
    for image in images:
        report = cardcheck.check_region(image, args.offset, args.capacity, args.sector, settings,
                                        searched=args.searched)
        errors = cardcheck.problem_codes(report, "error")
        if args.logged:
            errors |= cardcheck.problem_codes(report, "warning") & LOGGED
        if args.searched:
            errors |= cardcheck.problem_codes(report, "warning") & {"frames-not-in-section"}
        errors = sorted(errors)
        print(image, " ".join(errors) if errors else "ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
