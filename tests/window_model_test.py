#!/usr/bin/env python3
"""denwin-series's windows against a model of their own, written apart from
the program.

One slice holds every 16-bit sample value once.  It is converted under a few
hundred windows, numeric ones given with --window=CENTRE,WIDTH, several in one
run, whole and decimal ones (of one to nine digits after the point, spelled
with zeros and signs that the image's name leaves out), with each --function,
with --invert and each --no-data rule, and every grey level of every image is
compared with the model: today's rule and the DICOM standard's LINEAR and
LINEAR_EXACT functions in exact fractions, its SIGMOID in decimal arithmetic
with 50 significant digits, each rounded down (over every sample at once with
numpy, see each function).  Decimal bounds given with -l and -u too, with the
contrast warning of a window narrower than 255.
The model then checks that --function=linear-exact gives today's levels on
every even width wherever the no-data rule does not apply.

Last, the colour images of --rgb in every format the program writes: each
decoded here, and each of its channels must be the grey image of its window;
then ImageMagick, when installed, must read each as a colour image of the
slice's size whose separated channels are those grey images.  Then colour
images of every width from 1 to 40 and of 16384 in every format and layout,
each pixel against the model.

    window_model_test.py PROGRAM [--png] [--seed N]

PROGRAM (or DENWIN_TEST_SERIES_BINARY, when set, as for the other tests of the
program) is run in a temporary folder, through DENWIN_TEST_WRAPPER when set (an
emulator).  --png: the program writes PNG images (a Windows build does when
built with libdeflate, as CI builds it).  The closing line says how many
checks passed and failed.
"""

import decimal
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
from fractions import Fraction

import numpy as np

sys.dont_write_bytecode = True  # no cache of the module below in the source tree
from model_support import Checks, Program, read_image, seed_of

NO_DATA_BELOW = -16000
SAMPLES = range(-32768, 32768)
SAMPLE_ARRAY = np.arange(-32768, 32768, dtype=np.int64)
FIXED_WIDTHS = (1, 2, 3, 254, 255, 256, 65535)

decimal.getcontext().prec = 50


# --- the model ---------------------------------------------------------------

def piecewise(c, w, bottom, top, inside):
    """0 for x <= bottom, 255 for x > top, else floor(inside(x)) clamped to
    0..255: for every sample, the formula evaluated only between the two,
    where it applies.  Each formula is affine in x, so it is taken exactly
    as inside(0) + x (inside(1) - inside(0)), checked at a third point, and
    every sample's floor is an integer division over one denominator, the
    least common one."""
    first = math.floor(bottom) + 1  # the first sample above the bottom
    last = math.floor(top)          # the last sample not above the top
    levels = np.where(SAMPLE_ARRAY < first, 0, 255).astype(np.int64)
    if first > last:
        return levels  # no sample between, where the formula may not even be defined
    offset = Fraction(inside(0))
    slope = Fraction(inside(1)) - offset
    assert Fraction(inside(2)) == offset + 2 * slope
    denominator = math.lcm(slope.denominator, offset.denominator)
    a = int(slope * denominator)
    b = int(offset * denominator)
    assert abs(a) * 32768 + abs(b) < 2 ** 62  # no overflow in 64 bits
    inside_levels = np.clip(np.floor_divide(a * SAMPLE_ARRAY + b, denominator), 0, 255)
    between = (SAMPLE_ARRAY >= first) & (SAMPLE_ARRAY <= last)
    levels[between] = inside_levels[between]
    return levels


def linear(c, w):
    """PS3.3 C.11.2.1.2, output 0 to 255, rounded down: 0 for
    x <= c - 0.5 - (w - 1) / 2, 255 for x > c - 0.5 + (w - 1) / 2, else
    ((x - (c - 0.5)) / (w - 1) + 0.5) * 255."""
    half = Fraction(1, 2)
    return piecewise(c, w, c - half - Fraction(w - 1, 2), c - half + Fraction(w - 1, 2),
                     lambda x: ((x - (c - half)) / (w - 1) + half) * 255)


def linear_exact(c, w):
    """PS3.3 C.11.2.1.3.2: 0 for x <= c - w / 2, 255 for x > c + w / 2, else
    ((x - c) / w + 0.5) * 255."""
    return piecewise(c, w, c - Fraction(w, 2), c + Fraction(w, 2),
                     lambda x: (Fraction(x - c, w) + Fraction(1, 2)) * 255)


def sigmoid_exact(x, c, w):
    """255 / (1 + exp(-4 (x - c) / w)) rounded down, in decimal arithmetic
    with 50 significant digits."""
    ratio = Fraction(-4 * (x - c)) / w
    z = decimal.Decimal(ratio.numerator) / decimal.Decimal(ratio.denominator)
    value = decimal.Decimal(255) / (1 + z.exp())
    return int(value.to_integral_value(rounding=decimal.ROUND_FLOOR))


def sigmoid_levels(c, w):
    """PS3.3 C.11.2.1.3.1, 255 / (1 + exp(-4 (x - c) / w)), rounded down,
    for every sample.  Evaluated where the value can be anything but 0 or
    254, |4 (x - c) / w| < 6 (254 needs more than ln 254 = 5.54, 1 less than
    -5.54); beyond, the function is monotone, and the level at the edge of
    that stretch is checked to be 0 or 254 too.  In binary floating point
    first, whose error here is below 1e-12: a value within 1e-6 of a whole
    number is evaluated again in decimal arithmetic, the others are rounded
    down as they are."""
    low = max(-32768, math.floor(c - Fraction(3 * w, 2)) - 1)
    high = min(32767, math.ceil(c + Fraction(3 * w, 2)) + 1)
    xs = np.arange(low, high + 1, dtype=np.int64)
    values = 255.0 / (1.0 + np.exp(-4.0 * (xs - float(c)) / float(w)))
    stretch = np.floor(values).astype(np.int64)
    for i in np.nonzero(np.abs(values - np.round(values)) < 1e-6)[0]:
        stretch[i] = sigmoid_exact(int(xs[i]), c, w)
    if low > -32768:
        assert stretch[0] == sigmoid_exact(low, c, w) == 0
    if high < 32767:
        assert stretch[-1] == sigmoid_exact(high, c, w) == 254
    levels = np.where(SAMPLE_ARRAY < low, 0, 254).astype(np.int64)
    levels[low + 32768:high + 32768 + 1] = stretch
    return levels


def bounds_rule(x, lower, upper):
    """The program's own rule: floor(255 (x - lower) / (upper - lower))."""
    if x < lower:
        return 0
    if x > upper:
        return 255
    return 255 * (x - lower) // (upper - lower)


def bounds_levels(lower, upper):
    """bounds_rule over every sample, the bounds exact fractions: below
    lower the quotient is negative, above upper over 255."""
    scale = math.lcm(Fraction(lower).denominator, Fraction(upper).denominator)
    low, high = int(lower * scale), int(upper * scale)
    return np.clip(np.floor_divide(255 * (SAMPLE_ARRAY * scale - low), high - low), 0, 255)


def model_levels(function, c, w, invert=False, no_data="white"):
    """The 65536 levels of the samples in their order, as bytes: c and w
    whole numbers or fractions of 10^-9.  The window from c - floor(w / 2),
    a whole number, to that + w."""
    lower = c - w // 2
    upper = lower + w
    if function == "sigmoid":
        levels = sigmoid_levels(c, w)
    elif function == "linear":
        levels = linear(c, w)
    elif function == "linear-exact":
        levels = linear_exact(c, w)
    else:
        levels = bounds_levels(lower, upper)
    # Below the window: where the function gives its minimum by its first
    # case; for SIGMOID below c - w / 2; for today's rule below lower.
    if no_data != "density":
        edge = Fraction(c) - Fraction(w, 2)
        if function in ("linear", "linear-exact"):
            below = SAMPLE_ARRAY <= math.floor(edge)
        elif function == "sigmoid":
            below = SAMPLE_ARRAY < math.ceil(edge)
        else:
            below = SAMPLE_ARRAY < math.ceil(lower)
        levels[below & (SAMPLE_ARRAY < NO_DATA_BELOW)] = 255 if no_data == "white" else 0
    if invert:
        levels = 255 - levels
    return levels.astype(np.uint8).tobytes()


# --- the program -------------------------------------------------------------

def every_sample_slice():
    return bytes(512) + b"".join(struct.pack("<h", x) for x in SAMPLES)


def read_targa(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:18] == bytes([0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 8, 0]), path
    assert len(data) == 18 + 65536, path
    return data[18:]  # the slice's rows in its order


def random_windows(rng, count):
    """Windows that fit the sample range: each fixed width at a few centres,
    then random ones."""
    windows = []

    def centre_for(w):
        lowest = -32768 + w // 2
        highest = 32767 - w + w // 2
        return rng.randint(lowest, highest)

    for w in FIXED_WIDTHS:
        for _ in range(1 if w == 65535 else 3):
            windows.append((centre_for(w), w))
    windows.append((-17000, 100))  # the no-data rule at the window's edge
    windows.append((-16000, 10))
    while len(windows) < count:
        w = rng.choice((rng.randint(1, 600), rng.randint(1, 5000), rng.randint(1, 65535)))
        windows.append((centre_for(w), w))
    return list(dict.fromkeys(windows))


def decimal_text(value):
    """The shortest decimal of a whole number or a fraction of 10^-9."""
    value = Fraction(value)
    assert (value * 10**9).denominator == 1
    whole, nanos = divmod(abs(value.numerator) * 10**9 // value.denominator, 10**9)
    digits = ("%09d" % nanos).rstrip("0")
    return ("-" if value < 0 else "") + str(whole) + ("." + digits if digits else "")


def spelled(rng, value):
    """A whole number as it is; a decimal with a sign, leading zeros or
    trailing ones at random, up to nine digits after the point."""
    text = decimal_text(value)
    if Fraction(value).denominator == 1:
        return text
    sign = "-" if text.startswith("-") else rng.choice(("", "+"))
    whole, digits = text.lstrip("-").split(".")
    return sign + "0" * rng.randint(0, 2) + whole + "." + digits + "0" * rng.randint(0, 9 - len(digits))


def random_decimal_windows(rng, count):
    """Windows of decimal centres and widths of one to nine digits after the
    point, the width at least 1, that fit the sample range: the edges of the
    rule first, a fraction above and below the centre."""
    windows = [(Fraction(81, 2), 80), (40, Fraction(161, 2)), (40, Fraction(163, 2)),
               (Fraction(-1, 4), 1), (Fraction(1, 10**9), Fraction(10**9 + 1, 10**9)),
               (0, Fraction(3, 2)), (Fraction(-33001, 2), Fraction(509, 2))]
    while len(windows) < count:
        scale = 10 ** rng.randint(1, 9)
        w = Fraction(rng.randint(scale, rng.choice((600, 5000, 65535)) * scale), scale)
        lowest = -32768 + w // 2
        highest = 32767 - w + w // 2
        c = lowest + Fraction(rng.randint(0, math.floor((highest - lowest) * scale)), scale)
        windows.append((c, w))
    return list(dict.fromkeys(windows))


def check_decimal_bounds(program, work, checks):
    """-l and -u of decimals, into BASE.tga: today's rule between bounds
    that are no whole densities, and the warning of a window narrower than
    255, its width the shortest decimal."""
    cases = [("-0.5", "254.25", "254.75"), ("-160.000000001", "240", None),
             ("0.1", "0.2", "0.1"), ("-16000.5", "-15000", None), ("-32768", "32767.5", None)]
    for lower, upper, narrow in cases:
        out = tempfile.mkdtemp(dir=work)
        status, _, err = program.run(["--no-sync", "-o", out, "-l", lower, "-u", upper, "all.raw"],
                                     work)
        what = "-l %s -u %s" % (lower, upper)
        warning = ("denwin-series: warning: the window's width %s is below 255: not every grey "
                   "level is reached\n" % narrow) if narrow else ""
        if checks.expect(status == 0 and err == warning, "%s: status %d, %r" % (what, status, err)):
            levels = bounds_levels(Fraction(lower), Fraction(upper))
            levels[(SAMPLE_ARRAY < math.ceil(Fraction(lower))) & (SAMPLE_ARRAY < NO_DATA_BELOW)] = 255
            image = read_targa(os.path.join(out, "all.tga"))
            wrong = np.count_nonzero(np.frombuffer(image, np.uint8) != levels.astype(np.uint8))
            checks.expect(wrong == 0, "%s: %d of 65536 levels differ" % (what, wrong))
        shutil.rmtree(out)


def check_colour(command, work, png, checks):
    """--rgb against the grey images of its three windows, in each format."""
    magick = shutil.which("convert")
    if magick is not None and b"ImageMagick" not in subprocess.run(
            [magick, "-version"], stdout=subprocess.PIPE).stdout:
        magick = None
    if magick is None:
        print("ImageMagick's convert is not here: its reading of the colour images is not checked")
    formats = [("tga", ".tga", ".tga"), ("pgm", ".pgm", ".ppm")]
    if png:
        formats.append(("png", ".png", ".png"))
    runs = [(image_format, []) for image_format in formats]
    runs.append((formats[0], ["--function=sigmoid", "--invert"]))
    names = ("brain", "subdural", "bone")
    for (image_format, grey_ext, colour_ext), extra in runs:
        out = tempfile.mkdtemp(dir=work)
        args = ["--no-sync", "-o", out, "--format=" + image_format, "--rgb=" + ",".join(names)]
        args += ["--window=" + name for name in names] + extra + ["all.raw"]
        done = subprocess.run(command + args, cwd=work, capture_output=True)
        what = " ".join(args[3:-1])
        if not checks.expect(done.returncode == 0, "%s: status %d" % (what, done.returncode)):
            continue
        image = read_image(os.path.join(out, "all.rgb" + colour_ext))
        width, height, channels, colour = image.width, image.height, image.channels, image.pixels
        checks.expect((width, height, channels) == (256, 256, 3),
                      "%s: a colour image of %dx%d with %d channels" % (what, width, height, channels))
        for index, name in enumerate(names):
            grey_path = os.path.join(out, "all.%s%s" % (name, grey_ext))
            grey_image = read_image(grey_path)
            grey_channels, grey = grey_image.channels, grey_image.pixels
            checks.expect(grey_channels == 1 and colour[index::3] == grey,
                          "%s: channel %d is the grey image of %s" % (what, index, name))
            if magick is None:
                continue
            orient = ["-auto-orient"] if image_format == "tga" else []
            separated = subprocess.run(
                [magick, os.path.join(out, "all.rgb" + colour_ext)] + orient +
                ["-channel", "RGB"[index], "-separate", "-depth", "8", "gray:-"],
                stdout=subprocess.PIPE).stdout
            alone = subprocess.run([magick, grey_path] + orient + ["-depth", "8", "gray:-"],
                                   stdout=subprocess.PIPE).stdout
            checks.expect(len(alone) == 65536 and separated == alone,
                          "%s: ImageMagick's channel %s is the grey image" % (what, "RGB"[index]))
        if magick is not None:
            identified = subprocess.run(
                ["identify", "-format", "%w %h %[colorspace]",
                 os.path.join(out, "all.rgb" + colour_ext)], stdout=subprocess.PIPE).stdout
            checks.expect(identified == b"256 256 sRGB",
                          "%s: identify reads %r" % (what, identified))
        shutil.rmtree(out)


def check_colour_widths(command, work, png, checks, rng):
    """--rgb at every width from 1 to 40 and at 16384, where the pixels of
    a row are interleaved in steps that leave a tail of each length, in
    each format and layout: every channel of every pixel against the model's
    level of its window, read from the slice in its order."""
    presets = (("brain", 40, 80), ("subdural", 100, 254), ("bone", 400, 1800))
    layouts = [("tga", [], ".rgb.tga"), ("tga", ["--origin=top"], ".rgb.tga"),
               ("pgm", [], ".rgb.ppm")]
    if png:
        layouts.append(("png", [], ".rgb.png"))
    names = ",".join(name for name, _, _ in presets)
    for width in list(range(1, 41)) + [16384]:
        height = 2 if width > 40 else rng.choice((1, 3))
        samples = [rng.randint(-1200, 2200) for _ in range(width * height)]
        with open(os.path.join(work, "odd.raw"), "wb") as f:
            f.write(struct.pack("<%dh" % len(samples), *samples))
        expected = [bytes(bounds_rule(s, c - w // 2, c - w // 2 + w) for _, c, w in presets)
                    for s in samples]
        # The image's rows top first: the slice's last row first.
        rows = [b"".join(expected[r * width:(r + 1) * width]) for r in reversed(range(height))]
        for image_format, extra, ending in layouts:
            out = tempfile.mkdtemp(dir=work)
            args = ["--no-sync", "-h", "0", "--size=%dx%d" % (width, height), "-o", out,
                    "--format=" + image_format, "--rgb=" + names] + extra + ["odd.raw"]
            what = " ".join(["--size=%dx%d" % (width, height), "--format=" + image_format] + extra)
            done = subprocess.run(command + args, cwd=work, capture_output=True)
            if checks.expect(done.returncode == 0, "%s: status %d" % (what, done.returncode)):
                image = read_image(os.path.join(out, "odd" + ending))
                wrong = [r for r in range(height)
                         if r >= len(image.rows) or image.rows[r] != rows[r]]
                checks.expect((image.width, image.height, image.channels) == (width, height, 3)
                              and not wrong, "%s: a %dx%d image of %d channels, rows %s differ"
                              % (what, image.width, image.height, image.channels, wrong))
            shutil.rmtree(out)


def main():
    args = sys.argv[1:]
    png = "--png" in args
    if png:
        args.remove("--png")
    seed = seed_of(args, 2026)
    program = Program(args[0])
    rng = random.Random(seed)
    checks = Checks()
    work = tempfile.mkdtemp(prefix="denwin-windows-")
    try:
        with open(os.path.join(work, "all.raw"), "wb") as f:
            f.write(every_sample_slice())

        def run(options, windows):
            out = tempfile.mkdtemp(dir=work)
            command = program.command + ["--no-sync", "-o", out] + options
            command += ["--window=%s,%s" % (spelled(rng, c), spelled(rng, w))
                        for c, w in windows] + ["all.raw"]
            done = subprocess.run(command, cwd=work, capture_output=True)
            if not checks.expect(done.returncode == 0, "%s: status %d: %s" % (
                    " ".join(options), done.returncode, done.stderr.decode(errors="replace"))):
                return None
            images = {(c, w): read_targa(os.path.join(
                out, "all.c%sw%s.tga" % (decimal_text(c), decimal_text(w))))
                for c, w in windows}
            shutil.rmtree(out)
            return images

        def compare(what, image, levels):
            wrong = np.nonzero(np.frombuffer(image, np.uint8) != np.frombuffer(levels, np.uint8))[0]
            checks.expect(len(wrong) == 0, "%s: %d of 65536 levels differ, first at sample %d: %d, "
                          "not %d" % (what, len(wrong), wrong[0] - 32768 if len(wrong) else 0,
                                      image[wrong[0]] if len(wrong) else 0,
                                      levels[wrong[0]] if len(wrong) else 0))

        cases = [("", {}), ("linear", {}), ("linear-exact", {}), ("sigmoid", {}),
                 ("linear", {"invert": True}), ("sigmoid", {"no_data": "black"}),
                 ("linear-exact", {"no_data": "density"}), ("", {"no_data": "black"}),
                 ("", {"invert": True, "no_data": "density"})]
        total = 0
        for function, extra in cases:
            count = 60 if extra == {} else 20
            windows = list(dict.fromkeys(
                random_windows(rng, count) + random_decimal_windows(rng, count // 2)))
            options = ["--function=" + function] if function else []
            if extra.get("invert"):
                options.append("--invert")
            if "no_data" in extra:
                options.append("--no-data=" + extra["no_data"])
            for start in range(0, len(windows), 30):
                batch = windows[start:start + 30]
                images = run(options, batch)
                if images is None:
                    continue
                for window in batch:
                    levels = model_levels(function, window[0], window[1],
                                          extra.get("invert", False),
                                          extra.get("no_data", "white"))
                    compare("%s centre %s width %s" % (
                        " ".join(options) or "today's rule", decimal_text(window[0]),
                        decimal_text(window[1])), images[window], levels)
                    total += 1

        # --function=linear-exact gives today's levels on every even width,
        # but where the no-data rule applies: at the window's lower edge
        # below -16000, which LINEAR_EXACT's first case takes in.
        even = [(-17000, 100), (-16000, 2), (-32767, 2), (-1, 65534), (0, 65534)]
        even += [(c, w) for c, w in random_windows(rng, 80) if w % 2 == 0]
        even = list(dict.fromkeys(even))[:40]
        exact, today = run(["--function=linear-exact"], even), run([], even)
        if exact is not None and today is not None:
            for c, w in even:
                lower = c - w // 2
                differ = [int(i) - 32768 for i in np.nonzero(
                    np.frombuffer(exact[(c, w)], np.uint8) != np.frombuffer(today[(c, w)], np.uint8))[0]]
                checks.expect(differ == ([lower] if lower < NO_DATA_BELOW else []),
                              "linear-exact and today's rule, centre %d width %d, differ at %s"
                              % (c, w, differ[:5]))
        print("windows: %d images of 65536 levels against the model, seed %d" % (total, seed))
        check_decimal_bounds(program, work, checks)
        check_colour(program.command, work, png, checks)
        check_colour_widths(program.command, work, png, checks, rng)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (checks.passed, checks.failed))
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
