#!/usr/bin/env python3
"""Writes a smaller copy of a PNG file, averaging the source pixels each target pixel covers.

    png-scale.py <input.png> <output.png> <width>

The height keeps the aspect ratio. Standard library only (zlib, struct), so that no imaging
package is needed: reads 8-bit, non-interlaced grey, grey+alpha, RGB and RGBA files (the host's
frames are 8-bit RGBA) and writes RGB when every pixel is opaque, else RGBA.
"""
import struct
import sys
import zlib

CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}
SIGNATURE = b"\x89PNG\r\n\x1a\n"


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != SIGNATURE:
        raise ValueError(f"{path}: not a PNG file")
    pos, idat, header = 8, [], None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    if header is None:
        raise ValueError(f"{path}: no IHDR chunk")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in CHANNELS or interlace != 0:
        raise ValueError(f"{path}: bit depth {depth}, colour type {colour}, interlace {interlace}: "
                         "only 8-bit non-interlaced grey, grey+alpha, RGB and RGBA are read")
    n = CHANNELS[colour]
    stride = width * n
    raw = zlib.decompress(b"".join(idat))
    rows, prev = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, row = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for i in range(n, stride):
                row[i] = (row[i] + row[i - n]) & 255
        elif kind == 2:
            for i in range(stride):
                row[i] = (row[i] + prev[i]) & 255
        elif kind == 3:
            for i in range(stride):
                left = row[i - n] if i >= n else 0
                row[i] = (row[i] + ((left + prev[i]) >> 1)) & 255
        elif kind == 4:
            for i in range(stride):
                left = row[i - n] if i >= n else 0
                upleft = prev[i - n] if i >= n else 0
                row[i] = (row[i] + paeth(left, prev[i], upleft)) & 255
        elif kind != 0:
            raise ValueError(f"{path}: row {y} has filter type {kind}")
        rows.append(row)
        prev = row
    return width, height, n, rows


def weights(source, target):
    """For each target index, the (source index, weight) pairs of the span it covers."""
    scale = source / target
    out = []
    for t in range(target):
        lo, hi = t * scale, (t + 1) * scale
        taps, s = [], int(lo)
        while s < hi and s < source:
            w = min(hi, s + 1) - max(lo, s)
            if w > 0:
                taps.append((s, w / scale))
            s += 1
        out.append(taps)
    return out


def scale(width, height, n, rows, new_width):
    new_height = max(1, round(height * new_width / width))
    columns, lines = weights(width, new_width), weights(height, new_height)
    narrow = []  # each source row scaled across first, as floats
    for row in rows:
        out = []
        for taps in columns:
            for c in range(n):
                out.append(sum(row[s * n + c] * w for s, w in taps))
        narrow.append(out)
    result = []
    for taps in lines:
        acc = [0.0] * (new_width * n)
        for s, w in taps:
            src = narrow[s]
            for i in range(len(acc)):
                acc[i] += src[i] * w
        result.append(bytearray(min(255, max(0, int(v + 0.5))) for v in acc))
    return new_width, new_height, result


def write_png(path, width, height, n, rows):
    colour = {1: 0, 2: 4, 3: 2, 4: 6}[n]
    body, prev = bytearray(), bytearray(width * n)
    for row in rows:
        # Per row, the filter whose output has the smallest sum of magnitudes (the usual
        # heuristic): smaller files than no filtering at all.
        candidates = [bytes(row),
                      bytes((row[i] - (row[i - n] if i >= n else 0)) & 255 for i in range(len(row))),
                      bytes((row[i] - prev[i]) & 255 for i in range(len(row))),
                      bytes((row[i] - paeth(row[i - n] if i >= n else 0, prev[i],
                                            prev[i - n] if i >= n else 0)) & 255
                            for i in range(len(row)))]
        kinds = [0, 1, 2, 4]
        costs = [sum(v if v < 128 else 256 - v for v in c) for c in candidates]
        best = costs.index(min(costs))
        body.append(kinds[best])
        body += candidates[best]
        prev = row

    def chunk(kind, payload):
        return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))

    with open(path, "wb") as f:
        f.write(SIGNATURE)
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(body), 9)))
        f.write(chunk(b"IEND", b""))


def main(argv):
    if len(argv) != 4 or not argv[3].isdigit() or int(argv[3]) < 1:
        print("usage: png-scale.py <input.png> <output.png> <width>", file=sys.stderr)
        return 2
    width, height, n, rows = read_png(argv[1])
    new_width, new_height, rows = scale(width, height, n, rows, min(int(argv[3]), width))
    if n in (2, 4) and all(row[i] == 255 for row in rows for i in range(n - 1, len(row), n)):
        rows = [bytearray(b for i, b in enumerate(row) if i % n != n - 1) for row in rows]
        n -= 1
    write_png(argv[2], new_width, new_height, n, rows)
    print(f"{argv[2]}: {new_width} x {new_height} from {width} x {height}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
