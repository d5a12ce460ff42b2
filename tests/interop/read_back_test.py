"""Runs facegray on the example and a table of fixtures and reads each output back with an
independent reader, Pillow or ImageMagick; the pixels must equal the expected ones exactly, as
PGM and as PNG. Also reads back the header lines that --comments keeps (PGM comments, PNG text)
and, with ImageMagick, holds --fit's resampling against ImageMagick's own.

    /usr/bin/python3 read_back_test.py --reader pillow|imagemagick --facegray BIN --example FS

Exits 1 after any mismatch, and when the reader is missing: a missing reader fails loudly
rather than passing by skipping.
"""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import facesaver  # noqa: E402

# Debian's programs, never a same-named one earlier on PATH.
CONVERT = "/usr/bin/convert"
IDENTIFY = "/usr/bin/identify"


def warning(factor_text):
    return ("facegray: warning, non-square pixels; to fix do a "
            f"'rasterfit -{factor_text}'\n")


def grid(width, height, value):
    return [[value(row, col) for col in range(width)] for row in range(height)]


# name, rows (top first), Image: size or None, extra arguments, expected stderr.
FIXTURES = [
    ("one_by_one", [[0x80]], None, [], ""),
    ("odd_width_3x2", [[0, 1, 2], [253, 254, 255]], None, [], ""),
    ("odd_width_7x5", grid(7, 5, lambda r, c: (r * 7 + c) * 7 % 256), None, [], ""),
    ("one_column_1x9", grid(1, 9, lambda r, c: 255 - 28 * r), None, [], ""),
    ("all_256_values", grid(16, 16, lambda r, c: 16 * r + c), None, [], ""),
    ("all_256_values_plain", grid(16, 16, lambda r, c: 16 * r + c), None, ["--plain"], ""),
    # 37 samples of up to three digits don't fit a 70-character plain line.
    ("wide_plain_37x3", grid(37, 3, lambda r, c: (c * 97 + r * 31) % 256), None, ["-plain"],
     ""),
    ("warned_3x2_shown_as_4x2", [[10, 20, 30], [40, 50, 60]], (4, 2), [],
     warning("xscale 1.33333")),
    ("warned_2x3_shown_as_2x4", [[1, 2], [3, 4], [5, 6]], (2, 4), ["--plain"],
     warning("yscale 1.33333")),
]


def read_with_pillow(path, png=False):
    from PIL import Image

    with Image.open(path) as picture:
        picture.load()
        if picture.format != ("PNG" if png else "PPM") or picture.mode != "L":
            raise ValueError(f"Pillow reads it as {picture.format} {picture.mode}")
        width, height = picture.size
        samples = list(picture.getdata())
    return width, height, samples


def read_with_imagemagick(path, png=False):
    described = subprocess.run([IDENTIFY, "-format", "%m %w %h %z", path], check=True,
                               capture_output=True, text=True).stdout.split()
    if described[0] != ("PNG" if png else "PGM") or described[3] != "8":
        raise ValueError(f"identify describes it as {' '.join(described)}")
    width, height = int(described[1]), int(described[2])
    raw = subprocess.run([CONVERT, path, "-depth", "8", "gray:-"], check=True,
                         capture_output=True).stdout
    return width, height, list(raw)


READERS = {"pillow": read_with_pillow, "imagemagick": read_with_imagemagick}


def texts_with_pillow(path, keys):
    """The PNG text chunks as Pillow reads them; None for PGM, whose comments it skips."""
    from PIL import Image

    with Image.open(path) as picture:
        picture.load()
        return dict(picture.text) if picture.format == "PNG" else None


def texts_with_imagemagick(path, keys):
    """The PNG text of each key, or for PGM the comment lines, as ImageMagick reads them."""
    described = subprocess.run([IDENTIFY, "-format", "%m", path], check=True,
                               capture_output=True, text=True).stdout
    if described == "PNG":
        found = {}
        for key in keys:
            # ImageMagick hands back a tEXt chunk's bytes as they are, and those are Latin-1.
            value = subprocess.run([IDENTIFY, "-format", f"%[{key}]", path], check=True,
                                   capture_output=True).stdout.decode("latin-1")
            if value:
                found[key] = value
        return found
    comment = subprocess.run([IDENTIFY, "-format", "%c", path], check=True,
                             capture_output=True, text=True).stdout
    return [line.strip() for line in comment.splitlines() if line.strip()]


TEXT_READERS = {"pillow": texts_with_pillow, "imagemagick": texts_with_imagemagick}

# Header lines for --comments; PNG can't take a keyword of 80 characters, PGM can.
LONG_KEY = "K" * 80
FIELDS = ["FirstName: Ada", "LastName: Lovelace", "E-mail: ada@example.org",
          "Address1: 12 St James's Square", f"{LONG_KEY}: too long for PNG"]


def reader_missing(name):
    if name == "pillow":
        try:
            import PIL  # noqa: F401
        except ImportError:
            return f"Pillow can't be imported by {sys.executable}; install python3-pil"
        return None
    for tool in (CONVERT, IDENTIFY):
        if not os.access(tool, os.X_OK):
            return f"{tool} is missing; install imagemagick"
    return None


def check_case(name, face_file, rows, args, stderr_text, facegray, read, directory):
    """Returns a list of what went wrong for one run; empty when all is right."""
    run = subprocess.run([facegray, *args, face_file], capture_output=True)
    problems = []
    if run.returncode != 0:
        problems.append(f"exit status {run.returncode}")
    if run.stderr.decode(errors="replace") != stderr_text:
        problems.append(f"stderr {run.stderr!r}, expected {stderr_text!r}")
    png = "--png" in args
    magic = b"\x89P" if png else b"P2" if "--plain" in args or "-plain" in args else b"P5"
    if run.stdout[:2] != magic:
        problems.append(f"starts with {run.stdout[:2]!r}, expected {magic!r}")
    if problems:
        return problems
    output = os.path.join(directory, name + (".png" if png else ".pgm"))
    with open(output, "wb") as stream:
        stream.write(run.stdout)
    try:
        width, height, samples = read(output, png)
    except (ValueError, OSError, subprocess.CalledProcessError) as error:
        return [f"the reader rejects it: {error}"]
    expected = [sample for row in rows for sample in row]
    if (width, height) != (len(rows[0]), len(rows)):
        problems.append(f"size {width}x{height}, expected {len(rows[0])}x{len(rows)}")
    elif samples != expected:
        first = next(i for i, (a, b) in enumerate(zip(samples, expected)) if a != b)
        problems.append(f"pixel ({first % width}, {first // width}) is {samples[first]}, "
                        f"expected {expected[first]}")
    return problems


def check_comments(reader, facegray, directory):
    """--comments, PGM and PNG: the header's other lines read back as the reader shows them."""
    rows = [[1, 2], [3, 4]]
    path = os.path.join(directory, "fields.fs")
    with open(path, "wb") as stream:
        stream.write(facesaver.face_bytes(rows, (2, 2), FIELDS))
    keys = ["Title"] + [field.split(": ")[0] for field in FIELDS]
    problems = []
    for extension in ("pgm", "png"):
        output = os.path.join(directory, f"fields.{extension}")
        run = subprocess.run([facegray, "--comments", "--output", output, path],
                             capture_output=True)
        if run.returncode != 0 or run.stderr:
            problems.append(f"{extension}: status {run.returncode}, stderr {run.stderr!r}")
            continue
        try:
            width, height, samples = READERS[reader](output, extension == "png")
            texts = TEXT_READERS[reader](output, keys)
        except (ValueError, OSError, subprocess.CalledProcessError) as error:
            problems.append(f"{extension}: the reader rejects it: {error}")
            continue
        if (width, height, samples) != (2, 2, [1, 2, 3, 4]):
            problems.append(f"{extension}: pixels {samples} of {width}x{height}")
        if extension == "png":
            # PNG also gets the person's name under its standard keyword.
            expected = {"Title": "Ada Lovelace"}
            expected.update(field.split(": ", 1) for field in FIELDS[:-1])
        elif texts is None:
            # Pillow skips PGM comments; read them from the header, which it decoded past.
            with open(output, "rb") as stream:
                header = stream.read().split(b"\n")
            texts = [line[2:].decode() for line in header if line.startswith(b"# ")]
            expected = FIELDS
        else:
            expected = FIELDS
        if texts != expected:
            problems.append(f"{extension}: text {texts!r}, expected {expected!r}")
    return problems


# --fit's cases: the example's own display size, wider, and one that takes a height down.
FIT_SIZES = [(108, 128), (96, 114)]


def check_fit(facegray, example, directory):
    """--fit on the example against ImageMagick's own resize to the same size."""
    stored = os.path.join(directory, "stored.pgm")
    with open(stored, "wb") as stream:
        subprocess.run([facegray, "--quiet", example], stdout=stream, check=True)
    with open(example, "rb") as stream:
        rows, _, _ = facesaver.read_face_bytes(stream.read())
    problems = []
    for width, height in FIT_SIZES:
        source = os.path.join(directory, f"fit_{width}x{height}.fs")
        with open(source, "wb") as stream:
            stream.write(facesaver.face_bytes(rows, (width, height)))
        fitted = os.path.join(directory, f"fit_{width}x{height}.pgm")
        run = subprocess.run([facegray, "--fit", "--output", fitted, source], capture_output=True)
        if run.returncode != 0 or run.stderr:
            problems.append(f"{width}x{height}: status {run.returncode}, stderr {run.stderr!r} "
                            "(the fit shows no warning)")
            continue
        reference = subprocess.run([CONVERT, stored, "-resize", f"{width}x{height}!", "-depth",
                                    "8", "gray:-"], check=True, capture_output=True).stdout
        got_width, got_height, samples = read_with_imagemagick(fitted)
        if (got_width, got_height) != (width, height):
            problems.append(f"size {got_width}x{got_height}, expected {width}x{height}")
            continue
        differences = [abs(a - b) for a, b in zip(samples, reference)]
        mean = sum(differences) / len(differences)
        print(f"  --fit 96x128 to {width}x{height} against ImageMagick: mean absolute difference "
              f"{mean:.2f} of 255, largest {max(differences)}")
        # A cubic filter lands within a level or two of ImageMagick's; nearest-neighbour about
        # 4.4 away.
        if mean >= 3:
            problems.append(f"{width}x{height}: mean absolute difference {mean:.2f} >= 3")
    return problems


# Names as people write them, in the two encodings that FaceSaver headers hold: UTF-8 goes
# into iTXt chunks, Latin-1 into tEXt, and either must read back as the same text.
NAMES = [
    ("utf8", "utf-8", "Jos\u00e9", "N\u00fa\u00f1ez"),
    ("latin1", "latin-1", "Jos\u00e9", "M\u00fcller"),
    # Each name in its own encoding: the Title must still read as both names.
    ("utf8_and_latin1", ("utf-8", "latin-1"), "Jos\u00e9", "Mu\u00f1oz"),
]


def check_names(reader, facegray, directory):
    """--png --comments on UTF-8 and Latin-1 names: Title, FirstName and LastName exact."""
    problems = []
    for label, encoding, first, last in NAMES:
        path = os.path.join(directory, f"name_{label}.fs")
        first_encoding, last_encoding = (encoding, encoding) if isinstance(encoding, str) else encoding
        header = (f"FirstName: {first}\n".encode(first_encoding) +
                  f"LastName: {last}\n".encode(last_encoding))
        with open(path, "wb") as stream:
            stream.write(header + facesaver.face_bytes([[1, 2], [3, 4]]))
        output = os.path.join(directory, f"name_{label}.png")
        run = subprocess.run([facegray, "--png", "--comments", "--output", output, path],
                             capture_output=True)
        if run.returncode != 0 or run.stderr:
            problems.append(f"{label}: status {run.returncode}, stderr {run.stderr!r}")
            continue
        expected = {"Title": f"{first} {last}", "FirstName": first, "LastName": last}
        if reader == "imagemagick" and "utf-8" in (first_encoding, last_encoding):
            # ImageMagick 6 reads an iTXt chunk's text as empty: it takes the length that
            # libpng gives tEXt chunks, which is 0 for iTXt.
            print(f"  {label}: ImageMagick 6 can't read iTXt text; Pillow checks it")
            continue
        texts = TEXT_READERS[reader](output, list(expected))
        if texts != expected:
            problems.append(f"{label}: text {texts!r}, expected {expected!r}")
    return problems


def aspect_with_pillow(path):
    from PIL import Image

    with Image.open(path) as picture:
        return picture.info.get("aspect")


def aspect_with_imagemagick(path):
    """pHYs as ImageMagick reads it, "x_res=X, y_res=Y, units=0", as (X, Y); None without."""
    text = subprocess.run([IDENTIFY, "-format", "%[png:pHYs]", path], check=True,
                          capture_output=True, text=True).stdout
    if not text:
        return None
    fields = dict(part.strip().split("=") for part in text.split(","))
    if fields.get("units") != "0":
        raise ValueError(f"pHYs {text!r} has a unit")
    return int(fields["x_res"]), int(fields["y_res"])


ASPECT_READERS = {"pillow": aspect_with_pillow, "imagemagick": aspect_with_imagemagick}


def check_shape(reader, facegray, example, directory, fit):
    """The example's pixels, 1.125 times as wide as high, recorded in pHYs as 8 across to 9
    down per unit (a unit holds fewer of the wider pixels); none once --fit resampled it."""
    cases = [("as_stored", ["--quiet"], (8, 9))]
    if fit:
        cases.append(("fitted", ["--fit"], None))
    problems = []
    for label, extra, expected in cases:
        output = os.path.join(directory, f"shape_{label}.png")
        run = subprocess.run([facegray, "--png", *extra, "--output", output, example],
                             capture_output=True)
        if run.returncode != 0 or run.stderr:
            problems.append(f"{label}: status {run.returncode}, stderr {run.stderr!r}")
            continue
        aspect = ASPECT_READERS[reader](output)
        if aspect != expected:
            problems.append(f"{label}: aspect {aspect}, expected {expected}")
    return problems


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--reader", choices=sorted(READERS), required=True)
    parser.add_argument("--facegray", required=True)
    parser.add_argument("--example", required=True)
    parser.add_argument("--without", action="append", default=[], choices=["png", "fit"],
                        help="a part this build left out: its checks are skipped")
    args = parser.parse_args(argv)

    missing = reader_missing(args.reader)
    if missing:
        print(f"FAIL: {missing}", file=sys.stderr)
        return 1

    with open(args.example, "rb") as stream:
        example_rows, _, _ = facesaver.read_face_bytes(stream.read())
    failures = 0
    with tempfile.TemporaryDirectory() as directory:
        cases = []
        for name, rows, image_size, extra, stderr_text in FIXTURES:
            path = os.path.join(directory, name + ".fs")
            with open(path, "wb") as stream:
                stream.write(facesaver.face_bytes(rows, image_size))
            cases.append((name, path, rows, extra, stderr_text))
        example_warning = warning("xscale 1.125")
        cases.append(("example", args.example, example_rows, [], example_warning))
        cases.append(("example_plain", args.example, example_rows, ["--plain"],
                      example_warning))
        for name, path, rows, extra, stderr_text in list(cases):
            if "png" in args.without:
                print("skipped: PNG read-back; this build has no PNG output (libpng-dev)")
                break
            if "--plain" not in extra and "-plain" not in extra:
                cases.append((name + "_png", path, rows, extra + ["--png"], stderr_text))
        for name, path, rows, extra, stderr_text in cases:
            problems = check_case(name, path, rows, extra, stderr_text, args.facegray,
                                  READERS[args.reader], directory)
            print(f"{'FAIL' if problems else 'ok'}: {args.reader} {name}")
            for problem in problems:
                print(f"  {problem}")
            failures += bool(problems)
        extra_checks = []
        if "png" not in args.without:
            extra_checks.append(("comments",
                                 check_comments(args.reader, args.facegray, directory)))
        if "png" not in args.without:
            extra_checks.append(("names", check_names(args.reader, args.facegray, directory)))
            extra_checks.append(("shape", check_shape(args.reader, args.facegray, args.example,
                                                      directory, "fit" not in args.without)))
        if "fit" in args.without:
            print("skipped: --fit read-back; this build has no resampling (libstb-dev)")
        elif args.reader == "imagemagick":
            extra_checks.append(("fit", check_fit(args.facegray, args.example, directory)))
        for name, problems in extra_checks:
            print(f"{'FAIL' if problems else 'ok'}: {args.reader} {name}")
            for problem in problems:
                print(f"  {problem}")
            failures += bool(problems)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
