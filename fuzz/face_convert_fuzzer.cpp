// Fuzzes the whole conversion, as the program runs it, through the PGM writer into memory:
// a run either fails with one of the reader's messages or yields a well-formed PGM image,
// binary and plain, of the declared size, maxval and samples.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "face_reader.h"
#include "imagelib.h"
#include "test_support.h"

namespace {

// The image must parse, filling the bytes exactly, to the grid it was written from.
void write_and_check(const gray_array& grid, const face_header& header, int maxval, bool plain) {
  if (grid.cols != header.data_cols || grid.height != header.data_rows) {
    fuzz_finding("grid is not of the declared size");
  }
  pgm_image expected = image_of(plain ? "P2" : "P5", rows_of(grid), maxval);
  pgm_image image;
  try {
    image = parse_pgm(
        written_pgm(grid.rows, header.data_cols, header.data_rows, maxval, plain ? 1 : 0));
  } catch (const std::runtime_error& malformed) {
    fuzz_finding(std::string("malformed PGM image: ") + malformed.what());
  }
  if (image != expected) {
    fuzz_finding("PGM image does not match the picture");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  start_fuzz_input();
  stream_ptr stream = memory_stream(fuzz_bytes(data, size));
  try {
    auto [header, maxval] = read_face_header(stream.get());
    if (!declares_too_many_samples(header)) {
      sample_grid grid = read_face_raster(stream.get(), header);
      write_and_check(grid, header, maxval, false);
      write_and_check(grid, header, maxval, true);
      pm_freearray(grid);
    }
  } catch (const fatal_error& failure) {
    expect_reader_failure(failure.report);
  }
  return 0;
}
