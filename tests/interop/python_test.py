"""The Python module and the Pillow plugin against the command line's output, on the fuzz
corpus's named samples and the example: the same samples, fields, sizes and messages.

    FACEGRAY=BIN SOURCE=TREE PYTHONPATH=BUILD/python /usr/bin/python3 -m pytest python_test.py
"""

import glob
import io
import json
import os
import re
import subprocess

import pytest
from PIL import Image

import facegray
import facegray.pillow

FACEGRAY = os.environ["FACEGRAY"]
SOURCE = os.environ["SOURCE"]
EXAMPLE = os.path.join(SOURCE, "examples", "grace_hopper.fs")
CORPUS = sorted(glob.glob(os.path.join(SOURCE, "fuzz", "corpus", "*.*"))) + [EXAMPLE]
COMPRESSED = sorted(glob.glob(os.path.join(SOURCE, "fuzz", "corpus", "compressed_*")))


def converted(path):
    """The command line's PGM of the picture as (cols, rows, samples), or its message."""
    result = subprocess.run([FACEGRAY, "--quiet", path], capture_output=True)
    if result.returncode != 0:
        assert result.stderr.startswith(b"facegray: ") and result.stdout == b""
        return result.stderr[len(b"facegray: "):].decode().rstrip("\n")
    header = re.match(rb"P5\n(\d+) (\d+)\n255\n", result.stdout)
    cols, rows = int(header[1]), int(header[2])
    samples = result.stdout[header.end():]
    assert len(samples) == cols * rows
    return cols, rows, samples


def listed(path):
    """--list's line for the picture."""
    result = subprocess.run([FACEGRAY, "--list", path], capture_output=True, check=True)
    return json.loads(result.stdout)


def name_of(path):
    return os.path.basename(path)


@pytest.mark.parametrize("path", CORPUS, ids=name_of)
def test_read_gives_the_command_lines_samples_or_message(path):
    expected = converted(path)
    if isinstance(expected, str):
        with pytest.raises(facegray.Error) as raised:
            facegray.read(path)
        if isinstance(raised.value, facegray.NotAFaceError):
            assert str(raised.value).startswith("not a FaceSaver picture: ")
        else:
            assert str(raised.value) == expected
        return
    picture = facegray.read(path)
    cols, rows, samples = expected
    assert picture.size == (cols, rows)
    assert picture.samples.shape == (rows, cols)
    assert picture.samples.tobytes() == samples


@pytest.mark.parametrize("path", [p for p in CORPUS if isinstance(converted(p), tuple)],
                         ids=name_of)
def test_read_gives_the_listings_fields_and_display_size(path):
    picture = facegray.read(path)
    line = listed(path)
    assert picture.fields == line["fields"]
    assert list(picture.fields) == list(line["fields"])
    assert picture.display_size == tuple(line["display"] or line["size"])


def test_path_bytes_and_descriptor_read_alike(tmp_path):
    from_path = facegray.read(EXAMPLE)
    with open(EXAMPLE, "rb") as source:
        data = source.read()
    (tmp_path / "face").write_bytes(data)
    for picture in (facegray.read_bytes(data), facegray.read(tmp_path / "face")):
        assert picture.fields == from_path.fields
        assert (picture.samples == from_path.samples).all()
    with open(EXAMPLE, "rb") as source:
        picture = facegray.read_descriptor(source.fileno())
        assert source.fileno() >= 0 and os.fstat(source.fileno())
    assert (picture.samples == from_path.samples).all()


def test_samples_are_bytes_without_numpy(monkeypatch):
    monkeypatch.setattr(facegray, "_numpy", None)
    picture = facegray.read(EXAMPLE)
    assert isinstance(picture.samples, bytes)
    assert picture.samples == converted(EXAMPLE)[2]


def test_missing_file_and_non_face_raise():
    with pytest.raises(facegray.Error) as raised:
        facegray.read("/nonexistent/face.fs")
    assert str(raised.value) == "can't open '/nonexistent/face.fs': No such file or directory"
    assert isinstance(raised.value, OSError)
    with pytest.raises(facegray.NotAFaceError) as raised:
        facegray.read_bytes(b"\x89PNG\r\n\x1a\n")
    assert str(raised.value) == "not a FaceSaver picture: it is a PNG image"


def read_pgm_with_pillow(path):
    result = subprocess.run([FACEGRAY, "--quiet", path], capture_output=True, check=True)
    with Image.open(io.BytesIO(result.stdout)) as picture:
        picture.load()
        return picture.mode, picture.size, picture.tobytes()


@pytest.mark.parametrize("path", [EXAMPLE] + COMPRESSED, ids=name_of)
def test_pillow_opens_plain_and_compressed_faces(path):
    with Image.open(path) as picture:
        assert picture.format == "FACESAVER"
        picture.load()
        assert (picture.mode, picture.size, picture.tobytes()) == read_pgm_with_pillow(path)


def test_pillow_info_holds_the_listings_fields_and_display_size():
    line = listed(EXAMPLE)
    with Image.open(EXAMPLE) as picture:
        assert picture.info["fields"] == line["fields"]
        assert picture.info["display_size"] == tuple(line["display"]) == (108, 128)


@pytest.mark.parametrize("content", [
    b"Subject: no face here\n\njust text\n",
    b"tar and feathers",
], ids=["text_with_a_key", "text_without_a_key"])
def test_pillow_leaves_other_files(tmp_path, content):
    path = tmp_path / "other"
    path.write_bytes(content)
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(path)


def test_pillow_still_opens_its_own_formats(tmp_path):
    for kind in ("PNG", "PPM", "GIF"):
        path = tmp_path / f"gray.{kind.lower()}"
        Image.new("L", (3, 2), 7).save(path, kind)
        with Image.open(path) as picture:
            assert picture.format == kind


def test_pillow_accept_goes_by_the_first_bytes():
    accept = facegray.pillow._accept
    for prefix in (b"FirstName: Grac", b"PicData: 96 128", b"\xef\xbb\xbfFirstName: ",
                   b"OrganizationName", b"\x1f\x9d\x90F", b"\x1f\x8b\x08\x00"):
        assert accept(prefix), prefix
    # Pillow hands over the first 16 bytes.
    for prefix in (b"", b" Indented: x", b"P5\n96 128\n255\n", b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR",
                   b"GIF89a\x60\x00\x80\x00\xf7\x00\x00\x00\x00\x00",
                   b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01", b"two\nlines: x"):
        assert not accept(prefix), prefix


def test_pillow_gives_a_damaged_faces_message():
    damaged = os.path.join(SOURCE, "fuzz", "corpus", "short_raster.fs")
    with pytest.raises(facegray.Error) as raised:
        Image.open(damaged)
    assert str(raised.value) == converted(damaged) == "EOF / read error"
