#include "list_pictures.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive_input.h"
#include "batch_run.h"
#include "face_fields.h"
#include "face_reader.h"
#include "input_plan.h"
#include "output_claims.h"
#include "pm_frame.h"
#include "pm_grid.h"
#include "pm_output.h"
#include "pm_text.h"

namespace {

void write_line(const std::string& line) {
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) {
    pm_error("error writing standard output: %s", std::strerror(errno));
  }
}

// Fills the listing's fields and sizes from what was read.
void note_header(const face_header& header, const std::vector<pm_image_text>& lines,
                 picture_listing& picture) {
  picture.fields = header_fields(lines);
  picture.cols = header.data_cols;
  picture.rows = header.data_rows;
  if (header.image_cols >= 1 && header.image_rows >= 1) {
    picture.display = std::pair{header.image_cols, header.image_rows};
  }
}

// read_listing for a picture that '--outdir' would write: it also returns the bytes written
// with `how`, so that a later copy under the same name can be told from a clash.
std::string read_listing_rendered(byte_source& input, picture_listing& listing,
                                  const conversion& how) {
  face_picture picture;
  face_header_result result = read_face_header(input, face_reading{.fields = &picture.fields});
  picture.header = result.header;
  picture.maxval = result.maxval;
  picture.grid = read_face_raster(input, result.header);
  note_header(result.header, picture.fields, listing);
  fit_face_picture(picture, how);
  return rendered_picture(picture, how);
}

// What one listing line is made of, as the batch goes: the job fills it, the settling writes
// it.
struct listing_batch {
  pm_job_reports reports;  // silent: warnings and failures go into the lines
  picture_listing picture;
  std::size_t failed = 0;

  picture_job job(output_claims* claims, const conversion& how) {
    return [this, claims, &how](const planned_picture& entry, byte_source input) -> picture_result {
      if (claims == nullptr || entry.output.empty()) {
        read_listing(input, picture);
        picture.reason =
            entry.not_written.empty() ? std::nullopt : std::optional(entry.not_written);
        return {};
      }
      // Digested as the run would write it, since a picture met later (a bundle's member, or
      // with --name, any picture) may take the same name.
      std::string bytes = read_listing_rendered(input, picture, how);
      std::string output = how.name != nullptr
                               ? header_named_output(entry.output, picture.fields, how)
                               : entry.output;
      output_claim claim = claim_output(*claims, output, subject_of(entry));
      if (claim.clash.empty()) {
        picture.output = output;
        note_output_digest(*claims, claim.part, output_digest(bytes));
      } else if (claim.first_digest && output_digest(bytes) == *claim.first_digest) {
        picture.reason = "passed over: byte for byte the image already written to '" + output + "'";
      } else {
        picture.reason = claim.clash;
      }
      return {};
    };
  }

  picture_settled settle(bool has_output) {
    return [this, has_output](const planned_picture& entry, picture_outcome outcome,
                              const std::string& reason) {
      picture.file = entry.path;
      if (entry.in_bundle) {
        picture.member = entry.member;
      }
      picture.has_output = has_output;
      picture.warnings = std::move(reports.warnings);
      reports.warnings.clear();
      if (outcome == picture_outcome::failed) {
        picture.error = reason;
        picture.output.reset();
        ++failed;
      } else if (outcome == picture_outcome::not_a_picture ||
                 outcome == picture_outcome::folder_passed_over) {
        picture.skipped = reason;
      }
      write_line(listing_line(picture));
      picture = picture_listing{};
    };
  }
};

// Standard input, which the planner doesn't take: read like a file, decompressed if need be,
// or, when it holds a bundle, member by member. Returns how many pictures failed.
std::size_t list_standard_input(bool& read_before) {
  picture_listing picture;
  picture.file = "-";
  pm_job_reports reports;
  byte_source bundle;
  bool listed = pm_runjob(
      "-",
      [&] {
        // It is closed after its picture; a second "-" would read a closed stream.
        if (read_before) {
          pm_error("standard input can't be read twice");
        }
        read_before = true;
        byte_source input = file_source(pm_openr("-"));
        if (open_input_data(input).bundle != nullptr) {
          bundle = std::move(input);
          return;
        }
        read_listing(input, picture);
      },
      &reports);
  if (is_open(bundle)) {
    listing_batch batch;
    conversion how;
    for_each_member(std::move(bundle), "-", batch.job(nullptr, how), &batch.reports,
                    batch.settle(false));
    return batch.failed;
  }
  picture.warnings = reports.warnings;
  if (!listed) {
    picture.error = reports.failure;
  }
  write_line(listing_line(picture));
  return listed ? 0 : 1;
}

// Lists the pictures that the files, folders and bundles hold, in the planner's order.
// Returns how many failed.
std::size_t list_planned(const std::vector<const char*>& inputs, const conversion& how) {
  picture_plan plan = plan_pictures(inputs, {.extension = how.format->suffix, .listing = true});
  output_claims claims;
  listing_batch batch;
  for_each_picture(plan, batch.job(&claims, how), &batch.reports, nullptr, batch.settle(true));
  return batch.failed;
}

}  // namespace

std::size_t list_pictures(const std::vector<const char*>& files, const conversion& how) {
  std::size_t failed = 0;
  bool read_standard_input = false;
  // Standard input is listed where it stands among the other inputs.
  std::vector<const char*> named;
  auto list_named = [&] {
    if (!named.empty()) {
      failed += list_planned(named, how);
      named.clear();
    }
  };
  for (const char* file : files) {
    if (std::string_view(file) == "-") {
      list_named();
      failed += list_standard_input(read_standard_input);
    } else {
      named.push_back(file);
    }
  }
  list_named();
  if (files.empty()) {
    failed += list_standard_input(read_standard_input);
  }
  pm_close(stdout);
  return failed;
}

void read_listing(byte_source& input, picture_listing& picture) {
  std::vector<pm_image_text> lines;
  face_header_result result = read_face_header(input, face_reading{.fields = &lines});
  // The raster is read as a conversion reads it, so a picture listed without an error is one
  // that converts.
  pm_sample_grid grid = read_face_raster(input, result.header);
  pm_freearray(grid);
  note_header(result.header, lines, picture);
}
