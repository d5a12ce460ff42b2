/*
 * Samples are decoded straight into their place in the grid, one digit at a time, so the stream is
 * left just after the last digit used.
 */
#include "reference_raster.h"

#include "imagelib.h"

namespace {

int reference_hex_digit(std::FILE* stream) {
  for (;;) {
    // Kept as an int so that a 0xFF byte, which is skipped, differs from EOF.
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
  }
}

}  // namespace

sample_rows reference_read_face_raster(std::FILE* stream, const face_header& header) {
  sample_rows rows(static_cast<std::size_t>(header.data_rows),
                   std::vector<std::uint32_t>(static_cast<std::size_t>(header.data_cols)));
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    for (std::uint32_t& sample : *row) {
      // Separate statements fix the order of the two reads: "9F" gives 9 * 16 + 15 = 159.
      int high = reference_hex_digit(stream);
      int low = reference_hex_digit(stream);
      sample = static_cast<std::uint32_t>(high * 16 + low);
    }
  }
  return rows;
}
