#pragma once

// PNG: graymaps written as 8-bit grayscale PNG images, with text chunks and the pixels' shape.

#include <cstdio>
#include <vector>

#include "pm_grid.h"
#include "pm_text.h"

// The size at which an image is meant to be seen when its pixels are not square; 0 by 0 when
// they are.
struct pm_display_size {
  int cols = 0;
  int rows = 0;
};

// PNG's row filters, by the numbers that the format gives them.
enum class pm_png_filter : unsigned char { none = 0, sub = 1, up = 2, average = 3, paeth = 4 };

// How the pixels are coded. Every row goes through the one filter, then each byte is Huffman
// coded on its own with no search for repeated strings. The default suits photographs, whose
// filtered bytes are small differences that seldom repeat: Up coded portraits nearly as small
// as Paeth and adaptive filtering did, in less time (png_write.cpp has the figures).
struct pm_png_choices {
  pm_png_filter filter = pm_png_filter::up;
};

// Writes the grid's rows as one 8-bit grayscale PNG image, samples scaled from maxval (1 to 65535)
// to 255. Each text whose key PNG takes as a keyword (converted from UTF-8 to Latin-1) becomes one
// chunk, once per keyword with its last value: iTXt for a value in UTF-8 that is not ASCII,
// else tEXt. A display size of at least 1 by 1 gives the pixels' shape in a pHYs chunk.
// Ends the run when a write fails, and in a library built without PNG output.
void pm_writepng(std::FILE* stream, const pm_gray* const* grid, int cols, int rows, int maxval,
                 const std::vector<pm_image_text>& texts, pm_display_size display = {},
                 const pm_png_choices& choices = {});
