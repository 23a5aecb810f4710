#!/usr/bin/env python3
"""Print the headers of a bitmap file as name=value lines (standard library only).

Usage: bmp_header.py FILE
Fields: the 14-byte file header and the 40-byte info header, little-endian;
also the file's length and, for 8 bits per pixel, the palette's first entry.
"""
import struct
import sys

data = open(sys.argv[1], 'rb').read()
(kind, file_size, res1, res2, offset) = struct.unpack_from('<2sIHHI', data, 0)
(hsize, width, height, planes, bits, compression, image_size,
 xres, yres, used, important) = struct.unpack_from('<IiiHHIIiiII', data, 14)
fields = dict(type=kind.decode('latin-1'), file_size=file_size, reserved1=res1, reserved2=res2,
              offset=offset, header_size=hsize, width=width, height=height, planes=planes,
              bit_count=bits, compression='0x%08X' % compression,
              fourcc=struct.pack('<I', compression).decode('latin-1'), image_size=image_size,
              x_resolution=xres, y_resolution=yres, colors_used=used, colors_important=important,
              length=len(data))
if bits == 8:
    fields['palette0'] = data[54:58].hex()
for k, v in fields.items():
    print('%s=%s' % (k, v))
