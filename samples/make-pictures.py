#!/usr/bin/env python3
"""Writes small test pictures (PNG, JPEG, BMP, GIF) into a folder, drawn from a seed so the
sample disk can be made again byte for byte. Standard library only."""

import struct
import sys
import zlib
from pathlib import Path


def pattern(width, height, seed):
    """Grey levels of a diagonal gradient with a seed-dependent stripe."""
    return [[(x * 7 + y * 5 + seed * 40 + (60 if (x + seed) % 16 < 4 else 0)) % 256
             for x in range(width)] for y in range(height)]


def png(pixels):
    height, width = len(pixels), len(pixels[0])
    raw = b"".join(b"\x00" + bytes(v for p in row for v in (p, 255 - p, (p * 3) % 256))
                   for row in pixels)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bmp(pixels):
    height, width = len(pixels), len(pixels[0])
    stride = (width * 3 + 3) & ~3
    rows = b"".join(bytes(v for p in row for v in (p, p // 2, 255 - p)).ljust(stride, b"\0")
                    for row in reversed(pixels))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return header + info + rows


def gif(pixels):
    """A 256-grey GIF. The LZW stream sends only literal codes and a clear code before the
    table would grow, which every decoder accepts."""
    height, width = len(pixels), len(pixels[0])
    palette = b"".join(bytes((i, i, i)) for i in range(256))
    clear, end, size = 256, 257, 9
    codes = []
    for i, p in enumerate(v for row in pixels for v in row):
        if i % 254 == 0:
            codes.append(clear)
        codes.append(p)
    codes.append(end)
    bits, nbits, out = 0, 0, bytearray()
    for c in codes:
        bits |= c << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        out.append(bits & 0xFF)
    blocks = b"".join(bytes((len(out[i:i + 255]),)) + out[i:i + 255]
                      for i in range(0, len(out), 255))
    return (b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF7, 0, 0) + palette +
            b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0) + b"\x08" + blocks +
            b"\x00\x3B")


# Baseline JPEG, greyscale, each 8x8 block flat (DC only): small and valid.
DC_BITS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
DC_VALS = list(range(12))
AC_BITS = [0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D]
AC_VALS = bytes.fromhex(
    "01020300041105122131410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a"
    "25262728292a3435363738393a434445464748494a535455565758595a636465666768696a737475767778797a"
    "838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9ca"
    "d2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9fa")


def huffman_codes(bits, values):
    codes, code, k = {}, 0, 0
    for length, count in enumerate(bits, 1):
        for _ in range(count):
            codes[values[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


def jpeg(pixels):
    height, width = len(pixels), len(pixels[0])
    dc_codes = huffman_codes(DC_BITS, DC_VALS)
    eob = huffman_codes(AC_BITS, AC_VALS)[0x00]
    out, acc, nacc = bytearray(), 0, 0

    def put(value, length):
        nonlocal acc, nacc
        acc = (acc << length) | (value & ((1 << length) - 1))
        nacc += length
        while nacc >= 8:
            byte = (acc >> (nacc - 8)) & 0xFF
            out.append(byte)
            if byte == 0xFF:
                out.append(0)
            nacc -= 8

    previous = 0
    for by in range(0, height, 8):
        for bx in range(0, width, 8):
            block = [pixels[min(y, height - 1)][min(x, width - 1)]
                     for y in range(by, by + 8) for x in range(bx, bx + 8)]
            # DC coefficient of a flat block with quantiser 8: 8 * (mean - 128) / 8.
            dc = round(sum(block) / 64) - 128
            diff, previous = dc - previous, dc
            magnitude = abs(diff).bit_length()
            put(*dc_codes[magnitude])
            if magnitude:
                put(diff if diff > 0 else diff - 1 + (1 << magnitude), magnitude)
            put(*eob)
    if nacc:
        put(0x7F, 8 - nacc)

    def segment(marker, data):
        return b"\xFF" + bytes((marker,)) + struct.pack(">H", len(data) + 2) + data

    quant = bytes([0]) + bytes([8] * 64)
    dht = (bytes([0x00]) + bytes(DC_BITS) + bytes(DC_VALS) +
           bytes([0x10]) + bytes(AC_BITS) + AC_VALS)
    return (b"\xFF\xD8" + segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00") +
            segment(0xDB, quant) +
            segment(0xC0, struct.pack(">BHHB", 8, height, width, 1) + b"\x01\x11\x00") +
            segment(0xC4, dht) + segment(0xDA, b"\x01\x01\x00\x00\x3F\x00") +
            bytes(out) + b"\xFF\xD9")


WRITERS = {"png": png, "jpg": jpeg, "bmp": bmp, "gif": gif}


def main():
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    seed = 0
    for name in sys.argv[2:]:
        stem, kind = name.rsplit(".", 1)
        width, height = 48 + 16 * (seed % 3), 32 + 8 * (seed % 4)
        (folder / name).write_bytes(WRITERS[kind](pattern(width, height, seed)))
        seed += 1


if __name__ == "__main__":
    main()
