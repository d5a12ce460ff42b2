"""Makes docs/index_page.png, the README's screenshot of the first page that --index writes,
searched for "remington", for a small archive made from the bundled example: five people in
three folders, each the portrait at its own brightness, one name with accents, one that holds
markup, one file without a name and one truncated file.

    /usr/bin/python3 tests/tools/make_index_screenshot.py FACEGRAY [OUT]

Needs Debian's chromium, run headless.
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import facesaver  # noqa: E402  (found beside this script)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLE = os.path.join(ROOT, "examples", "grace_hopper.fs")

# (path below the archive's folder, brightness shift, header lines)
PEOPLE = [
    ("rand.example.com/Grace.Hopper.fs", 0,
     ["FirstName: Grace", "LastName: Hopper", "E-mail: grace.hopper@example.org",
      "Company: Remington Rand"]),
    ("engines.example.org/Ada.Lovelace.fs", 30,
     ["FirstName: Ada", "LastName: Lovelace", "E-mail: ada@example.org"]),
    ("rand.example.com/Jose.Andres.fs", -25,
     ["FirstName: Jos\u00e9", "LastName: Andr\u00e9s", "E-mail: jose@example.org",
      "Company: Remington Rand", "Telephone: +34 91 555 0100"]),
    ("engines.example.org/markup.fs", 15,
     ["FirstName: <b>Bold</b>", "LastName: & \"Co\"", "E-mail: <script>@example.org"]),
    ("misc/nameless.fs", -10, []),
]
QUERY = "remington"


def main(argv):
    facegray = os.path.abspath(argv[0])
    out = argv[1] if len(argv) > 1 else os.path.join(ROOT, "docs", "index_page.png")
    with open(EXAMPLE, "rb") as source:
        rows, _, image_size = facesaver.read_face_bytes(source.read())
    with tempfile.TemporaryDirectory() as folder:
        for name, shift, fields in PEOPLE:
            shifted = [[min(255, max(0, sample + shift)) for sample in row] for row in rows]
            data = facesaver.face_bytes(shifted, image_size, [])
            header = "".join(line + "\n" for line in fields).encode("utf-8")
            path = os.path.join(folder, "faces", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as file:
                file.write(header + data)
        with open(os.path.join(folder, "faces", "misc", "truncated.fs"), "wb") as file:
            file.write(b"PicData: 96 128 8\n\n00FF")
        os.mkdir(os.path.join(folder, "out"))
        subprocess.run([facegray, "--outdir", "out", "--index", "--quiet", "faces"], cwd=folder)
        subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu",
                        "--hide-scrollbars", f"--user-data-dir={folder}/profile",
                        "--window-size=1000,520", f"--screenshot={os.path.abspath(out)}",
                        f"file://{folder}/out/index.html#q={QUERY}"], check=True,
                       stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main(sys.argv[1:])
