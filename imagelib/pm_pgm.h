#pragma once

// PGM: graymaps written in the binary or the plain form, with text as comment lines.

#include <cstdio>
#include <vector>

#include "pm_grid.h"
#include "pm_text.h"

// Writes the grid's rows (row 0 the top, each of cols samples) as one PGM image of that size and
// maxval (1 to 65535): binary unless force_plain is non-zero or --plain was given. Ends the
// run when a write fails.
void pgm_writepgm(std::FILE* stream, const pm_gray* const* grid, int cols, int rows, int maxval,
                  int force_plain);

// pgm_writepgm with a comment line right after the magic number for each text.
void pgm_writepgmtext(std::FILE* stream, const pm_gray* const* grid, int cols, int rows, int maxval,
                      int force_plain, const std::vector<pm_image_text>& texts);
