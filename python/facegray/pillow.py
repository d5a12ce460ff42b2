"""Pillow opens FaceSaver pictures once this module is imported:

    import facegray.pillow
    from PIL import Image
    with Image.open("face.fs") as picture:      # or a compressed one, such as First.Last.Z
        picture.mode, picture.size               # "L", the stored size
        picture.info["fields"], picture.info["display_size"]

The picture is read whole by the facegray library when it is opened. A file whose first bytes
can't start a FaceSaver picture, or a compressed one, is left to Pillow's other formats, and
so is one that turns out to hold no picture; a damaged picture raises facegray.Error with
facegray's message.
"""

from PIL import Image, ImageFile

from . import NotAFaceError
from ._reader import read_bytes

FORMAT = "FACESAVER"

# compress (.Z), gzip, bzip2 and xz: the compressed data that the library reads.
_COMPRESSED = (b"\x1f\x9d", b"\x1f\x8b", b"BZh", b"\xfd7zXZ\x00")
_BYTE_ORDER_MARK = b"\xef\xbb\xbf"


def _accept(prefix):
    """Compressed data, or a first header line that is a key and a colon so far."""
    if prefix.startswith(_COMPRESSED):
        return True
    if prefix.startswith(_BYTE_ORDER_MARK):
        prefix = prefix[len(_BYTE_ORDER_MARK):]
    key = prefix.split(b":", 1)[0]
    if not key or key[0] in b" \t":
        return False
    return all(byte >= 0x20 and byte != 0x7F for byte in key)


class FaceSaverImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "FaceSaver face picture"

    def _open(self):
        try:
            fields, cols, rows, display_cols, display_rows, samples = read_bytes(self.fp.read())
        except NotAFaceError as error:
            raise SyntaxError(str(error)) from None
        # Pillow 10.1 made mode a property over _mode.
        if isinstance(getattr(type(self), "mode", None), property):
            self._mode = "L"
        else:
            self.mode = "L"
        self._size = (cols, rows)
        self.info["fields"] = dict(fields)
        self.info["display_size"] = (display_cols, display_rows)
        self.tile = []
        self._samples = samples

    def load(self):
        if self._samples is not None:
            self.im = Image.core.new(self.mode, self.size)
            self.frombytes(self._samples)
            self._samples = None
        return Image.Image.load(self)


Image.register_open(FORMAT, FaceSaverImageFile, _accept)
Image.register_extension(FORMAT, ".fs")
Image.register_mime(FORMAT, "image/x-facesaver")
