#pragma once

// Resampling: a graymap made larger or smaller with a cubic filter.

#include "pm_grid.h"

// Returns the array (maxval 1 to 65535) resampled to cols × rows with a cubic filter made for
// photographs, a side that keeps its length copied, samples kept within 0 to maxval. Ends the
// run when the new array can't be allocated, when the resampler's buffers would pass its 32-bit
// sizes, and when a side reduced or kept is so long (the product of its lengths past 2^32) that
// setting up its filter would take minutes.
pm_sample_grid pm_resizearray(const pm_sample_grid& array, int cols, int rows, int maxval);
