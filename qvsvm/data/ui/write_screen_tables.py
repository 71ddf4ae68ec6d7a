#!/usr/bin/env python3
"""Writes the on-device screen tables the core reads from its "ui/" folder (see docs/windows.md,
"Key and rotary navigation" and "Screen tables"): item rectangles and
navigation of UI styles 1 and 2, the screen layout of UI styles 0 to 2 and the label table of
each of them. They hold the rows the device's screens are known to use and zero elsewhere; every
navigation entry names its own item. Run it here to write the files anew:
    python3 write_screen_tables.py [folder]"""
import struct
import sys

import ui_labels

SHARED = 13
STRIDE = {1: 13, 2: 14}
SCREENS = {1: 18, 2: 17}      # screens 0 to 17 (UI style 1), 0 to 16 (UI style 2)
NAV_BLOCKS = {1: 18, 2: 15}   # blocks of the screens' navigation, the hidden section's included
LAYOUT_BYTES = 5016 + 8096 + 5 * 128 + 6 * 128
KIND_ITEMS, KIND_NAV, KIND_LAYOUT = 1, 2, 3

LEFT_COLUMN = [(0, 0, 150, 120), (0, 120, 150, 120), (0, 240, 150, 120), (0, 360, 150, 120)]
CLOSE_2 = (1811, 21, 78, 78)
CROSS = [(1584, 168), (1420, 270), (1584, 270), (1748, 270), (1420, 372), (1584, 372), (1748, 372),
         (1584, 473), (1584, 575)]
CLOCKS = [(1581, 11), (1747, 132), (1781, 306), (1747, 486), (1581, 601), (1418, 486)]
CLOSE_1 = (1185, 23, 78, 78)
LIST_ROWS = [(963, 155, 277, 50), (963, 275, 277, 50), (963, 395, 277, 50)]


def header(kind, style, rows, row_bytes):
    return b"QVST" + struct.pack("<HHII", kind, style, rows, row_bytes)


def item_rows(style):
    rows = [(0, 0, 0, 0)] * (SHARED + STRIDE[style] * SCREENS[style])

    def put(screen, item, rect):
        rows[SHARED + STRIDE[style] * screen + item] = rect

    if style == 2:
        rows[0:4] = LEFT_COLUMN
        rows[4] = CLOSE_2
        for screen in (0, 4, 5, 6):
            for i, rect in enumerate(LEFT_COLUMN):
                put(screen, i, rect)
        for i, (x, y) in enumerate(CROSS):
            put(4, 4 + i, (x, y, 114, 100))
        for i, (x, y) in enumerate(CLOCKS):
            put(7, i, (x, y, 108, 108))
        put(8, 1, CLOSE_2)
    else:
        rows[4] = CLOSE_1
        put(9, 1, CLOSE_1)
        for i, rect in enumerate(LIST_ROWS):
            put(9, 2 + i, rect)
    for (screen, item), rect in ui_labels.settings_items(style).items():
        put(screen, item, rect)
    return rows


def items_file(style):
    rows = item_rows(style)
    return header(KIND_ITEMS, style, len(rows), 16) + b"".join(struct.pack("<4i", *r) for r in rows)


def nav_file(style):
    rows = [(i, i, i, i) for _ in range(NAV_BLOCKS[style]) for i in range(STRIDE[style])]
    return header(KIND_NAV, style, len(rows), 16) + b"".join(struct.pack("<4i", *r) for r in rows)


def layout_file(style):
    table = ui_labels.layout_blocks(style, LAYOUT_BYTES)
    if style == 2:
        column = LEFT_COLUMN + [(0, 480, 150, 120), (0, 600, 150, 120)]
    elif style == 1:
        column = [(0, y, 52, 40) for y in (239, 280, 321, 361, 402, 443)]
    else:
        column = []
    first = 14 if style == 0 else 26
    for i, rect in enumerate(column):
        struct.pack_into("<4i", table, 16 * (first + i), *rect)
    return header(KIND_LAYOUT, style, 1, LAYOUT_BYTES) + bytes(table)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    files = {"screen_layout_f%d.tbl" % s: layout_file(s) for s in (0, 1, 2)}
    for s in (0, 1, 2):
        files["labels_f%d.tbl" % s] = ui_labels.label_file(s)
    for s in (1, 2):
        files["screen_items_f%d.tbl" % s] = items_file(s)
        files["screen_nav_f%d.tbl" % s] = nav_file(s)
    for name, data in sorted(files.items()):
        with open(folder + "/" + name, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
