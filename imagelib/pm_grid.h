#pragma once

// Grids: graymaps in memory, a table of row pointers into one block of samples, and the
// largest sample values they may hold.

#include <cstddef>
#include <cstdint>
#include <memory>

// One graymap sample as the writers take it.
using pm_gray = std::uint32_t;

// The largest maximum sample value that a PGM image can declare, and that the writers take.
constexpr int pgm_largest_maxval = 65535;

// The largest value that `bits` bits hold, 2^bits - 1, for bits from 0 to 31; ends the run
// for any other number of bits.
int pm_bitstomaxval(int bits);

// A graymap in memory: a table of row pointers (row 0 the top) into one block of samples.
// The table and the block travel together, so the array can be filled row by row and freed.
struct pm_sample_grid {
  pm_gray** rows = nullptr;
  pm_gray* block = nullptr;
  int cols = 0;
  int height = 0;
};

// Returns an array of `rows` rows of `cols` samples, every row pointer set; the sample
// memory is left untouched. Ends the run when the size overflows or can't be allocated.
pm_sample_grid pm_allocarray(int cols, int rows);

// The same array, but each row pointer stays null until pm_setarrayrow sets it: a reader
// that fills the rows one by one then holds memory for the rows it has reached, not for all
// the rows that a header declares.
pm_sample_grid pm_allocemptyarray(int cols, int rows);

// Sets the pointer to the row (0 to height - 1) and returns it; ends the run for a row
// outside the array.
pm_gray* pm_setarrayrow(pm_sample_grid& array, int row);

// Releases the array's memory and leaves it empty; an empty array is left as it is.
void pm_freearray(pm_sample_grid& array);

// Holds an array that a failure must free: the holder frees it unless released.
struct pm_sample_grid_freer {
  void operator()(pm_sample_grid* array) const { pm_freearray(*array); }
};
using pm_sample_grid_holder = std::unique_ptr<pm_sample_grid, pm_sample_grid_freer>;
