#!/usr/bin/env python3
"""Checks integer printf results against Python's % formatting.

Each line of FILE is "<C99 format>\t<decimal value>\t<result>", where the
format uses only the flags, width, precision and conversion that Python's
% operator reads the same way as C. Prints each difference and exits with
1, or exits with 0.

usage: check_printf.py FILE
"""
import sys


def main():
    bad = 0
    count = 0
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            fmt, value, got = line.rstrip("\n").split("\t")
            want = fmt.replace("u", "d") % int(value)
            count += 1
            if want != got:
                bad += 1
                if bad <= 20:
                    print(f"{fmt!r} of {value}: {got!r}, Python gives {want!r}")
    if count == 0:
        print("no cases")
        return 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
