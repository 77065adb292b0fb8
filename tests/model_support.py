"""What the model tests of denwin-series share, written apart from the
program as the models are: the count of checks, the program as the tests of
the program run it, the seed of their random choices, and decoders of the three image formats it writes, each
read from the format's layout (PNG inflated by Python's zlib and unfiltered
here, every chunk's CRC checked).
"""

import os
import random
import shlex
import struct
import subprocess
import zlib
from typing import NamedTuple

GREY, COLOUR = 1, 3  # channels of a pixel
KIND_NAMES = {GREY: "grey", COLOUR: "colour"}


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def expect(self, condition, what):
        if condition:
            self.passed += 1
        else:
            self.failed += 1
            print("FAILED: " + what)
        return condition


def seed_of(args, default=None):
    """The seed of a test's random choices, taken out of args: --seed N,
    else DENWIN_TEST_SEED when set, else `default`, else a fresh one.
    Printed with the setting that replays it."""
    if "--seed" in args:
        at = args.index("--seed")
        seed = int(args[at + 1])
        del args[at:at + 2]
    elif os.environ.get("DENWIN_TEST_SEED"):
        seed = int(os.environ["DENWIN_TEST_SEED"])
    elif default is not None:
        seed = default
    else:
        seed = random.randrange(2 ** 32)
    print("DENWIN_TEST_SEED=%d replays this test's random choices" % seed, flush=True)
    return seed


class Program:
    """denwin-series: DENWIN_TEST_SERIES_BINARY when set, as for the other
    tests of the program, else PATH; run through DENWIN_TEST_WRAPPER when set
    (an emulator).  DENWIN_TEST_TARGET=windows: a Windows build, whose lines
    end in CR LF."""

    def __init__(self, path):
        program = os.environ.get("DENWIN_TEST_SERIES_BINARY") or os.path.abspath(path)
        self.command = shlex.split(os.environ.get("DENWIN_TEST_WRAPPER", "")) + [program]
        self.windows = os.environ.get("DENWIN_TEST_TARGET") == "windows"

    def run(self, args, folder, stdin=None):
        done = subprocess.run(self.command + args, cwd=folder, input=stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = done.stdout, done.stderr
        if self.windows:
            out, err = out.replace(b"\r\n", b"\n"), err.replace(b"\r\n", b"\n")
        return done.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


# --- the decoders ------------------------------------------------------------
#
# Each takes the kinds of image it accepts, GREY, COLOUR or both, and gives
# an Image: its rows top row first, each pixel's levels red, green, blue in
# a colour image.  A file that is not an image of those kinds fails an
# assertion that says what is wrong.

class Image(NamedTuple):
    width: int
    height: int
    channels: int
    rows: list

    @property
    def pixels(self):
        return b"".join(self.rows)


def kinds_text(channels):
    return " or ".join(KIND_NAMES[n] for n in channels)


def split_rows(pixels, stride, height):
    return [pixels[r * stride:(r + 1) * stride] for r in range(height)]


TARGA_KINDS = {GREY: (3, 8), COLOUR: (2, 24)}  # (image type, bits a pixel)


def decode_targa(data, channels=(GREY, COLOUR)):
    """An uncompressed 8-bit grey or 24-bit true-colour Targa, the origin at
    the lower left or, with the descriptor's bit 0x20, at the upper left."""
    (id_length, map_type, image_type) = struct.unpack_from("<BBB", data, 0)
    width, height, depth, descriptor = struct.unpack_from("<HHBB", data, 12)
    kinds = {TARGA_KINDS[n]: n for n in channels}
    assert (id_length, map_type) == (0, 0) and (image_type, depth) in kinds, \
        "not a %s Targa: %r" % (kinds_text(channels), data[:18])
    assert descriptor & ~0x20 == 0, "descriptor %#x" % descriptor
    count = kinds[(image_type, depth)]
    pixels = data[18:]
    assert len(pixels) == width * height * count, "%d pixel bytes" % len(pixels)
    rows = split_rows(pixels, width * count, height)
    if not descriptor & 0x20:
        rows.reverse()  # stored bottom row first
    if count == COLOUR:  # stored blue, green, red
        for r, row in enumerate(rows):
            swapped = bytearray(len(row))
            swapped[0::3], swapped[1::3], swapped[2::3] = row[2::3], row[1::3], row[0::3]
            rows[r] = bytes(swapped)
    return Image(width, height, count, rows)


NETPBM_MAGICS = {GREY: b"P5", COLOUR: b"P6"}


def decode_netpbm(data, channels=(GREY, COLOUR)):
    """A binary PGM (P5) or PPM (P6) of 255 levels, its header written as
    the program writes it: "P5\\nWIDTH HEIGHT\\n255\\n"."""
    header_end = 0
    fields = []
    while len(fields) < 4:
        end = data.index(b"\n", header_end)
        fields += data[header_end:end].split()
        header_end = end + 1
    magics = {NETPBM_MAGICS[n]: n for n in channels}
    assert fields[0] in magics and fields[3] == b"255", "header %r" % fields
    width, height = int(fields[1]), int(fields[2])
    assert data[:header_end] == b"%s\n%d %d\n255\n" % (fields[0], width, height), \
        "header %r" % data[:header_end]
    count = magics[fields[0]]
    pixels = data[header_end:]
    assert len(pixels) == width * height * count, "%d pixel bytes" % len(pixels)
    return Image(width, height, count, split_rows(pixels, width * count, height))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


PNG_COLOUR_TYPES = {GREY: 0, COLOUR: 2}


def decode_png(data, channels=(GREY, COLOUR)):
    """An 8-bit greyscale or RGB PNG, not interlaced, every chunk's CRC
    checked, the rows inflated and unfiltered here."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    at, idat, header, ended = 8, b"", None, False
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack_from(">I", data, at + 8 + length)
        assert zlib.crc32(kind + body) == crc, "CRC of %r" % kind
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            ended = at + 12 + length == len(data)
        at += 12 + length
    assert ended, "no IEND at the end"
    width, height, depth, colour, compression, filtering, interlace = header
    types = {PNG_COLOUR_TYPES[n]: n for n in channels}
    assert depth == 8 and colour in types and (compression, filtering, interlace) == (0, 0, 0), \
        "not a %s PNG: %r" % (kinds_text(channels), header)
    count = types[colour]
    stride = width * count
    raw = zlib.decompress(idat)
    assert len(raw) == height * (stride + 1)
    rows, previous = [], bytearray(stride)
    for r in range(height):
        kind = raw[r * (stride + 1)]
        line = bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        for c in range(stride):
            left = line[c - count] if c >= count else 0
            up = previous[c]
            corner = previous[c - count] if c >= count else 0
            if kind == 1:
                line[c] = (line[c] + left) & 0xFF
            elif kind == 2:
                line[c] = (line[c] + up) & 0xFF
            elif kind == 3:
                line[c] = (line[c] + (left + up) // 2) & 0xFF
            elif kind == 4:
                line[c] = (line[c] + paeth(left, up, corner)) & 0xFF
            else:
                assert kind == 0, "filter %d" % kind
        rows.append(bytes(line))
        previous = line
    return Image(width, height, count, rows)


def read_image(path, channels=(GREY, COLOUR)):
    """The image of a file, by its name's extension: .tga, .png, else a
    netpbm image (.pgm, .ppm)."""
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".tga"):
        return decode_targa(data, channels)
    if path.endswith(".png"):
        return decode_png(data, channels)
    return decode_netpbm(data, channels)
