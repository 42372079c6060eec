#!/usr/bin/env python3
"""Writes a small enhanced metafile the way another program would, straight
from the published record layout, and emits it as a C++ byte array for the
graphics tests (IndependentEmf.inc). It shares no code with the C++ writer
and uses records that writer never produces: a header with a description,
a comment, anisotropic mapping with window and viewport extents, 16-bit
polygons, polylines and beziers, world transforms, fill mode and raster
operation, ANSI text, bit blits with and without a source bitmap, and an
unknown record that a reader must pass over.

Run: python3 make_independent_emf.py > IndependentEmf.inc
"""
import struct

records = []


def rec(rtype, body):
    data = struct.pack('<II', rtype, 8 + len(body)) + body
    while len(data) % 4:
        data += b'\0'
        data = data[:4] + struct.pack('<I', len(data)) + data[8:]
    records.append(data)


def rectl(l, t, r, b):
    return struct.pack('<iiii', l, t, r, b)


# Mapping: anisotropic, 1000 logical units are 100 device pixels.
rec(17, struct.pack('<I', 8))                      # SETMAPMODE MM_ANISOTROPIC
rec(10, struct.pack('<ii', 0, 0))                  # SETWINDOWORGEX
rec(9, struct.pack('<ii', 1000, 1000))             # SETWINDOWEXTEX
rec(12, struct.pack('<ii', 0, 0))                  # SETVIEWPORTORGEX
rec(11, struct.pack('<ii', 100, 100))              # SETVIEWPORTEXTEX
rec(70, struct.pack('<I', 8) + b'comment!')        # GDICOMMENT
rec(39, struct.pack('<IIII', 1, 0, 0x0000FF, 0))   # CREATEBRUSHINDIRECT 1: solid red
rec(37, struct.pack('<I', 1))                      # SELECTOBJECT 1
rec(37, struct.pack('<I', 0x80000008))             # SELECTOBJECT NULL_PEN
rec(19, struct.pack('<I', 2))                      # SETPOLYFILLMODE WINDING
rec(20, struct.pack('<I', 13))                     # SETROP2 R2_COPYPEN
pts = [(100, 100), (400, 100), (400, 400), (100, 400)]
rec(86, rectl(100, 100, 400, 400) + struct.pack('<I', len(pts)) +
    b''.join(struct.pack('<hh', x, y) for x, y in pts))      # POLYGON16
rec(17, struct.pack('<I', 1))                      # SETMAPMODE MM_TEXT
# Blue pen, a polyline moved 50 pixels right by the world transform.
rec(38, struct.pack('<IIiiI', 2, 0, 1, 0, 0xFF0000))         # CREATEPEN 2
rec(37, struct.pack('<I', 2))
rec(35, struct.pack('<6f', 1, 0, 0, 1, 50, 0))     # SETWORLDTRANSFORM
line = [(0, 60), (30, 60)]
rec(87, rectl(0, 60, 30, 60) + struct.pack('<I', 2) +
    b''.join(struct.pack('<hh', x, y) for x, y in line))     # POLYLINE16
rec(36, struct.pack('<6fI', 1, 0, 0, 1, 0, 0, 1))  # MODIFYWORLDTRANSFORM identity
bez = [(5, 95), (20, 80), (40, 80), (55, 95)]
rec(85, rectl(5, 80, 55, 95) + struct.pack('<I', 4) +
    b''.join(struct.pack('<hh', x, y) for x, y in bez))      # POLYBEZIER16
# ANSI text in code page 1250 with a Central European font.
face = 'Arial'.encode('utf-16-le').ljust(64, b'\0')
logfont = struct.pack('<iiiiiBBBBBBBB', -16, 0, 0, 0, 400, 0, 0, 0, 238, 0, 0, 0, 0) + face
rec(82, struct.pack('<I', 3) + logfont)            # EXTCREATEFONTINDIRECTW 3 (plain LOGFONT body)
rec(37, struct.pack('<I', 3))
rec(24, struct.pack('<I', 0x008000))               # SETTEXTCOLOR green
rec(18, struct.pack('<I', 1))                      # SETBKMODE TRANSPARENT
text = 'Tűrő'.encode('cp1250')
n = len(text)
off_string = 76
off_dx = off_string + ((n + 3) // 4) * 4
body = rectl(0, 0, -1, -1) + struct.pack('<Iff', 2, 0, 0)
body += struct.pack('<iiIII', 5, 62, n, off_string, 0) + rectl(0, 0, -1, -1) + struct.pack('<I', off_dx)
body += text.ljust(off_dx - off_string, b'\0') + struct.pack('<%di' % n, *([9] * n))
rec(83, body)                                      # EXTTEXTOUTA
# A 2 x 2 bitmap, bottom-up, 24 bits: bottom row yellow, white; top row cyan, black.
bmi = struct.pack('<IiiHHIIiiII', 40, 2, 2, 1, 24, 0, 16, 0, 0, 0, 0)
bits = bytes([0, 255, 255, 255, 255, 255, 0, 0]) + bytes([255, 255, 0, 0, 0, 0, 0, 0])
blt = rectl(60, 10, 61, 11) + struct.pack('<iiiiIii', 60, 10, 2, 2, 0x00CC0020, 0, 0)
blt += struct.pack('<6f', 1, 0, 0, 1, 0, 0) + struct.pack('<II', 0, 0)
blt += struct.pack('<IIII', 100, len(bmi), 100 + len(bmi), len(bits)) + bmi + bits
rec(76, blt)                                       # BITBLT with a source
rec(39, struct.pack('<IIII', 4, 0, 0x00FF00, 0))   # CREATEBRUSHINDIRECT 4: solid lime
rec(37, struct.pack('<I', 4))
pat = rectl(80, 10, 89, 19) + struct.pack('<iiiiIii', 80, 10, 10, 10, 0x00F00021, 0, 0)
pat += struct.pack('<6f', 1, 0, 0, 1, 0, 0) + struct.pack('<II', 0, 0) + struct.pack('<IIII', 0, 0, 0, 0)
rec(76, pat)                                       # BITBLT PATCOPY, no source
rec(40, struct.pack('<I', 1))                      # DELETEOBJECT 1
rec(200, struct.pack('<I', 0xDEADBEEF))            # a record type nobody defines
rec(14, struct.pack('<III', 0, 16, 20))            # EOF

description = 'Independent\0EMF test\0\0'.encode('utf-16-le')
assert len(description) % 4 == 0
header_size = 108 + len(description)
total = header_size + sum(len(r) for r in records)
header = struct.pack('<II', 1, header_size) + rectl(0, 0, 99, 99) + rectl(0, 0, 3125, 3125)
header += struct.pack('<IIIIHHIII', 0x464D4520, 0x10000, total, len(records) + 1, 5, 0,
                      len(description) // 2, 108, 0)
header += struct.pack('<iiii', 1024, 768, 320, 240) + struct.pack('<III', 0, 0, 0)
header += struct.pack('<ii', 320000, 240000) + description
data = header + b''.join(records)
assert len(data) == total

print('// Generated by make_independent_emf.py: an enhanced metafile written from')
print('// the published record layout by a program that shares no code with ours.')
print('static const unsigned char kIndependentEmf[] = {')
for i in range(0, len(data), 16):
    print('    ' + ', '.join('0x%02X' % b for b in data[i:i + 16]) + ',')
print('};')
