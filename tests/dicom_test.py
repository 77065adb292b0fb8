#!/usr/bin/env python3
"""denwin-series reading DICOM data sets, against a model written apart from
the program.

Every data set is written here with pydicom, then encoded again in every
transfer syntax by DCMTK's own tools (dcmconv, dcmcrle, dcmcjpeg, dcmcjpls)
and, for JPEG 2000, by OpenJPEG's opj_compress wrapped with pydicom's
encapsulate.  The model takes each pixel from its stored value: masked to
Bits Stored and sign-extended, marked as padding, rescaled exactly, through
the window's function exactly, reversed for MONOCHROME1, given the no-data
colour where it is padding, inverted last; the picture's first row is the
data set's first row.

    dicom_test.py PROGRAM [--png] [--seed N]

PROGRAM (or DENWIN_TEST_SERIES_BINARY, when set) is run in a temporary
folder, through DENWIN_TEST_WRAPPER when set.  --png: the program writes PNG
images.  Under DENWIN_TEST_MEMCHECK (a memory checker's wrapper) the random
cases are fewer, and the peak memory and the peer are left out.  The closing line says how
many checks passed and failed.
"""

import decimal
import math
import os
import random
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
from fractions import Fraction

sys.dont_write_bytecode = True  # no cache of the module below in the source tree
from model_support import Checks, Program, read_image, seed_of

import numpy
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate

decimal.getcontext().prec = 60

EXPLICIT = "1.2.840.10008.1.2.1"
JPEG_2000_LOSSLESS = "1.2.840.10008.1.2.4.90"
CT_IMAGE = "1.2.840.10008.5.1.4.1.1.2"


# --- the data sets -----------------------------------------------------------

class Fixture:
    """What a data set holds: its stored words (frames x rows x columns,
    the words as written, upper bits included) and its attributes, each
    None when absent."""

    def __init__(self, words, bits_allocated=16, bits_stored=16, signed=True,
                 photometric="MONOCHROME2", slope=None, intercept=None, padding=None,
                 padding_limit=None, centres=None, widths=None, function=None):
        self.words = numpy.asarray(words)
        if self.words.ndim == 2:
            self.words = self.words[numpy.newaxis]
        self.bits_allocated = bits_allocated
        self.bits_stored = bits_stored
        self.signed = signed
        self.photometric = photometric
        self.slope = slope
        self.intercept = intercept
        self.padding = padding
        self.padding_limit = padding_limit
        self.centres = centres
        self.widths = widths
        self.function = function

    @property
    def frames(self):
        return self.words.shape[0]


def data_set(fixture, uid="1.2.826.0.1.3680043.8.498.1"):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = CT_IMAGE
    meta.MediaStorageSOPInstanceUID = uid
    meta.TransferSyntaxUID = EXPLICIT
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = CT_IMAGE
    ds.SOPInstanceUID = uid
    ds.Modality = "CT"
    frames, rows, columns = fixture.words.shape
    ds.Rows = rows
    ds.Columns = columns
    if frames > 1:
        ds.NumberOfFrames = str(frames)
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = fixture.photometric
    ds.BitsAllocated = fixture.bits_allocated
    ds.BitsStored = fixture.bits_stored
    ds.HighBit = fixture.bits_stored - 1
    ds.PixelRepresentation = 1 if fixture.signed else 0
    if fixture.slope is not None:
        ds.RescaleSlope = fixture.slope
    if fixture.intercept is not None:
        ds.RescaleIntercept = fixture.intercept
    bits = numpy.uint16 if fixture.bits_allocated == 16 else numpy.uint8
    mask = (1 << fixture.bits_allocated) - 1
    if fixture.padding is not None:
        # US or SS as the pixels are: the value's bits in one word.
        ds.add_new(0x00280120, "SS" if fixture.signed else "US", fixture.padding)
        if fixture.padding_limit is not None:
            ds.add_new(0x00280121, "SS" if fixture.signed else "US", fixture.padding_limit)
    if fixture.centres is not None:
        ds.WindowCenter = fixture.centres
        ds.WindowWidth = fixture.widths
    if fixture.function is not None:
        ds.VOILUTFunction = fixture.function
    pixels = (fixture.words.astype(numpy.int64) & mask).astype(bits)
    ds.PixelData = pixels.astype("<u%d" % (fixture.bits_allocated // 8)).tobytes()
    ds["PixelData"].VR = "OW" if fixture.bits_allocated == 16 else "OB"
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    return ds


def write(fixture, path, **kwargs):
    data_set(fixture, **kwargs).save_as(path, write_like_original=False)


def run_tool(args):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert done.returncode == 0, "%s: %s" % (" ".join(args), done.stderr.decode())


def jpeg_2000(fixture, source, target, work):
    """The pixels of `source` as a lossless JPEG 2000 codestream, wrapped."""
    frames, rows, columns = fixture.words.shape
    mask = (1 << fixture.bits_stored) - 1
    codestreams = []
    for f in range(frames):
        raw = os.path.join(work, "frame.rawl")
        stored = fixture.words[f].astype(numpy.int64) & mask
        if fixture.signed:
            stored = numpy.where(stored >= 1 << (fixture.bits_stored - 1), stored - (1 << fixture.bits_stored), stored)
        kind = "<i2" if fixture.signed else "<u2"
        if fixture.bits_stored <= 8:
            kind = "i1" if fixture.signed else "u1"
        with open(raw, "wb") as out:
            out.write(stored.astype(kind).tobytes())
        j2k = os.path.join(work, "frame.j2k")
        run_tool(["opj_compress", "-n", "1", "-i", raw, "-o", j2k, "-F", "%d,%d,1,%d,%s" % (
            columns, rows, fixture.bits_stored, "s" if fixture.signed else "u")])
        with open(j2k, "rb") as f_in:
            codestreams.append(f_in.read())
    ds = pydicom.dcmread(source)
    ds.file_meta.TransferSyntaxUID = JPEG_2000_LOSSLESS
    ds.PixelData = encapsulate(codestreams)
    ds["PixelData"].VR = "OB"
    ds["PixelData"].is_undefined_length = True
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.save_as(target, write_like_original=False)


# The transfer syntaxes, each made from the explicit little-endian file.
SYNTAXES = {
    "implicit": lambda s, src, dst, w: run_tool(["dcmconv", "+ti", src, dst]),
    "big-endian": lambda s, src, dst, w: run_tool(["dcmconv", "+tb", src, dst]),
    "deflate": lambda s, src, dst, w: run_tool(["dcmconv", "+td", src, dst]),
    "rle": lambda s, src, dst, w: run_tool(["dcmcrle", src, dst]),
    "jpeg-lossless": lambda s, src, dst, w: run_tool(["dcmcjpeg", "+e1", src, dst]),
    "jpeg-ls": lambda s, src, dst, w: run_tool(["dcmcjpls", src, dst]),
    "jpeg-2000": jpeg_2000,
}


# --- the model ---------------------------------------------------------------

def exact(text):
    """A decimal string's value, exponent form too."""
    return Fraction(decimal.Decimal(text.strip()))


def stored_value(word, fixture):
    value = int(word) & ((1 << fixture.bits_stored) - 1)
    if fixture.signed and value >> (fixture.bits_stored - 1):
        value -= 1 << fixture.bits_stored
    return value


def padding_range(fixture):
    if fixture.padding is None:
        return None
    # The attribute's word, read as a stored value of the pixels.
    ends = [stored_value(fixture.padding & 0xFFFF, fixture)]
    if fixture.padding_limit is not None:
        ends.append(stored_value(fixture.padding_limit & 0xFFFF, fixture))
    return min(ends), max(ends)


def floor_level(value):
    return max(0, min(255, math.floor(value)))


def window_level(x, window):
    """The grey level of density x (a Fraction) under a window:
    ("bounds", lower, upper), or (function, centre, width)."""
    kind, a, b = window
    half = Fraction(1, 2)
    if kind == "bounds":
        if x < a:
            return 0
        if x > b:
            return 255
        return floor_level(255 * (x - a) / (b - a))
    c, w = Fraction(a), Fraction(b)  # exact already for a file's window
    if kind == "linear":
        if w == 1:
            return 0 if x <= c - half else 255
        if x <= c - half - (w - 1) / 2:
            return 0
        if x > c - half + (w - 1) / 2:
            return 255
        return floor_level(((x - (c - half)) / (w - 1) + half) * 255)
    if kind == "linear-exact":
        if x <= c - w / 2:
            return 0
        if x > c + w / 2:
            return 255
        return floor_level(((x - c) / w + half) * 255)
    assert kind == "sigmoid"
    z = decimal.Decimal(-4 * (x - c).numerator) / decimal.Decimal((x - c).denominator) / (
        decimal.Decimal(w.numerator) / decimal.Decimal(w.denominator))
    if z > 700:
        return 0
    # Never 255, however close: the precision here might round it up.
    return min(254, floor_level(decimal.Decimal(255) / (1 + z.exp())))


FUNCTIONS = {"LINEAR": "linear", "LINEAR_EXACT": "linear-exact", "SIGMOID": "sigmoid"}


def file_window(fixture, number, function=None):
    """--window=file:N of a data set as a window of the model: its N-th
    Window Center and Width, exact, under its VOI LUT Function unless one
    is given."""
    centres = fixture.centres if isinstance(fixture.centres, list) else [fixture.centres]
    widths = fixture.widths if isinstance(fixture.widths, list) else [fixture.widths]
    kind = function or FUNCTIONS.get(fixture.function or "LINEAR")
    return (kind, exact(centres[number - 1]), exact(widths[number - 1]))


def model_frame(fixture, frame, window, no_data="black", invert=False):
    """The picture of one frame, its rows top first, as bytes."""
    slope = exact(fixture.slope) if fixture.slope is not None else Fraction(1)
    intercept = exact(fixture.intercept) if fixture.intercept is not None else Fraction(0)
    padding = padding_range(fixture)
    cache = {}
    rows = []
    for row in fixture.words[frame]:
        line = bytearray()
        for word in row:
            key = int(word)
            if key not in cache:
                stored = stored_value(word, fixture)
                level = window_level(stored * slope + intercept, window)
                if fixture.photometric == "MONOCHROME1":
                    level = 255 - level
                if padding and padding[0] <= stored <= padding[1] and no_data != "density":
                    level = 255 if no_data == "white" else 0
                if invert:
                    level = 255 - level
                cache[key] = level
            line.append(cache[key])
        rows.append(bytes(line))
    return rows


def model_densities(fixture, frame):
    """The extremes of the densities, padding left out, as exact decimals."""
    slope = exact(fixture.slope) if fixture.slope is not None else Fraction(1)
    intercept = exact(fixture.intercept) if fixture.intercept is not None else Fraction(0)
    padding = padding_range(fixture)
    values = [stored_value(w, fixture) for w in fixture.words[frame].flat]
    values = [v for v in values if not (padding and padding[0] <= v <= padding[1])]
    densities = [v * slope + intercept for v in values]
    return decimal_text(min(densities)), decimal_text(max(densities))


def decimal_text(value):
    """The shortest exact decimal of a Fraction whose denominator divides 10^9."""
    scaled = value * 10 ** 9
    assert scaled.denominator == 1
    n = scaled.numerator
    sign = "-" if n < 0 else ""
    whole, part = divmod(abs(n), 10 ** 9)
    text = "%s%d" % (sign, whole)
    if part:
        text += "." + ("%09d" % part).rstrip("0")
    return text


def image_of(base, window, image_format):
    kind, a, b = window
    middle = "" if kind == "bounds" else ".c%sw%s" % (a, b)
    return base + middle + "." + image_format


def window_args(window):
    kind, a, b = window
    if kind == "bounds":
        return ["-l", str(a), "-u", str(b)]
    return ["--window=%s,%s" % (a, b), "--function=" + kind]


# --- the checks ---------------------------------------------------------------

class Run:
    def __init__(self, program, work, checks, png):
        self.program = program
        self.work = work
        self.checks = checks
        self.formats = ["tga", "pgm"] + (["png"] if png else [])
        self.count = 0

    def folder(self):
        self.count += 1
        path = os.path.join(self.work, "run%d" % self.count)
        os.mkdir(path)
        return path

    def convert(self, args):
        """Status, output and error, the warnings of narrow windows left out."""
        status, out, err = self.program.run(["--no-sync"] + args, self.work)
        err = "".join(line + "\n" for line in err.splitlines() if "is below 255" not in line)
        return status, out, err

    def expect_picture(self, path, rows, what):
        try:
            image = read_image(path)
        except (AssertionError, OSError) as e:
            return self.checks.expect(False, "%s: %s" % (what, e))
        if image.rows == rows:
            return self.checks.expect(True, what)
        got, want = image.pixels, b"".join(rows)
        wrong = [(i, got[i], want[i]) for i in range(min(len(got), len(want))) if got[i] != want[i]]
        return self.checks.expect(False, "%s: the picture differs from the model (%dx%d, %d pixels; "
                                  "at, program, model: %s)" % (what, image.width, image.height,
                                                               len(wrong), wrong[:4]))


def random_fixture(rng, rows, columns, frames=1):
    bits_stored = rng.randint(8, 16)
    allocated = 8 if bits_stored == 8 and rng.random() < 0.5 else 16
    signed = rng.random() < 0.5
    # Words with random upper bits: the program masks them off.
    words = [[[rng.randrange(1 << allocated) for _ in range(columns)] for _ in range(rows)]
             for _ in range(frames)]
    slope = rng.choice([None, "1", "0.5", "2.25", "1E-1", "-1", "3e0", "0.000001E3"])
    intercept = rng.choice([None, "0", "-1024", "-1024.5", "1.5E2", "-8192", "12.375"])
    padding = padding_limit = None
    if rng.random() < 0.6:
        low = -(1 << (bits_stored - 1)) if signed else 0
        high = (1 << (bits_stored - 1)) - 1 if signed else (1 << bits_stored) - 1
        padding = rng.randint(low, high)
        # Some pixels are padding.
        for f in range(frames):
            for _ in range(3):
                words[f][rng.randrange(rows)][rng.randrange(columns)] = padding & 0xFFFF
        if rng.random() < 0.5:
            padding_limit = min(high, max(low, padding + rng.randint(-40, 40)))
    fixture = Fixture(words, bits_allocated=allocated, bits_stored=bits_stored, signed=signed,
                photometric=rng.choice(["MONOCHROME1", "MONOCHROME2"]), slope=slope,
                intercept=intercept, padding=padding, padding_limit=padding_limit)
    if rng.random() < 0.5:
        # Windows of the file: decimals, exponents, one to three pairs.
        low, high = fixture_range(fixture)
        pairs = rng.randint(1, 3)
        fixture.centres = ["%d.%03d" % (rng.randint(max(-30000, low), min(30000, high)), rng.randrange(1000))
                        for _ in range(pairs)]
        fixture.widths = [rng.choice(["1", "2.5", "80", "4E2", "%d.%02d" % (rng.randint(1, 4000), rng.randrange(100))])
                       for _ in range(pairs)]
        fixture.function = rng.choice([None, "LINEAR", "LINEAR_EXACT", "SIGMOID"])
    return fixture


def fixture_range(fixture):
    """The lowest and highest density a stored value of the fixture gives."""
    slope = exact(fixture.slope) if fixture.slope is not None else Fraction(1)
    intercept = exact(fixture.intercept) if fixture.intercept is not None else Fraction(0)
    low = -(1 << (fixture.bits_stored - 1)) if fixture.signed else 0
    high = low + (1 << fixture.bits_stored) - 1
    ends = sorted([low * slope + intercept, high * slope + intercept])
    return math.floor(ends[0]), math.ceil(ends[1])


def random_window(rng, fixture):
    low, high = fixture_range(fixture)
    kind = rng.choice(["bounds", "linear", "linear-exact", "sigmoid"])
    a = rng.randint(max(-30000, low), min(30000, high))
    width = rng.choice([1, 2, 80, 400, rng.randint(1, 5000)])
    if kind == "bounds":
        return ("bounds", a, a + width)
    return (kind, a, width)


def check_model(run, rng, count):
    """Random data sets under random windows and options, every format."""
    for n in range(count):
        fixture = random_fixture(rng, rng.randint(1, 9), rng.randint(1, 9))
        window = random_window(rng, fixture)
        image_base = None
        if fixture.centres and rng.random() < 0.6:
            number = rng.randint(1, len(fixture.centres))
            given = rng.choice([None, None, "linear", "linear-exact", "sigmoid"])
            window = file_window(fixture, number, given)
            image_base = "s.file" if number == 1 else "s.file%d" % number
            window_given = ["--window=file" if number == 1 else "--window=file:%d" % number]
            window_given += ["--function=" + given] if given else []
        no_data = rng.choice([None, "white", "black", "density"])
        invert = rng.random() < 0.3
        image_format = rng.choice(run.formats)
        folder = run.folder()
        write(fixture, os.path.join(folder, "s.dcm"))
        args = (window_given if image_base else window_args(window)) + ["--format=" + image_format, "-s"]
        if no_data:
            args.append("--no-data=" + no_data)
        if invert:
            args.append("--invert")
        status, out, err = run.convert(args + [os.path.join(folder, "s.dcm")])
        what = "random data set %d (%s): %s" % (n, vars_text(fixture), " ".join(args))
        if not run.checks.expect(status == 0 and err == "", "%s: status %d, %s" % (what, status, err)):
            continue
        image = image_base + "." + image_format if image_base else image_of("s", window, image_format)
        run.expect_picture(os.path.join(folder, image),
                           model_frame(fixture, 0, window, no_data or "black", invert), what)
        padding = padding_range(fixture)
        values = [stored_value(w, fixture) for w in fixture.words[0].flat]
        if all(padding and padding[0] <= v <= padding[1] for v in values):
            continue
        low, high = model_densities(fixture, 0)
        fields = out.splitlines()[0].split("\t")
        run.checks.expect(fields[1:3] == [low, high],
                          "%s: -s gives %s, not %s %s" % (what, fields[1:3], low, high))


def vars_text(fixture):
    return "stored %d/%d %s %s slope %s intercept %s padding %s..%s" % (
        fixture.bits_stored, fixture.bits_allocated, "signed" if fixture.signed else "unsigned",
        fixture.photometric, fixture.slope, fixture.intercept, fixture.padding, fixture.padding_limit)


def check_syntaxes(run):
    """A study folder of one data set in every transfer syntax: every image
    the uncompressed file's, byte for byte, and that one the model's."""
    rng = random.Random(7)
    fixtures = {
        "signed-12": Fixture([[rng.randint(-2048, 2047) for _ in range(37)] for _ in range(23)],
                          bits_stored=12, signed=True, intercept="-1024", padding=-2000),
        "unsigned-16": Fixture([[rng.randint(0, 65535) for _ in range(19)] for _ in range(31)],
                            bits_stored=16, signed=False, slope="1", intercept="-32768"),
        "signed-16": Fixture([[rng.randint(-32768, 32767) for _ in range(16)] for _ in range(16)],
                          bits_stored=16, signed=True),
        "unsigned-8": Fixture([[rng.randint(0, 255) for _ in range(13)] for _ in range(11)],
                           bits_allocated=8, bits_stored=8, signed=False),
        # Deflated far below its own size: its pixel data is longer than
        # the file that holds it.
        "smooth-16": Fixture([[(x // 8) * 10 - 300 for x in range(64)] for _ in range(48)],
                          bits_stored=16, signed=True),
    }
    for name, fixture in fixtures.items():
        study = run.folder()
        source = os.path.join(study, "explicit.dcm")
        words = fixture.words
        fixture.words = words
        write(fixture, source)
        for syntax, make in SYNTAXES.items():
            make(fixture, source, os.path.join(study, syntax + ".dcm"), run.work)
        names = ["explicit"] + list(SYNTAXES)
        low, high = fixture_range(fixture)
        window = ("bounds", low, high)
        model = model_frame(fixture, 0, window)
        for image_format in run.formats:
            out = os.path.join(study, image_format)
            os.mkdir(out)
            status, _, err = run.convert(window_args(window) + ["-o", out, "--format=" + image_format] +
                                         [os.path.join(study, n + ".dcm") for n in names])
            what = "%s in every syntax as %s" % (name, image_format)
            if not run.checks.expect(status == 0 and err == "", "%s: status %d, %s" % (what, status, err)):
                continue
            with open(os.path.join(out, "explicit." + image_format), "rb") as f:
                plain = f.read()
            run.expect_picture(os.path.join(out, "explicit." + image_format), model, what)
            for syntax in SYNTAXES:
                with open(os.path.join(out, syntax + "." + image_format), "rb") as f:
                    run.checks.expect(f.read() == plain, "%s: %s differs from the uncompressed" % (what, syntax))


# The cases users report of other converters, each a row: the data set,
# the window and options, and what it shows.
def reported_cases():
    garbage = [[(0xF000 | v) if i % 2 else (0x5000 | v) for i, v in enumerate(range(0, 4000, 400))]]
    negatives = [[-2048, -1000, -1, 0, 1, 2047]]
    return [
        ("12-bit unsigned with garbage in the upper bits",
         Fixture(garbage, bits_stored=12, signed=False, intercept="-1024"), ("bounds", -1024, 3000), []),
        ("signed 12-bit negatives",
         Fixture([[w & 0xFFF for w in negatives[0]]], bits_stored=12, signed=True), ("bounds", -2048, 2047), []),
        ("MONOCHROME1 with --invert",
         Fixture([[0, 100, 200, 300]], signed=True, photometric="MONOCHROME1", padding=0), ("bounds", 0, 300),
         ["--invert"]),
        ("padding -2000 with intercept -1024",
         Fixture([[-2000, 0, 1024, 2000]], signed=True, intercept="-1024", padding=-2000), ("bounds", -1024, 1000), []),
        ("a decimal rescale",
         Fixture([[0, 1, 2, 3, 4]], signed=True, slope="0.5", intercept="-0.25"), ("bounds", 0, 2), []),
        ("an exponent slope",
         Fixture([[0, 1000, 2000]], signed=True, slope="1E-3", intercept="0"), ("bounds", 0, 2), []),
        ("SIGMOID", Fixture([[-100, -20, 0, 20, 100]], signed=True), ("sigmoid", 0, 80), []),
    ]


def check_reported(run):
    for what, fixture, window, extra in reported_cases():
        folder = run.folder()
        write(fixture, os.path.join(folder, "case.dcm"))
        for image_format in run.formats:
            status, _, err = run.convert(window_args(window) + extra + ["--format=" + image_format,
                                         os.path.join(folder, "case.dcm")])
            if run.checks.expect(status == 0 and err == "", "%s: status %d, %s" % (what, status, err)):
                run.expect_picture(os.path.join(folder, image_of("case", window, image_format)),
                                   model_frame(fixture, 0, window, "black", "--invert" in extra),
                                   "%s as %s" % (what, image_format))
    # Padding is left out of the extremes of -s.
    folder = run.folder()
    fixture = Fixture([[-2000, 0, 1024, 2000]], signed=True, intercept="-1024", padding=-2000)
    write(fixture, os.path.join(folder, "p.dcm"))
    status, out, _ = run.convert(["-s", os.path.join(folder, "p.dcm")])
    run.checks.expect(status == 0 and out.split("\t")[1:3] == ["-1024", "976"],
                      "padding is counted in -s: %r" % out)


# The windows of the file, each a row: the data set's Window Center and
# Width and VOI LUT Function, the --window values and any --function.
def file_window_cases():
    pixels = [[-1200, -100, -20, 0, 20, 40, 41, 60, 80, 81, 100, 400, 1200, 3000]]
    return [
        ("the first of 40\\400", ["40", "400"], ["80", "2000"], None, ["file"], None),
        ("file:2 picks the second", ["40", "400"], ["80", "2000"], None, ["file:2"], None),
        ("a decimal window", "40.5", "80.25", None, ["file"], None),
        ("an exponent window", "4.05E1", "8e1", "LINEAR_EXACT", ["file"], None),
        ("SIGMOID from the file", "40", "80", "SIGMOID", ["file"], None),
        ("--function over the file's", "40.5", "80", "SIGMOID", ["file"], "linear-exact"),
        ("both windows, one run", ["-600.5", "40"], ["1500.75", "80"], "LINEAR_EXACT",
         ["file", "file:2"], None),
        ("a width of 1", "40", "1", None, ["file"], None),
    ], pixels


def check_file_windows(run):
    cases, pixels = file_window_cases()
    for what, centres, widths, function, windows, given in cases:
        fixture = Fixture(pixels, signed=True, centres=centres, widths=widths, function=function,
                    intercept="-0.5", padding=-1200)
        folder = run.folder()
        write(fixture, os.path.join(folder, "w.dcm"))
        args = ["--window=" + w for w in windows] + (["--function=" + given] if given else [])
        for image_format in run.formats:
            status, _, err = run.convert(args + ["--format=" + image_format, os.path.join(folder, "w.dcm")])
            if not run.checks.expect(status == 0 and err == "", "%s: status %d, %s" % (what, status, err)):
                continue
            for w in windows:
                number = 1 if w == "file" else int(w.split(":")[1])
                name = "w.file.%s" % image_format if number == 1 else "w.file%d.%s" % (number, image_format)
                run.expect_picture(os.path.join(folder, name),
                                   model_frame(fixture, 0, file_window(fixture, number, given)),
                                   "%s (%s) as %s" % (what, w, image_format))
    # A file without the window asked for fails alone; a raw slice too.
    folder = run.folder()
    write(Fixture(pixels, centres=["40", "400"], widths=["80", "2000"]), os.path.join(folder, "two.dcm"))
    write(Fixture(pixels), os.path.join(folder, "none.dcm"))
    write(Fixture(pixels, centres="40", widths="0.5"), os.path.join(folder, "narrow.dcm"))
    with open(os.path.join(folder, "r.raw"), "wb") as f:
        f.write(bytes(512 + 2 * 65536))
    status, _, err = run.convert(["--window=file:2", "-j1"] + [os.path.join(folder, n) for n in
                                                               ("two.dcm", "none.dcm", "narrow.dcm", "r.raw")])
    expected = [
        "denwin-series: %s: --window=file:2: the DICOM data set has no Window Center and Window Width, "
        "nor a VOI LUT Sequence" % os.path.join(folder, "none.dcm"),
        "denwin-series: %s: --window=file:2: the DICOM data set has 1 Window Center and Window Width "
        "pairs, not 2" % os.path.join(folder, "narrow.dcm"),
        "denwin-series: %s: --window=file:2: a raw slice has no window of its own" % os.path.join(folder, "r.raw"),
    ]
    run.checks.expect(status == 1 and err.splitlines() == expected, "windows missing: %d %r" % (status, err))
    run.checks.expect(sorted(os.listdir(folder)) == ["narrow.dcm", "none.dcm", "r.raw", "two.dcm", "two.file2.tga"],
                      "windows missing leave %s" % sorted(os.listdir(folder)))
    status, _, err = run.convert(["--window=file", os.path.join(folder, "narrow.dcm")])
    run.checks.expect(status == 1 and "Window Width 0.5 is not converted" in err,
                      "a LINEAR width below 1: %r" % err)


def check_multi_frame(run):
    """A data set of several frames gives one image per frame, BASE.fNNNN.EXT,
    each the model's, in every syntax; -s gives a line per frame."""
    rng = random.Random(5)
    words = [[[rng.randint(-1024, 2047) for _ in range(9)] for _ in range(7)] for _ in range(3)]
    words[1][0][0] = -2000
    fixture = Fixture(words, bits_stored=12, signed=True, intercept="-1024", padding=-2000)
    folder = run.folder()
    source = os.path.join(folder, "multi.dcm")
    write(fixture, source)
    names = ["multi.dcm"]
    for syntax in ("rle", "jpeg-ls", "jpeg-2000", "big-endian"):
        SYNTAXES[syntax](fixture, source, os.path.join(folder, syntax + ".dcm"), run.work)
        names.append(syntax + ".dcm")
    window = ("bounds", -1024, 1000)
    for image_format in run.formats:
        out = os.path.join(folder, image_format)
        os.mkdir(out)
        status, stats, err = run.convert(window_args(window) + ["-s", "-j1", "-o", out, "--format=" + image_format] +
                                         [os.path.join(folder, n) for n in names])
        if not run.checks.expect(status == 0 and err == "", "multi-frame: status %d, %s" % (status, err)):
            continue
        for name in names:
            base = name[:-len(".dcm")]
            for f in range(3):
                run.expect_picture(os.path.join(out, "%s.f%04d.%s" % (base, f + 1, image_format)),
                                   model_frame(fixture, f, window), "multi-frame %s frame %d as %s" % (name, f + 1, image_format))
        lines = stats.splitlines()
        expected = []
        for n in names:
            for f in range(3):
                low, high = model_densities(fixture, f)
                expected.append("%s#%d\t%s\t%s" % (os.path.join(folder, n), f + 1, low, high))
        run.checks.expect([ "\t".join(l.split("\t")[:3]) for l in lines[:-1]] == expected,
                          "multi-frame -s lines: %r" % lines)
        run.checks.expect(sorted(os.listdir(out)) == sorted("%s.f%04d.%s" % (n[:-4], f + 1, image_format)
                                                           for n in names for f in range(3)),
                          "multi-frame images: %s" % sorted(os.listdir(out)))
        # Two shards of the same names write the same images, and their -s
        # lines merge into these, each data set's frames together.
        shards = os.path.join(folder, image_format + "-shards")
        os.mkdir(shards)
        stats_files = []
        for k in (1, 2):
            status, shard_stats, err = run.convert(
                window_args(window) + ["-s", "-j1", "-o", shards, "--format=" + image_format,
                                       "--shard=%d/2" % k] + [os.path.join(folder, n) for n in names])
            run.checks.expect(status == 0 and err == "", "multi-frame shard %d/2: %d, %s" % (k, status, err))
            stats_files.append(os.path.join(folder, "%s-stats.%d" % (image_format, k)))
            with open(stats_files[-1], "w", encoding="utf-8") as f:
                f.write(shard_stats)
        status, merged, err = run.program.run(["--merge-stats"] + stats_files, run.work)
        run.checks.expect(status == 0 and merged == stats,
                          "multi-frame shards' merged -s lines: %d %r %r" % (status, merged, err))
        run.checks.expect(all(open(os.path.join(shards, n), "rb").read() == open(os.path.join(out, n), "rb").read()
                              for n in os.listdir(out)) and sorted(os.listdir(shards)) == sorted(os.listdir(out)),
                          "multi-frame shards' images")
    # Under a --name template the frame's number goes before the extension.
    out = os.path.join(folder, "named")
    os.mkdir(out)
    status, _, err = run.convert(["-o", out, "--name=x-{base}.{window}.{ext}", "--window=brain", source])
    run.checks.expect(status == 0 and sorted(os.listdir(out)) ==
                      ["x-multi.brain.f0001.tga", "x-multi.brain.f0002.tga", "x-multi.brain.f0003.tga"],
                      "multi-frame under --name: %d %s %s" % (status, err, sorted(os.listdir(out))))


def lut_data_set(fixture, first, bits, entries, signed_descriptor):
    ds = data_set(fixture)
    item = Dataset()
    vr = "SS" if signed_descriptor else "US"
    item.add_new(0x00283002, vr, [len(entries) % 65536, first, bits])
    item.add_new(0x00283006, "US", entries)
    ds.VOILUTSequence = [item]
    return ds


def lut_level(density, first, bits, entries):
    index = min(max(math.floor(density) - first, 0), len(entries) - 1)
    return min(entries[index], (1 << bits) - 1) * 255 // ((1 << bits) - 1)


def check_voi_lut(run):
    """--window=file of a data set with a VOI LUT Sequence and no Window
    Center: the first LUT, its input the density rounded down, clamped to
    its ends, scaled from its bits to 0..255; then MONOCHROME1, the
    padding's colour and --invert."""
    rng = random.Random(9)
    cases = [
        # first, bits, entries, signed descriptor, slope, intercept, photometric, --invert
        (-1024, 12, [rng.randrange(4096) for _ in range(3000)], True, "1", "-1024", "MONOCHROME2", False),
        (0, 16, [rng.randrange(65536) for _ in range(500)], False, "0.5", "0.25", "MONOCHROME1", False),
        (-50, 8, list(range(0, 256, 2)), True, "1", "-100.5", "MONOCHROME2", True),
    ]
    for n, (first, bits, entries, signed_descriptor, slope, intercept, photometric, invert) in enumerate(cases):
        words = [[rng.randint(-2048, 2047) for _ in range(40)] for _ in range(8)]
        words[0][0] = -2000
        fixture = Fixture(words, bits_stored=12, signed=True, slope=slope, intercept=intercept,
                    photometric=photometric, padding=-2000)
        folder = run.folder()
        lut_data_set(fixture, first, bits, entries, signed_descriptor).save_as(
            os.path.join(folder, "lut.dcm"), write_like_original=False)
        status, _, err = run.convert(["--window=file", "--format=pgm"] + (["--invert"] if invert else []) +
                                     [os.path.join(folder, "lut.dcm")])
        if not run.checks.expect(status == 0 and err == "", "VOI LUT %d: status %d, %s" % (n, status, err)):
            continue
        s_, i_ = exact(slope), exact(intercept)
        rows = []
        for row in fixture.words[0]:
            line = bytearray()
            for w in row:
                stored = stored_value(w, fixture)
                level = lut_level(stored * s_ + i_, first, bits, entries)
                if photometric == "MONOCHROME1":
                    level = 255 - level
                if stored == -2000:
                    level = 0
                if invert:
                    level = 255 - level
                line.append(level)
            rows.append(bytes(line))
        run.expect_picture(os.path.join(folder, "lut.file.pgm"), rows, "VOI LUT %d" % n)


def check_enhanced_rescale(run):
    """An enhanced multi-frame object's rescale: the Per-frame Functional
    Groups' Pixel Value Transformation for each frame, over the Shared
    Functional Groups', over the top-level attributes."""
    rng = random.Random(6)
    words = [[[rng.randint(-1024, 2047) for _ in range(6)] for _ in range(5)] for _ in range(3)]
    fixture = Fixture(words, bits_stored=12, signed=True, slope="9", intercept="9")
    ds = data_set(fixture)
    shared = Dataset()
    transformation = Dataset()
    transformation.RescaleSlope = "0.5"
    transformation.RescaleIntercept = "-1024"
    shared.PixelValueTransformationSequence = [transformation]
    ds.SharedFunctionalGroupsSequence = [shared]
    per_frame = []
    own = [None, ("1", "-1000.5"), ("2E0", None)]  # frame 1 takes the shared one
    for values in own:
        group = Dataset()
        if values:
            t = Dataset()
            t.RescaleSlope = values[0]
            if values[1] is not None:
                t.RescaleIntercept = values[1]
            group.PixelValueTransformationSequence = [t]
        per_frame.append(group)
    ds.PerFrameFunctionalGroupsSequence = per_frame
    folder = run.folder()
    ds.save_as(os.path.join(folder, "e.dcm"), write_like_original=False)
    window = ("bounds", -1500, 1500)
    status, out, err = run.convert(window_args(window) + ["-s", "--format=pgm", os.path.join(folder, "e.dcm")])
    if not run.checks.expect(status == 0 and err == "", "enhanced rescale: status %d, %s" % (status, err)):
        return
    rescales = [("0.5", "-1024"), ("1", "-1000.5"), ("2E0", "-1024")]
    for f, (slope, intercept) in enumerate(rescales):
        frame_fixture = Fixture(words, bits_stored=12, signed=True, slope=slope, intercept=intercept)
        run.expect_picture(os.path.join(folder, "e.f%04d.pgm" % (f + 1)), model_frame(frame_fixture, f, window),
                           "enhanced rescale frame %d" % (f + 1))
        low, high = model_densities(frame_fixture, f)
        run.checks.expect(out.splitlines()[f].split("\t")[:3] == [os.path.join(folder, "e.dcm") + "#%d" % (f + 1),
                                                                   low, high],
                          "enhanced rescale -s frame %d: %r" % (f + 1, out))


def check_names(run):
    """A UID's name keeps its last part; .dcm and .DICOM are dropped; a raw
    slice keeps its rule under auto."""
    folder = run.folder()
    fixture = Fixture([[1, 2], [3, 4]])
    uid = "1.2.840.113619.2.55.3.604688119.969.1268071029.320"
    for name in (uid, "a.dcm", "b.DICOM"):
        write(fixture, os.path.join(folder, name))
    status, _, err = run.convert([os.path.join(folder, n) for n in (uid, "a.dcm", "b.DICOM")])
    run.checks.expect(status == 0 and err == "", "names: status %d, %s" % (status, err))
    for image in (uid + ".tga", "a.tga", "b.tga"):
        run.checks.expect(os.path.exists(os.path.join(folder, image)), "names: no %s" % image)


def check_name_fields(run):
    """--name's data set fields over single- and multi-frame data sets with
    and without Instance and Series Numbers, and a raw slice: an empty field
    drops itself and the '.' or '/' after it, and no template leaves the
    folder; without {frame} a frame's number goes before the extension."""
    folder = run.folder()
    single = Fixture([[1, 2], [3, 4]])
    multi = Fixture([[[1, 2], [3, 4]], [[5, 6], [7, 8]], [[9, 10], [11, 12]]])
    files = [("s.dcm", single, "7", "3"), ("m.dcm", multi, "12", "3"),
             ("bare.dcm", single, None, None), ("bm.dcm", Fixture(multi.words[:2]), None, None)]
    for name, fixture, instance, series in files:
        ds = data_set(fixture)
        if instance is not None:
            ds.InstanceNumber = instance
        if series is not None:
            ds.SeriesNumber = series
        ds.save_as(os.path.join(folder, name), write_like_original=False)
    with open(os.path.join(folder, "r.raw"), "wb") as f:
        f.write(bytes(512 + 2 * 256 * 256))
    inputs = [os.path.join(folder, n) for n, _, _, _ in files] + [os.path.join(folder, "r.raw")]
    one = ["-l", "-100", "-u", "300"]
    two = ["--window=brain", "--window=bone"]

    def two_windows(frame_image):
        """The images under `two`: the single-frame inputs' as
        BASE.WINDOW.tga, and each frame's of m (3) and bm (2) as
        frame_image % (base, frame, window)."""
        return (["%s.%s.tga" % (b, w) for b in ("s", "bare", "r") for w in ("brain", "bone")] +
                [frame_image % (b, f, w) for b, n in (("m", 3), ("bm", 2))
                 for f in range(1, n + 1) for w in ("brain", "bone")])

    # The options, the template (None: the default names), and every image.
    table = [
        (one, None, ["s.tga", "m.f0001.tga", "m.f0002.tga", "m.f0003.tga", "bare.tga",
                     "bm.f0001.tga", "bm.f0002.tga", "r.tga"]),
        (two, None, two_windows("%s.f%04d.%s.tga")),
        (one, "{series}/{base}.{instance}.{frame}.{ext}",
         ["3/s.7.tga", "3/m.12.0001.tga", "3/m.12.0002.tga", "3/m.12.0003.tga", "bare.tga",
          "bm.0001.tga", "bm.0002.tga", "r.tga"]),
        (two, "{base}.{frame}.{window}.{ext}", two_windows("%s.%04d.%s.tga")),
        (one, "{frame}/{series}.{instance}.{base}.{ext}",
         ["3.7.s.tga", "0001/3.12.m.tga", "0002/3.12.m.tga", "0003/3.12.m.tga", "bare.tga",
          "0001/bm.tga", "0002/bm.tga", "r.tga"]),
        (one, "{index:03}.{instance}.{ext}",
         ["001.7.tga", "002.12.f0001.tga", "002.12.f0002.tga", "002.12.f0003.tga", "003.tga",
          "004.f0001.tga", "004.f0002.tga", "005.tga"]),
        (one, "{series}/{base}.{ext}",
         ["3/s.tga", "3/m.f0001.tga", "3/m.f0002.tga", "3/m.f0003.tga", "bare.tga",
          "bm.f0001.tga", "bm.f0002.tga", "r.tga"]),
    ]
    for n, (options, template, expected) in enumerate(table):
        out = os.path.join(folder, "out%d" % n)
        os.mkdir(out)
        named = [] if template is None else ["--name=" + template]
        status, _, err = run.convert(["-o", out] + options + named + inputs)
        written = sorted(os.path.relpath(os.path.join(d, f), out) for d, _, fs in os.walk(out) for f in fs)
        run.checks.expect(status == 0 and err == "" and written == sorted(expected),
                          "name fields %r: status %d, %s, %s" % (template, status, err, written))

    # Attributes that would leave the folder, or are no numbers, fail their
    # file alone (status 1, nothing written for it); one a template does not
    # name is never read.
    hostile = os.path.join(folder, "hostile")
    os.mkdir(hostile)
    cases = [("up.dcm", "Instance Number", "..", None), ("dot.dcm", "Instance Number", ".", None),
             ("slash.dcm", "Instance Number", "../x", None), ("deep.dcm", "Series Number", None, "a/b"),
             ("word.dcm", "Series Number", "4", "x1")]
    for name, _, instance, series in cases:
        ds = data_set(single)
        if instance is not None:
            ds.add_new(0x00200013, "LO", instance)
        if series is not None:
            ds.add_new(0x00200011, "LO", series)
        ds.save_as(os.path.join(hostile, name), write_like_original=False)
    out = os.path.join(hostile, "out")
    os.mkdir(out)
    status, _, err = run.convert(["-o", out, "--name={series}/{instance}/{base}.{ext}"] + one +
                                 [os.path.join(hostile, n) for n, _, _, _ in cases] + [inputs[0]])
    written = sorted(os.path.relpath(os.path.join(d, f), hostile) for d, _, fs in os.walk(hostile) for f in fs)
    want = ["denwin-series: %s: %s %s cannot name an image: it is not a whole number\n" %
            (os.path.join(hostile, n), what, "'%s'" % (instance if what == "Instance Number" else series))
            for n, what, instance, series in cases]
    run.checks.expect(status == 1 and sorted(err.splitlines(True)) == sorted(want) and
                      written == sorted(["out/3/7/s.tga"] + [n for n, _, _, _ in cases]),
                      "hostile name fields: status %d, %r, %s" % (status, err, written))
    # A claimed count of frames that no name list should hold.
    ds = data_set(single)
    ds.NumberOfFrames = "200000"
    ds.save_as(os.path.join(hostile, "many.dcm"), write_like_original=False)
    out = os.path.join(hostile, "many")
    os.mkdir(out)
    status, _, err = run.convert(["-o", out, "--name={base}.{frame}.{ext}"] + one +
                                 [os.path.join(hostile, "many.dcm"), inputs[1]])
    run.checks.expect(status == 1 and err == "denwin-series: %s: Number of Frames 200000: {frame} names "
                      "at most 100000 frames, and one a byte of the file\n" % os.path.join(hostile, "many.dcm")
                      and sorted(os.listdir(out)) == ["m.0001.tga", "m.0002.tga", "m.0003.tga"],
                      "too many frames to name: status %d, %r, %s" % (status, err, sorted(os.listdir(out))))
    out = os.path.join(hostile, "unnamed")
    os.mkdir(out)
    status, _, err = run.convert(["-o", out, "--name={instance}.{base}.{ext}"] + one +
                                 [os.path.join(hostile, "deep.dcm"), os.path.join(hostile, "word.dcm")])
    run.checks.expect(status == 0 and err == "" and sorted(os.listdir(out)) == ["4.word.tga", "deep.tga"],
                      "an attribute no field names: status %d, %s, %s" % (status, err, sorted(os.listdir(out))))
    # Every frame's name is checked, not only the first's: one that is an
    # input of the run refuses the run.
    over = run.folder()
    data_set(Fixture(multi.words[:2])).save_as(os.path.join(over, "m.dcm"), write_like_original=False)
    with open(os.path.join(over, "m0002.tga"), "wb") as f:
        f.write(bytes(512 + 2 * 256 * 256))
    ds_name, input_name = os.path.join(over, "m.dcm"), os.path.join(over, "m0002.tga")
    status, _, err = run.convert(["--name=m{frame}.{ext}", ds_name, input_name])
    run.checks.expect(status == 2 and err == "denwin-series: %s would write its image %s over the input %s\n" %
                      (ds_name, input_name, input_name) and sorted(os.listdir(over)) == ["m.dcm", "m0002.tga"],
                      "a later frame's image over an input: status %d, %r, %s" % (status, err, sorted(os.listdir(over))))
    # Nor may a later frame's image be another input's.
    os.unlink(input_name)
    raw_name = os.path.join(over, "0002m.raw")
    with open(raw_name, "wb") as f:
        f.write(bytes(512 + 2 * 256 * 256))
    status, _, err = run.convert(["--name={frame}{base}.{ext}", ds_name, raw_name])
    run.checks.expect(status == 2 and err == "denwin-series: --name '{frame}{base}.{ext}': %s and %s would both write %s\n" %
                      (ds_name, raw_name, os.path.join(over, "0002m.tga")) and sorted(os.listdir(over)) == ["0002m.raw", "m.dcm"],
                      "a later frame's image another input's: status %d, %r, %s" % (status, err, sorted(os.listdir(over))))


def check_raw_unchanged(run):
    """A raw slice converts as before under auto, from a file and a FIFO."""
    folder = run.folder()
    rng = random.Random(3)
    raw = bytes(512) + b"".join(struct.pack("<h", rng.randint(-2000, 3000)) for _ in range(65536))
    with open(os.path.join(folder, "r.raw"), "wb") as f:
        f.write(raw)
    auto_out, raw_out = os.path.join(folder, "auto"), os.path.join(folder, "raw")
    os.mkdir(auto_out)
    os.mkdir(raw_out)
    run.convert(["-o", raw_out, "--input=raw", "-l", "-100", "-u", "300", os.path.join(folder, "r.raw")])
    status, _, err = run.convert(["-o", auto_out, "-l", "-100", "-u", "300", os.path.join(folder, "r.raw")])
    with open(os.path.join(raw_out, "r.tga"), "rb") as a, open(os.path.join(auto_out, "r.tga"), "rb") as b:
        run.checks.expect(status == 0 and a.read() == b.read(), "raw under auto differs: %s" % err)
    if run.program.windows or not hasattr(os, "mkfifo"):
        return
    fifo = os.path.join(folder, "p.raw")
    os.mkfifo(fifo)
    fifo_out = os.path.join(folder, "fifo")
    os.mkdir(fifo_out)
    child = subprocess.Popen(run.program.command + ["--no-sync", "-o", fifo_out, "-l", "-100", "-u", "300", fifo],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    with open(fifo, "wb") as f:
        f.write(raw)
    child.communicate()
    with open(os.path.join(raw_out, "r.tga"), "rb") as a, open(os.path.join(fifo_out, "p.tga"), "rb") as b:
        run.checks.expect(child.returncode == 0 and a.read() == b.read(), "raw from a FIFO under auto differs")


def headerless(fixture, path):
    """The data set alone, implicit VR little endian: no preamble, no "DICM",
    no header."""
    ds = data_set(fixture)
    ds.file_meta = FileMetaDataset()
    ds.preamble = None
    ds.is_implicit_VR = True
    ds.is_little_endian = True
    ds.save_as(path, write_like_original=True)


def feed(run, args, name, data):
    """Converts with `name` a FIFO that a thread writes `data` into."""
    os.mkfifo(name)
    def write():
        try:
            with open(name, "wb") as f:
                f.write(data)
        except BrokenPipeError:
            pass
    writer = threading.Thread(target=write)
    writer.start()
    status, _, err = run.convert(args + [name])
    if writer.is_alive():
        # Never opened: let the writer's open return.
        os.close(os.open(name, os.O_RDONLY | os.O_NONBLOCK))
    writer.join()
    os.unlink(name)
    return status, err


def check_pipes(run):
    """A data set read from a FIFO or standard input converts as the file
    does, in every syntax, under auto and --input=dicom, and without its
    header under --input=dicom; one longer than the copy in memory that a
    pipe's data set is read into fails alone, with its message."""
    if run.program.windows or not hasattr(os, "mkfifo"):
        return
    rng = random.Random(5)
    fixture = Fixture([[rng.randint(-2048, 2047) for _ in range(29)] for _ in range(17)],
                      bits_stored=12, signed=True, intercept="-1024", padding=-2000)
    folder = run.folder()
    source = os.path.join(folder, "explicit.dcm")
    write(fixture, source)
    for syntax, make in SYNTAXES.items():
        make(fixture, source, os.path.join(folder, syntax + ".dcm"), run.work)
    headerless(fixture, os.path.join(folder, "headerless.dcm"))
    window = ["-l", "-1100", "-u", "1100"]
    out = os.path.join(folder, "out")
    os.mkdir(out)
    status, _, err = run.convert(["-o", out] + window + [source])
    with open(os.path.join(out, "explicit.tga"), "rb") as f:
        plain = f.read()
    cases = [(name, mode) for name in ["explicit"] + list(SYNTAXES) for mode in ([], ["--input=dicom"])]
    cases.append(("headerless", ["--input=dicom"]))
    for name, mode in cases:
        what = "%s from a FIFO %s" % (name, " ".join(mode))
        with open(os.path.join(folder, name + ".dcm"), "rb") as f:
            data = f.read()
        fifo = os.path.join(folder, "pipe-" + name)
        status, err = feed(run, ["-o", out] + mode + window, fifo, data)
        image = os.path.join(out, "pipe-" + name + ".tga")
        same = os.path.exists(image) and open(image, "rb").read() == plain
        run.checks.expect(status == 0 and err == "" and same, "%s: status %d, %s" % (what, status, err))
        if os.path.exists(image):
            os.unlink(image)
    with open(source, "rb") as f:
        status, _, err = run.program.run(["--no-sync", "-o", out] + window + ["/dev/stdin"], folder,
                                         stdin=f.read())
    image = os.path.join(out, "stdin.tga")
    same = os.path.exists(image) and open(image, "rb").read() == plain
    run.checks.expect(status == 0 and same, "a data set on standard input: status %d, %s" % (status, err))
    if os.environ.get("DENWIN_TEST_MEMCHECK"):
        return
    # Longer than the copy may be: the header of a data set, then zeros.
    with open(source, "rb") as f:
        data = f.read(132) + bytes(528 * 2 ** 20 + 1)
    status, err = feed(run, ["-o", out] + window, os.path.join(folder, "long.dcm"), data)
    run.checks.expect(status == 1 and "long.dcm: a DICOM data set read from a pipe or a device is at "
                      "most 553648128 bytes" in err, "a long data set from a FIFO: status %d, %s" % (status, err))


def corrupt(path, offset_of, replace):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    at = data.find(offset_of)
    assert at >= 0
    data[at:at + len(replace)] = replace
    with open(path, "wb") as f:
        f.write(data)


def bad_inputs(folder):
    """Each bad file, made in `folder`, with a part of its message."""
    good = Fixture([[1, 2, 3], [4, 5, 6]])
    cases = []

    def fixture_case(name, message, **changes):
        ds = data_set(good)
        for key, value in changes.items():
            if value is None:
                delattr(ds, key)
            else:
                setattr(ds, key, value)
        ds.save_as(os.path.join(folder, name), write_like_original=False)
        cases.append((name, message))

    fixture_case("no-pixels.dcm", "has no pixel data", PixelData=None)
    fixture_case("short.dcm", "the pixel data has 12 bytes, fewer than the 24 needed", Rows=4)
    fixture_case("high-bit.dcm", "High Bit 14 is not converted", HighBit=14)
    fixture_case("rows-0.dcm", "Rows 0 is not converted", Rows=0)
    fixture_case("wide.dcm", "Columns 20000 is not converted", Columns=20000)
    fixture_case("colour.dcm", "Photometric Interpretation RGB is not converted", PhotometricInterpretation="RGB")
    fixture_case("slope-0.dcm", "Rescale Slope 0 is not converted", RescaleSlope="0")
    fixture_case("slope-text.dcm", "Rescale Slope 1x is not converted", RescaleSlope="7.125")
    corrupt(os.path.join(folder, "slope-text.dcm"), b"7.125 ", b"1x    ")
    fixture_case("no-rows.dcm", "has no Rows", Rows=None)
    ds = data_set(good)
    ds.file_meta.TransferSyntaxUID = "1.2.840.10008.1.2.4.100"
    ds.PixelData = encapsulate([b"\x00" * 16])
    ds["PixelData"].is_undefined_length = True
    ds.save_as(os.path.join(folder, "mpeg.dcm"), write_like_original=False)
    cases.append(("mpeg.dcm", "the transfer syntax 1.2.840.10008.1.2.4.100"))
    ds = data_set(good)
    ds.file_meta.TransferSyntaxUID = JPEG_2000_LOSSLESS
    ds.PixelData = encapsulate([b"\xff\x4f\xff\x51" + b"\x00" * 40])
    ds["PixelData"].is_undefined_length = True
    ds.save_as(os.path.join(folder, "broken-j2k.dcm"), write_like_original=False)
    cases.append(("broken-j2k.dcm", "the pixel data cannot be decoded"))
    # Claims: 4 GiB of pixel data, a million frames.
    write(good, os.path.join(folder, "huge.dcm"))
    corrupt(os.path.join(folder, "huge.dcm"), b"\xe0\x7f\x10\x00OW\x00\x00", b"\xe0\x7f\x10\x00OW\x00\x00\xf0\xff\xff\xff")
    cases.append(("huge.dcm", "not a DICOM data set that can be read"))
    ds = data_set(good)
    ds.NumberOfFrames = "1000000"
    ds.Rows = 512
    ds.Columns = 512
    ds.save_as(os.path.join(folder, "frames.dcm"), write_like_original=False)
    cases.append(("frames.dcm", "more than one file may take"))
    with open(os.path.join(folder, "text.dcm"), "wb") as f:
        f.write(b"\x00" * 128 + b"DICM" + b"not a data set at all" * 10)
    cases.append(("text.dcm", "not a DICOM data set that can be read"))
    return cases


def check_bad_inputs(run):
    folder = run.folder()
    cases = bad_inputs(folder)
    write(Fixture([[7, 8]]), os.path.join(folder, "good.dcm"))
    names = [name for name, _ in cases] + ["good.dcm"]
    status, _, err = run.convert(["-j1"] + [os.path.join(folder, n) for n in names])
    run.checks.expect(status == 1, "bad inputs: status %d" % status)
    lines = err.splitlines()
    for name, message in cases:
        line = [l for l in lines if l.startswith("denwin-series: %s: " % os.path.join(folder, name))]
        run.checks.expect(len(line) == 1 and message in line[0],
                          "%s: %r does not say %r" % (name, line, message))
    left = sorted(os.listdir(folder))
    run.checks.expect(left == sorted(names + ["good.tga"]), "bad inputs leave %s" % left)
    # Not DICOM under --input=dicom.
    with open(os.path.join(folder, "plain.raw"), "wb") as f:
        f.write(bytes(512 + 8))
    status, _, err = run.convert(["--input=dicom", os.path.join(folder, "plain.raw")])
    run.checks.expect(status == 1 and "not a DICOM data set" in err, "raw under --input=dicom: %s" % err)


def check_peak_memory(run):
    """The huge claims are refused with little memory: each run alone in a
    child that reports its children's peak."""
    folder = run.folder()
    cases = dict(bad_inputs(folder))
    for name in ("huge.dcm", "frames.dcm"):
        probe = ("import resource, subprocess, sys\n"
                 "subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\n"
                 "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n")
        done = subprocess.run([sys.executable, "-c", probe] + run.program.command +
                              ["--no-sync", os.path.join(folder, name)], stdout=subprocess.PIPE)
        peak_kib = int(done.stdout.decode().split()[-1])
        run.checks.expect(peak_kib < 100 * 1024, "%s: peak %d KiB" % (name, peak_kib))
        del cases[name]


def check_peer(run):
    """--function=linear against DCMTK's dcmj2pnm writing 8-bit PGM under
    the same window: equal wherever the peer's floating point does not land
    a level low; each difference checked against the exact value."""
    if shutil.which("dcmj2pnm") is None:
        print("dcmj2pnm is not here: the comparison with the peer is left out")
        return
    rng = random.Random(11)
    folder = run.folder()
    differences = 0
    pixels = 0
    for n in range(6):
        fixture = Fixture([[rng.randint(-1500, 2500) for _ in range(64)] for _ in range(16)],
                    bits_stored=rng.choice([12, 16]), signed=True, intercept=rng.choice(["0", "-1024"]),
                    slope=rng.choice(["1", "0.5"]))
        centre, width = rng.randint(-200, 600), rng.choice([80, 350, 1500, 2000])
        path = os.path.join(folder, "peer%d.dcm" % n)
        write(fixture, path)
        status, _, err = run.convert(["--window=%d,%d" % (centre, width), "--function=linear",
                                      "--format=pgm", path])
        peer = os.path.join(folder, "peer%d.peer.pgm" % n)
        run_tool(["dcmj2pnm", "+Ww", str(centre), str(width), "+op", path, peer])
        ours = read_image(os.path.join(folder, "peer%d.c%dw%d.pgm" % (n, centre, width))).pixels
        theirs = read_image(peer).pixels
        model = b"".join(model_frame(fixture, 0, ("linear", centre, width)))
        run.checks.expect(ours == model, "peer case %d: not the model" % n)
        for a, b, m in zip(ours, theirs, model):
            pixels += 1
            if a != b:
                differences += 1
                run.checks.expect(a == m, "peer case %d: %d, the peer %d, the model %d" % (n, a, b, m))
    print("dcmj2pnm: %d of %d levels differ, each where this program has the exact level"
          % (differences, pixels))


MODULE = "denwin-dicom.so"


def check_module_place(run):
    """The reader's module is loaded from beside the program's own file,
    and from nowhere else: a copy of the program in a folder without it, or
    beside a file that is no module, refuses each data set with the
    loader's reason and converts the raw slices; one in the current folder
    is never loaded."""
    program = run.program.command[-1]
    module = os.path.join(os.path.dirname(program), MODULE)
    if not os.path.isfile(module):
        print("no %s beside %s: its place is not checked" % (MODULE, program))
        return
    # What stands beside the copy, what stands in the folder it runs in,
    # and part of the line of the data set, or None where it converts.
    cases = [
        (None, None, "cannot open shared object file"),
        (b"not a module\n" * 64, None, ""),
        (None, "module", "cannot open shared object file"),
        (None, b"not a module\n" * 64, "cannot open shared object file"),
        ("module", None, None),
    ]
    for n, (beside, current, message) in enumerate(cases):
        folder = run.folder()
        copy_folder = os.path.join(folder, "bin")
        os.mkdir(copy_folder)
        copy = os.path.join(copy_folder, "denwin-series")
        shutil.copy2(program, copy)
        for where, what in ((copy_folder, beside), (folder, current)):
            if what == "module":
                shutil.copy2(module, os.path.join(where, MODULE))
            elif what is not None:
                with open(os.path.join(where, MODULE), "wb") as f:
                    f.write(what)
        write(Fixture([[7, 8]]), os.path.join(folder, "set.dcm"))
        with open(os.path.join(folder, "plain.raw"), "wb") as f:
            f.write(bytes(512 + 2 * 65536))
        done = subprocess.run(run.program.command[:-1] + [copy, "--no-sync", "-l", "-100", "-u", "300",
                                                           "set.dcm", "plain.raw"],
                              cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        err = done.stderr.decode("utf-8", "replace")
        made = sorted(os.listdir(folder))
        what = "module case %d" % n
        if message is None:
            run.checks.expect(done.returncode == 0 and err == "" and "set.tga" in made,
                              "%s: status %d, %r, %s" % (what, done.returncode, err, made))
            continue
        expected = ("denwin-series: set.dcm: the DICOM reader cannot be loaded: %s: "
                    % os.path.join(copy_folder, MODULE))
        lines = err.splitlines()
        run.checks.expect(done.returncode == 1 and len(lines) == 1 and lines[0].startswith(expected)
                          and message in lines[0] and len(lines[0]) > len(expected),
                          "%s: status %d, %r" % (what, done.returncode, err))
        run.checks.expect("plain.tga" in made and "set.tga" not in made,
                          "%s: the folder holds %s" % (what, made))


def main():
    args = sys.argv[1:]
    png = "--png" in args
    seed = seed_of(args, 1)
    program = Program(args[0])
    checks = Checks()
    work = tempfile.mkdtemp(prefix="denwin-dicom-")
    try:
        run = Run(program, work, checks, png and not program.windows)
        memcheck = bool(os.environ.get("DENWIN_TEST_MEMCHECK"))
        check_syntaxes(run)
        check_reported(run)
        check_file_windows(run)
        check_multi_frame(run)
        check_voi_lut(run)
        check_enhanced_rescale(run)
        check_names(run)
        check_name_fields(run)
        check_raw_unchanged(run)
        check_pipes(run)
        check_bad_inputs(run)
        check_module_place(run)
        if not memcheck:
            check_peak_memory(run)
            check_peer(run)
        check_model(run, random.Random(seed), 12 if memcheck else 150)
    finally:
        shutil.rmtree(work)
    print("%d passed, %d failed" % (checks.passed, checks.failed))
    sys.exit(1 if checks.failed else 0)


if __name__ == "__main__":
    main()
