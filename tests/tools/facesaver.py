"""Writes FaceSaver face pictures, for the example and the test fixtures.

A picture is given as rows of gray samples (0-255), top row first. The file gets the extra
header lines, "PicData:" with the stored size, "Image:" with the display size when one is
given, the empty line that ends the header, then one line of hex digit pairs per row,
bottom row first, as FaceSaver files store them.

As a program it turns any picture that Pillow reads into a FaceSaver file:
    /usr/bin/python3 tests/tools/facesaver.py [--image WxH] [--field "Key: value"]... IN OUT
"""

import argparse
import sys

# The only sample depth the format uses.
DEPTH = 8


def face_bytes(rows, image_size=None, fields=()):
    """Returns the FaceSaver file for the rows; image_size is the display (width, height)."""
    height = len(rows)
    width = len(rows[0]) if rows else 0
    if width == 0 or any(len(row) != width for row in rows):
        raise ValueError("rows must be non-empty and all of one width")
    if any(not 0 <= sample <= 255 for row in rows for sample in row):
        raise ValueError("samples must lie in 0-255")
    lines = list(fields)
    lines.append(f"PicData: {width} {height} {DEPTH}")
    if image_size is not None:
        lines.append(f"Image: {image_size[0]} {image_size[1]} {DEPTH}")
    lines.append("")
    lines.extend("".join(f"{sample:02X}" for sample in row) for row in reversed(rows))
    return ("\n".join(lines) + "\n").encode("ascii")


def read_face_bytes(data):
    """Returns (rows top first, fields, image_size) of a file as face_bytes writes it.

    A strict inverse of face_bytes, so a test can know a written file's pixels without the
    program under test; it accepts nothing else."""
    text = data.decode("ascii")
    header, _, raster = text.partition("\n\n")
    fields, size, image_size = [], None, None
    for line in header.split("\n"):
        key, _, value = line.partition(": ")
        if key == "PicData":
            size = tuple(int(number) for number in value.split()[:2])
        elif key == "Image":
            image_size = tuple(int(number) for number in value.split()[:2])
        else:
            fields.append(line)
    width, height = size
    raster_lines = raster.split("\n")[:height]
    if len(raster_lines) != height or any(len(line) != 2 * width for line in raster_lines):
        raise ValueError("raster is not as face_bytes writes it")
    rows = [[int(line[i:i + 2], 16) for i in range(0, 2 * width, 2)] for line in raster_lines]
    return list(reversed(rows)), fields, image_size


def main(argv):
    parser = argparse.ArgumentParser(description="Write a picture as a FaceSaver file.")
    parser.add_argument("--image", metavar="WxH", help="display size for the 'Image:' line")
    parser.add_argument("--field", action="append", default=[],
                        help="an extra header line such as 'FirstName: Ada' (repeatable)")
    parser.add_argument("input", help="any picture Pillow reads; it is made gray")
    parser.add_argument("output", help="the FaceSaver file to write")
    args = parser.parse_args(argv)

    from PIL import Image  # only the program needs Pillow; the tests import the functions

    with Image.open(args.input) as picture:
        gray = picture.convert("L")
        width, height = gray.size
        samples = list(gray.getdata())
    rows = [samples[top:top + width] for top in range(0, width * height, width)]
    image_size = None
    if args.image:
        image_size = tuple(int(number) for number in args.image.lower().split("x"))
    with open(args.output, "wb") as out:
        out.write(face_bytes(rows, image_size, args.field))


if __name__ == "__main__":
    main(sys.argv[1:])
