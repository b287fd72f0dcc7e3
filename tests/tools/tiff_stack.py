#!/usr/bin/python3
# TIFF files from a second writer (Pillow), and checks of ours as other readers see them.
#   tiff_stack.py write PATH KIND        KIND: stack, eight-bit, wrong-size, second-page-taller, rgb
#   tiff_stack.py check PATH RAW PAGES   RAW: the expected values, PAGES x 60 x 80 little-endian uint16;
#                                        prints each page's ImageDescription on a line of its own
import re
import sys

import numpy
import tifffile
from PIL import Image


def values(page, width=80, height=60):
    """The pattern the test expects on page `page`: every bit of a 16-bit value in use."""
    y, x = numpy.mgrid[0:height, 0:width]
    return ((page * 7919 + y * 1031 + x * 977) % 65536).astype(numpy.uint16)


def grey16(array):
    return Image.fromarray(array.astype("<u2"), mode="I;16")


def write(path, kind):
    if kind == "stack":
        pages = [grey16(values(k)) for k in range(3)]
        pages[0].save(path, save_all=True, append_images=pages[1:], compression="tiff_adobe_deflate")
    elif kind == "eight-bit":
        Image.fromarray((values(0) >> 8).astype(numpy.uint8), mode="L").save(path)
    elif kind == "wrong-size":
        grey16(values(0, width=81)).save(path)
    elif kind == "second-page-taller":
        first = grey16(values(0))
        first.save(path, save_all=True, append_images=[grey16(values(1, height=61))])
    elif kind == "rgb":
        Image.new("RGB", (80, 60), (10, 20, 30)).save(path)
    else:
        sys.exit("unknown kind " + kind)


def check(path, raw, pages):
    want = numpy.fromfile(raw, dtype="<u2").reshape(pages, 60, 80)
    with tifffile.TiffFile(path) as tif:
        stack = tif.asarray()
        if pages == 1:
            stack = stack.reshape(1, 60, 80)
        if stack.shape != want.shape or stack.dtype != numpy.uint16:
            sys.exit("tifffile: a %s stack of %s, not %s" % (stack.dtype, stack.shape, want.shape))
        if not (stack == want).all():
            sys.exit("tifffile: values differ")
        descriptions = []
        for k, page in enumerate(tif.pages):
            if not re.fullmatch(r"\d{4}:\d\d:\d\d \d\d:\d\d:\d\d", page.tags["DateTime"].value):
                sys.exit("page %d: DateTime %r" % (k + 1, page.tags["DateTime"].value))
            description = page.tags["ImageDescription"].value
            if not re.fullmatch(r'frame=%d ms=\d+ readout="Max= \d+, Min= \d+"' % (k + 1), description):
                sys.exit("page %d: ImageDescription %r" % (k + 1, description))
            descriptions.append(description)
    image = Image.open(path)
    if image.n_frames != pages:
        sys.exit("Pillow: %d pages, not %d" % (image.n_frames, pages))
    for k in range(pages):
        image.seek(k)
        if image.mode != "I;16" or image.size != (80, 60):
            sys.exit("Pillow: page %d is %s %s" % (k + 1, image.mode, image.size))
        if not (numpy.array(image) == want[k]).all():
            sys.exit("Pillow: page %d values differ" % (k + 1))
    for d in descriptions:
        print(d)


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3])
    else:
        check(sys.argv[2], sys.argv[3], int(sys.argv[4]))
