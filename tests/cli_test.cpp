/*
 * Runs the built program as a user would, once per table row, and compares its exit status,
 * standard error and standard output with what the row expects. A row gives the arguments, the
 * bytes for standard input and in.fs, and optional limits or redirections; the single
 * parameterized test passes them to run_in_scratch and checks the result. The constants above the
 * table hold inputs and messages that several rows share, so a change of wording in the program
 * needs a matching change here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

const std::string program = FACEGRAY_PATH;

// Rows name just the fields they need, and the rest keep these defaults: status 0 and both output
// streams empty. Designated initializers must follow the order of declaration, so moving a field
// here breaks rows that set it together with its neighbours.
struct cli_case {
  std::string name;
  std::vector<std::string> args;
  std::string stdin_bytes;
  std::string file_bytes;   // written to in.fs in the run's directory
  std::string stdout_path;  // standard output goes there, not captured
  int status = 0;
  std::optional<pgm_image> image;  // what stdout must parse to; else stdout_text exactly
  std::string stdout_text;
  std::string stderr_text;
  std::size_t address_space_limit = 0;  // RLIMIT_AS for the run, if any; skipped under the
                                        // sanitizers, whose shadow memory needs more
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// cli_case. Without it a failing row would be shown as a dump of the object's raw bytes.
void PrintTo(const cli_case& row, std::ostream* out) {
  *out << row.name;
}

// The globals of this file are initialized from top to bottom and the rows copy from them, so a
// constant has to stand above the table that uses it; below it, the row would read a string not
// yet constructed.
const std::string& two_by_two = two_by_two_face();
const pgm_image two_by_two_image = image_of("P5", two_by_two_rows(), 255);

// The raster is stored bottom row first: the digits 00 01 are the lower row and 02 03 the upper
// one, so the expected pixels read 2, 3, 0, 1. The 'Image:' line asks for a width of 3 where the
// data has 2, at the same height, which gives the factor 3 / 2 = 1.5 in the warning.
const std::string warned = face({"PicData: 2 2 8", "Image: 3 2 8"}, "00010203");
const pgm_image warned_image{"P5", 2, 2, 255, {2, 3, 0, 1}};
const std::string warning_text =
    "facegray: warning, non-square pixels; to fix do a 'rasterfit -xscale 1.5'\n";

// Expected on standard error with status 1 when there are too many arguments, and on standard
// output with status 0 as the start of the help. The comparison is exact, down to spaces and the
// final newline.
const std::string usage_text =
    "usage: facegray [fsfile]\n"
    "options (one or two leading dashes; \"--\" ends the options):\n"
    "  --quiet    don't show warnings\n"
    "  --plain    write the plain (ASCII) PGM form instead of the binary one\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

// Built on usage_text, so an edit to the short usage changes both expectations at once.
const std::string help_text =
    usage_text +
    "writing files (facegray --outdir DIR [options] fsfile|folder|bundle...; any input may be "
    "compressed: .Z, gzip, bzip2, xz):\n"
    "  --output FILE    write the image to FILE instead of standard output (-o FILE)\n"
    "  --outdir DIR     convert each fsfile, folder (walked) and tar or cpio bundle into DIR\n"
    "  --png            write PNG instead of PGM (also for an --output name ending in .png)\n"
    "  --comments       keep the header's other lines, such as the name, in the image\n"
    "  --fit            write the picture at its 'Image:' size, so its pixels are square\n"
    "  --size N         write PNG within N x N pixels, drawn at the 'Image:' size (thumbnails)\n"
    "  --index          with --outdir, also write DIR/index.html, a page to browse them (PNG)\n"
    "  --name TEMPLATE  name each image from its header, as '{FirstName}.{LastName}' "
    "(--outdir)\n"
    "listing, converting nothing (facegray --list [fsfile|folder|bundle...]):\n"
    "  --list  print each picture's fields, sizes and warnings as a JSON line\n";

// Several rows fix which check comes first: with two file arguments, a missing first file is
// reported before the usage error, and a warning is still printed when the raster then runs short.
// Others sit on a boundary: 2147483648 is one more than the largest size accepted, and "0001020"
// has seven digits where four pixels need eight. In the 70-character row, 23 values of two digits,
// one of one digit and 23 blanks make 46 + 1 + 23 = 70.
const std::vector<cli_case> cli_cases = {
    {.name = "file_argument",
     .args = {"in.fs"},
     .file_bytes = two_by_two,
     .image = two_by_two_image},
    {.name = "standard_input", .stdin_bytes = two_by_two, .image = two_by_two_image},
    {.name = "dash_is_standard_input",
     .args = {"-"},
     .stdin_bytes = two_by_two,
     .image = two_by_two_image},
    {.name = "file_wins_over_standard_input",
     .args = {"in.fs"},
     .stdin_bytes = "junk",
     .file_bytes = two_by_two,
     .image = two_by_two_image},
    {.name = "warning_keeps_status_0",
     .args = {"in.fs"},
     .file_bytes = warned,
     .image = warned_image,
     .stderr_text = warning_text},
    {.name = "quiet_hides_the_warning",
     .args = {"--quiet", "in.fs"},
     .file_bytes = warned,
     .image = warned_image},
    {.name = "plain_option_after_the_file",
     .args = {"in.fs", "-plain"},
     .file_bytes = two_by_two,
     .image = image_of("P2", two_by_two_rows(), 255)},
    {.name = "help", .args = {"--help"}, .stdout_text = help_text},
    {.name = "version", .args = {"-version"}, .stdout_text = "facegray 0.1.0\n"},
    // The plain form's lines may hold 70 characters; this row's are exactly that many.
    {.name = "plain_line_of_70_characters_stays_whole",
     .args = {"--plain"},
     .stdin_bytes = face({"PicData: 24 1 8"}, "0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A07"),
     .stdout_text = "P2\n24 1\n255\n"
                    "10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 7\n"},
    {.name = "two_arguments_give_usage",
     .args = {"in.fs", "in.fs"},
     .file_bytes = two_by_two,
     .status = 1,
     .stderr_text = usage_text},
    {.name = "open_failure_comes_before_usage",
     .args = {"missing.fs", "in.fs"},
     .file_bytes = two_by_two,
     .status = 1,
     .stderr_text = "facegray: can't open 'missing.fs': No such file or directory\n"},
    {.name = "directory",
     .args = {"."},
     .status = 1,
     .stderr_text = "facegray: can't open '.': Is a directory\n"},
    {.name = "double_dash_makes_an_option_a_file_name",
     .args = {"--", "-quiet"},
     .status = 1,
     .stderr_text = "facegray: can't open '-quiet': No such file or directory\n"},
    {.name = "unknown_short_option",
     .args = {"-q", "in.fs"},
     .file_bytes = two_by_two,
     .status = 1,
     .stderr_text = "facegray: unknown option '-q'; a file name that starts with '-' goes after "
                    "'--'; did you mean '--quiet'?\n"},
    {.name = "misspelt_option_after_the_file",
     .args = {"in.fs", "--quite"},
     .file_bytes = two_by_two,
     .status = 1,
     .stderr_text = "facegray: unknown option '--quite'; a file name that starts with '-' goes "
                    "after '--'; did you mean '--quiet'?\n"},
    {.name = "unknown_option_far_from_every_real_one",
     .args = {"--colour", "in.fs"},
     .file_bytes = two_by_two,
     .status = 1,
     .stderr_text = "facegray: unknown option '--colour'; a file name that starts with '-' goes "
                    "after '--'\n"},
    {.name = "option_given_a_value_it_does_not_take",
     .args = {"--plain=yes", "in.fs"},
     .file_bytes = two_by_two,
     .status = 1,
     .stderr_text = "facegray: option '--plain' takes no value\n"},
    {.name = "h_is_help", .args = {"-h"}, .stdout_text = help_text},
    {.name = "size_zero",
     .args = {"--size", "0", "in.fs"},
     .file_bytes = two_by_two,
     .status = 1,
     .stderr_text = "facegray: option '--size' takes a whole number of pixels from 1 to "
                    "2147483647, not '0'\n"},
    {.name = "size_past_32_bits",
     .args = {"--size=2147483648", "in.fs"},
     .file_bytes = two_by_two,
     .status = 1,
     .stderr_text = "facegray: option '--size' takes a whole number of pixels from 1 to "
                    "2147483647, not '2147483648'\n"},
    {.name = "size_with_a_sign",
     .args = {"--size", "+64", "in.fs"},
     .file_bytes = two_by_two,
     .status = 1,
     .stderr_text = "facegray: option '--size' takes a whole number of pixels from 1 to "
                    "2147483647, not '+64'\n"},
    {.name = "size_with_a_pgm_name",
     .args = {"--size", "64", "-o", "out.pgm", "in.fs"},
     .file_bytes = two_by_two,
     .status = 1,
     .stderr_text = "facegray: can't write 'out.pgm': '--size' asks for PNG and the name for "
                    "PGM\n"},
    {.name = "error_reading_header",
     .stdin_bytes = "PicData: 2 2 8\n",
     .status = 1,
     .stderr_text = "facegray: error reading header\n"},
    {.name = "picdata_depth",
     .stdin_bytes = face({"PicData: 2 2 16"}, "00010203"),
     .status = 1,
     .stderr_text = "facegray: can't handle 'PicData' depth other than 8\n"},
    {.name = "image_depth",
     .stdin_bytes = face({"PicData: 2 2 8", "Image: 2 2 24"}, "00010203"),
     .status = 1,
     .stderr_text = "facegray: can't handle 'Image' depth other than 8\n"},
    {.name = "invalid_header",
     .stdin_bytes = face({"Image: 2 2 8"}, "00010203"),
     .status = 1,
     .stderr_text = "facegray: invalid header\n"},
    {.name = "partial_picdata_line_never_gives_maxval_0",
     .stdin_bytes = face({"PicData: 2 2"}, "00010203"),
     .status = 1,
     .stderr_text = "facegray: can't handle 'PicData' depth other than 8\n"},
    {.name = "short_raster",
     .stdin_bytes = face({"PicData: 2 2 8"}, "0001020"),
     .status = 1,
     .stderr_text = "facegray: EOF / read error\n"},
    {.name = "warning_then_failure_leaves_stdout_empty",
     .stdin_bytes = face({"PicData: 2 2 8", "Image: 3 2 8"}, "00"),
     .status = 1,
     .stderr_text = warning_text + "facegray: EOF / read error\n"},
    // A full disk must fail the run, whether it shows at a write (a picture larger than the
    // output buffer) or only when standard output is closed (a small one, the help, the
    // version).
    {.name = "full_disk_at_close",
     .stdin_bytes = two_by_two,
     .stdout_path = "/dev/full",
     .status = 1,
     .stderr_text = "facegray: error writing standard output: No space left on device\n"},
    {.name = "help_to_a_full_disk",
     .args = {"--help"},
     .stdout_path = "/dev/full",
     .status = 1,
     .stderr_text = "facegray: error writing standard output: No space left on device\n"},
    {.name = "version_to_a_full_disk",
     .args = {"--version"},
     .stdout_path = "/dev/full",
     .status = 1,
     .stderr_text = "facegray: error writing standard output: No space left on device\n"},
    {.name = "full_disk_at_a_write",
     .stdin_bytes = large_face(),
     .stdout_path = "/dev/full",
     .status = 1,
     .stderr_text = "facegray: error writing image: No space left on device\n"},
    // libpng reports a failed write as its own words; the reason must still be the system's.
    {.name = "png_full_disk_at_a_write",
     .args = {"--png"},
     .stdin_bytes = large_face(),
     .stdout_path = "/dev/full",
     .status = 1,
     .stderr_text = "facegray: error writing image: No space left on device\n"},
    // The grid, 576 MB, is reserved but not touched before the input runs out; the limit
    // makes that so whatever the kernel would grant without one.
    {.name = "huge_declared_size_runs_out_of_input",
     .stdin_bytes = face({"PicData: 12000 12000 8"}, "00"),
     .status = 1,
     .stderr_text = "facegray: EOF / read error\n",
     .address_space_limit = std::size_t{1} << 30},
};

class cli : public testing::TestWithParam<cli_case> {};

TEST_P(cli, run) {
  const cli_case& row = GetParam();
  // The match is on the whole argument, so a row that needs PNG output has to spell the option
  // "--png" to be skipped in a build without it; "-png", or "--size" alone, would still run.
  if (!FACEGRAY_HAS_PNG && std::ranges::count(row.args, "--png") > 0) {
    GTEST_SKIP() << "this build has no PNG output; install libpng-dev and zlib1g-dev";
  }
  if (row.address_space_limit != 0 && built_with_sanitizers()) {
    GTEST_SKIP() << "RLIMIT_AS leaves no room for the sanitizer's shadow memory; this row runs "
                    "in the normal build";
  }
  // When stdout_path is set, the output goes to that path and isn't captured, so such a row leaves
  // stdout_text empty and relies on the status and the error text.
  run_result result = run_in_scratch(
      program, row.args, row.stdin_bytes, row.file_bytes,
      {.stdout_path = row.stdout_path, .address_space_limit = row.address_space_limit});
  // These checks don't stop the test, so a wrong status is reported together with the error text
  // and output that help to explain it.
  EXPECT_EQ(result.status, row.status);
  EXPECT_EQ(result.stderr_text, row.stderr_text);
  // A row with an image never has its stdout_text compared, so text set there would go unnoticed.
  // A failure row sets neither, which makes it demand that nothing reached standard output before
  // the error.
  if (row.image.has_value()) {
    EXPECT_EQ(parse_pgm(result.stdout_bytes), *row.image);
  } else {
    EXPECT_EQ(result.stdout_bytes, row.stdout_text);
  }
}

// GoogleTest requires the names that the last argument produces to be unique and made of letters,
// digits and underscores, so new rows should be named in that form.
INSTANTIATE_TEST_SUITE_P(cases, cli, testing::ValuesIn(cli_cases), name_of_row());

}  // namespace
