"""The desktop files as the desktop uses them, each check a CTest row of its own:

    /usr/bin/python3 desktop_test.py --check magic|mime|thumbnailer --desktop DIR
        --facegray BIN --example FS

magic: file(1) with desktop/facesaver.magic names a plain face, one whose size line isn't
first, and a gzip one (file -z), and leaves other text alone. mime: update-mime-database on
desktop/facegray.xml in a throw-away data folder, then xdg-mime query filetype (through gio,
as under GNOME) finds the type by name and by content. thumbnailer: the Exec line of
desktop/facegray.thumbnailer run as a file manager runs it, split into words and %s, %i and
%o filled in, on a plain and a compressed face and one whose name starts with "-"; each PNG
must fit in the size asked, at the display size's shape, and be the picture --fit draws when
the size allows the whole display size.
"""

import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

FACE_TYPE = "image/x-facesaver"


def fail(text):
    sys.exit(f"desktop_test: {text}")


def run(argv, **options):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **options).stdout


def check_magic(desktop, example, folder):
    magic = os.path.join(desktop, "facesaver.magic")
    # The example's size line comes after its name lines; here it is the first line too.
    first = os.path.join(folder, "first.fs")
    with open(example) as source, open(first, "w") as out:
        out.write("PicData: 96 128 8\n" + source.read())
    compressed = os.path.join(folder, "face.gz")
    with open(compressed, "wb") as out:
        subprocess.run(["gzip", "-c", example], stdout=out, check=True)
    text = os.path.join(folder, "notes.txt")
    with open(text, "w") as out:
        out.write("The PicData: line gives the stored size.\n")
    for path, expected in ((example, "FaceSaver face picture, ASCII text"),
                           (first, "FaceSaver face picture, ASCII text"),
                           (text, "ASCII text")):
        found = run(["file", "-b", "-m", magic, path]).strip()
        if found != expected:
            fail(f"file -m names {path} '{found}', not '{expected}'")
        mime = run(["file", "-b", "--mime-type", "-m", magic, path]).strip()
        if (mime == FACE_TYPE) != expected.startswith("FaceSaver"):
            fail(f"file --mime-type gives {path} the type {mime}")
    found = run(["file", "-b", "-z", "-m", magic, compressed]).strip()
    if not found.startswith("FaceSaver face picture, ASCII text ("):
        fail(f"file -z names the gzip face '{found}'")


def check_mime(desktop, example, folder):
    data = os.path.join(folder, "data")
    os.makedirs(os.path.join(data, "mime", "packages"))
    shutil.copy(os.path.join(desktop, "facegray.xml"), os.path.join(data, "mime", "packages"))
    run(["update-mime-database", os.path.join(data, "mime")])
    named = os.path.join(folder, "face.fs")
    shutil.copy(example, named)
    unnamed = os.path.join(folder, "Grace.Hopper")
    shutil.copy(example, unnamed)
    text = os.path.join(folder, "notes.txt")
    with open(text, "w") as out:
        out.write("no face here\n")
    environment = dict(os.environ, XDG_DATA_HOME=data, XDG_DATA_DIRS="/usr/share",
                       XDG_CURRENT_DESKTOP="GNOME")
    for path, expected in ((named, FACE_TYPE), (unnamed, FACE_TYPE), (text, "text/plain")):
        found = run(["xdg-mime", "query", "filetype", path], env=environment).strip()
        if found != expected:
            fail(f"xdg-mime gives {path} the type {found}, not {expected}")
    # Without the package's file, the same face is plain text: the type above is its doing.
    environment["XDG_DATA_HOME"] = os.path.join(folder, "empty")
    found = run(["xdg-mime", "query", "filetype", unnamed], env=environment).strip()
    if found != "text/plain":
        fail(f"without facegray.xml, xdg-mime gives the face the type {found}")


def exec_words(desktop):
    with open(os.path.join(desktop, "facegray.thumbnailer")) as entry:
        for line in entry:
            if line.startswith("Exec="):
                return shlex.split(line[len("Exec="):].strip())
    fail("facegray.thumbnailer has no Exec line")


def read_png(path):
    from PIL import Image

    with Image.open(path) as picture:
        picture.load()
        if picture.format != "PNG" or picture.mode != "L":
            fail(f"{path} is {picture.format} {picture.mode}, not an 8-bit gray PNG")
        return picture.size, picture.tobytes()


def check_thumbnailer(desktop, facegray, example, folder):
    words = exec_words(desktop)
    if words[0] != "facegray":
        fail(f"the Exec line runs {words[0]}, not facegray")
    # The file manager finds facegray on its PATH: the built one here.
    facegray = os.path.abspath(facegray)
    environment = dict(os.environ, PATH=os.path.dirname(facegray) + os.pathsep +
                       os.environ["PATH"])
    inputs = {"plain": os.path.join(folder, "Grace.Hopper"),
              "compressed": os.path.join(folder, "Grace.Hopper.Z"),
              "dash": os.path.join(folder, "-Grace.fs")}
    shutil.copy(example, inputs["plain"])
    shutil.copy(example, inputs["dash"])
    with open(inputs["compressed"], "wb") as out:
        subprocess.run(["compress", "-c", example], stdout=out, check=True)
    fitted = os.path.join(folder, "fitted.png")
    run([facegray, "--quiet", "--fit", "--png", "--output", fitted, example])
    # The example is 96 by 128, shown at 108 by 128.
    for size, expected in ((256, (108, 128)), (128, (108, 128)), (64, (54, 64)), (1, (1, 1))):
        for kind, path in inputs.items():
            out_folder = tempfile.mkdtemp(dir=folder)
            output = os.path.join(out_folder, "thumbnail.png")
            filled = {"%s": str(size), "%i": os.path.basename(path), "%o": output}
            argv = [filled.get(word, word) for word in words]
            argv[0] = shutil.which(argv[0], path=environment["PATH"])
            result = subprocess.run(argv, cwd=folder, env=environment, capture_output=True,
                                    text=True)
            if result.returncode != 0 or result.stderr:
                fail(f"{argv}: status {result.returncode}: {result.stderr}")
            if os.listdir(out_folder) != ["thumbnail.png"]:
                fail(f"{argv} left {os.listdir(out_folder)}")
            found_size, samples = read_png(output)
            if found_size != expected:
                fail(f"{kind} at --size {size}: {found_size}, not {expected}")
            if expected == (108, 128) and (found_size, samples) != read_png(fitted):
                fail(f"{kind} at --size {size} isn't the picture --fit draws")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", required=True, choices=("magic", "mime", "thumbnailer"))
    parser.add_argument("--desktop", required=True)
    parser.add_argument("--facegray")
    parser.add_argument("--example", required=True)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="facegray-desktop-") as folder:
        if options.check == "magic":
            check_magic(options.desktop, options.example, folder)
        elif options.check == "mime":
            check_mime(options.desktop, options.example, folder)
        else:
            check_thumbnailer(options.desktop, options.facegray, options.example, folder)
    print(f"desktop_test: {options.check} ok")


if __name__ == "__main__":
    main()
