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

// Where the reader stands in the stream under the source: what the source took from the
// stream, less what it holds read ahead.
long reader_position(std::FILE* stream, const byte_source& source) {
  return std::ftell(stream) - static_cast<long>(source.end - source.next);
}

// The input holds the whole file; the source stands just after the header, reading the
// stream. The byte-at-a-time reference decoder reads the same raster from a stream of its own.
void check_raster(byte_source& source, std::FILE* stream, std::string_view input,
                  const face_header& header) {
  auto header_end = static_cast<std::size_t>(reader_position(stream, source));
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
    grid = read_face_raster(source, header);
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
  if (reader_position(stream, source) !=
      static_cast<long>(header_end) + std::ftell(reference_stream.get())) {
    fuzz_finding("raster read past its last digit");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  start_fuzz_input();
  std::string_view input = fuzz_bytes(data, size);
  std::FILE* stream = memory_stream(input).release();
  byte_source source = file_source(stream);
  face_header header;
  try {
    header = read_face_header(source).header;
  } catch (const fatal_error& failure) {
    expect_reader_failure(failure.report);
    return 0;
  }
  if (!declares_too_many_samples(header)) {
    check_raster(source, stream, input, header);
  }
  return 0;
}
