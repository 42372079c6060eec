#!/usr/bin/env python3
"""Writes LzwIndependent.inc: LZW code streams made by an encoder written
from the published description of the PDF LZWDecode filter (early change 1),
sharing no code with the report export's coder.

Codes 0-255 are bytes, 256 clears, 257 ends; new entries from 258; codes are
packed most significant bit first. A code is written with 9 bits while the
table's next free code is below 512, 10 below 1024, 11 below 2048, else 12.
The encoder clears the table when its next free code reaches `clear_at`
(4096 uses the whole table; 4095 clears one entry early, as some encoders
do). Inputs are made by the generator both sides share (see Input).

Run: python3 make_lzw_streams.py > LzwIndependent.inc
"""


def lcg_bytes(count, seed, alphabet=None):
    x = seed
    out = bytearray()
    for _ in range(count):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        b = (x >> 16) & 0xFF
        out.append(alphabet[b % len(alphabet)] if alphabet else b)
    return bytes(out)


class Bits:
    def __init__(self):
        self.acc = 0
        self.n = 0
        self.out = bytearray()

    def put(self, code, width):
        self.acc = (self.acc << width) | code
        self.n += width
        while self.n >= 8:
            self.n -= 8
            self.out.append((self.acc >> self.n) & 0xFF)
        self.acc &= (1 << self.n) - 1

    def done(self):
        if self.n:
            self.out.append((self.acc << (8 - self.n)) & 0xFF)
        return bytes(self.out)


def width_for(next_free):
    if next_free < 512:
        return 9
    if next_free < 1024:
        return 10
    if next_free < 2048:
        return 11
    return 12


def encode(data, clear_at=4096):
    bits = Bits()
    table = {bytes([i]): i for i in range(256)}
    next_free = 258
    bits.put(256, 9)
    w = b""
    for b in data:
        wc = w + bytes([b])
        if wc in table:
            w = wc
            continue
        bits.put(table[w], width_for(next_free))
        table[wc] = next_free
        next_free += 1
        if next_free >= clear_at:
            bits.put(256, width_for(next_free))
            table = {bytes([i]): i for i in range(256)}
            next_free = 258
        w = bytes([b])
    if w:
        bits.put(table[w], width_for(next_free))
        next_free += 1
    bits.put(257, width_for(next_free))
    return bits.done()


CASES = [
    # name, generator expression in C++ terms, python bytes, clear_at
    ("empty", "Input(0, 0, 0)", b"", 4096),
    ("run", "Input(5000, 0, 1)", bytes(5000), 4096),
    ("text", "Input(6000, 7, 4)", lcg_bytes(6000, 7, b"abcd"), 4096),
    ("text-early-clear", "Input(6000, 7, 4)", lcg_bytes(6000, 7, b"abcd"), 4095),
    ("random", "Input(9000, 95, 256)", lcg_bytes(9000, 95), 4096),
    ("random-early-clear", "Input(9000, 95, 256)", lcg_bytes(9000, 95), 4095),
]


def c_bytes(data):
    lines = []
    for i in range(0, len(data), 24):
        lines.append('    "' + "".join("\\x%02x" % b for b in data[i:i + 24]) + '"')
    return "\n".join(lines) if lines else '    ""'


def main():
    print("// Written by make_lzw_streams.py; do not edit.")
    print("struct IndependentStream {")
    print("  const char* Name;")
    print("  std::vector<uint8_t> Data;")
    print("  std::string_view Code;")
    print("};")
    print("inline std::vector<IndependentStream> IndependentStreams() {")
    print("  return {")
    for name, gen, data, clear_at in CASES:
        code = encode(data, clear_at)
        print('  {"%s", %s, std::string_view(' % (name, gen))
        print(c_bytes(code) + ",")
        print("    %d)}," % len(code))
    print("  };")
    print("}")


if __name__ == "__main__":
    main()
