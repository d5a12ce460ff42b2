#include "options.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "pm_frame.h"

namespace {

facegray_options recorded;

template <std::size_t row>
void ask_for_format(const char*) {
  recorded.format = &output_formats[row];
}

// An option for each format that has one, as its row in the table of formats gives it.
constexpr auto format_options = []<std::size_t... row>(std::index_sequence<row...>) {
  std::array<pm_option, format_option_count> options{};
  std::size_t made = 0;
  auto add = [&](const output_format& format, void (*apply)(const char*)) {
    if (format.option != nullptr) {
      options[made++] = {format.option, 0, nullptr, format.option_help, apply};
    }
  };
  (add(output_formats[row], ask_for_format<row>), ...);
  return options;
}
(std::make_index_sequence<output_formats.size()>());

// The options' lists one after the other, as --help shows them.
template <std::size_t... sizes>
constexpr auto joined(const std::array<pm_option, sizes>&... parts) {
  std::array<pm_option, (sizes + ...)> all{};
  auto next = all.begin();
  ((next = std::ranges::copy(parts, next).out), ...);
  return all;
}

constexpr std::array<pm_option, 2> where_options = {{
    {"output", 'o', "FILE", "write the image to FILE instead of standard output (-o FILE)",
     [](const char* value) { recorded.output = value; }},
    {"outdir", 0, "DIR", "convert each fsfile, folder (walked) and tar or cpio bundle into DIR",
     [](const char* value) { recorded.outdir = value; }},
}};

constexpr std::array<pm_option, 5> how_options = {{
    {"comments", 0, nullptr, "keep the header's other lines, such as the name, in the image",
     [](const char*) { recorded.comments = true; }},
    {"fit", 0, nullptr, "write the picture at its 'Image:' size, so its pixels are square",
     [](const char*) { recorded.fit = true; }},
    {"size", 0, "N", "write PNG within N x N pixels, drawn at the 'Image:' size (thumbnails)",
     [](const char* value) { recorded.size = value; }},
    {"index", 0, nullptr, "with --outdir, also write DIR/index.html, a page to browse them (PNG)",
     [](const char*) { recorded.index = true; }},
    {"name", 0, "TEMPLATE",
     "name each image from its header, as '{FirstName}.{LastName}' (--outdir)",
     [](const char* value) { recorded.name = value; }},
}};

// Where the images go, what format they are in, then how they are made.
constexpr auto file_options = joined(where_options, format_options, how_options);

constexpr pm_option list_options[] = {
    {"list", 0, nullptr, "print each picture's fields, sizes and warnings as a JSON line",
     [](const char*) { recorded.list = true; }},
};

// The usage report for a wrong command line lists only the library's options, as it always
// has; --help adds this group, whose heading also says what input may be, since compressed
// input is taken without an option.
constexpr pm_option_group option_groups[] = {
    {"writing files (" PROGRAM_NAME " --outdir DIR [options] fsfile|folder|bundle...; any "
     "input may be compressed: .Z, gzip, bzip2, xz):",
     file_options},
    {"listing, converting nothing (" PROGRAM_NAME " --list [fsfile|folder|bundle...]):",
     list_options},
};

}  // namespace

const pm_program facegray_program{
    .name = PROGRAM_NAME,
    .version = PROGRAM_VERSION,
    .synopsis = program_synopsis,
    .groups = option_groups,
    .remove_outputs_on_interrupt = true,
    .simd_variable = "FACEGRAY_SIMD",
};

const facegray_options& program_options() {
  return recorded;
}

void reset_program_options() {
  recorded = facegray_options{};
}
