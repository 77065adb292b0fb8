#!/usr/bin/python3
"""Writes examples/phantom.dcm: the example slice examples/phantom.raw
(256 x 256 signed 16-bit little-endian densities after one 512-byte header
block) as a CT data set, with pydicom (Debian's python3-pydicom).

    examples/make-phantom-dcm.py [OUTPUT]

The stored values are the densities plus 1024, with Rescale Intercept
-1024; the pixels outside a circle of radius 120 around the centre are
Pixel Padding Value -2000, shown black; the windows are 40\\400 wide 80\\2000.
Its rows are the slice's rows from the last to the first, so that the
picture, whose top is the data set's first row, is the slice's.  Fixed UIDs
and no dates: the same bytes from every run.
"""

import os
import struct
import sys

from pydicom.dataset import Dataset, FileMetaDataset

HERE = os.path.dirname(os.path.abspath(__file__))
UID = "1.2.826.0.1.3680043.8.498.20270101"


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "phantom.dcm")
    with open(os.path.join(HERE, "phantom.raw"), "rb") as f:
        raw = f.read()[512:512 + 2 * 65536]
    densities = struct.unpack("<65536h", raw)
    rows = [densities[r * 256:(r + 1) * 256] for r in range(256)][::-1]
    stored = []
    for y, row in enumerate(rows):
        for x, density in enumerate(row):
            outside = (x - 127.5) ** 2 + (y - 127.5) ** 2 > 120 ** 2
            stored.append(-2000 if outside else max(-2000, min(30000, density + 1024)))
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
    meta.MediaStorageSOPInstanceUID = UID
    meta.TransferSyntaxUID = "1.2.840.10008.1.2.1"
    meta.ImplementationClassUID = UID + ".1"
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = UID
    ds.Modality = "CT"
    ds.Rows = 256
    ds.Columns = 256
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated = 16
    ds.BitsStored = 16
    ds.HighBit = 15
    ds.PixelRepresentation = 1
    ds.add_new(0x00280120, "SS", -2000)
    ds.WindowCenter = ["40", "400"]
    ds.WindowWidth = ["80", "2000"]
    ds.RescaleIntercept = "-1024"
    ds.RescaleSlope = "1"
    ds.PixelData = struct.pack("<65536h", *stored)
    ds["PixelData"].VR = "OW"
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.save_as(target, write_like_original=False)


if __name__ == "__main__":
    main()
