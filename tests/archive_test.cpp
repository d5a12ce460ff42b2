#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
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

const std::string short_raster = face({"PicData: 2 2 8"}, "0001\n02");
const std::string deep = face({"PicData: 2 2 16"}, "00010203");

struct archive_case {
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
};

void PrintTo(const archive_case& row, std::ostream* out) {
  *out << row.name;
}

std::string unknown_dash_option(const std::string& word) {
  return "facegray: unknown option '" + word +
         "'; a file name that starts with '-' goes after '--'\n";
}

const std::vector<archive_case> archive_cases = {
    {.name = "batch_goes_past_every_kind_of_failure",
     .args = {"--outdir", "out", "good.fs", "short.fs", "locked.fs", "folder.fs", "missing.fs",
              "deep.fs", "warned.face"},
     .files = {{"good.fs", two_by_two},
               {"short.fs", short_raster},
               {"locked.fs", two_by_two},
               {"deep.fs", deep},
               {"warned.face", warned}},
     .folders = {"folder.fs"},
     .unreadable = {"locked.fs"},
     .status = 1,
     .stderr_text = "facegray: short.fs: EOF / read error\n"
                    "facegray: locked.fs: can't open 'locked.fs': Permission denied\n"
                    "facegray: folder.fs: can't open 'folder.fs': Is a directory\n"
                    "facegray: missing.fs: can't open 'missing.fs': No such file or directory\n"
                    "facegray: deep.fs: can't handle 'PicData' depth other than 8\n"
                    "facegray: warned.face: " +
                    warning + "facegray: 5 of 7 files failed\n",
     .outputs = {{"good.pgm", two_by_two_pgm}, {"warned.pgm", warned_pgm}}},
    {.name = "batch_that_succeeds_exits_0_and_says_nothing",
     .args = {"-outdir=out/", "-quiet", "a/one.fs", "b/two.fs", "three"},
     .files = {{"a/one.fs", two_by_two}, {"b/two.fs", warned}, {"three", two_by_two}},
     .folders = {"a", "b"},
     .outputs = {{"one.pgm", two_by_two_pgm},
                 {"two.pgm", warned_pgm},
                 {"three.pgm", two_by_two_pgm}}},
    {.name = "names_drop_only_the_last_extension",
     .args = {"--outdir", "out", "x.tar.fs", ".hidden", "dotted."},
     .files = {{"x.tar.fs", two_by_two}, {".hidden", two_by_two}, {"dotted.", two_by_two}},
     .outputs = {{"x.tar.pgm", two_by_two_pgm},
                 {".hidden.pgm", two_by_two_pgm},
                 {"dotted.pgm", two_by_two_pgm}}},
    {.name = "failed_file_leaves_its_old_output_and_a_good_one_replaces_its_own",
     .args = {"--outdir", "out", "short.fs", "good.fs"},
     .files = {{"short.fs", short_raster},
               {"good.fs", two_by_two},
               {"out/short.pgm", "old"},
               {"out/good.pgm", "old"}},
     .status = 1,
     .stderr_text = "facegray: short.fs: EOF / read error\nfacegray: 1 of 2 files failed\n",
     .outputs = {{"short.pgm", "old"}, {"good.pgm", two_by_two_pgm}}},
    {.name = "two_files_for_one_name_convert_nothing",
     .args = {"--outdir", "out", "good.fs", "a/x.fs", "b/x.face"},
     .files = {{"good.fs", two_by_two}, {"a/x.fs", two_by_two}, {"b/x.face", two_by_two}},
     .folders = {"a", "b"},
     .status = 1,
     .stderr_text = "facegray: 'a/x.fs' and 'b/x.face' would both be written to 'out/x.pgm'\n"},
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
    {.name = "outdir_must_exist",
     .args = {"--outdir", "nowhere", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .status = 1,
     .stderr_text = "facegray: can't write into 'nowhere': No such file or directory\n"},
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
    {.name = "unknown_option_before_any_work",
     .args = {"--outdir", "out", "-x", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .status = 1,
     .stderr_text = unknown_dash_option("-x")},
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

class archive : public testing::TestWithParam<archive_case> {};

// What a row needs that a build may leave out, and the package that brings it.
const char* missing_part(const archive_case& row) {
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

TEST_P(archive, run) {
  const archive_case& row = GetParam();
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
  run_options options;
  if (!row.unreadable.empty()) {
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
  run_result result = run_program(program, row.args, stdin_bytes, directory, options);
  EXPECT_EQ(result.status, row.status);
  EXPECT_EQ(result.stderr_text, row.stderr_text);
  EXPECT_EQ(result.stdout_bytes, row.stdout_bytes);
  EXPECT_EQ(outputs_in(directory + "/out", row.outputs), row.outputs);
}

INSTANTIATE_TEST_SUITE_P(cases, archive, testing::ValuesIn(archive_cases),
                         [](const testing::TestParamInfo<archive_case>& param) {
                           return param.param.name;
                         });

// Files written by a batch keep the permissions a shell's redirection would give them.
TEST(archive_files, get_the_usual_permissions) {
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

// --fit holds a picture twice, as stored and as resampled; the stored grid must go before the
// next file is read, so that a batch needs the memory of its largest picture, not of all. Each
// of these stores 1 MiB of samples; 16 of them kept would add 16 MiB.
TEST(archive_files, fit_batch_memory_follows_one_picture) {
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

// Writes that fail in the middle of a batch, as on a full disk: a file size limit lets the
// small pictures through and stops the large ones part way. Every output is then whole or
// absent, and no temporary file is left.
TEST(archive_files, write_failures_leave_every_output_whole_or_absent) {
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
            "facegray: big2.fs: error writing image: File too large\n"
            "facegray: 2 of 5 files failed\n");
  const std::map<std::string, std::string> expected = {
      {"a.pgm", two_by_two_pgm}, {"b.pgm", two_by_two_pgm}, {"c.pgm", two_by_two_pgm}};
  EXPECT_EQ(outputs_in(directory + "/out", expected), expected);
}

// A write that fails for a single --output ends the run, which must still remove its
// temporary and leave the old file.
TEST(archive_files, failed_write_to_an_output_file_leaves_it_as_it_was) {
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
