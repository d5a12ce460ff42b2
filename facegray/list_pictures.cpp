#include "list_pictures.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "face_fields.h"
#include "face_reader.h"

namespace {

struct stream_closer {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};

void write_line(const std::string& line) {
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) {
    pm_error("error writing standard output: %s", std::strerror(errno));
  }
}

}  // namespace

std::size_t list_pictures(const std::vector<const char*>& files) {
  std::vector<const char*> inputs = files;
  if (inputs.empty()) {
    inputs.push_back("-");
  }
  std::size_t failed = 0;
  bool stdin_read = false;
  for (const char* file : inputs) {
    picture_listing picture;
    picture.file = file;
    job_reports reports;
    bool listed = pm_runjob(
        file,
        [&] {
          // Standard input is closed after its picture; a second "-" would read a closed stream.
          if (std::string_view(file) == "-") {
            if (stdin_read) {
              pm_error("standard input can't be read twice");
            }
            stdin_read = true;
          }
          std::unique_ptr<std::FILE, stream_closer> input(pm_openr(file));
          read_listing(input.get(), picture);
          pm_close(input.release());
        },
        &reports);
    picture.warnings = reports.warnings;
    if (!listed) {
      picture.error = reports.failure;
      ++failed;
    }
    write_line(listing_line(picture));
  }
  pm_close(stdout);
  return failed;
}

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
