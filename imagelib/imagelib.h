#pragma once

// The image library that the converter is built on: program set-up, input opening, reports
// that end the run, warnings, two-dimensional arrays and the PGM writer. Every failure ends
// the run through pm_error; no operation here returns an error code.

#include <cstddef>
#include <cstdint>
#include <cstdio>

// One graymap sample as the writer takes it.
using gray = std::uint32_t;

// The largest maximum sample value that a PGM image can declare.
constexpr int pgm_largest_maxval = 65535;

// Takes the library's own options out of the command line (lowering *argc) and acts on them:
// --quiet, --plain, --help and --version, each with one or two dashes, anywhere before "--",
// which is taken out too. --help and --version print and end the run with status 0.
void pgm_init(int* argc, char** argv);

// Opens a file for reading; "-" means standard input. Ends the run when it can't be opened
// or names a directory.
std::FILE* pm_openr(const char* name);

// Reports the program's usage with the argument synopsis and ends the run with status 1.
[[noreturn]] void pm_usage(const char* synopsis);

// Reports a printf-style message on standard error and ends the run with status 1.
[[noreturn]] [[gnu::format(printf, 1, 2)]] void pm_error(const char* format, ...);

// Reports a printf-style warning on standard error, unless --quiet was given, and returns.
[[gnu::format(printf, 1, 2)]] void pm_message(const char* format, ...);

// The largest value that `bits` bits hold, 2^bits - 1, for bits from 0 to 31.
int pm_bitstomaxval(int bits);

// Returns a table of `rows` row pointers, each to `cols` elements of `element_size` bytes; all
// rows lie in one block, whose memory is left untouched. The array lives until the process
// ends. Ends the run when the size overflows or can't be allocated.
void** pm_allocarray(int cols, int rows, std::size_t element_size);

// The same array, but each row pointer stays null until pm_setarrayrow sets it: a reader
// that fills the rows one by one then holds memory for the rows it has reached, not for all
// the rows that a header declares. Once every row is set, it is pm_allocarray's array.
void** pm_allocemptyarray(int cols, int rows, std::size_t element_size);

// Sets the pointer to the row in a table from pm_allocemptyarray and returns it.
void* pm_setarrayrow(void** table, int row);

// Writes the grid, as pm_allocarray gives it with rows of gray samples (row 0 the top), as
// one PGM image of that size and
// maxval (1 to 65535): binary unless force_plain is non-zero or --plain was given. Ends the
// run when a write fails.
void pgm_writepgm(std::FILE* stream, void* const* grid, int cols, int rows, int maxval,
                  int force_plain);

// Flushes and closes the stream; ends the run when either fails.
void pm_close(std::FILE* stream);
