"""Picking values out of a JSON report by a dotted path, so that callers in
other languages need no JSON parser: `--get disk_head.head.capacity` prints
one value per line.

A path is keys and list indices joined by dots; "*" stands for every element
of a list (or every value of a dict) and "#" for the length of a list or
dict: "block_files.*.head.status", "problems.#", "channels.*.frames.#".
"""

import json


def select(node, path):
    """The values `path` names in `node`, as a list (empty when none)."""
    nodes = [node]
    for part in path.split(".") if path else []:
        nxt = []
        for n in nodes:
            if part == "*":
                nxt.extend(n.values() if isinstance(n, dict) else n if isinstance(n, list) else [])
            elif part == "#":
                if isinstance(n, (list, dict)):
                    nxt.append(len(n))
            elif isinstance(n, dict) and part in n:
                nxt.append(n[part])
            elif isinstance(n, list) and part.lstrip("-").isdigit() \
                    and -len(n) <= int(part) < len(n):
                nxt.append(n[int(part)])
        nodes = nxt
    return nodes


def format_values(values):
    """One line per value: strings bare, everything else as compact JSON."""
    return "\n".join(v if isinstance(v, str) else json.dumps(v, separators=(",", ":"))
                     for v in values)
