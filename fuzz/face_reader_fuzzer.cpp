// Fuzzes the header reader and the raster decoder on one stream, and holds every decoded
// picture against a plain reference decode: the same samples, and not one byte read past
// the last digit that the picture needs.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "face_reader.h"
#include "reference_raster.h"
#include "test_support.h"

namespace {

// The input holds the whole file; the stream stands just after the header. The byte-at-a-time
// reference decoder reads the same raster from a stream of its own.
void check_raster(std::FILE* stream, std::string_view input, const face_header& header) {
  auto header_end = static_cast<std::size_t>(std::ftell(stream));
  stream_ptr reference_stream = memory_stream(input.substr(header_end));
  sample_rows expected;
  bool complete = true;
  try {
    expected = reference_read_face_raster(reference_stream.get(), header);
  } catch (const fatal_error&) {
    complete = false;
  }
  pm_sample_grid grid;
  try {
    grid = read_face_raster(stream, header);
  } catch (const fatal_error& failure) {
    if (complete || failure.report != "facegray: EOF / read error") {
      fuzz_finding("raster failed with: " + failure.report);
    }
    return;
  }
  if (!complete) {
    fuzz_finding("raster decoded from too few digits");
  }
  if (take_rows(grid) != expected) {
    fuzz_finding("samples differ from the reference");
  }
  if (std::ftell(stream) != static_cast<long>(header_end) + std::ftell(reference_stream.get())) {
    fuzz_finding("raster read past its last digit");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  start_fuzz_input();
  std::string_view input = fuzz_bytes(data, size);
  stream_ptr stream = memory_stream(input);
  face_header header;
  try {
    header = read_face_header(stream.get()).header;
  } catch (const fatal_error& failure) {
    expect_reader_failure(failure.report);
    return 0;
  }
  if (!declares_too_many_samples(header)) {
    check_raster(stream.get(), input, header);
  }
  return 0;
}
