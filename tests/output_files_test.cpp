#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

// Writing files: --output, --outdir and what they write, run through the built program.

namespace {

const std::string program = FACEGRAY_PATH;

// The user that owns nothing, for the file that no one may read: root reads any file.
constexpr int nobody_id = 65534;

const std::string two_by_two = face({"FirstName: Test", "PicData: 2 2 8"}, "0001\n02ff\n");
const std::string two_by_two_pgm = std::string("P5\n2 2\n255\n\x02\xff\x00\x01", 15);

const std::string warned = face({"PicData: 2 2 8", "Image: 3 2 8"}, "00010203");
const std::string warned_pgm = std::string("P5\n2 2\n255\n\x02\x03\x00\x01", 15);
const std::string warning = "warning, non-square pixels; to fix do a 'rasterfit -xscale 1.5'\n";

// Small enough to sit in the output stream's buffer until the close, larger than the file size
// limit of the rows that make that close fail, which also leaves room for the messages.
// Its samples vary, so that even as PNG it stays larger than that limit.
const std::string buffered = face({"PicData: 30 30 8"}, [] {
  std::string hex;
  std::uint32_t state = 1;
  for (int digit = 0; digit < 1800; ++digit) {
    state = state * 1103515245 + 12345;
    hex += "0123456789abcdef"[state >> 28];
  }
  return hex;
}());
constexpr std::size_t below_buffered = 300;

const std::string short_raster = face({"PicData: 2 2 8"}, "0001\n02");
const std::string deep = face({"PicData: 2 2 16"}, "00010203");

struct output_file_case {
  std::string name;
  std::vector<std::string> args;
  std::map<std::string, std::string> files;  // written in the run's directory before it
  std::vector<std::string> folders;          // made there too ("out" always is)
  std::vector<std::string> unreadable;       // files no one may read
  int status = 0;
  std::string stdout_bytes;
  std::string stderr_text;
  // Every file in out/ after the run, hidden ones included, with its content: so no
  // temporary file may be left there, and an old file that a failure must keep is listed.
  std::map<std::string, std::string> outputs;
  std::map<std::string, std::string> links;  // symbolic link -> what it names, made before
  std::map<std::string, mode_t> modes;       // set before the run, and expected after it
  bool as_nobody = false;                    // run as a user that owns nothing, when root
  std::size_t file_size_limit = 0;           // see run_options
  std::map<std::string, std::string> kept;   // files outside out/ and their content after
};

void PrintTo(const output_file_case& row, std::ostream* out) {
  *out << row.name;
}

std::string unknown_dash_option(const std::string& word) {
  return "facegray: unknown option '" + word +
         "'; a file name that starts with '-' goes after '--'\n";
}

const std::vector<output_file_case> output_file_cases = {
    {.name = "batch_goes_past_every_kind_of_failure",
     .args = {"--outdir", "out", "good.fs", "short.fs", "locked.fs", "folder.fs", "missing.fs",
              "deep.fs", "warned.face"},
     .files = {{"good.fs", two_by_two},
               {"short.fs", short_raster},
               {"locked.fs", two_by_two},
               {"deep.fs", deep},
               {"warned.face", warned},
               {"folder.fs/note", "a note"}},
     .unreadable = {"locked.fs"},
     .status = 1,
     .stderr_text = "facegray: short.fs: EOF / read error\n"
                    "facegray: locked.fs: can't open 'locked.fs': Permission denied\n"
                    "facegray: missing.fs: can't open 'missing.fs': No such file or directory\n"
                    "facegray: deep.fs: can't handle 'PicData' depth other than 8\n"
                    "facegray: 1 picture has non-square pixels; '--fit' writes it square\n"
                    "facegray: 1 file that is not a FaceSaver picture was passed over\n"
                    "facegray: 4 of 6 files failed\n",
     .outputs = {{"good.pgm", two_by_two_pgm}, {"warned.pgm", warned_pgm}}},
    {.name = "batch_that_succeeds_exits_0_and_says_nothing",
     .args = {"-outdir=out/", "-quiet", "a/one.fs", "b/two.fs", "three"},
     .files = {{"a/one.fs", two_by_two}, {"b/two.fs", warned}, {"three", two_by_two}},
     .folders = {"a", "b"},
     .outputs = {{"one.pgm", two_by_two_pgm},
                 {"two.pgm", warned_pgm},
                 {"three.pgm", two_by_two_pgm}}},
    {.name = "names_drop_one_compression_suffix_then_one_facesaver_extension",
     .args = {"--outdir", "out", "x.tar.fs", ".hidden", "dotted."},
     .files = {{"x.tar.fs", two_by_two}, {".hidden", two_by_two}, {"dotted.", two_by_two}},
     .outputs = {{"x.tar.pgm", two_by_two_pgm},
                 {".hidden.pgm", two_by_two_pgm},
                 {"dotted..pgm", two_by_two_pgm}}},
    {.name = "failed_file_leaves_its_old_output_and_a_good_one_replaces_its_own",
     .args = {"--outdir", "out", "short.fs", "good.fs"},
     .files = {{"short.fs", short_raster},
               {"good.fs", two_by_two},
               {"out/short.pgm", "old"},
               {"out/good.pgm", "old"}},
     .status = 1,
     .stderr_text = "facegray: short.fs: EOF / read error\nfacegray: 1 of 2 files failed\n",
     .outputs = {{"short.pgm", "old"}, {"good.pgm", two_by_two_pgm}}},
    // One name for two pictures: the first listed keeps it, every later one that differs fails
    // alone, and one that is byte for byte the image written is passed over.
    {.name = "later_picture_of_a_name_taken_fails_alone",
     .args = {"--outdir", "out", "a/x.fs", "good.fs", "b/x.face", "c/x", "d/x.Z"},
     .files =
         {{"good.fs", two_by_two}, {"a/x.fs", two_by_two}, {"b/x.face", warned}, {"c/x", warned}},
     .folders = {"a", "b", "c", "d"},
     .status = 1,
     .stderr_text = "facegray: b/x.face: not written: 'out/x.pgm' comes from 'a/x.fs'\n"
                    "facegray: c/x: not written: 'out/x.pgm' comes from 'a/x.fs'\n"
                    "facegray: d/x.Z: can't open 'd/x.Z': No such file or directory\n"
                    "facegray: 3 of 5 files failed\n",
     .outputs = {{"good.pgm", two_by_two_pgm}, {"x.pgm", two_by_two_pgm}}},
    {.name = "copy_of_the_picture_written_is_passed_over",
     .args = {"--outdir", "out", "a/x.fs", "b/x.face", "c/x", "d/x"},
     .files =
         {{"a/x.fs", two_by_two}, {"b/x.face", two_by_two}, {"c/x", warned}, {"d/x", two_by_two}},
     .folders = {"a", "b", "c", "d"},
     .status = 1,
     .stderr_text = "facegray: c/x: not written: 'out/x.pgm' comes from 'a/x.fs'\n"
                    "facegray: 2 pictures were passed over: each is byte for byte the image "
                    "already written under its name\n"
                    "facegray: 1 of 4 files failed\n",
     .outputs = {{"x.pgm", two_by_two_pgm}}},
    {.name = "copies_alone_leave_the_status_0",
     .args = {"--outdir", "out", "a/x.fs", "b/x.face"},
     .files = {{"a/x.fs", two_by_two}, {"b/x.face", two_by_two}},
     .folders = {"a", "b"},
     .stderr_text = "facegray: 1 picture was passed over: it is byte for byte the image already "
                    "written under its name\n",
     .outputs = {{"x.pgm", two_by_two_pgm}}},
    // A picture that can't be read has no image to keep the name for.
    {.name = "picture_that_fails_claims_no_name",
     .args = {"--outdir", "out", "a/x.fs", "b/x.face"},
     .files = {{"a/x.fs", short_raster}, {"b/x.face", two_by_two}},
     .folders = {"a", "b"},
     .status = 1,
     .stderr_text = "facegray: a/x.fs: EOF / read error\nfacegray: 1 of 2 files failed\n",
     .outputs = {{"x.pgm", two_by_two_pgm}}},
    // What a run writes it never reads, even when it is named.
    {.name = "image_written_by_the_run_is_not_read",
     .args = {"--outdir", "out", "a.fs", "out/a.pgm"},
     .files = {{"a.fs", two_by_two}},
     .status = 1,
     .stderr_text = "facegray: out/a.pgm: can't read 'out/a.pgm': this run wrote it\n"
                    "facegray: 1 of 2 files failed\n",
     .outputs = {{"a.pgm", two_by_two_pgm}}},
    // A file named on the command line is never passed over, whatever it holds.
    {.name = "named_file_that_is_no_picture_fails",
     .args = {"--outdir", "out", "notes.txt", "empty"},
     .files = {{"notes.txt", "not a picture\n"}, {"empty", ""}},
     .status = 1,
     .stderr_text = "facegray: notes.txt: error reading header\n"
                    "facegray: empty: error reading header\n"
                    "facegray: 2 of 2 files failed\n"},
    {.name = "standard_input_is_refused_with_outdir",
     .args = {"--outdir", "out", "good.fs", "-"},
     .files = {{"good.fs", two_by_two}},
     .status = 1,
     .stderr_text =
         "facegray: standard input can't be converted with '--outdir'; name the files\n"},
    {.name = "output_and_outdir_are_refused_together",
     .args = {"--outdir", "out", "--output", "x.pgm", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .status = 1,
     .stderr_text = "facegray: options '--output' and '--outdir' can't be used together\n"},
    {.name = "outdir_without_files",
     .args = {"--outdir", "out"},
     .status = 1,
     .stderr_text = "facegray: option '--outdir' needs one or more files to convert\n"},
    {.name = "outdir_under_a_file",
     .args = {"--outdir", "good.fs/sub/", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .status = 1,
     .stderr_text = "facegray: can't write into 'good.fs/sub/': Not a directory\n"},
    {.name = "outdir_that_cant_be_made",
     .args = {"--outdir", "out/a/b", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .status = 1,
     .stderr_text = "facegray: can't make folder 'out/a': Permission denied\n",
     .modes = {{"out", 0555}},
     .as_nobody = true},
    {.name = "outdir_through_a_dangling_link",
     .args = {"--outdir", "dangling", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .status = 1,
     .stderr_text = "facegray: can't write into 'dangling': No such file or directory\n",
     .links = {{"dangling", "nowhere"}}},
    {.name = "outdir_must_be_a_folder",
     .args = {"--outdir", "good.fs", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .status = 1,
     .stderr_text = "facegray: can't write into 'good.fs': Not a directory\n"},
    {.name = "outdir_needs_its_value",
     .args = {"good.fs", "--outdir"},
     .files = {{"good.fs", two_by_two}},
     .status = 1,
     .stderr_text = "facegray: option '--outdir' needs a value\n"},
    {.name = "png_names_end_in_png",
     .args = {"--png", "--outdir", "out", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .outputs = {{"good.png", "(png)"}}},
    {.name = "output_file",
     .args = {"--output", "out/face.pgm", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .outputs = {{"face.pgm", two_by_two_pgm}}},
    {.name = "output_short_form_replaces_an_old_file",
     .args = {"good.fs", "-o", "out/face.pgm"},
     .files = {{"good.fs", two_by_two}, {"out/face.pgm", "old"}},
     .outputs = {{"face.pgm", two_by_two_pgm}}},
    {.name = "output_with_equals_reads_standard_input",
     .args = {"--output=out/face.pgm"},
     .files = {{"stdin", two_by_two}},
     .outputs = {{"face.pgm", two_by_two_pgm}}},
    {.name = "output_dash_is_standard_output",
     .args = {"--output", "-", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .stdout_bytes = two_by_two_pgm},
    {.name = "failed_output_leaves_the_old_file",
     .args = {"--output", "out/face.pgm", "short.fs"},
     .files = {{"short.fs", short_raster}, {"out/face.pgm", "old"}},
     .status = 1,
     .stderr_text = "facegray: EOF / read error\n",
     .outputs = {{"face.pgm", "old"}}},
    {.name = "failed_output_creates_nothing",
     .args = {"--output", "out/face.pgm", "deep.fs"},
     .files = {{"deep.fs", deep}},
     .status = 1,
     .stderr_text = "facegray: can't handle 'PicData' depth other than 8\n"},
    {.name = "output_into_a_missing_folder",
     .args = {"--output", "out/none/face.pgm", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .status = 1,
     .stderr_text = "facegray: can't write 'out/none/face.pgm': No such file or directory\n"},
    {.name = "output_over_a_folder",
     .args = {"--output", "out/sub", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .folders = {"out/sub"},
     .status = 1,
     .stderr_text = "facegray: can't write 'out/sub': Is a directory\n",
     .outputs = {{"sub", "(folder)"}}},
    {.name = "output_png_by_its_name",
     .args = {"-o", "out/face.PNG", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .outputs = {{"face.PNG", "(png)"}}},
    {.name = "two_files_without_outdir_still_give_the_usage",
     .args = {"--output", "out/face.pgm", "good.fs", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .status = 1,
     .stderr_text = "usage: facegray [fsfile]\n"
                    "options (one or two leading dashes; \"--\" ends the options):\n"
                    "  --quiet    don't show warnings\n"
                    "  --plain    write the plain (ASCII) PGM form instead of the binary one\n"
                    "  --help     show this help and exit\n"
                    "  --version  show the version and exit\n"},
    {.name = "comments_in_pgm",
     .args = {"--comments", "--output", "out/face.pgm", "commented.fs"},
     .files = {{"commented.fs", face({"FirstName: Ada", "E-mail:ada@example.org", "PicData: 1 1 8",
                                      "Image: 1 1 8", "Company: A\tB\x01 Co\r", "no colon here",
                                      ": no key", "picdata: lower case is a field"},
                                     "7f")}},
     .outputs = {{"face.pgm",
                  "P5\n# FirstName: Ada\n# E-mail: ada@example.org\n"
                  "# Company: AB Co\n# picdata: lower case is a field\n1 1\n255\n\x7f"}}},
    // Bytes that a header line may hold, as --comments keeps them: a byte-order mark before the
    // first key and the blanks after a value go, control bytes go from keys and values, a line
    // with an empty key or a leading blank is no field, only the first colon ends the key, and
    // an "Image:" line cut short is still no field.
    {.name = "comments_keep_what_a_reader_sees",
     .args = {"--comments", "--output", "out/face.pgm", "bytes.fs"},
     .files = {{"bytes.fs",
                face({"\xEF\xBB\xBF"
                      "FirstName: Ada  \t ",
                      "Unit: A\x1f"
                      "B\x7f"
                      "C",
                      "Ti\x01tle: Countess", ": empty key", " Lead: blank", "Tab:\tafter the colon",
                      "Time: 12:30", "Image: 108", "PicData: 1 1 8"},
                     "7f")}},
     .outputs = {{"face.pgm",
                  "P5\n# FirstName: Ada\n# Unit: ABC\n# Title: Countess\n"
                  "# Tab: after the colon\n# Time: 12:30\n1 1\n255\n\x7f"}}},
    {.name = "fit_writes_the_display_size_without_the_warning",
     .args = {"--fit", "--outdir", "out", "warned.fs"},
     .files = {{"warned.fs", warned}},
     .outputs = {{"warned.pgm", "(3x2)"}}},
    {.name = "fit_keeps_the_warning_when_it_can_not_apply",
     .args = {"--fit", "--output", "out/face.pgm", "negative.fs"},
     .files = {{"negative.fs", face({"PicData: 1 1 8", "Image: -2 1 8"}, "7f")}},
     .stderr_text = "facegray: warning, non-square pixels; to fix do a 'rasterfit -yscale -0.5'\n",
     .outputs = {{"face.pgm", "P5\n1 1\n255\n\x7f"}}},
    {.name = "png_with_a_pgm_name_is_refused",
     .args = {"--png", "-o", "out/face.PGM", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .status = 1,
     .stderr_text =
         "facegray: can't write 'out/face.PGM': '--png' asks for PNG and the name for PGM\n"},
    {.name = "plain_with_a_png_name_is_refused",
     .args = {"-o", "out/face.png", "--plain", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .status = 1,
     .stderr_text =
         "facegray: can't write 'out/face.png': '--plain' asks for PGM and the name for PNG\n"},
    {.name = "png_with_a_png_name_and_plain_pgm_are_fine",
     .args = {"--png", "-o", "out/face.png", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .outputs = {{"face.png", "(png)"}}},
    {.name = "plain_with_a_pgm_name_is_fine",
     .args = {"--plain", "-o", "out/face.pgm", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .outputs = {{"face.pgm", "P2\n2 2\n255\n2 255\n0 1\n"}}},
    {.name = "misspelt_option_gets_a_hint",
     .args = {"--out-dir", "out", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .status = 1,
     .stderr_text = "facegray: unknown option '--out-dir'; a file name that starts with '-' goes "
                    "after '--'; did you mean '--outdir'?\n"},
    {.name = "name_needs_outdir_or_list",
     .args = {"--name", "{file}", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .status = 1,
     .stderr_text = "facegray: option '--name' needs '--outdir' or '--list'\n"},
    {.name = "name_with_output_needs_outdir_or_list",
     .args = {"--name={LastName}", "-o", "out/face.pgm", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .status = 1,
     .stderr_text = "facegray: option '--name' needs '--outdir' or '--list'\n"},
    {.name = "name_template_refused_before_anything_is_read",
     .args = {"--outdir", "out/new", "--name", "{FirstName}.{LastName", "missing.fs"},
     .status = 1,
     .stderr_text =
         "facegray: the '--name' template '{FirstName}.{LastName' has an unclosed '{'\n"},
    {.name = "listing_name_template_refused_before_anything_is_read",
     .args = {"--list", "--name", "face", "missing.fs"},
     .status = 1,
     .stderr_text = "facegray: the '--name' template 'face' names no key; use '{KEY}' or "
                    "'{file}'\n"},
    // A name can only be known once the header is read: the first picture to take it keeps it,
    // a later one fails, and the rest are converted.
    {.name = "names_from_the_header",
     .args = {"--outdir", "out", "--name", "{FirstName}.{LastName}", "ada.fs", "jm.fs", "odd.fs",
              "gil", "twin.fs"},
     .files = {{"ada.fs",
                face({"FirstName: Ada", "LastName: Lovelace", "PicData: 2 2 8"}, "0001\n02ff\n")},
               {"jm.fs", face({"FirstName: Jos\xC3\xA9", "LastName: Mu\xF1oz", "PicData: 2 2 8"},
                              "0001\n02ff\n")},
               {"odd.fs",
                face({"FirstName: a/b", "LastName: .x", "PicData: 2 2 8"}, "0001\n02ff\n")},
               {"gil", two_by_two},
               {"twin.fs",
                face({"LastName: Lovelace", "FirstName: Ada", "PicData: 2 2 8"}, "0000\n0000\n")}},
     .status = 1,
     .stderr_text = "facegray: gil: warning, no 'LastName' in the header; named after the file, "
                    "'gil.pgm'\n"
                    "facegray: twin.fs: not written: 'out/Ada.Lovelace.pgm' comes from 'ada.fs'\n"
                    "facegray: 1 of 5 files failed\n",
     .outputs = {{"Ada.Lovelace.pgm", two_by_two_pgm},
                 {"Jos\xC3\xA9.Mu\xC3\xB1oz.pgm", two_by_two_pgm},
                 {"a_b._x.pgm", two_by_two_pgm},
                 {"gil.pgm", two_by_two_pgm}}},
    // The file names would clash; the names from the headers don't.
    {.name = "names_from_the_header_lift_a_clash_of_file_names",
     .args = {"--png", "--outdir", "out", "--name", "{LastName}", "a/x.fs", "b/x.face"},
     .files = {{"a/x.fs", face({"LastName: Hopper", "PicData: 2 2 8"}, "0001\n02ff\n")},
               {"b/x.face", face({"LastName: Lovelace", "PicData: 2 2 8"}, "0001\n02ff\n")}},
     .outputs = {{"Hopper.png", "(png)"}, {"Lovelace.png", "(png)"}}},
    {.name = "unknown_option_before_any_work",
     .args = {"--outdir", "out", "-x", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .status = 1,
     .stderr_text = unknown_dash_option("-x")},
    // Outputs as a shell's redirection would treat them.
    {.name = "read_only_output_is_refused",
     .args = {"--output", "out/face.pgm", "good.fs"},
     .files = {{"good.fs", two_by_two}, {"out/face.pgm", "old"}},
     .status = 1,
     .stderr_text = "facegray: can't write 'out/face.pgm': Permission denied\n",
     .outputs = {{"face.pgm", "old"}},
     .modes = {{"out/face.pgm", 0444}},
     .as_nobody = true},
    {.name = "existing_output_keeps_its_permissions",
     .args = {"--output", "out/face.pgm", "good.fs"},
     .files = {{"good.fs", two_by_two}, {"out/face.pgm", "old"}},
     .outputs = {{"face.pgm", two_by_two_pgm}},
     .modes = {{"out/face.pgm", 0640}}},
    // In a folder of outputs, what stands at the name is looked at only once the image is
    // written: the same checks, then.
    {.name = "outdir_output_that_exists_keeps_its_permissions",
     .args = {"--outdir", "out", "good.fs"},
     .files = {{"good.fs", two_by_two}, {"out/good.pgm", "old"}},
     .outputs = {{"good.pgm", two_by_two_pgm}},
     .modes = {{"out/good.pgm", 0604}}},
    {.name = "outdir_read_only_output_is_refused",
     .args = {"--outdir", "out", "good.fs", "other.fs"},
     .files = {{"good.fs", two_by_two}, {"other.fs", two_by_two}, {"out/good.pgm", "old"}},
     .status = 1,
     .stderr_text = "facegray: good.fs: can't write 'out/good.pgm': Permission denied\n"
                    "facegray: 1 of 2 files failed\n",
     .outputs = {{"good.pgm", "old"}, {"other.pgm", two_by_two_pgm}},
     .modes = {{"out/good.pgm", 0444}},
     .as_nobody = true},
    {.name = "link_to_a_file_is_written_through",
     .args = {"--output", "link.pgm", "good.fs"},
     .files = {{"good.fs", two_by_two}, {"out/face.pgm", "old"}},
     .outputs = {{"face.pgm", two_by_two_pgm}},
     .links = {{"link.pgm", "out/face.pgm"}}},
    {.name = "link_to_a_folder_is_refused",
     .args = {"--output", "link", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .status = 1,
     .stderr_text = "facegray: can't write 'link': Is a directory\n",
     .links = {{"link", "out"}}},
    {.name = "output_over_its_input_is_refused",
     .args = {"-o", "good.fs", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .status = 1,
     .stderr_text = "facegray: can't write 'good.fs': it is the file being read\n",
     .kept = {{"good.fs", two_by_two}}},
    {.name = "output_over_its_input_through_a_link_is_refused",
     .args = {"-o", "link.fs", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .status = 1,
     .stderr_text = "facegray: can't write 'link.fs': it is the file being read\n",
     .links = {{"link.fs", "good.fs"}},
     .kept = {{"good.fs", two_by_two}}},
    {.name = "other_image_formats_are_refused",
     .args = {"-o", "out/y.JPG", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .status = 1,
     .stderr_text = "facegray: can't write 'out/y.JPG': facegray writes PGM or PNG images only\n"},
    {.name = "unwritable_outdir_is_found_before_any_file",
     .args = {"--outdir", "out", "good.fs", "missing.fs"},
     .files = {{"good.fs", two_by_two}},
     .status = 1,
     .stderr_text = "facegray: can't write into 'out': Permission denied\n",
     .modes = {{"out", 0555}},
     .as_nobody = true},
    {.name = "temporary_goes_beside_the_target_or_nowhere",
     .args = {"-o", "out/face.pgm", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .status = 1,
     .stderr_text = "facegray: can't write 'out/face.pgm': Permission denied\n",
     .modes = {{"out", 0555}},
     .as_nobody = true},
    {.name = "value_after_equals_keeps_its_own_equals",
     .args = {"--output=out/a=b.pgm", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .outputs = {{"a=b.pgm", two_by_two_pgm}}},
    {.name = "hidden_png_name_writes_png",
     .args = {"-o", "out/.png", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .outputs = {{".png", "(png)"}}},
    {.name = "control_characters_in_names_are_escaped",
     .args = {"--outdir", "out", "a\nb\x1b[2J.fs"},
     .status = 1,
     .stderr_text = "facegray: a\\nb\\x1b[2J.fs: can't open 'a\\nb\\x1b[2J.fs': No such file or "
                    "directory\nfacegray: 1 of 1 files failed\n"},
    {.name = "small_write_failing_at_close_keeps_the_old_output",
     .args = {"-o", "out/face.pgm", "good.fs"},
     .files = {{"good.fs", buffered}, {"out/face.pgm", "old"}},
     .status = 1,
     .stderr_text = "facegray: error writing image: File too large\n",
     .outputs = {{"face.pgm", "old"}},
     .file_size_limit = below_buffered},
    {.name = "small_write_failing_at_close_in_a_batch",
     .args = {"--outdir", "out", "good.fs"},
     .files = {{"good.fs", buffered}, {"out/good.pgm", "old"}},
     .status = 1,
     .stderr_text = "facegray: good.fs: error writing image: File too large\n"
                    "facegray: 1 of 1 files failed\n",
     .outputs = {{"good.pgm", "old"}},
     .file_size_limit = below_buffered},
    {.name = "small_png_failing_at_close_keeps_the_old_output",
     .args = {"-o", "out/face.png", "good.fs"},
     .files = {{"good.fs", buffered}, {"out/face.png", "old"}},
     .status = 1,
     .stderr_text = "facegray: error writing image: File too large\n",
     .outputs = {{"face.png", "old"}},
     .file_size_limit = below_buffered},
};

// What out/ holds: each file's content, "(png)" for a PNG file, "(WxH)" for a PGM whose size
// a --fit row checks, "(folder)" for a folder.
std::map<std::string, std::string> outputs_in(const std::string& folder,
                                              const std::map<std::string, std::string>& expected) {
  std::map<std::string, std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      found[name] = "(folder)";
      continue;
    }
    std::string bytes = read_file(entry.path().string());
    auto wanted = expected.find(name);
    if (wanted != expected.end() && wanted->second == "(png)" &&
        bytes.starts_with("\x89PNG\r\n\x1a\n")) {
      bytes = "(png)";
    } else if (wanted != expected.end() && wanted->second.starts_with("(") &&
               wanted->second != "(png)") {
      pgm_image image = parse_pgm(bytes);
      bytes = "(" + std::to_string(image.width) + "x" + std::to_string(image.height) + ")";
    }
    found[name] = bytes;
  }
  return found;
}

class output_file_run : public testing::TestWithParam<output_file_case> {};

// What a row needs that a build may leave out, and the package that brings it.
const char* missing_part(const output_file_case& row) {
  for (const std::string& arg : row.args) {
    if (!FACEGRAY_HAS_PNG && (arg == "--png" || arg.ends_with(".PNG") || arg.ends_with(".png"))) {
      return "this build has no PNG output; install libpng-dev and zlib1g-dev";
    }
    if (!FACEGRAY_HAS_FIT && arg == "--fit") {
      return "this build has no resampling; install libstb-dev";
    }
  }
  return nullptr;
}

TEST_P(output_file_run, run) {
  const output_file_case& row = GetParam();
  if (const char* missing = missing_part(row)) {
    GTEST_SKIP() << missing;
  }
  std::string directory = make_scratch_directory();
  std::filesystem::create_directory(directory + "/out");
  for (const std::string& folder : row.folders) {
    std::filesystem::create_directories(directory + "/" + folder);
  }
  std::string stdin_bytes;
  for (const auto& [name, bytes] : row.files) {
    if (name == "stdin") {
      stdin_bytes = bytes;
      continue;
    }
    std::filesystem::create_directories(
        std::filesystem::path(directory + "/" + name).parent_path());
    write_file(directory + "/" + name, bytes);
  }
  for (const auto& [link, named] : row.links) {
    std::filesystem::create_symlink(named, directory + "/" + link);
  }
  run_options options{.file_size_limit = row.file_size_limit};
  if (!row.unreadable.empty() || row.as_nobody) {
    for (const std::string& name : row.unreadable) {
      ASSERT_EQ(chmod((directory + "/" + name).c_str(), 0), 0);
    }
    if (geteuid() == 0) {
      // The unreadable file must stay so for root too; the rest of the run must still work.
      options.user_id = nobody_id;
      std::filesystem::permissions(directory, std::filesystem::perms::all);
      std::filesystem::permissions(directory + "/out", std::filesystem::perms::all);
    }
  }
  for (const auto& [name, mode] : row.modes) {
    ASSERT_EQ(chmod((directory + "/" + name).c_str(), mode), 0);
  }
  run_result result = run_program(program, row.args, stdin_bytes, directory, options);
  EXPECT_EQ(result.status, row.status);
  EXPECT_EQ(result.stderr_text, row.stderr_text);
  EXPECT_EQ(result.stdout_bytes, row.stdout_bytes);
  for (const auto& [name, mode] : row.modes) {
    struct stat status {};
    ASSERT_EQ(stat((directory + "/" + name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode) << name;
    chmod((directory + "/" + name).c_str(), 0755);
  }
  EXPECT_EQ(outputs_in(directory + "/out", row.outputs), row.outputs);
  for (const auto& [link, named] : row.links) {
    EXPECT_TRUE(std::filesystem::is_symlink(directory + "/" + link)) << link;
  }
  for (const auto& [name, bytes] : row.kept) {
    EXPECT_EQ(read_file(directory + "/" + name), bytes) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(cases, output_file_run, testing::ValuesIn(output_file_cases),
                         [](const testing::TestParamInfo<output_file_case>& param) {
                           return param.param.name;
                         });

// Files written by a batch keep the permissions a shell's redirection would give them.
TEST(output_files, get_the_usual_permissions) {
  std::string directory = make_scratch_directory();
  std::filesystem::create_directory(directory + "/out");
  write_file(directory + "/good.fs", two_by_two);
  run_result result = run_program(program, {"--outdir", "out", "good.fs"}, "", directory);
  ASSERT_EQ(result.status, 0) << result.stderr_text;
  struct stat status {};
  ASSERT_EQ(stat((directory + "/out/good.pgm").c_str(), &status), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask);
}

// A missing --outdir folder is made with its parents, as mkdir -p makes them: with the
// permissions a shell's mkdir gives, through a link the user named, and not at all for a run
// that is refused.
TEST(output_files, outdir_is_made_with_its_parents) {
  std::string directory = make_scratch_directory();
  write_file(directory + "/good.fs", two_by_two);
  std::filesystem::create_directory(directory + "/real");
  std::filesystem::create_directory_symlink("real", directory + "/link");
  run_result made = run_program(program, {"--outdir", "new//a/b/", "good.fs"}, "", directory);
  EXPECT_EQ(made.status, 0);
  EXPECT_EQ(made.stderr_text, "");
  EXPECT_EQ(read_file(directory + "/new/a/b/good.pgm"), two_by_two_pgm);
  mode_t mask = umask(0);
  umask(mask);
  for (const char* folder : {"/new", "/new/a", "/new/a/b"}) {
    struct stat status {};
    ASSERT_EQ(lstat((directory + folder).c_str(), &status), 0) << folder;
    EXPECT_TRUE(S_ISDIR(status.st_mode)) << folder;
    EXPECT_EQ(status.st_mode & 07777, 0777 & ~mask) << folder;
  }
  run_result linked = run_program(program, {"--outdir", "link/sub", "good.fs"}, "", directory);
  EXPECT_EQ(linked.status, 0) << linked.stderr_text;
  EXPECT_EQ(read_file(directory + "/real/sub/good.pgm"), two_by_two_pgm);
  run_result refused = run_program(program, {"--outdir", "none/x", "good.fs", "-"}, "", directory);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.stderr_text,
            "facegray: standard input can't be converted with '--outdir'; name the files\n");
  EXPECT_FALSE(std::filesystem::exists(directory + "/none"));
}

// --name in a walk: each name goes into the folder that the file's path gives it, so the same
// person in two folders is no clash, and the pictures keep their folders whatever the name.
TEST(output_files, names_from_the_header_keep_the_folders_of_a_walk) {
  std::string directory = make_scratch_directory();
  for (const char* folder : {"/out", "/faces", "/faces/a.edu", "/faces/b.edu"}) {
    std::filesystem::create_directory(directory + folder);
  }
  const std::string ada =
      face({"FirstName: Ada", "LastName: Lovelace", "PicData: 2 2 8"}, "0001\n02ff\n");
  write_file(directory + "/faces/a.edu/ada.Z.fs", ada);
  write_file(directory + "/faces/b.edu/Ada", ada);
  write_file(directory + "/faces/b.edu/nameless", two_by_two);
  run_result result = run_program(
      program, {"--outdir", "out", "--name", "{FirstName} {LastName}", "faces"}, "", directory);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.stderr_text,
            "facegray: faces/b.edu/nameless: warning, no 'LastName' in the header; named after "
            "the file, 'nameless.pgm'\n");
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory + "/out")) {
    if (entry.is_regular_file()) {
      written.push_back(entry.path().string().substr(directory.size() + 1));
      EXPECT_EQ(read_file(entry.path().string()), two_by_two_pgm) << written.back();
    }
  }
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"out/faces/a.edu/Ada Lovelace.pgm",
                                               "out/faces/b.edu/Ada Lovelace.pgm",
                                               "out/faces/b.edu/nameless.pgm"}));
}

// --fit holds a picture twice, as stored and as resampled; the stored grid must go before the
// next file is read, so that a batch needs the memory of its largest picture, not of all. Each
// of these stores 1 MiB of samples; 16 of them kept would add 16 MiB.
TEST(output_files, fit_batch_memory_follows_one_picture) {
  if (!FACEGRAY_HAS_FIT) {
    GTEST_SKIP() << "this build has no resampling; install libstb-dev";
  }
  if (built_with_sanitizers()) {
    GTEST_SKIP() << "AddressSanitizer holds freed memory in quarantine, so resident memory "
                    "follows the sum; this case runs in the normal build";
  }
  std::string directory = make_scratch_directory();
  std::filesystem::create_directory(directory + "/out");
  std::string raster;
  for (int row = 0; row < 512; ++row) {
    for (int col = 0; col < 512; ++col) {
      raster += "0123456789ABCDEF"[(row + col) % 16];
      raster += "0123456789ABCDEF"[(row * col) % 16];
    }
    raster += "\n";
  }
  const std::string picture = face({"PicData: 512 512 8", "Image: 576 512 8"}, raster);
  std::vector<std::string> args = {"--fit", "--outdir", "out"};
  for (int index = 0; index < 16; ++index) {
    std::string name = "face" + std::to_string(index) + ".fs";
    write_file(directory + "/" + name, picture);
    args.push_back(name);
  }
  run_result one = run_program(program, {"--fit", "--outdir", "out", "face0.fs"}, "", directory);
  run_result all = run_program(program, args, "", directory);
  ASSERT_EQ(one.status, 0) << one.stderr_text;
  ASSERT_EQ(all.status, 0) << all.stderr_text;
  std::printf("peak RSS --fit: %ld KiB for one picture, %ld KiB for 16\n", one.peak_rss_kib,
              all.peak_rss_kib);
  EXPECT_LT(all.peak_rss_kib - one.peak_rss_kib, 4 * 1024);
}

// A write that fails in the middle of a batch for lack of room, as on a full disk: a file size
// limit lets the small pictures through and stops the large one part way. The batch ends
// there, counting the files not tried as failed; every output is whole or absent, and no
// temporary file is left.
TEST(output_files, full_disk_ends_the_batch_leaving_every_output_whole_or_absent) {
  std::string directory = make_scratch_directory();
  std::filesystem::create_directory(directory + "/out");
  const std::string& large = large_face();
  std::vector<std::string> args = {"--outdir", "out"};
  for (const char* name : {"a.fs", "big1.fs", "b.fs", "big2.fs", "c.fs"}) {
    write_file(directory + "/" + name, std::string(name).starts_with("big") ? large : two_by_two);
    args.push_back(name);
  }
  run_result result =
      run_program(program, args, "", directory, run_options{.file_size_limit = 20000});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderr_text,
            "facegray: big1.fs: error writing image: File too large\n"
            "facegray: 4 of 5 files failed\n");
  const std::map<std::string, std::string> expected = {{"a.pgm", two_by_two_pgm}};
  EXPECT_EQ(outputs_in(directory + "/out", expected), expected);
}

// A dangling link named with --output creates the file it names; an absolute name is taken
// as it stands, not from the link's folder.
TEST(output_files, dangling_link_with_an_absolute_name_creates_that_file) {
  std::string directory = make_scratch_directory();
  std::filesystem::create_directory(directory + "/out");
  std::filesystem::create_directory(directory + "/links");
  write_file(directory + "/good.fs", two_by_two);
  std::filesystem::create_symlink(directory + "/out/new.pgm", directory + "/links/face.pgm");
  run_result result = run_program(program, {"-o", "links/face.pgm", "good.fs"}, "", directory);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.stderr_text, "");
  const std::map<std::string, std::string> expected = {{"new.pgm", two_by_two_pgm}};
  EXPECT_EQ(outputs_in(directory + "/out", expected), expected);
  EXPECT_TRUE(std::filesystem::is_symlink(directory + "/links/face.pgm"));
}

// A disk that is really full (ENOSPC, not a file size limit) ends the batch too: the pictures
// after the one that found no room are not tried.
TEST(output_files, full_disk_ends_the_batch) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "a small file system of its own for the run needs root";
  }
  std::string directory = make_scratch_directory();
  std::filesystem::create_directory(directory + "/out");
  std::vector<std::string> args = {"--outdir", "out"};
  for (const char* name : {"a.fs", "big1.fs", "b.fs", "big2.fs", "c.fs"}) {
    write_file(directory + "/" + name,
               std::string(name).starts_with("big") ? large_face() : two_by_two);
    args.push_back(name);
  }
  run_result result =
      run_program(program, args, "", directory, run_options{.out_disk_bytes = 16 * 1024});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderr_text,
            "facegray: big1.fs: error writing image: No space left on device\n"
            "facegray: 4 of 5 files failed\n");
}

// A write that fails for a single --output ends the run, which must still remove its
// temporary and leave the old file.
TEST(output_files, failed_write_to_an_output_file_leaves_it_as_it_was) {
  std::string directory = make_scratch_directory();
  std::filesystem::create_directory(directory + "/out");
  write_file(directory + "/out/face.pgm", "old");
  run_result result = run_program(program, {"--output", "out/face.pgm"}, large_face(), directory,
                                  run_options{.file_size_limit = 20000});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderr_text, "facegray: error writing image: File too large\n");
  const std::map<std::string, std::string> expected = {{"face.pgm", "old"}};
  EXPECT_EQ(outputs_in(directory + "/out", expected), expected);
}

}  // namespace

namespace {

// An interrupt at any moment of a run that writes a large picture: the process ends by that
// signal (so a shell sees 128 + its number), no temporary is left, hidden or not, and the
// target is either as it was or whole.
TEST(output_files, interrupt_leaves_no_temporary_and_ends_by_its_signal) {
  std::string directory = make_scratch_directory();
  std::string hex;
  std::uint32_t state = 7;
  const int side = 3000;
  for (int digit = 0; digit < 2 * side * side; ++digit) {
    state = state * 1103515245 + 12345;
    hex += "0123456789abcdef"[state >> 28];
  }
  write_file(directory + "/big.fs", face({"PicData: 3000 3000 8"}, hex));
  // The signals fall at moments spread over the time that one whole run takes here.
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run_program(program, {"-o", "out.pgm", "big.fs"}, "", directory).status, 0);
  auto whole_run = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  std::mt19937 random(12345);
  std::uniform_int_distribution<long> delay_us(0, whole_run.count());
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  int interrupted = 0;
  for (int attempt = 0; attempt < 12; ++attempt) {
    write_file(directory + "/out.pgm", "old");
    int signal_number = signals[attempt % 3];
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (chdir(directory.c_str()) != 0) {
        _exit(126);
      }
      execl(program.c_str(), program.c_str(), "-o", "out.pgm", "big.fs", nullptr);
      _exit(127);
    }
    usleep(static_cast<useconds_t>(delay_us(random)));
    kill(child, signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), signal_number) << "attempt " << attempt;
      ++interrupted;
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "attempt " << attempt;  // done before the signal
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.fs", "out.pgm"})) << "attempt " << attempt;
    std::string written = read_file(directory + "/out.pgm");
    if (written != "old") {
      EXPECT_EQ(written.size(), 17U + side * side) << "attempt " << attempt;
    }
  }
  // Some runs must really be cut short, or the row shows nothing.
  EXPECT_GE(interrupted, 1);
}

}  // namespace

namespace {

// An interrupt while an output's temporary exists, at a moment made certain: the run is
// traced and signalled right as the temporary is created (no input can hold the run there,
// since a picture is read whole before its temporary is made). The run ends by the signal and
// leaves no temporary; a signal the run was started ignoring stays ignored.
struct interrupt_case {
  std::string name;
  std::vector<std::string> args;
  int signal_number = SIGINT;
  int temporary_number = 1;
  int ignored_signal = 0;
  int status = 0;
  std::map<std::string, std::string> outputs;  // every file in out/ after the run
};

void PrintTo(const interrupt_case& row, std::ostream* out) {
  *out << row.name;
}

std::vector<std::string> batch_of_nine() {
  std::vector<std::string> args = {"--outdir", "out"};
  for (int index = 1; index <= 9; ++index) {
    args.push_back("face" + std::to_string(index) + ".fs");
  }
  return args;
}

const std::vector<interrupt_case> interrupt_cases = {
    {.name = "sigint_keeps_the_old_output",
     .args = {"-o", "out/face.pgm", "good.fs"},
     .status = 128 + SIGINT,
     .outputs = {{"face.pgm", "old"}}},
    {.name = "sigterm_keeps_the_old_output",
     .args = {"-o", "out/face.pgm", "good.fs"},
     .signal_number = SIGTERM,
     .status = 128 + SIGTERM,
     .outputs = {{"face.pgm", "old"}}},
    {.name = "sighup_keeps_the_old_output",
     .args = {"-o", "out/face.pgm", "good.fs"},
     .signal_number = SIGHUP,
     .status = 128 + SIGHUP,
     .outputs = {{"face.pgm", "old"}}},
    {.name = "sighup_ignored_from_the_start_stays_ignored",
     .args = {"-o", "out/face.pgm", "good.fs"},
     .signal_number = SIGHUP,
     .ignored_signal = SIGHUP,
     .outputs = {{"face.pgm", two_by_two_pgm}}},
    // More outputs than the handler has slots, each slot freed by its commit.
    {.name = "ninth_output_of_a_batch",
     .args = batch_of_nine(),
     .signal_number = SIGTERM,
     .temporary_number = 9,
     .status = 128 + SIGTERM,
     .outputs = {{"face1.pgm", two_by_two_pgm},
                 {"face2.pgm", two_by_two_pgm},
                 {"face3.pgm", two_by_two_pgm},
                 {"face4.pgm", two_by_two_pgm},
                 {"face5.pgm", two_by_two_pgm},
                 {"face6.pgm", two_by_two_pgm},
                 {"face7.pgm", two_by_two_pgm},
                 {"face8.pgm", two_by_two_pgm},
                 {"face9.pgm", "old"}}},
};

class interrupt : public testing::TestWithParam<interrupt_case> {};

TEST_P(interrupt, at_a_temporary_removes_it_and_ends_by_the_signal) {
  const interrupt_case& row = GetParam();
  std::string directory = make_scratch_directory();
  std::filesystem::create_directory(directory + "/out");
  write_file(directory + "/good.fs", two_by_two);
  write_file(directory + "/out/face.pgm", "old");
  write_file(directory + "/out/face9.pgm", "old");
  for (int index = 1; index <= 9; ++index) {
    write_file(directory + "/face" + std::to_string(index) + ".fs", two_by_two);
  }
  std::map<std::string, std::string> before = {{"face.pgm", "old"}, {"face9.pgm", "old"}};
  run_result result = run_program(program, row.args, "", directory,
                                  run_options{.signal_at_temporary = row.signal_number,
                                              .temporary_number = row.temporary_number,
                                              .ignored_signal = row.ignored_signal});
  EXPECT_EQ(result.status, row.status);
  EXPECT_EQ(result.stderr_text, "");
  EXPECT_EQ(result.stdout_bytes, "");
  std::map<std::string, std::string> expected = row.outputs;
  expected.insert(before.begin(), before.end());
  EXPECT_EQ(outputs_in(directory + "/out", expected), expected);
}

INSTANTIATE_TEST_SUITE_P(cases, interrupt, testing::ValuesIn(interrupt_cases), name_of_row{});

}  // namespace

namespace {

// A device named with --output is written into, as a shell's redirection would: renaming a
// file over it would replace the device node for every program on the machine.
TEST(output_files, devices_are_written_into_not_replaced) {
  std::string directory = make_scratch_directory();
  write_file(directory + "/good.fs", two_by_two);
  for (const char* format : {"--plain", "--png"}) {
    if (std::string(format) == "--png" && !FACEGRAY_HAS_PNG) {
      continue;
    }
    run_result full = run_program(program, {format, "-o", "/dev/full", "good.fs"}, "", directory);
    EXPECT_EQ(full.status, 1) << format;
    EXPECT_EQ(full.stderr_text, "facegray: error writing image: No space left on device\n")
        << format;
    run_result null = run_program(program, {format, "-o", "/dev/null", "good.fs"}, "", directory);
    EXPECT_EQ(null.status, 0) << format;
    EXPECT_EQ(null.stderr_text, "") << format;
  }
  for (const char* device : {"/dev/full", "/dev/null"}) {
    struct stat status {};
    ASSERT_EQ(stat(device, &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode)) << device << " was replaced";
  }
}

}  // namespace
