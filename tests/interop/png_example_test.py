"""Runs imagelib's example program, which is linked to imagelib alone, on small PGM images and
reads each PNG back with Pillow: the pixels must be exactly the PGM's, scaled to 0-255. A PGM
that ends early must fail with its message and leave no file behind.

    /usr/bin/python3 png_example_test.py --example BIN

Exits 1 after any mismatch.
"""

import argparse
import os
import subprocess
import sys
import tempfile

from PIL import Image


def pgm(width, height, maxval, samples, comment=b""):
    size = 2 if maxval > 255 else 1
    raster = b"".join(sample.to_bytes(size, "big") for sample in samples)
    return b"P5\n" + comment + f"{width} {height}\n{maxval}\n".encode() + raster


# name, PGM bytes, width, height, expected 8-bit samples.
CASES = [
    ("eight_bit_with_a_comment", pgm(3, 2, 255, [0, 128, 255, 16, 32, 48], b"# made here\n"),
     3, 2, [0, 128, 255, 16, 32, 48]),
    # 1000 to 255, rounded to the nearest: 2 is 0.51, 998 is 254.49.
    ("maxval_1000_two_bytes", pgm(4, 1, 1000, [0, 2, 998, 1000]), 4, 1, [0, 1, 254, 255]),
    ("one_column", pgm(1, 5, 255, [9, 8, 7, 6, 5]), 1, 5, [9, 8, 7, 6, 5]),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--example", required=True)
    example = parser.parse_args().example
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for name, data, width, height, expected in CASES:
            source = os.path.join(folder, name + ".pgm")
            target = os.path.join(folder, name + ".png")
            with open(source, "wb") as out:
                out.write(data)
            run = subprocess.run([example, source, target], capture_output=True)
            if run.returncode != 0 or run.stdout or run.stderr:
                failures.append(f"{name}: status {run.returncode}, {run.stderr!r}")
                continue
            with Image.open(target) as picture:
                picture.load()
                got = (picture.format, picture.mode, picture.size, list(picture.getdata()))
            if got != ("PNG", "L", (width, height), expected):
                failures.append(f"{name}: read back as {got}")

        # Two samples of a 2 by 2 image: the second row is short.
        short = os.path.join(folder, "short")
        os.mkdir(short)
        run = subprocess.run([example, "-", os.path.join(short, "out.png")],
                             input=pgm(2, 2, 255, [1, 2]), capture_output=True)
        message = b"imagelib_png_example: the PGM image's samples end before row 1 is whole\n"
        if (run.returncode, run.stdout, run.stderr) != (1, b"", message):
            failures.append(f"short raster: status {run.returncode}, {run.stderr!r}")
        if os.listdir(short):
            failures.append(f"short raster left {os.listdir(short)}")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
