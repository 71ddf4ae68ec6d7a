#!/usr/bin/env python3
"""Writes an RGBA PNG file from the standard library alone (zlib, struct, binascii.crc32).

  write_png.py OUT WIDTH HEIGHT [--chunk TYPE TEXT]... [--bad-crc TYPE TEXT]... [--after TYPE TEXT]...

--chunk and --bad-crc chunks go between IHDR and IDAT, --after chunks between IDAT and IEND,
each group in argument order; TEXT is stored with one zero byte behind it. --bad-crc writes
the chunk with its CRC off by one. Pixel (x, y) is
(x & 255, y & 255, 128, 255).
"""
import binascii
import struct
import sys
import zlib


def chunk(kind, data, bad_crc=False):
    crc = binascii.crc32(kind + data) & 0xFFFFFFFF
    if bad_crc:
        crc ^= 1
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)


def main(argv):
    out, width, height = argv[1], int(argv[2]), int(argv[3])
    extra, after = [], []
    i = 4
    while i < len(argv):
        flag, kind, text = argv[i], argv[i + 1].encode("ascii"), argv[i + 2].encode("utf-8")
        (after if flag == "--after" else extra).append(chunk(kind, text + b"\0", flag == "--bad-crc"))
        i += 3
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter type none
        for x in range(width):
            rows += bytes((x & 255, y & 255, 128, 255))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += b"".join(extra)
    png += chunk(b"IDAT", zlib.compress(bytes(rows)))
    png += b"".join(after)
    png += chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv)
