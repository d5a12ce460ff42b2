// Fuzzes the whole conversion, as the program runs it, through the PGM writer into memory:
// a run either fails with one of the reader's messages or yields a well-formed PGM image,
// binary and plain, of the declared size, maxval and samples.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "face_reader.h"
#include "fuzz_support.h"
#include "hooks.h"
#include "imagelib.h"

namespace {

struct memory_output {
  char* bytes = nullptr;
  std::size_t size = 0;
  ~memory_output() { std::free(bytes); }
};

bool is_pgm_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Reads a PGM header number after white space; -1 when there is none or it passes 65535.
long pgm_number(std::string_view bytes, std::size_t& position) {
  while (position < bytes.size() && is_pgm_blank(bytes[position])) {
    ++position;
  }
  std::size_t start = position;
  long value = 0;
  while (position < bytes.size() && bytes[position] >= '0' && bytes[position] <= '9') {
    value = value * 10 + (bytes[position++] - '0');
    if (value > 65535) {
      return -1;
    }
  }
  return position == start ? -1 : value;
}

// Checks the image against the grid it was written from: magic, size, a maxval of 1 to
// 65535, then either one byte per sample filling the rest exactly, or plain numbers.
void check_pgm(std::string_view bytes, bool plain, const sample_grid& grid,
               const face_header& header, int maxval) {
  if (!bytes.starts_with(plain ? "P2" : "P5")) {
    fuzz_finding("PGM magic missing");
  }
  std::size_t position = 2;
  long cols = pgm_number(bytes, position);
  long rows = pgm_number(bytes, position);
  long image_maxval = pgm_number(bytes, position);
  if (cols != header.data_cols || rows != header.data_rows || image_maxval != maxval ||
      image_maxval < 1 || image_maxval > 255) {
    fuzz_finding("PGM header does not match the picture");
  }
  if (position == bytes.size() || !is_pgm_blank(bytes[position])) {
    fuzz_finding("PGM header lacks the blank after maxval");
  }
  ++position;
  auto width = static_cast<std::size_t>(cols);
  auto height = static_cast<std::size_t>(rows);
  if (!plain && bytes.size() - position != width * height) {
    fuzz_finding("PGM body of " + std::to_string(bytes.size() - position) + " bytes");
  }
  for (std::size_t row = 0; row < height; ++row) {
    const gray* samples = grid.rows[row];
    for (std::size_t col = 0; col < width; ++col) {
      long value =
          plain ? pgm_number(bytes, position) : static_cast<unsigned char>(bytes[position++]);
      if (value != static_cast<long>(samples[col])) {
        fuzz_finding("PGM sample differs at row " + std::to_string(row));
      }
    }
  }
  while (plain && position < bytes.size() && is_pgm_blank(bytes[position])) {
    ++position;
  }
  if (position != bytes.size()) {
    fuzz_finding("bytes after the last PGM sample");
  }
}

void write_and_check(const sample_grid& grid, const face_header& header, int maxval, bool plain) {
  memory_output output;
  std::FILE* stream = open_memstream(&output.bytes, &output.size);
  if (stream == nullptr) {
    fuzz_finding("open_memstream failed");
  }
  fuzz_stream closing(stream);
  pgm_writepgm(stream, grid.rows, header.data_cols, header.data_rows, maxval, plain ? 1 : 0);
  if (std::fclose(closing.release()) != 0) {
    fuzz_finding("closing the memory stream failed");
  }
  check_pgm(std::string_view(output.bytes, output.size), plain, grid, header, maxval);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  install_fuzz_handlers();
  fuzz_stream stream = fuzz_input_stream(data, size);
  try {
    auto [header, maxval] = read_face_header(stream.get());
    if (!declares_too_many_samples(header)) {
      sample_grid grid = read_face_raster(stream.get(), header);
      write_and_check(grid, header, maxval, false);
      write_and_check(grid, header, maxval, true);
      pm_freearray(grid);
    }
  } catch (const fuzz_failure& failure) {
    expect_reader_failure(failure.report);
  }
  return 0;
}
