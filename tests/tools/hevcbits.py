#!/usr/bin/python3
"""Bits and NAL units of H.265 byte streams: the tests' own reading and
writing of the Annex-B format, independent of the decoder's code.

Library:
    BitWriter: u(n, v), ue(v), se(v), flag(v), trailing_bits(), data()
    BitReader: u(n), ue(), se(), more_rbsp_data(), bits_left()
    escape(rbsp) / unescape(payload): emulation prevention
    nal_unit(type, rbsp, layer=0, tid=0) -> the unit's bytes (no start code)
    split_units(data) -> [Unit]: every NAL unit with its start code
    access_units(data) -> [AccessUnit]: units grouped as the standard does
    sei_unit(payloads, prefix=True) -> an SEI unit from (type, bytes) pairs
    with_user_data(data, per_au) -> the stream with a private user-data SEI
        (payload type 240) inserted before the first slice of chosen units

Usage:
    hevcbits.py units FILE   one line per access unit: "au OFFSET LENGTH
                             VCL_BYTES FIRST_TYPE" (VCL_BYTES: the bytes of
                             its slice units with the start code behind each)
"""

import dataclasses
import sys

VCL_DECODED = set(range(0, 10)) | set(range(16, 22))
NAL_VPS, NAL_SPS, NAL_PPS, NAL_AUD, NAL_EOS, NAL_EOB, NAL_FD = 32, 33, 34, 35, 36, 37, 38
NAL_SEI_PREFIX, NAL_SEI_SUFFIX = 39, 40


class BitWriter:
    def __init__(self):
        self.bits = []

    def u(self, n, value):
        if n and (value < 0 or value >= (1 << n)):
            raise ValueError(f"{value} does not fit {n} bits")
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)
        return self

    def flag(self, value):
        return self.u(1, 1 if value else 0)

    def ue(self, value):
        if value < 0:
            raise ValueError("ue of a negative value")
        v = value + 1
        n = v.bit_length()
        self.u(n - 1, 0)
        return self.u(n, v)

    def se(self, value):
        return self.ue(2 * value - 1 if value > 0 else -2 * value)

    def byte_aligned(self):
        return len(self.bits) % 8 == 0

    def align_zero(self):
        while not self.byte_aligned():
            self.bits.append(0)
        return self

    def trailing_bits(self):
        self.bits.append(1)
        return self.align_zero()

    def raw(self, data):
        for b in data:
            self.u(8, b)
        return self

    def data(self):
        if not self.byte_aligned():
            raise ValueError("not byte aligned")
        return pack_bits(self.bits)


def pack_bits(bits):
    """Bits (a multiple of 8, first bit most significant) as bytes."""
    out = bytearray()
    for i in range(0, len(bits), 8):
        byte = 0
        for bit in bits[i:i + 8]:
            byte = (byte << 1) | bit
        out.append(byte)
    return bytes(out)


class BitReader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def u(self, n):
        v = 0
        for _ in range(n):
            byte = self.data[self.pos >> 3] if (self.pos >> 3) < len(self.data) else 0
            v = (v << 1) | ((byte >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return v

    def ue(self):
        zeros = 0
        while self.u(1) == 0:
            zeros += 1
            if zeros > 32:
                raise ValueError("Exp-Golomb code too long")
        return (1 << zeros) - 1 + self.u(zeros)

    def se(self):
        k = self.ue() + 1
        return k // 2 if k % 2 == 0 else -(k // 2)

    def bits_left(self):
        return len(self.data) * 8 - self.pos

    def more_rbsp_data(self):
        last = len(self.data) - 1
        while last >= 0 and self.data[last] == 0:
            last -= 1
        if last < 0:
            return False
        b = self.data[last]
        low = (b & -b).bit_length() - 1
        return self.pos < last * 8 + (7 - low)


def escape(rbsp):
    """Inserts emulation-prevention bytes: no 00 00 0x (x <= 3) remains."""
    out = bytearray()
    zeros = 0
    for b in rbsp:
        if zeros == 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def unescape(payload):
    out = bytearray()
    zeros = 0
    for b in payload:
        if zeros == 2 and b == 3:
            zeros = 0
            continue
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def nal_unit(nal_type, rbsp, layer=0, tid=0):
    header = bytes([(nal_type << 1) | (layer >> 5), ((layer & 31) << 3) | (tid + 1)])
    return header + escape(rbsp)


def annexb(units, long_start=True):
    """Units joined with start codes (4 bytes each, or 3 with long_start False)."""
    code = b"\0\0\0\1" if long_start else b"\0\0\1"
    return b"".join(code + u for u in units)


@dataclasses.dataclass
class Unit:
    offset: int          # of its start code
    code_length: int     # 3 or 4
    data: bytes          # header and payload, up to the next start code
    next_code_length: int  # of the start code behind it, 0 at the end

    @property
    def type(self):
        return (self.data[0] >> 1) & 0x3F if len(self.data) >= 2 else -1

    @property
    def layer(self):
        return ((self.data[0] & 1) << 5) | (self.data[1] >> 3) if len(self.data) >= 2 else -1

    @property
    def first_slice(self):
        return self.type in VCL_DECODED and len(self.data) > 2 and bool(self.data[2] & 0x80)


def _start_codes(data):
    """(position, length) of each start code: at each position 00 00 00 01
    counts as a four-byte code, else 00 00 01 as a three-byte one."""
    found = []
    i = 0
    n = len(data)
    while i + 3 <= n:
        if data[i] == 0 and data[i + 1] == 0:
            if i + 4 <= n and data[i + 2] == 0 and data[i + 3] == 1:
                found.append((i, 4))
                i += 4
                continue
            if data[i + 2] == 1:
                found.append((i, 3))
                i += 3
                continue
        i += 1
    return found


def split_units(data):
    codes = _start_codes(data)
    units = []
    for k, (pos, length) in enumerate(codes):
        end = codes[k + 1][0] if k + 1 < len(codes) else len(data)
        nxt = codes[k + 1][1] if k + 1 < len(codes) else 0
        body = data[pos + length:end]
        if body:
            units.append(Unit(pos, length, body, nxt))
    return units


@dataclasses.dataclass
class AccessUnit:
    units: list

    @property
    def offset(self):
        return self.units[0].offset

    def data(self, stream):
        last = self.units[-1]
        return stream[self.offset:last.offset + last.code_length + len(last.data)]

    @property
    def vcl_bytes(self):
        return sum(len(u.data) + u.next_code_length for u in self.units if u.type in VCL_DECODED)


def _starts_access_unit(unit):
    t = unit.type
    return t in (NAL_AUD, NAL_VPS, NAL_SPS, NAL_PPS, NAL_SEI_PREFIX) or 41 <= t <= 44 or 48 <= t <= 55


def access_units(data):
    """Units grouped into access units: once an access unit has its slices,
    the next one begins with the first slice of a picture or with the
    delimiter, parameter set or prefix SEI that comes before it."""
    groups = []
    current = []
    seen_vcl = False
    for unit in split_units(data):
        opens = _starts_access_unit(unit) or unit.first_slice
        if seen_vcl and opens:
            groups.append(current)
            current = []
            seen_vcl = False
        current.append(unit)
        if unit.type in VCL_DECODED or 10 <= unit.type <= 31:
            seen_vcl = True
    if current:
        groups.append(current)
    return [AccessUnit(g) for g in groups]


def sei_unit(payloads, prefix=True):
    """An SEI unit carrying (payload type, payload bytes) messages."""
    w = BitWriter()
    for ptype, body in payloads:
        for value in (ptype, len(body)):
            while value >= 255:
                w.u(8, 255)
                value -= 255
            w.u(8, value)
        w.raw(body)
    w.trailing_bits()
    return nal_unit(NAL_SEI_PREFIX if prefix else NAL_SEI_SUFFIX, w.data())


def with_user_data(data, per_au):
    """The stream with a prefix SEI of private user data (payload type 240)
    before the first slice of access unit i for every i in per_au."""
    out = bytearray()
    pos = 0
    for i, au in enumerate(access_units(data)):
        if i not in per_au:
            continue
        first_vcl = next(u for u in au.units if u.type in VCL_DECODED)
        out += data[pos:first_vcl.offset]
        out += b"\0\0\0\1" + sei_unit([(240, per_au[i])])
        pos = first_vcl.offset
    out += data[pos:]
    return bytes(out)


def access_unit_lines(data):
    """One line per access unit: "au OFFSET LENGTH VCL_BYTES FIRST_TYPE"."""
    lines = []
    for au in access_units(data):
        last = au.units[-1]
        end = last.offset + last.code_length + len(last.data)
        lines.append(f"au {au.offset} {end - au.offset} {au.vcl_bytes} {au.units[0].type}")
    return lines


def main(argv):
    if len(argv) == 2 and argv[0] == "units":
        with open(argv[1], "rb") as f:
            print("\n".join(access_unit_lines(f.read())))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
