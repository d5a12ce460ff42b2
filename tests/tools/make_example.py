"""Makes examples/grace_hopper.fs from the portrait that Debian's python-matplotlib-data ships.

    /usr/bin/python3 tests/tools/make_example.py [PHOTO] [OUT]

The crop has the shape of the displayed picture, 108 by 128; it is then squeezed to 96 by 128
stored samples, so that the file's pixels are 1.125 times as wide as they are high, as those
of real FaceSaver files are.
"""

import os
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import facesaver  # noqa: E402  (found beside this script)

PHOTO = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg"
STORED_SIZE = (96, 128)
DISPLAY_SIZE = (108, 128)
# Head and shoulders in the 512 by 600 photo, in the display's 108:128 shape.
CROP_BOX = (56, 0, 56 + 432, 512)
FIELDS = ["FirstName: Grace", "LastName: Hopper", "E-mail: grace.hopper@example.org"]


def main(argv):
    photo = argv[0] if len(argv) > 0 else PHOTO
    out = argv[1] if len(argv) > 1 else "examples/grace_hopper.fs"
    with Image.open(photo) as picture:
        gray = picture.convert("L").crop(CROP_BOX).resize(STORED_SIZE, Image.LANCZOS)
    samples = list(gray.getdata())
    width = STORED_SIZE[0]
    rows = [samples[top:top + width] for top in range(0, len(samples), width)]
    with open(out, "wb") as stream:
        stream.write(facesaver.face_bytes(rows, DISPLAY_SIZE, FIELDS))


if __name__ == "__main__":
    main(sys.argv[1:])
