#include "convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "archive_input.h"
#include "batch_run.h"
#include "byte_source.h"
#include "face_fields.h"
#include "index_page.h"
#include "input_plan.h"
#include "output_claims.h"
#include "output_tree.h"
#include "pm_frame.h"
#include "pm_grid.h"
#include "pm_output.h"
#include "pm_png.h"
#include "pm_resample.h"
#include "pm_text.h"
#include "progress.h"

namespace {

// Reads the picture and closes the input, which is owned here; the input is closed before any
// output is written.
void read_picture(byte_source input, const conversion& how, face_picture& picture) {
  read_face_picture(input, how, picture);
}

void write_picture_to_file(const char* path, const face_picture& picture, const conversion& how) {
  pm_pending_output output;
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

// The names of the formats written, as a sentence lists them: "PGM or PNG".
std::string format_names() {
  std::string names;
  for (std::size_t row = 0; row < output_formats.size(); ++row) {
    names += row == 0 ? "" : row + 1 == output_formats.size() ? " or " : ", ";
    names += output_formats[row].name;
  }
  return names;
}

// A write that fails for lack of room will fail for every file after it too.
bool storage_is_full(int reason) {
  return reason == ENOSPC || reason == EDQUOT || reason == EFBIG;
}

// The writer would replace the very file being read: refused while nothing is read yet.
void refuse_writing_over_the_input(const byte_source& input, const char* output_path) {
  struct stat input_status {};
  struct stat output_status {};
  if (fstat(input.descriptor, &input_status) == 0 && stat(output_path, &output_status) == 0 &&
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
  bool resampled = (how.fit && has_display_size(header)) || how.size > 0;
  if (!resampled && header.image_cols >= 1 && header.image_rows >= 1) {
    entry.display = std::pair{header.image_cols, header.image_rows};
  } else {
    entry.display = std::pair{picture.grid.cols, picture.grid.height};
  }
  entry.fields = header_fields(picture.fields);
  return entry;
}

// The bytes of the image this run wrote at the relative path, read back from the file; none
// when it can't be read, with errno saying why.
std::optional<std::string> written_image(output_folders& folders, const std::string& relative) {
  output_place place = make_output_folders(folders, relative);
  int descriptor =
      openat(place.folder, place.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    return std::nullopt;
  }
  byte_source file = descriptor_source(descriptor);
  std::string bytes;
  for (std::string_view piece; !(piece = take_ahead(file, 64 * 1024)).empty();) {
    bytes.append(piece);
  }
  if (file.failed_errno != 0) {
    errno = file.failed_errno;  // for the report of a copy that can't read it
    return std::nullopt;
  }
  return bytes;
}

// Writes an image into the stream.
using image_writing = std::function<void(std::FILE* stream)>;

// The bytes that `write` writes.
std::string rendered_image(const image_writing& write);

// Writes the image below the folder under the relative path, once the path is claimed for it
// in the order the pictures are listed. A picture whose path is another's fails, unless its
// bytes are the ones already written there: it is passed over then. Only then is the image
// written first read back and digested, so that writing an image costs no more than writing
// it.
picture_result write_claimed_image(output_claims& claims, output_folders& folders,
                                   const std::string& relative, const std::string& subject,
                                   const image_writing& write) {
  output_claim claim = claim_output(claims, relative, subject);
  if (!claim.clash.empty()) {
    std::optional<std::uint64_t> first = claim.first_digest;
    if (!first && claim.first_written) {
      if (std::optional<std::string> bytes = written_image(folders, relative)) {
        first = output_digest(*bytes);
        note_output_digest(claims, claim.part, *first);
      }
    }
    if (first && output_digest(rendered_image(write)) == *first) {
      return {picture_outcome::same_as_written,
              "byte for byte the image already written to '" + folders.shown + "/" + relative + "'",
              {},
              {}};
    }
    pm_error("%s", claim.clash.c_str());
  }
  output_place place = make_output_folders(folders, relative);
  pm_pending_output output;
  pm_openoutputat(place.folder, place.name.c_str(), place.shown.c_str(), output);
  write(output.stream);
  picture_result result;
  if (struct stat status{}; fstat(fileno(output.stream), &status) == 0) {
    result.written = file_identity{status.st_dev, status.st_ino};
  }
  pm_commitoutput(output);
  note_output_written(claims, claim.part);
  result.output = relative;
  return result;
}

picture_result write_claimed_picture(output_claims& claims, output_folders& folders,
                                     const std::string& relative, const std::string& subject,
                                     const face_picture& picture, const conversion& how) {
  return write_claimed_image(claims, folders, relative, subject,
                             [&](std::FILE* stream) { write_face_picture(stream, picture, how); });
}

// Writes the image this run wrote at `image` under the name's output too, claimed as a
// picture of its own would be.
picture_result copy_written_image(output_claims& claims, output_folders& folders,
                                  const planned_picture& name, const std::string& image) {
  std::optional<std::string> bytes = written_image(folders, image);
  if (!bytes) {
    pm_error("can't read '%s/%s' to write it again: %s", folders.shown.c_str(), image.c_str(),
             std::strerror(errno));
  }
  return write_claimed_image(
      claims, folders, name.output, subject_of(name), [&](std::FILE* stream) {
        if (std::fwrite(bytes->data(), 1, bytes->size(), stream) != bytes->size()) {
          pm_error("error writing image: %s", std::strerror(errno));
        }
      });
}

// The --name template, read once; it lives for the run, as the options it comes from do.
const name_template* template_of(const char* given) {
  static name_template parsed;
  if (given == nullptr) {
    return nullptr;
  }
  parsed = parse_name_template(given);
  return &parsed;
}

void refuse_standard_input(const std::vector<const char*>& files) {
  for (const char* file : files) {
    if (std::string_view(file) == "-") {
      pm_error("standard input can't be converted with '--outdir'; name the files");
    }
  }
}

// As mkdir -p makes it: each missing folder along the path the user named, a link on the way
// followed as the user wrote it.
void make_folder_and_parents(const char* folder) {
  std::string_view path = folder;
  for (std::size_t end = path.find_first_not_of('/'); end != std::string_view::npos;) {
    end = path.find('/', end);
    std::string part(path.substr(0, end));
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      pm_error("can't make folder '%s': %s", part.c_str(), std::strerror(errno));
    }
    end = end == std::string_view::npos ? end : path.find_first_not_of('/', end);
  }
}

// The display size (or the stored size) reduced to fit in size × size, its shape kept: the
// longer side takes the whole size, and the shorter its share, rounded, at least 1.
pm_display_size within(int cols, int rows, int size) {
  if (cols <= size && rows <= size) {
    return {cols, rows};
  }
  auto share = [size](std::int64_t side, std::int64_t longer) {
    return std::max<int>(1, static_cast<int>((2 * side * size + longer) / (2 * longer)));
  };
  return cols >= rows ? pm_display_size{size, share(rows, cols)}
                      : pm_display_size{share(cols, rows), size};
}

void fit_within(face_picture& picture, int size) {
  const face_header& header = picture.header;
  bool displayed = has_display_size(header);
  pm_display_size target = within(displayed ? header.image_cols : picture.grid.cols,
                                  displayed ? header.image_rows : picture.grid.height, size);
  picture.non_square = false;
  if (target.cols == picture.grid.cols && target.rows == picture.grid.height) {
    return;
  }
  pm_sample_grid fitted = pm_resizearray(picture.grid, target.cols, target.rows, picture.maxval);
  pm_freearray(picture.grid);
  picture.grid = fitted;
}

// The --size value: a whole number of pixels from 1 up.
int size_of(const char* given) {
  std::int64_t size = 0;
  for (const char* digit = given; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9' || size > (INT32_MAX - (*digit - '0')) / 10) {
      size = 0;
      break;
    }
    size = size * 10 + (*digit - '0');
  }
  if (size < 1) {
    pm_error("option '--size' takes a whole number of pixels from 1 to %d, not '%s'", INT32_MAX,
             given);
  }
  return static_cast<int>(size);
}

}  // namespace

void read_face_picture(byte_source& input, const conversion& how, face_picture& picture) {
  bool fields_used = how.comments || how.index || how.name != nullptr;
  face_reading reading{.fields = fields_used ? &picture.fields : nullptr,
                       .fitting = how.fit || how.size > 0,
                       .quiet_non_square = how.sum_warnings};
  face_header_result result = read_face_header(input, reading);
  picture.maxval = result.maxval;
  picture.header = result.header;
  picture.non_square = result.non_square;
  picture.grid = read_face_raster(input, result.header);
  fit_face_picture(picture, how);
}

void fit_face_picture(face_picture& picture, const conversion& how) {
  const face_header& header = picture.header;
  if (how.size > 0) {
    fit_within(picture, how.size);
    return;
  }
  if (!has_display_size(header)) {
    return;
  }
  if (how.fit) {
    pm_sample_grid fitted =
        pm_resizearray(picture.grid, header.image_cols, header.image_rows, picture.maxval);
    pm_freearray(picture.grid);
    picture.grid = fitted;
  } else {
    picture.display = {header.image_cols, header.image_rows};
  }
}

namespace {

// A stream into memory and the bytes it has written once closed; both are released with it.
struct memory_output {
  std::FILE* stream = nullptr;
  char* bytes = nullptr;
  std::size_t size = 0;
  memory_output() = default;
  memory_output(const memory_output&) = delete;
  memory_output& operator=(const memory_output&) = delete;
  ~memory_output() {
    if (stream != nullptr) {
      std::fclose(stream);
    }
    std::free(bytes);
  }
};

std::string rendered_image(const image_writing& write) {
  memory_output output;
  output.stream = open_memstream(&output.bytes, &output.size);
  if (output.stream == nullptr) {
    pm_error("out of memory");
  }
  write(output.stream);
  int closed = std::fclose(output.stream);
  output.stream = nullptr;
  if (closed != 0) {
    pm_error("out of memory");
  }
  return std::string(output.bytes, output.size);
}

}  // namespace

std::string header_named_output(const std::string& output, const std::vector<pm_image_text>& fields,
                                const conversion& how) {
  std::string_view extension = how.format->suffix;
  std::size_t slash = output.rfind('/');
  std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::string_view file = std::string_view(output).substr(name_start);
  file.remove_suffix(extension.size());
  return output.substr(0, name_start) + name_from_template(*how.name, fields, file, extension);
}

std::string rendered_picture(const face_picture& picture, const conversion& how) {
  return rendered_image([&](std::FILE* stream) { write_face_picture(stream, picture, how); });
}

void write_face_picture(std::FILE* output, const face_picture& picture, const conversion& how) {
  write_in_format(output, picture, *how.format, how.comments);
}

conversion conversion_of(const facegray_options& options) {
  const output_format* named = options.output != nullptr ? format_of_name(options.output) : nullptr;
  if (options.output != nullptr) {
    for (std::string_view suffix : other_image_suffixes) {
      if (ends_with(options.output, suffix)) {
        pm_error("can't write '%s': facegray writes %s images only", options.output,
                 format_names().c_str());
      }
    }
    // A viewer goes by the name, and would take the other format's bytes for a damaged file.
    if (options.format != nullptr && named != nullptr && named != options.format) {
      pm_error("can't write '%s': '--%s' asks for %s and the name for %s", options.output,
               options.format->option, options.format->name, named->name);
    }
    if (options.size != nullptr && named != nullptr && named != &format_for_thumbnails()) {
      pm_error("can't write '%s': '--size' asks for %s and the name for %s", options.output,
               format_for_thumbnails().name, named->name);
    }
    if (pm_options().plain && named != nullptr && !named->plain_form) {
      const output_format& plain = *std::ranges::find_if(
          output_formats, [](const output_format& format) { return format.plain_form; });
      pm_error("can't write '%s': '--plain' asks for %s and the name for %s", options.output,
               plain.name, named->name);
    }
  }
  // Browsers don't show every format, so the index page's pictures are in one they do.
  // Desktops take thumbnails in one format too.
  const output_format* format = options.format != nullptr ? options.format
                                : options.size != nullptr ? &format_for_thumbnails()
                                : options.index           ? &format_for_browsers()
                                : named != nullptr        ? named
                                                          : &default_format;
  return conversion{
      .format = format,
      .comments = options.comments,
      .fit = options.fit,
      .size = options.size != nullptr ? size_of(options.size) : 0,
      .index = options.index,
      .name = template_of(options.name),
  };
}

void convert_one(byte_source input, const char* output_path, const conversion& how) {
  bool to_file = output_path != nullptr && std::string_view(output_path) != "-";
  if (to_file) {
    refuse_writing_over_the_input(input, output_path);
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
  if (stat(folder, &status) != 0 && errno == ENOENT) {
    refuse_standard_input(files);  // nothing is made for a run that is refused
    make_folder_and_parents(folder);
  }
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
  refuse_standard_input(files);
  batch_progress progress = start_progress(progress_clock::now(), progress_delay_asked());
  // Opened once: every image and folder below is made through this descriptor.
  output_folders folders = open_output_folders(base);
  picture_plan plan = plan_pictures(files, {.extension = how.format->suffix, .folder = base});
  progress.total = picture_count(plan.pictures);
  output_claims claims{.folder = base};
  // As many pages as the batch's pictures could fill, and people.html; a bundle listed as the
  // run reaches it may need more, which are kept before its pictures take names.
  std::set<std::string> reserved_pages;
  std::size_t reserved_for = 0;  // the pictures that the pages reserved hold
  auto reserve_pages = [&] {
    if (progress.total <= reserved_for && !reserved_pages.empty()) {
      return;
    }
    reserved_for = std::max<std::size_t>(1, (progress.total + index_pictures_per_page - 1) /
                                                index_pictures_per_page) *
                   index_pictures_per_page;
    for (const std::string& page : index_page_names(progress.total)) {
      if (reserved_pages.insert(page).second) {
        reserve_output(claims, page, "the index page");
      }
    }
  };
  if (how.index) {
    reserve_pages();
  }
  conversion batch_how = how;
  batch_how.sum_warnings = true;
  std::size_t non_square = 0;
  pm_job_reports reports;
  reports.silent = false;
  std::vector<index_picture> index_pictures;
  std::map<std::string, std::size_t> card_of_image;  // a bundle's pictures, for their other names
  std::vector<index_failure> index_failures;
  std::vector<index_passed_over> index_passed_over;
  batch_tally tally = for_each_picture(
      plan,
      [&](const planned_picture& entry, byte_source input) {
        face_picture picture;
        read_picture(std::move(input), batch_how, picture);
        // With --name, the name is known only now, so any picture may share it.
        std::string output =
            how.name != nullptr
                ? header_named_output(entry.output, header_fields(picture.fields), how)
                : entry.output;
        picture_result result =
            write_claimed_picture(claims, folders, output, subject_of(entry), picture, batch_how);
        if (result.outcome == picture_outcome::converted) {
          non_square += picture.non_square ? 1 : 0;
          if (how.index) {
            card_of_image[output] = index_pictures.size();
            index_pictures.push_back(index_entry(output, subject_of(entry), picture, how));
          }
        }
        return result;
      },
      &reports, [](const pm_job_reports& failed) { return storage_is_full(failed.failure_errno); },
      [&](const planned_picture& entry, picture_outcome outcome, const std::string& failure) {
        if (how.index && outcome == picture_outcome::failed) {
          index_failures.push_back({subject_of(entry), failure});
        } else if (how.index && outcome == picture_outcome::not_a_picture) {
          index_passed_over.push_back({subject_of(entry), failure});
        }
        if (outcome != picture_outcome::folder_passed_over) {
          show_picture_done(progress, outcome != picture_outcome::failed);
        }
      },
      [&](std::size_t more) {
        progress.total += more;
        if (how.index) {
          reserve_pages();
        }
      },
      [&](const planned_picture& name, const std::string& image) {
        picture_result result = copy_written_image(claims, folders, name, image);
        if (how.index && result.outcome == picture_outcome::converted) {
          // The card of the picture whose image it is, for this name's image.
          index_picture card = index_pictures[card_of_image.at(image)];
          card.image = name.output;
          index_pictures.push_back(std::move(card));
        }
        return result;
      });
  end_progress();
  if (non_square > 0) {
    pm_message(non_square == 1 ? "%zu picture has non-square pixels; '--fit' writes it square"
                               : "%zu pictures have non-square pixels; '--fit' writes them square",
               non_square);
  }
  if (tally.not_pictures > 0) {
    pm_message(tally.not_pictures == 1
                   ? "%zu file that is not a FaceSaver picture was passed over"
                   : "%zu files that are not FaceSaver pictures were passed over",
               tally.not_pictures);
  }
  if (tally.copies > 0) {
    pm_message(
        tally.copies == 1
            ? "%zu picture was passed over: it is byte for byte the image already written under its name"
            : "%zu pictures were passed over: each is byte for byte the image already written under its name",
        tally.copies);
  }
  if (how.index) {
    write_index_pages(folders.top.descriptor, base,
                      {.pictures = std::move(index_pictures),
                       .failures = std::move(index_failures),
                       .passed_over = std::move(index_passed_over)});
  }
  std::size_t failed = tally.failed + tally.not_reached;
  if (failed > 0) {
    pm_error("%zu of %zu files failed", failed,
             tally.converted + tally.copies + tally.failed + tally.not_reached);
  }
}
