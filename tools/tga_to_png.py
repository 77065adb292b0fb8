#!/usr/bin/env python3
"""Turns 8-bit greyscale Targa images into one PNG, side by side.

    tools/tga_to_png.py picture.png first.tga [second.tga ...]

Rows are placed as the Targa image descriptor says (origin at the lower or
upper left), so the PNG shows what a viewer that follows the format shows.
Only the standard library is used.
"""
import struct
import sys
import zlib

GAP = 4  # white columns between two images


def read_targa(path):
    data = open(path, "rb").read()
    id_length, colour_map, kind = data[0], data[1], data[2]
    width, height, depth, descriptor = struct.unpack("<HHBB", data[12:18])
    if colour_map != 0 or kind != 3 or depth != 8:
        sys.exit(f"{path}: not an uncompressed 8-bit greyscale Targa image")
    start = 18 + id_length
    pixels = data[start:start + width * height]
    rows = [pixels[r * width:(r + 1) * width] for r in range(height)]
    if not descriptor & 0x20:  # origin at the lower left: first row at the bottom
        rows.reverse()
    return width, rows


def chunk(kind, body):
    crc = zlib.crc32(kind + body) & 0xFFFFFFFF
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", crc)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    images = [read_targa(path) for path in sys.argv[2:]]
    height = max(len(rows) for _, rows in images)
    lines = []
    for y in range(height):
        parts = []
        for width, rows in images:
            parts.append(rows[y] if y < len(rows) else b"\xff" * width)
        lines.append(b"\0" + (b"\xff" * GAP).join(parts))
    total_width = sum(w for w, _ in images) + GAP * (len(images) - 1)
    header = struct.pack(">IIBBBBB", total_width, height, 8, 0, 0, 0, 0)
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
           chunk(b"IDAT", zlib.compress(b"".join(lines), 9)) + chunk(b"IEND", b""))
    with open(sys.argv[1], "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
