"""Runs facegray --list on files whose headers and names hold bytes that break naive JSON
(quotes, backslashes, control bytes, NUL, bytes that are not UTF-8, very long lines) and
parses every line with Python's own strict json module: each must be one object with the
expected values.

    /usr/bin/python3 list_json_test.py --facegray BIN

Exits 1 after any mismatch.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

RASTER = b"\n\n0001\n02ff\n"


def picture(*lines):
    return b"\n".join(lines) + b"\nPicData: 2 2 8" + RASTER


# (file name bytes, file bytes, expected object).
CASES = [
    (b'quote"back\\slash.fs', picture(b'FirstName: "Ada" \\ Lovelace'),
     {"file": 'quote"back\\slash.fs', "output": 'quote"back\\slash.pgm', "fields": {"FirstName": '"Ada" \\ Lovelace'},
      "size": [2, 2], "display": None, "warnings": []}),
    (b"latin1-\xe9.fs", picture(b"LastName: Andr\xe9", b"E-mail: \xc3\xa9t\xc3\xa9@x"),
     {"file": "latin1-\u00e9.fs", "output": "latin1-\u00e9.pgm", "fields": {"LastName": "Andr\u00e9", "E-mail": "\u00e9t\u00e9@x"},
      "size": [2, 2], "display": None, "warnings": []}),
    (b"controls\x01\x1b\x7f.fs", picture(b"Note: a\x01\x02\x1b[0m\x7fb\x00hidden", b"K\x01ey: v"),
     {"file": "controls\x01\x1b\x7f.fs", "output": "controls\x01\x1b\x7f.pgm", "fields": {"Note": "a[0mb", "Key": "v"},
      "size": [2, 2], "display": None, "warnings": []}),
    (b"new\nline.fs", picture(b"Image: 4 2 8"),
     {"file": "new\nline.fs", "output": "new\nline.pgm", "fields": {}, "size": [2, 2], "display": [4, 2],
      "warnings": ["warning, non-square pixels; to fix do a 'rasterfit -xscale 2'"]}),
    # The reader takes a line in pieces of 999 bytes: only the first piece makes a field.
    (b"long.fs", picture(b"Long: " + b"\xff" * 2000),
     {"file": "long.fs", "output": "long.pgm", "fields": {"Long": "\u00ff" * 993}, "size": [2, 2], "display": None,
      "warnings": []}),
    (b"broken\xff.fs", b"PicData: 2 2 8\n\n00",
     {"file": "broken\u00ff.fs", "output": None, "error": "EOF / read error"}),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--facegray", required=True)
    options = parser.parse_args()
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        names = []
        for name, content, _ in CASES:
            with open(os.path.join(folder.encode(), name), "wb") as out:
                out.write(content)
            names.append(name)
        run = subprocess.run([os.path.abspath(options.facegray), "--list"] + names, cwd=folder,
                             capture_output=True)
    if run.returncode != 1 or run.stderr != b"":
        print(f"status {run.returncode}, stderr {run.stderr!r}; expected 1 and nothing")
        failures += 1
    lines = run.stdout.split(b"\n")
    if lines[-1] != b"" or len(lines) != len(CASES) + 1:
        print(f"expected {len(CASES)} lines, got {run.stdout!r}")
        return 1
    for (name, _, expected), line in zip(CASES, lines):
        try:
            found = json.loads(line.decode("utf-8", errors="strict"))
        except (UnicodeDecodeError, json.JSONDecodeError) as error:
            print(f"{name!r}: not strict UTF-8 JSON ({error}): {line!r}")
            failures += 1
            continue
        if found != expected:
            print(f"{name!r}: expected {expected!r}\n  found {found!r}")
            failures += 1
    print(f"{len(CASES)} listings parsed, {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
