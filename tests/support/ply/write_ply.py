#!/usr/bin/env python3
"""Writes one small PLY model in the three storage formats, for reader tests.

Usage: write_ply.py <out-dir>   ->  model.ascii.ply, model.le.ply, model.be.ply

The model is a coloured square of two triangles plus a scalar of every PLY type on each
vertex, a comment, an obj_info line and an element nobody reads. Only the standard library
(struct) is used, so the files are made apart from the code that reads them.
"""
import os
import struct
import sys

VERTICES = [
    # x, y, z, nx, ny, nz, i8, u8, i16, u16, i32, u32, f64
    (0.0, 0.0, 0.0, 0.0, 0.0, 1.0, -128, 255, -32768, 65535, -2147483648, 4294967295, 0.125),
    (1.5, 0.0, 0.0, 0.0, 0.0, 1.0, 127, 0, 32767, 0, 2147483647, 0, -2.5),
    (1.5, 2.25, 0.0, 0.0, 0.0, 1.0, 0, 1, 0, 1, 0, 1, 1e300),
    (0.0, 2.25, -1.0, 0.0, 0.0, 1.0, -1, 2, -1, 2, -1, 2, -0.0),
]
FACES = [((0, 1, 2), (200, 10, 10, 255)), ((0, 2, 3), (10, 200, 10, 128))]
EXTRA = [(7,), (9,)]

VERTEX_PROPS = [
    ("float", "x", "f"), ("float", "y", "f"), ("float", "z", "f"),
    ("float", "nx", "f"), ("float", "ny", "f"), ("float", "nz", "f"),
    ("char", "c8", "b"), ("uchar", "u8", "B"), ("short", "s16", "h"), ("ushort", "us16", "H"),
    ("int", "i32", "i"), ("uint", "u32", "I"), ("double", "d64", "d"),
]


def header(fmt):
    lines = ["ply", "format %s 1.0" % fmt, "comment made by write_ply.py", "obj_info test model",
             "element vertex %d" % len(VERTICES)]
    lines += ["property %s %s" % (t, n) for t, n, _ in VERTEX_PROPS]
    lines += ["element face %d" % len(FACES), "property list ushort uint vertex_indices",
              "property uchar red", "property uchar green", "property uchar blue", "property uchar alpha",
              "element extra %d" % len(EXTRA), "property int value", "end_header"]
    return ("\n".join(lines) + "\n").encode("ascii")


def ascii_body():
    out = []
    for v in VERTICES:
        out.append(" ".join(repr(x) if isinstance(x, float) else str(x) for x in v))
    for idx, col in FACES:
        out.append(" ".join(str(x) for x in (len(idx),) + idx + col))
    for e in EXTRA:
        out.append(" ".join(str(x) for x in e))
    return ("\n".join(out) + "\n").encode("ascii")


def binary_body(order):
    b = b""
    vfmt = order + "".join(c for _, _, c in VERTEX_PROPS)
    for v in VERTICES:
        b += struct.pack(vfmt, *v)
    for idx, col in FACES:
        b += struct.pack(order + "H", len(idx)) + struct.pack(order + "%dI" % len(idx), *idx)
        b += struct.pack(order + "4B", *col)
    for e in EXTRA:
        b += struct.pack(order + "i", *e)
    return b


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "model.ascii.ply"), "wb") as f:
        f.write(header("ascii") + ascii_body())
    with open(os.path.join(out, "model.le.ply"), "wb") as f:
        f.write(header("binary_little_endian") + binary_body("<"))
    with open(os.path.join(out, "model.be.ply"), "wb") as f:
        f.write(header("binary_big_endian") + binary_body(">"))


if __name__ == "__main__":
    main()
