#pragma once

// The image formats that facegray writes, a row each. The option that asks for a format, the
// suffix rules of --output names and of the images written into a folder, the refusals of
// names that ask for another format, and the writing itself all read this table: a format is
// added as a row and its writer.

#include <array>
#include <cstddef>
#include <cstdio>
#include <string_view>

struct face_picture;

// Writes the picture in a format, with the header's other lines when `comments` is set.
using picture_writer = void (*)(std::FILE* output, const face_picture& picture, bool comments);

void write_pgm_picture(std::FILE* output, const face_picture& picture, bool comments);
// PNG also gets the person's name as its Title, unless the header has a Title line, and the
// pixels' shape.
void write_png_picture(std::FILE* output, const face_picture& picture, bool comments);

struct output_format {
  const char* name = "";    // as messages name it: "PNG"
  const char* suffix = "";  // of its files; an --output name ending in it, in any case, asks for it
  const char* option = nullptr;       // the option that asks for it, if any ("png" for --png)
  const char* option_help = nullptr;  // that option's --help line
  const char* library = nullptr;      // the library its writer needs, if any
  bool built = true;                  // this program was built with that library
  bool plain_form = false;            // '--plain' asks for this format, in its plain form
  bool shown_by_browsers = false;     // the index pages' pictures are written in it
  bool for_thumbnails = false;        // --size writes its thumbnails in it
  picture_writer write = nullptr;
};

// The first row is the format written when nothing asks for another. FACEGRAY_WITH_PNG comes
// from the build, which knows whether libpng is linked.
inline constexpr std::array<output_format, 2> output_formats = {{
    {.name = "PGM", .suffix = ".pgm", .plain_form = true, .write = write_pgm_picture},
    {.name = "PNG",
     .suffix = ".png",
     .option = "png",
     .option_help = "write PNG instead of PGM (also for an --output name ending in .png)",
     .library = "libpng",
     .built = FACEGRAY_WITH_PNG != 0,
     .shown_by_browsers = true,
     .for_thumbnails = true,
     .write = write_png_picture},
}};

inline constexpr const output_format& default_format = output_formats.front();

// How many formats have an option of their own.
inline constexpr std::size_t format_option_count = [] {
  std::size_t count = 0;
  for (const output_format& format : output_formats) {
    count += format.option != nullptr ? 1 : 0;
  }
  return count;
}();

// The format that a file name's suffix asks for, in any case, or nullptr.
const output_format* format_of_name(std::string_view name);

// The format that the pictures of the index pages are written in.
const output_format& format_for_browsers();

// The format of the thumbnails that --size makes: the one desktops take thumbnails in.
const output_format& format_for_thumbnails();

// Writes the picture in the format; ends the run when this program was built without the
// library the format needs.
void write_in_format(std::FILE* output, const face_picture& picture, const output_format& format,
                     bool comments);
