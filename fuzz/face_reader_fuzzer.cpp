// Fuzzes the header reader and the raster decoder on one stream, and holds every decoded
// picture against a plain reference decode: the same samples, and not one byte read past
// the last digit that the picture needs.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "face_reader.h"
#include "fuzz_support.h"
#include "hooks.h"
#include "reference_raster.h"

namespace {

// The input holds the whole file; the stream stands just after the header. The byte-at-a-time
// reference decoder reads the same raster from a stream of its own.
void check_raster(std::FILE* stream, std::string_view input, const face_header& header) {
  auto header_end = static_cast<std::size_t>(std::ftell(stream));
  std::string_view raster = input.substr(header_end);
  fuzz_stream reference_stream =
      fuzz_input_stream(reinterpret_cast<const std::uint8_t*>(raster.data()), raster.size());
  std::vector<std::vector<std::uint32_t>> expected;
  bool complete = true;
  try {
    expected = reference_read_face_raster(reference_stream.get(), header);
  } catch (const fuzz_failure&) {
    complete = false;
  }
  sample_grid grid;
  try {
    grid = read_face_raster(stream, header);
  } catch (const fuzz_failure& failure) {
    if (complete || failure.report != "facegray: EOF / read error") {
      fuzz_finding("raster failed with: " + failure.report);
    }
    return;
  }
  if (!complete) {
    fuzz_finding("raster decoded from too few digits");
  }
  auto cols = static_cast<std::size_t>(header.data_cols);
  for (std::size_t row = 0; row < expected.size(); ++row) {
    const gray* samples = grid.rows[row];
    if (!std::equal(samples, samples + cols, expected[row].begin())) {
      fuzz_finding("samples differ from the reference in row " + std::to_string(row));
    }
  }
  pm_freearray(grid);
  if (std::ftell(stream) != static_cast<long>(header_end) + std::ftell(reference_stream.get())) {
    fuzz_finding("raster read past its last digit");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  install_fuzz_handlers();
  fuzz_stream stream = fuzz_input_stream(data, size);
  face_header header;
  try {
    header = read_face_header(stream.get()).header;
  } catch (const fuzz_failure& failure) {
    expect_reader_failure(failure.report);
    return 0;
  }
  if (!declares_too_many_samples(header)) {
    check_raster(stream.get(), std::string_view(reinterpret_cast<const char*>(data), size), header);
  }
  return 0;
}
