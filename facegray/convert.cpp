#include "convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "archive_input.h"
#include "face_fields.h"
#include "index_page.h"
#include "input_plan.h"
#include "output_tree.h"

namespace {

// Reads the picture and closes the input, which the holder owns until then; the input is
// closed before any output is written.
void read_picture(input_holder input, const conversion& how, face_picture& picture) {
  read_face_picture(input.get(), how, picture);
  pm_close(input.release());
}

void write_picture_to_file(const char* path, const face_picture& picture, const conversion& how) {
  pending_output output;
  pm_openoutput(path, output);
  write_face_picture(output.stream, picture, how);
  pm_commitoutput(output);
}

bool ends_with(std::string_view path, std::string_view suffix) {
  return path.size() >= suffix.size() &&
         std::equal(suffix.begin(), suffix.end(), path.end() - static_cast<long>(suffix.size()),
                    [](char lower, char given) {
                      return std::tolower(static_cast<unsigned char>(given)) == lower;
                    });
}

// Names that promise an image format facegray doesn't write: a viewer would misread the PGM.
constexpr std::string_view other_image_suffixes[] = {".jpg", ".jpeg", ".webp", ".gif",
                                                     ".tif", ".tiff", ".bmp"};

// A write that fails for lack of room will fail for every file after it too.
bool storage_is_full(int reason) {
  return reason == ENOSPC || reason == EDQUOT || reason == EFBIG;
}

// The writer would replace the very file being read: refused while nothing is read yet.
void refuse_writing_over_the_input(std::FILE* input, const char* output_path) {
  struct stat input_status {};
  struct stat output_status {};
  if (fstat(fileno(input), &input_status) == 0 && stat(output_path, &output_status) == 0 &&
      input_status.st_dev == output_status.st_dev && input_status.st_ino == output_status.st_ino) {
    pm_error("can't write '%s': it is the file being read", output_path);
  }
}

// The picture as the index pages show it: at its display size unless the file already is,
// else at the file's own, so that the page knows every picture's place before it loads.
index_picture index_entry(std::string image, std::string file, const face_picture& picture,
                          const conversion& how) {
  index_picture entry;
  entry.image = std::move(image);
  entry.file = std::move(file);
  const face_header& header = picture.header;
  bool resampled = how.fit && has_display_size(header);
  if (!resampled && header.image_cols >= 1 && header.image_rows >= 1) {
    entry.display = std::pair{header.image_cols, header.image_rows};
  } else {
    entry.display = std::pair{picture.grid.cols, picture.grid.height};
  }
  entry.fields = header_fields(picture.fields);
  return entry;
}

// The fields with PNG's standard keyword for the picture's name in front: the person's first
// and last names joined by a space, or the one given. A header with a Title line of its own
// keeps it, and one without a name gets none.
std::vector<image_text> with_title(const std::vector<image_text>& fields) {
  std::string first_name;
  std::string last_name;
  for (const image_text& field : fields) {
    if (field.key == "Title") {
      return fields;
    }
    if (field.key == "FirstName") {
      first_name = field.value;
    } else if (field.key == "LastName") {
      last_name = field.value;
    }
  }
  if (first_name.empty() && last_name.empty()) {
    return fields;
  }
  std::string name = first_name.empty()  ? last_name
                     : last_name.empty() ? first_name
                                         : first_name + " " + last_name;
  std::vector<image_text> texts{{"Title", name}};
  texts.insert(texts.end(), fields.begin(), fields.end());
  return texts;
}

}  // namespace

void read_face_picture(std::FILE* input, const conversion& how, face_picture& picture) {
  face_reading reading{.fields = how.comments || how.index ? &picture.fields : nullptr,
                       .fitting = how.fit,
                       .quiet_non_square = how.sum_warnings};
  face_header_result result = read_face_header(input, reading);
  picture.maxval = result.maxval;
  picture.header = result.header;
  picture.non_square = result.non_square;
  picture.grid = read_face_raster(input, result.header);
  if (!has_display_size(result.header)) {
    return;
  }
  if (how.fit) {
    sample_grid fitted = pm_resizearray(picture.grid, result.header.image_cols,
                                        result.header.image_rows, picture.maxval);
    pm_freearray(picture.grid);
    picture.grid = fitted;
  } else {
    picture.display = {result.header.image_cols, result.header.image_rows};
  }
}

void write_face_picture(std::FILE* output, const face_picture& picture, const conversion& how) {
  const sample_grid& grid = picture.grid;
  const std::vector<image_text> no_fields;
  const std::vector<image_text>& fields = how.comments ? picture.fields : no_fields;
  if (how.png) {
    pm_writepng(output, grid.rows, grid.cols, grid.height, picture.maxval, with_title(fields),
                picture.display);
  } else {
    pgm_writepgmtext(output, grid.rows, grid.cols, grid.height, picture.maxval, 0, fields);
  }
}

conversion conversion_of(const facegray_options& options) {
  if (options.output != nullptr) {
    for (std::string_view suffix : other_image_suffixes) {
      if (ends_with(options.output, suffix)) {
        pm_error("can't write '%s': facegray writes PGM or PNG images only", options.output);
      }
    }
  }
  // Browsers don't show PGM, so the index page's pictures are PNG.
  return conversion{
      .png = options.png || options.index ||
             (options.output != nullptr && ends_with(options.output, ".png")),
      .comments = options.comments,
      .fit = options.fit,
      .index = options.index,
  };
}

void convert_one(input_holder input, const char* output_path, const conversion& how) {
  bool to_file = output_path != nullptr && std::string_view(output_path) != "-";
  if (to_file) {
    refuse_writing_over_the_input(input.get(), output_path);
  }
  decompress_input(input);
  face_picture picture;
  read_picture(std::move(input), how, picture);
  if (to_file) {
    write_picture_to_file(output_path, picture, how);
  } else {
    write_face_picture(stdout, picture, how);
    pm_close(stdout);
  }
}

void convert_into_folder(const std::vector<const char*>& files, const char* folder,
                         const conversion& how) {
  if (files.empty()) {
    pm_error("option '--outdir' needs one or more files to convert");
  }
  struct stat status {};
  if (stat(folder, &status) != 0) {
    pm_error("can't write into '%s': %s", folder, std::strerror(errno));
  }
  if (!S_ISDIR(status.st_mode)) {
    pm_error("can't write into '%s': %s", folder, std::strerror(ENOTDIR));
  }
  // Found now rather than after every file has been decoded for nothing.
  if (faccessat(AT_FDCWD, folder, W_OK | X_OK, AT_EACCESS) != 0) {
    pm_error("can't write into '%s': %s", folder, std::strerror(errno));
  }
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') {
    base.pop_back();
  }
  for (const char* file : files) {
    if (std::string_view(file) == "-") {
      pm_error("standard input can't be converted with '--outdir'; name the files");
    }
  }
  picture_plan plan = plan_pictures(files, {.extension = how.png ? ".png" : ".pgm",
                                            .folder = base,
                                            .skipped = {status.st_dev, status.st_ino},
                                            .pages = how.index ? index_page_names : nullptr});
  conversion batch_how = how;
  batch_how.sum_warnings = true;
  std::size_t non_square = 0;
  job_reports reports;
  reports.silent = false;
  std::vector<index_picture> index_pictures;
  std::vector<index_failure> index_failures;
  std::size_t converted = for_each_picture(
      plan,
      [&](const planned_picture& entry, stream_holder input) {
        face_picture picture;
        read_picture(std::move(input), batch_how, picture);
        std::string target = make_output_folders(base, entry.output);
        write_picture_to_file(target.c_str(), picture, batch_how);
        non_square += picture.non_square ? 1 : 0;
        if (how.index) {
          index_pictures.push_back(index_entry(entry.output, subject_of(entry), picture, how));
        }
      },
      &reports, [](const job_reports& failed) { return storage_is_full(failed.failure_errno); },
      [&](const planned_picture& entry, bool finished, const std::string& failure) {
        if (how.index && !finished) {
          index_failures.push_back({subject_of(entry), failure});
        }
      });
  if (non_square > 0) {
    pm_message(non_square == 1 ? "%zu picture has non-square pixels; '--fit' writes it square"
                               : "%zu pictures have non-square pixels; '--fit' writes them square",
               non_square);
  }
  if (how.index) {
    // TODO: the files the walks pass over, once the planner reports them.
    write_index_pages(base, {.pictures = std::move(index_pictures),
                             .failures = std::move(index_failures),
                             .passed_over = {}});
  }
  std::size_t pictures = picture_count(plan);
  if (converted < pictures) {
    pm_error("%zu of %zu files failed", pictures - converted, pictures);
  }
}
