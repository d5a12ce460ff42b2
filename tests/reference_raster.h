#pragma once

// The raster decoder at its plainest, one getc per byte: the behaviour that the converter's
// block decoder must match exactly, kept here to test it against.

#include <cstdio>

#include "face_reader.h"
#include "test_support.h"

// Reads 2 × data_cols × data_rows hex digits, skipping every other byte, and returns the
// samples row by row from the top (the file holds the bottom row first). Fails through
// pm_error with "EOF / read error" when the stream ends or fails first.
sample_rows reference_read_face_raster(std::FILE* stream, const face_header& header);
