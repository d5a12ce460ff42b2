#pragma once

// Reads one FaceSaver picture: a text header of "Key: value" lines that ends at a line of
// one character, then the samples as pairs of hex digits, bottom row first. Every failure
// ends the run through pm_error.

#include <cstdint>
#include <vector>

#include "byte_source.h"
#include "pm_grid.h"
#include "pm_text.h"

// The picture in memory, as the reader hands it on: imagelib's grid.
using sample_grid = pm_sample_grid;

// The header's six numbers, each 0 until a line sets it.
struct face_header {
  std::int32_t data_cols = 0;    // stored raster width, from "PicData:"
  std::int32_t data_rows = 0;    // stored raster height
  std::int32_t data_depth = 0;   // bits per stored sample; only 8 is accepted
  std::int32_t image_cols = 0;   // display width, from "Image:"
  std::int32_t image_rows = 0;   // display height
  std::int32_t image_depth = 0;  // display depth; only 8 is accepted
  bool operator==(const face_header&) const = default;
};

// What a caller asks of read_face_header besides the header.
struct face_reading {
  // When set, receives each "Key: value" line but "PicData:" and "Image:", in file order, with
  // control bytes and the blanks that end the value dropped, and a UTF-8 byte-order mark before
  // the first key.
  std::vector<pm_image_text>* fields = nullptr;
  bool fitting = false;           // the picture will be scaled to its display size: no warning
  bool quiet_non_square = false;  // the caller sums up non-square pictures itself
};

struct face_header_result {
  face_header header;
  int maxval = 0;
  bool non_square = false;  // the pixels aren't square and the picture isn't being fitted
};

// Reads and checks the header up to and including the line that ends it, and warns when the
// displayed size says the pixels are not square. Returns the header and the output maxval.
face_header_result read_face_header(byte_source& input, const face_reading& reading = {});

// True when the "Image:" line gives a display size of at least 1 by 1 other than the stored
// size: the size at which the picture's pixels come out square.
bool has_display_size(const face_header& header);

// Allocates the grid and fills it from the raster that follows the header; reads exactly
// 2 × data_cols × data_rows hex digits and nothing after them. The caller owns the grid and
// frees it with pm_freearray; a failed read frees it before the run ends.
sample_grid read_face_raster(byte_source& input, const face_header& header);

// Returns the value (0-15) of the next hex digit, skipping every other byte.
int next_hex_digit(byte_source& input);
