// The library's one way of reading: every entry opens a stream and hands it, as a byte source,
// to the reader that the program uses, inside one of imagelib's jobs, so that a failure becomes a
// facegray_error here instead of ending the host's process.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "archive_input.h"
#include "face_fields.h"
#include "face_reader.h"
#include "facegray/facegray.h"
#include "not_a_picture.h"
#include "pm_frame.h"
#include "pm_grid.h"
#include "pm_output.h"
#include "pm_text.h"

facegray_error::facegray_error(const std::string& message, bool is_not_a_picture)
    : std::runtime_error(message), not_a_picture(is_not_a_picture) {}

facegray_error::~facegray_error() = default;

namespace {

// imagelib keeps the job's subject and the reports' collector for the whole process.
std::mutex reading_turn;

facegray_picture picture_of(byte_source& input, std::string& not_a_picture) {
  decompress_input(input);
  not_a_picture = why_not_a_picture(input);
  if (!not_a_picture.empty()) {
    return {};
  }
  std::vector<pm_image_text> lines;
  face_header_result result = read_face_header(input, {.fields = &lines, .quiet_non_square = true});
  pm_sample_grid grid = read_face_raster(input, result.header);
  pm_sample_grid_holder held(&grid);
  const face_header& header = result.header;
  facegray_picture picture;
  for (const pm_image_text& field : header_fields(lines)) {
    picture.fields.push_back({field.key, field.value});
  }
  picture.cols = grid.cols;
  picture.rows = grid.height;
  bool displayed = header.image_cols >= 1 && header.image_rows >= 1;
  picture.display_cols = displayed ? header.image_cols : grid.cols;
  picture.display_rows = displayed ? header.image_rows : grid.height;
  // The only depth read is 8, so every sample already is a byte.
  picture.samples.resize(static_cast<std::size_t>(grid.cols) *
                         static_cast<std::size_t>(grid.height));
  std::uint8_t* out = picture.samples.data();
  for (int row = 0; row < grid.height; ++row) {
    for (int col = 0; col < grid.cols; ++col) {
      *out++ = static_cast<std::uint8_t>(grid.rows[row][col]);
    }
  }
  return picture;
}

// Opens the stream with `open` and reads the picture from it, all inside a job whose
// failure is thrown as facegray_error with the job's message.
facegray_picture read_from(const std::function<std::FILE*()>& open) {
  std::lock_guard turn(reading_turn);
  facegray_picture picture;
  std::string not_a_picture;
  pm_job_reports reports;  // silent: nothing goes to standard error
  bool finished = pm_runjob(
      "",
      [&] {
        byte_source input = file_source(open());
        picture = picture_of(input, not_a_picture);
      },
      &reports);
  if (!finished) {
    throw facegray_error(reports.failure, false);
  }
  if (!not_a_picture.empty()) {
    throw facegray_error("not a FaceSaver picture: " + not_a_picture, true);
  }
  return picture;
}

}  // namespace

facegray_picture facegray_read_path(const char* path) {
  return read_from([path] {
    // The program reads standard input for "-"; here it is a file of that name.
    return pm_openr(std::strcmp(path, "-") == 0 ? "./-" : path);
  });
}

facegray_picture facegray_read_descriptor(int descriptor) {
  return read_from([descriptor] {
    int own = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
      pm_error("can't read descriptor %d: %s", descriptor, std::strerror(errno));
    }
    std::FILE* stream = fdopen(own, "rb");
    if (stream == nullptr) {
      int reason = errno;
      close(own);
      pm_error("can't read descriptor %d: %s", descriptor, std::strerror(reason));
    }
    return stream;
  });
}

facegray_picture facegray_read_memory(const void* bytes, std::size_t size) {
  return read_from([bytes, size] {
    // fmemopen only reads through the pointer in "rb" mode; with no bytes it needs one anyway.
    static char no_bytes = 0;
    void* start = size == 0 ? &no_bytes : const_cast<void*>(bytes);
    std::FILE* stream = fmemopen(start, size, "rb");
    if (stream == nullptr) {
      pm_error("out of memory");
    }
    return stream;
  });
}

const char* facegray_version() {
  return FACEGRAY_VERSION;
}
