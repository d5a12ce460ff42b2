#include "list_pictures.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive_input.h"
#include "face_fields.h"
#include "face_reader.h"
#include "input_plan.h"

namespace {

void write_line(const std::string& line) {
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) {
    pm_error("error writing standard output: %s", std::strerror(errno));
  }
}

// Standard input, which the planner doesn't take: read like a file, decompressed if need be.
// Returns whether it was listed whole.
bool list_standard_input(bool& read_before) {
  picture_listing picture;
  picture.file = "-";
  job_reports reports;
  bool listed = pm_runjob(
      "-",
      [&] {
        // It is closed after its picture; a second "-" would read a closed stream.
        if (read_before) {
          pm_error("standard input can't be read twice");
        }
        read_before = true;
        stream_holder input(pm_openr("-"));
        decompress_input(input);
        read_listing(input.get(), picture);
      },
      &reports);
  picture.warnings = reports.warnings;
  if (!listed) {
    picture.error = reports.failure;
  }
  write_line(listing_line(picture));
  return listed;
}

// Lists the pictures that the files, folders and bundles hold, in the planner's order.
// Returns how many failed.
std::size_t list_planned(const std::vector<const char*>& inputs) {
  planning how;
  how.listing = true;
  picture_plan plan = plan_pictures(inputs, how);
  job_reports reports;  // silent: warnings and failures go into the lines
  picture_listing picture;
  std::size_t failed = 0;
  for_each_picture(
      plan,
      [&](const planned_picture&, stream_holder input) { read_listing(input.get(), picture); },
      &reports, nullptr,
      [&](const planned_picture& entry, bool listed, const std::string& failure) {
        picture.file = entry.path;
        if (entry.in_bundle) {
          picture.member = entry.member;
        }
        picture.warnings = std::move(reports.warnings);
        reports.warnings.clear();
        if (!listed) {
          picture.error = failure;
          ++failed;
        }
        write_line(listing_line(picture));
        picture = picture_listing{};
      });
  return failed;
}

}  // namespace

std::size_t list_pictures(const std::vector<const char*>& files) {
  std::size_t failed = 0;
  bool read_standard_input = false;
  // Standard input is listed where it stands among the other inputs.
  std::vector<const char*> named;
  auto list_named = [&] {
    if (!named.empty()) {
      failed += list_planned(named);
      named.clear();
    }
  };
  for (const char* file : files) {
    if (std::string_view(file) == "-") {
      list_named();
      failed += list_standard_input(read_standard_input) ? 0U : 1U;
    } else {
      named.push_back(file);
    }
  }
  list_named();
  if (files.empty()) {
    failed += list_standard_input(read_standard_input) ? 0U : 1U;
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
