"""FaceSaver face pictures read by the facegray library, the reader of the facegray program.

    import facegray
    picture = facegray.read("face.fs")      # plain, or compressed: .Z, gzip, bzip2, xz
    picture.fields                          # {"FirstName": "Grace", ...}, in the file's order
    picture.size, picture.display_size      # (cols, rows): stored, and to be seen at
    picture.samples                         # rows x cols uint8 numpy array, top row first
                                            # (bytes when numpy is missing)

A picture that can't be read raises facegray.Error with facegray's message; input that is
plainly no FaceSaver picture raises its subclass facegray.NotAFaceError. Importing
facegray.pillow lets Pillow open the pictures.
"""

import os
from dataclasses import dataclass

from ._reader import Error, NotAFaceError, library_version, read_bytes as _read_bytes
from ._reader import read_descriptor as _read_descriptor, read_path as _read_path

try:
    import numpy as _numpy
except ImportError:
    _numpy = None

__all__ = ["Error", "NotAFaceError", "Picture", "read", "read_bytes", "read_descriptor",
           "library_version"]


@dataclass
class Picture:
    fields: dict
    size: tuple
    display_size: tuple
    samples: object


def _picture(read):
    fields, cols, rows, display_cols, display_rows, samples = read
    if _numpy is not None:
        samples = _numpy.frombuffer(samples, dtype=_numpy.uint8).reshape(rows, cols)
    return Picture(dict(fields), (cols, rows), (display_cols, display_rows), samples)


def read(path):
    """The picture in the file at PATH (a str or os.PathLike)."""
    return _picture(_read_path(os.fsdecode(os.fspath(path))))


def read_bytes(data):
    """The picture that DATA (bytes) holds."""
    return _picture(_read_bytes(bytes(data)))


def read_descriptor(descriptor):
    """The picture read from the open DESCRIPTOR from its position on; it stays open."""
    return _picture(_read_descriptor(descriptor))
