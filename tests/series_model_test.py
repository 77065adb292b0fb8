#!/usr/bin/env python3
"""denwin-series against a model of its own, written apart from the program.

Random slices of many sizes and all four sample formats, random rescales and
windows (some of bounds with decimals), every image format: each image is decoded by model_support.py
(Targa and PGM from their layouts, PNG on Python's zlib) and compared with
the grey levels the model computes in exact fractions from the file's bytes;
the -s lines with the model's exact decimals.  Then ImageMagick, when
installed, reads the images as a user's viewer would.

    series_model_test.py PROGRAM [--png] [--seed N]

PROGRAM (or DENWIN_TEST_SERIES_BINARY, when set, as for the other tests of
the program) is run in a temporary folder, through DENWIN_TEST_WRAPPER when
set (an emulator).  --png: the program writes PNG images; without it they must
be refused (a Windows build writes them when built with libdeflate, as CI
builds it).  DENWIN_TEST_TARGET=windows: a Windows build, whose lines end in
CR LF.  The closing line says how many checks passed and failed.
"""

import os
import random
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib
from fractions import Fraction

sys.dont_write_bytecode = True  # no cache of the module below in the source tree
from model_support import GREY, Checks, Program, read_image, seed_of

FORMATS = ("s16le", "s16be", "u16le", "u16be")
NO_DATA_BELOW = -16000


# --- the model ---------------------------------------------------------------

def stored_value(two_bytes, sample_format):
    order = "big" if sample_format.endswith("be") else "little"
    return int.from_bytes(two_bytes, order, signed=sample_format.startswith("s"))


def level(density, lower, upper):
    """The grey level of an exact density through the window."""
    if density < lower:
        return 255 if density < NO_DATA_BELOW else 0
    if density >= upper:
        return 255
    return int((255 * (density - lower)) // (upper - lower))


def decimal_fraction(text):
    """An exact fraction from a decimal written as the option takes it."""
    return Fraction(text)


def decimal_text(value):
    """The exact decimal of a fraction whose denominator divides 10^9."""
    assert (value * 10**9).denominator == 1
    sign = "-" if value < 0 else ""
    nanos = abs(value.numerator * 10**9 // value.denominator)
    whole, fraction = divmod(nanos, 10**9)
    digits = ("%09d" % fraction).rstrip("0")
    return sign + str(whole) + ("." + digits if digits else "")


def slice_rows(data, width, height, header_blocks):
    """The byte image of each row converted: what the file still holds of
    it, and for the rest what the row before left (zeros at first)."""
    start = max(header_blocks, 0) * 512
    row_bytes = 2 * width
    row = bytearray(row_bytes)
    rows = []
    for r in range(height):
        begin = start + r * row_bytes
        piece = data[begin:begin + row_bytes] if begin < len(data) else b""
        row[:len(piece)] = piece
        rows.append(bytes(row))
    return rows


def model(data, case):
    """(levels top row first, stored min, stored max) of a case."""
    width, height = case["size"]
    slope = decimal_fraction(case["slope"]) if case["rescale"] else Fraction(1)
    intercept = decimal_fraction(case["intercept"]) if case["rescale"] else Fraction(0)
    lower, upper = case["lower"], case["upper"]
    cache = {}
    grey = []
    stored_min, stored_max = None, None
    for row in slice_rows(data, width, height, case["header"]):
        out = bytearray(width)
        for c in range(width):
            pair = row[2 * c:2 * c + 2]
            if pair not in cache:
                x = stored_value(pair, case["sample_format"])
                cache[pair] = (x, level(x * slope + intercept, lower, upper))
            x, out[c] = cache[pair]
            stored_min = x if stored_min is None else min(stored_min, x)
            stored_max = x if stored_max is None else max(stored_max, x)
        grey.append(bytes(out))
    if not case.get("first_top"):
        grey.reverse()  # the slice's first row is the picture's bottom row
    return grey, stored_min, stored_max, slope, intercept


# --- running the program -----------------------------------------------------

def random_samples(rng, count):
    """Sample bytes mostly smooth, as a scan is, with every byte value."""
    values = bytearray()
    level_now = rng.randrange(65536)
    for _ in range(count):
        if rng.random() < 0.1:
            level_now = rng.randrange(65536)
        else:
            level_now = (level_now + rng.randrange(-300, 301)) % 65536
        values += level_now.to_bytes(2, "little")
    return bytes(values)


def random_decimal(rng, whole_digits):
    whole = rng.randrange(10**whole_digits)
    places = rng.randrange(0, 10)
    text = str(whole)
    if places:
        text += "." + "".join(rng.choice("0123456789") for _ in range(places))
    return ("-" if rng.random() < 0.5 else "") + text


def make_cases(rng):
    sizes = [(1, 1), (1, 16384), (16384, 1), (512, 512), (256, 256), (37, 5), (255, 3),
             (300, 17), (2, 999)]
    slopes = ["0.5", "1.25", "2", "1", "-1", "0.000976562", "3.000000001"]
    cases = []
    for n in range(36):
        size = sizes[n % len(sizes)]
        sample_format = FORMATS[n % 4]
        rescale = n % 3 != 0
        slope = rng.choice(slopes) if n % 2 else random_decimal(rng, 2)
        if float(slope) == 0:
            slope = "1"
        intercept = rng.choice(["-1024", "0", "-32768", "1000.5", random_decimal(rng, 5)])
        centre = rng.randrange(-3000, 3000) if rng.random() < 0.7 else rng.randrange(-2**31 + 2**28, 2**31 - 2**28)
        width = rng.choice([1, 2, 255, 400, 1500, 4095, 65535, 70001, rng.randrange(1, 2**28)])
        lower = centre - width // 2
        if n % 7 in (2, 5):
            # Bounds between whole densities: up to nine digits after the point.
            scale = 10 ** rng.randint(1, 9)
            lower += Fraction(rng.randrange(scale), scale)
            width += Fraction(rng.randrange(scale), scale)
        cases.append({
            "size": size, "sample_format": sample_format, "rescale": rescale,
            "slope": slope, "intercept": intercept, "lower": lower, "upper": lower + width,
            "header": rng.choice([0, 1, 3]), "format": ("tga", "png", "pgm")[n % 3],
            "top": n % 6 == 3, "short": n % 5 == 4, "first_top": n % 4 in (1, 2),
        })
    # Every 16-bit sample value of each format through a random window.
    for n, sample_format in enumerate(FORMATS):
        width = rng.choice([300, 4000, 70000])
        lower = rng.randrange(-40000, 40000)
        cases.append({
            "size": (256, 256), "sample_format": sample_format, "rescale": n % 2 == 1,
            "slope": rng.choice(["0.5", "1.25", "2"]), "intercept": "-1024",
            "lower": lower, "upper": lower + width, "header": 1,
            "format": ("tga", "png", "pgm", "tga")[n], "top": False, "short": False,
            "every": True,
        })
    return cases


def case_args(case):
    width, height = case["size"]
    args = ["--size=%dx%d" % (width, height), "--sample-format=" + case["sample_format"],
            "-h", str(case["header"]), "-l", decimal_text(Fraction(case["lower"])),
            "-u", decimal_text(Fraction(case["upper"])),
            "--format=" + case["format"], "-s", "-o", "out"]
    if case["rescale"]:
        args.append("--rescale=%s,%s" % (case["slope"], case["intercept"]))
    if case["top"]:
        args.append("--origin=top")
    if case.get("first_top"):
        args.append("--first-row=top")
    return args


def decode(path):
    """(width, height, rows top row first) of a grey image."""
    image = read_image(path, (GREY,))
    return image.width, image.height, image.rows


def check_cases(program, folder, rng, png, checks):
    os.mkdir(os.path.join(folder, "out"))
    for n, case in enumerate(make_cases(rng)):
        width, height = case["size"]
        what = "case %d %r" % (n, case)
        if case.get("every"):
            samples = b"".join(v.to_bytes(2, "little") for v in range(65536))
        else:
            samples = random_samples(rng, width * height)
        data = bytes(rng.randrange(256) for _ in range(512 * case["header"])) + samples
        if case["short"]:
            data = data[:rng.randrange(len(data))]
        name = "slice%02d.raw" % n
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        status, out, err = program.run(case_args(case) + [name], folder)
        if case["format"] == "png" and not png:
            checks.expect(status == 2 and "writes no PNG images" in err, what + ": PNG refused")
            continue
        if not checks.expect(status == 0, "%s: status %d, %s" % (what, status, err)):
            continue
        grey, stored_min, stored_max, slope, intercept = model(data, case)
        image = os.path.join(folder, "out", "slice%02d.%s" % (n, case["format"]))
        try:
            got = decode(image)
        except (AssertionError, ValueError, zlib.error, struct.error) as e:
            checks.expect(False, "%s: does not decode: %s" % (what, e))
            continue
        checks.expect(got == (width, height, grey), what + ": the picture")
        low, high = stored_min * slope + intercept, stored_max * slope + intercept
        if slope < 0:
            low, high = high, low
        levels = [v for row in grey for v in row]
        line = "%s\t%s\t%s\t%d\t%d\n" % (name, decimal_text(low), decimal_text(high),
                                         min(levels), max(levels))
        checks.expect(out == line + line[len(name):], "%s: -s lines %r" % (what, out))
        os.unlink(image)


def check_one_picture(program, folder, png, checks):
    """A 512 x 512 slice as TGA, PNG and PGM, and through ImageMagick."""
    rng = random.Random(7)
    samples = random_samples(rng, 512 * 512)
    with open(os.path.join(folder, "one.raw"), "wb") as f:
        f.write(bytes(512) + samples)
    os.mkdir(os.path.join(folder, "one"))
    pictures = {}
    flipped = {}
    for image_format in ("tga", "png", "pgm") if png else ("tga", "pgm"):
        for origin in (["--origin=top"], []) if image_format == "tga" else ([],):
            for first_row in (["--first-row=top"], []):
                status, _, err = program.run(["--size", "512", "-l", "-1000", "-u", "3000",
                                              "--format", image_format, "-o", "one"] + origin +
                                             first_row + ["one.raw"], folder)
                checks.expect(status == 0, "one picture as %s: %s" % (image_format, err))
                path = os.path.join(folder, "one", "one." + image_format)
                key = image_format + "".join(origin + first_row)
                (flipped if first_row else pictures)[key] = decode(path)
                if origin:
                    with open(path, "rb") as f:
                        checks.expect(f.read()[17] == 0x20, "--origin=top sets the origin bit")
                    if not first_row:
                        os.rename(path, os.path.join(folder, "one", "top.tga"))
    first = next(iter(pictures.values()))
    for key, picture in pictures.items():
        checks.expect(picture == first, "the same picture as %s" % key)
    upside_down = (first[0], first[1], first[2][::-1])
    for key, picture in flipped.items():
        checks.expect(picture == upside_down, "%s: the picture upside down" % key)
    convert = shutil.which("convert")
    if convert is None or subprocess.run([convert, "-version"], stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL).returncode != 0:
        print("ImageMagick's convert is not here: its reading is not checked")
        return
    def pixels(*args):
        return subprocess.run([convert] + list(args) + ["-depth", "8", "gray:-"], cwd=folder,
                              stdout=subprocess.PIPE, check=True).stdout
    expected = b"".join(first[2])
    checks.expect(pixels("-auto-orient", "one/one.tga") == expected,
                  "convert -auto-orient x.tga shows the picture")
    checks.expect(pixels("one/top.tga") == expected, "plain convert of --origin=top")
    checks.expect(pixels("one/one.pgm") == expected, "convert x.pgm")
    check_raw_reading(program, folder, png, checks)
    if png:
        checks.expect(pixels("one/one.png") == expected, "convert x.png")
        identify = subprocess.run([shutil.which("identify") or "identify", "one/one.png"],
                                  cwd=folder, stdout=subprocess.PIPE, text=True).stdout
        checks.expect(" PNG 512x512 " in identify and "Gray" in identify,
                      "identify: %s" % identify.strip())
        # Every compression level gives the same picture, to Python's zlib
        # and to ImageMagick.
        for level in range(13):
            status, _, err = program.run(["--size", "512", "-l", "-1000", "-u", "3000",
                                          "--format=png", "--png-level=%d" % level, "-o", "one",
                                          "one.raw"], folder)
            checks.expect(status == 0, "--png-level=%d: %s" % (level, err))
            checks.expect(decode(os.path.join(folder, "one", "one.png")) == first,
                          "--png-level=%d: the picture" % level)
            checks.expect(pixels("one/one.png") == expected,
                          "--png-level=%d: convert x.png" % level)


def check_raw_reading(program, folder, png, checks):
    """A headerless u16le slice with --first-row=top has its rows in the
    order ImageMagick's raw reader shows them, each the model's levels."""
    width, height, lower, upper = 37, 23, 20000, 45000
    rng = random.Random(11)
    with open(os.path.join(folder, "raw.raw"), "wb") as f:
        f.write(random_samples(rng, width * height))
    shown = subprocess.run([shutil.which("convert"), "-size", "%dx%d" % (width, height),
                            "-depth", "16", "-endian", "LSB", "gray:raw.raw", "-endian", "LSB",
                            "gray:-"], cwd=folder, stdout=subprocess.PIPE, check=True).stdout
    rows = []
    for r in range(height):
        row = shown[2 * width * r:2 * width * (r + 1)]
        rows.append(bytes(level(int.from_bytes(row[2 * c:2 * c + 2], "little"), lower, upper)
                          for c in range(width)))
    for image_format in ("tga", "png", "pgm") if png else ("tga", "pgm"):
        status, _, err = program.run(["--size=%dx%d" % (width, height), "-h", "0",
                                      "--sample-format=u16le", "-l", str(lower), "-u", str(upper),
                                      "--first-row=top", "--format", image_format, "-o", "one",
                                      "raw.raw"], folder)
        checks.expect(status == 0, "the raw slice as %s: %s" % (image_format, err))
        checks.expect(decode(os.path.join(folder, "one", "raw." + image_format)) ==
                      (width, height, rows),
                      "--first-row=top as %s: the rows of convert gray:x.raw" % image_format)


def check_lab_job(program, folder, png, checks):
    """A training pipeline's job in one command: 512 x 512 headerless
    u16le slices with an intercept, their first rows on top, three presets
    and their RGB stack, a folder a window: each image the model's levels
    of the same array, and no warning, with -q or without (presets)."""
    rng = random.Random(13)
    presets = {"brain": (40, 80), "subdural": (100, 254), "bone": (400, 1800)}
    ext = "png" if png else "pgm"
    names = []
    for n in range(2):
        names.append("lab%d.raw" % n)
        with open(os.path.join(folder, names[-1]), "wb") as f:
            f.write(random_samples(rng, 512 * 512))
    for quiet in (["-q"], []):
        out = "lab" + "".join(quiet)
        os.mkdir(os.path.join(folder, out))
        status, _, err = program.run(
            ["--size=512", "-h", "0", "--sample-format=u16le", "--rescale=1,-1024",
             "--first-row=top", "--window=brain", "--window=subdural", "--window=bone",
             "--rgb=brain,subdural,bone", "--format=" + ext, "--name={window}/{base}.{ext}",
             "-o", out] + quiet + names, folder)
        checks.expect(status == 0 and err == "", "the lab's job %r: %d %r" % (quiet, status, err))
        checks.expect(sorted(os.listdir(os.path.join(folder, out))) ==
                      ["bone", "brain", "rgb", "subdural"], "a folder a window")
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            base = name[:-4]
            greys = {}
            for window, (centre, width) in presets.items():
                lower = centre - width // 2
                greys[window], _, _, _, _ = model(data, {
                    "size": (512, 512), "sample_format": "u16le", "rescale": True,
                    "slope": "1", "intercept": "-1024", "lower": lower, "upper": lower + width,
                    "header": 0, "first_top": True})
                got = decode(os.path.join(folder, out, window, base + "." + ext))
                checks.expect(got == (512, 512, greys[window]), "%s/%s/%s" % (out, window, base))
            colour = read_image(os.path.join(folder, out, "rgb", base + "." + ("png" if png else "ppm")))
            stacked = [bytes(v for pixel in zip(*rows) for v in pixel)
                       for rows in zip(greys["brain"], greys["subdural"], greys["bone"])]
            checks.expect(colour.rows == stacked, "%s/rgb/%s: the three presets' levels" % (out, base))


def check_long_list(program, folder, checks):
    """More names than one command line holds, through find -print0."""
    if program.windows:
        print("the long list goes through find, a program of this system")
        return
    deep = os.path.join(folder, "tree", *(["d" * 200] * 12))
    os.makedirs(deep)
    count = 1000  # 1000 names of about 2.4 KiB: more than 2 MiB of arguments
    for i in range(count):
        with open(os.path.join(deep, "s%04d.raw" % i), "wb") as f:
            f.write(i.to_bytes(2, "little") * 4)
    command = "find tree -name '*.raw' -print0 | %s --files-from=- -0 -s --size=2x2 -h 0" % (
        " ".join(shlex.quote(a) for a in program.command))
    done = subprocess.run(command, shell=True, cwd=folder, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)
    lines = done.stdout.splitlines()
    checks.expect(done.returncode == 0 and done.stderr == "", "the long list: %s" % done.stderr)
    checks.expect(len(lines) == count + 1 and lines[-1] == "\t0\t999\t0\t255",
                  "one line a name and one series line: %r" % lines[-1:])
    images = [n for n in os.listdir(deep) if n.endswith(".tga")]
    checks.expect(len(images) == count, "%d images" % len(images))


def main():
    args = sys.argv[1:]
    png = "--png" in args
    seed = seed_of(args)
    program = Program(args[0])
    checks = Checks()
    folder = tempfile.mkdtemp(prefix="denwin-model-")
    try:
        check_cases(program, folder, random.Random(seed), png, checks)
        check_one_picture(program, folder, png, checks)
        check_lab_job(program, folder, png, checks)
        check_long_list(program, folder, checks)
    finally:
        shutil.rmtree(folder)
    print("%d passed, %d failed" % (checks.passed, checks.failed))
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
