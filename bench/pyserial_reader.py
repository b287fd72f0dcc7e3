#!/usr/bin/python3
# A script reader of the board, for comparison: pyserial for the line, numpy for the frame's range.
#   pyserial_reader.py DEVICE   (requests frames until it is killed or the line fails)
import sys

import numpy
import serial

FRAME_BYTES = 60 * 164


def main():
    port = serial.Serial(sys.argv[1], 230400, timeout=2)
    while True:
        port.write(b"\xed")
        while True:
            c = port.read(1)
            if not c:
                return 1
            if c == b"$":
                break
        data = port.read(FRAME_BYTES)
        if len(data) != FRAME_BYTES:
            return 1
        # Each line: two header words, then 80 pixel words, low byte first.
        pixels = numpy.frombuffer(data, dtype="<u2").reshape(60, 82)[:, 2:]
        int(pixels.max()), int(pixels.min())


if __name__ == "__main__":
    sys.exit(main())
