#include "list_pictures.h"

#include <vector>

#include "face_fields.h"
#include "face_reader.h"

void read_listing(std::FILE* input, picture_listing& picture) {
  std::vector<image_text> lines;
  face_header_result result = read_face_header(input, face_reading{.fields = &lines});
  const face_header& header = result.header;
  // The raster is read as a conversion reads it, so a picture listed without an error is one
  // that converts.
  sample_grid grid = read_face_raster(input, header);
  pm_freearray(grid);
  picture.fields = header_fields(lines);
  picture.cols = header.data_cols;
  picture.rows = header.data_rows;
  if (header.image_cols >= 1 && header.image_rows >= 1) {
    picture.display = std::pair{header.image_cols, header.image_rows};
  }
}
