#!/usr/bin/env python3
"""Checks that instructions above the x86-64 baseline (SSE2) appear only in
the decoder's per-ISA objects: VEX-encoded instructions only in *_avx
objects; SSE3, SSSE3 and SSE4.x instructions only in *_sse41 and *_avx
objects. Any other object could run on a processor the installers never
checked. Reads the disassembly of every object given (objdump -d).

    isaobjects.py OBJECT...     exit 1 and a list of the offenders
"""
import os
import re
import subprocess
import sys

SSE3 = {"addsubps", "addsubpd", "haddps", "haddpd", "hsubps", "hsubpd", "lddqu", "movddup", "movshdup",
        "movsldup", "fisttp", "fisttps", "fisttpl", "fisttpll"}
SSSE3 = {"pshufb", "palignr", "pabsb", "pabsw", "pabsd", "phaddw", "phaddd", "phaddsw", "phsubw", "phsubd",
         "phsubsw", "pmaddubsw", "pmulhrsw", "psignb", "psignw", "psignd"}
SSE41 = {"pmulld", "pmuldq", "pextrb", "pextrd", "pextrq", "pinsrb", "pinsrd", "pinsrq", "ptest", "pminsb",
         "pminsd", "pminuw", "pminud", "pmaxsb", "pmaxsd", "pmaxuw", "pmaxud", "pblendw", "pblendvb", "blendps",
         "blendpd", "blendvps", "blendvpd", "roundps", "roundpd", "roundss", "roundsd", "dpps", "dppd",
         "packusdw", "pcmpeqq", "mpsadbw", "phminposuw", "insertps", "extractps", "movntdqa"}
SSE42 = {"pcmpgtq", "pcmpestri", "pcmpestrm", "pcmpistri", "pcmpistrm", "crc32b", "crc32w", "crc32l", "crc32q"}
PREFIXES = {"rep", "repz", "repe", "repnz", "repne", "lock", "data16", "notrack", "bnd", "cs", "ds", "es", "ss",
            "addr32", "rex", "rex.W"}


def kind(mnemonic):
    m = mnemonic.lower()
    if re.match(r"^(pmovsx|pmovzx)", m):
        return "SSE4.1"
    if m in SSE41:
        return "SSE4.1"
    if m in SSE42:
        return "SSE4.2"
    if m in SSSE3:
        return "SSSE3"
    if m in SSE3:
        return "SSE3"
    if m.startswith("v") and m not in ("verr", "verw") and not m.startswith("vm"):
        return "VEX"
    return None


def mnemonics(path):
    out = subprocess.run(["objdump", "-d", "--no-show-raw-insn", path], check=True, capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        parts = line.split("\t")
        if len(parts) < 2 or not re.match(r"^\s*[0-9a-f]+:$", parts[0]):
            continue
        words = [w for w in parts[1].split() if w not in PREFIXES]
        if words:
            yield words[0]


def allowed(path):
    name = os.path.basename(path)
    if "_avx." in name:
        return {"SSE3", "SSSE3", "SSE4.1", "SSE4.2", "VEX"}
    if "_sse41." in name:
        return {"SSE3", "SSSE3", "SSE4.1"}
    return set()


def main(argv):
    bad = []
    # CMake hands its object list over as one ;-separated argument.
    paths = [p for arg in argv[1:] for p in arg.split(";") if p]
    for path in paths:
        ok = allowed(path)
        found = {}
        for m in mnemonics(path):
            k = kind(m)
            if k and k not in ok:
                found.setdefault(k, set()).add(m)
        for k, names in sorted(found.items()):
            bad.append(f"{path}: {k}: {' '.join(sorted(names))}")
    for line in bad:
        print(line)
    print(f"{len(paths)} objects checked, {len(bad)} with instructions their file may not hold")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
