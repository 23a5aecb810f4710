"""Command-line pieces shared by the builder and the checker: the options
that describe a record region and its settings, and JSON output with
`--get` selection."""

import json

from cardformat import NAMED_SETTINGS, parse_size
from reportpath import format_values, select


def settings_from_args(args):
    base = NAMED_SETTINGS[args.settings]
    sizes = {k: parse_size(v) if v else None for k, v in {
        "block_size": args.block_size, "file_section_len": args.file_section_len,
        "max_hd_remainder_len": args.max_remainder, "min_hd_len": args.min_hd_len,
        "keyframe_density": args.keyframe_density}.items()}
    return base.replace(**sizes)


def add_region_args(parser, capacity_required=False):
    """--offset, --capacity, --sector, --settings and single setting values."""
    parser.add_argument("--offset", type=parse_size, default=0)
    parser.add_argument("--capacity", type=parse_size, required=capacity_required)
    parser.add_argument("--sector", type=int, default=512)
    parser.add_argument("--settings", choices=sorted(NAMED_SETTINGS), default="player")
    parser.add_argument("--block-size")
    parser.add_argument("--file-section-len")
    parser.add_argument("--max-remainder")
    parser.add_argument("--min-hd-len")
    parser.add_argument("--keyframe-density")
    parser.add_argument("--seed", default="1")


def emit(report, path=None, get=()):
    """The report as JSON, or only the values named by `get`."""
    if get:
        text = "\n".join(format_values(select(report, g)) for g in get)
    else:
        text = json.dumps(report, indent=1)
    if path:
        with open(path, "w") as f:
            f.write(text + "\n")
    else:
        print(text)
