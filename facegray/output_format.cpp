#include "output_format.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "convert.h"
#include "face_fields.h"
#include "pm_frame.h"
#include "pm_grid.h"
#include "pm_pgm.h"
#include "pm_png.h"
#include "pm_text.h"

namespace {

bool ends_with_any_case(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<long>(suffix.size()),
                    [](char wanted, char given) {
                      return std::tolower(static_cast<unsigned char>(given)) == wanted;
                    });
}

// The fields with PNG's standard keyword for the picture's name in front: the person's first
// and last names joined by a space, or the one given. A header with a Title line of its own
// keeps it, and one without a name gets none.
std::vector<pm_image_text> with_title(const std::vector<pm_image_text>& fields) {
  std::string first_name;
  std::string last_name;
  for (const pm_image_text& field : fields) {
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
  // Each field is read on its own: a UTF-8 FirstName beside a Latin-1 LastName would make a
  // name in neither, which PNG's text chunks would take for Latin-1 throughout.
  auto utf8_beyond_ascii = [](const std::string& text) {
    return std::ranges::any_of(text,
                               [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) &&
           pm_utf8codepoints(text).has_value();
  };
  auto not_utf8 = [](const std::string& text) { return !pm_utf8codepoints(text).has_value(); };
  if ((utf8_beyond_ascii(first_name) && not_utf8(last_name)) ||
      (not_utf8(first_name) && utf8_beyond_ascii(last_name))) {
    first_name = utf8_or_latin1(first_name);
    last_name = utf8_or_latin1(last_name);
  }
  std::string name = first_name.empty()  ? last_name
                     : last_name.empty() ? first_name
                                         : first_name + " " + last_name;
  std::vector<pm_image_text> texts{{"Title", name}};
  texts.insert(texts.end(), fields.begin(), fields.end());
  return texts;
}

}  // namespace

void write_pgm_picture(std::FILE* output, const face_picture& picture, bool comments) {
  const pm_sample_grid& grid = picture.grid;
  const std::vector<pm_image_text> no_fields;
  pgm_writepgmtext(output, grid.rows, grid.cols, grid.height, picture.maxval, 0,
                   comments ? picture.fields : no_fields);
}

void write_png_picture(std::FILE* output, const face_picture& picture, bool comments) {
  const pm_sample_grid& grid = picture.grid;
  pm_writepng(output, grid.rows, grid.cols, grid.height, picture.maxval,
              with_title(comments ? picture.fields : std::vector<pm_image_text>()),
              picture.display);
}

const output_format* format_of_name(std::string_view name) {
  for (const output_format& format : output_formats) {
    if (ends_with_any_case(name, format.suffix)) {
      return &format;
    }
  }
  return nullptr;
}

const output_format& format_for_browsers() {
  return *std::ranges::find_if(
      output_formats, [](const output_format& format) { return format.shown_by_browsers; });
}

const output_format& format_for_thumbnails() {
  return *std::ranges::find_if(output_formats,
                               [](const output_format& format) { return format.for_thumbnails; });
}

void write_in_format(std::FILE* output, const face_picture& picture, const output_format& format,
                     bool comments) {
  if (!format.built) {
    pm_error("this facegray was built without %s support (%s)", format.name, format.library);
  }
  format.write(output, picture, comments);
}
