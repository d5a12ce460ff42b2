#include <cstdint>
#include <cstdio>

#include "face_reader.h"
#include "imagelib.h"

int next_hex_digit(std::FILE* stream) {
  for (;;) {
    int byte = std::getc(stream);
    if (byte == EOF) {
      pm_error("EOF / read error");
    }
    if (byte >= '0' && byte <= '9') {
      return byte - '0';
    }
    if (byte >= 'A' && byte <= 'F') {
      return byte - 'A' + 10;
    }
    if (byte >= 'a' && byte <= 'f') {
      return byte - 'a' + 10;
    }
    // Anything else, line ends and blanks included, is skipped wherever it stands.
  }
}

sample_grid read_face_raster(std::FILE* stream, const face_header& header) {
  sample_grid grid = pm_allocarray(header.data_cols, header.data_rows, sizeof(std::uint32_t));
  // The file holds the bottom row first.
  for (std::int32_t row = header.data_rows - 1; row >= 0; --row) {
    auto* samples = static_cast<std::uint32_t*>(grid[row]);
    for (std::int32_t col = 0; col < header.data_cols; ++col) {
      int high = next_hex_digit(stream);
      int low = next_hex_digit(stream);
      samples[col] = static_cast<std::uint32_t>(high * 16 + low);
    }
  }
  return grid;
}
