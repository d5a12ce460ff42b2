#include "imagelib.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <new>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "hooks.h"
#include "options.h"
#include "test_support.h"

namespace {

class imagelib : public testing::Test {
 protected:
  void SetUp() override { pm_reset_options(); }
  void TearDown() override { pm_reset_options(); }
};

TEST_F(imagelib, writer_lays_down_binary_pgm_bytes) {
  EXPECT_EQ(written_pgm({{0, 1, 2}, {253, 254, 255}}, 255, 0),
            std::string("P5\n3 2\n255\n\x00\x01\x02\xfd\xfe\xff", 17));
}

TEST_F(imagelib, writer_uses_two_bytes_high_first_above_maxval_255) {
  EXPECT_EQ(written_pgm({{0x0102, 0xFFFF}}, 65535, 0),
            std::string("P5\n2 1\n65535\n\x01\x02\xff\xff", 17));
  EXPECT_EQ(written_pgm({{256}}, 256, 0), std::string("P5\n1 1\n256\n\x01\x00", 13));
}

TEST_F(imagelib, plain_writer_keeps_lines_within_70_characters) {
  sample_rows rows = {std::vector<pm_gray>(40, 255), std::vector<pm_gray>(40, 7)};
  // 17 samples of "255" take 67 characters and an 18th would pass 70; of "7", 35 take 69.
  auto line_of = [](const std::string& sample, int count) {
    std::string line = sample;
    for (int i = 1; i < count; ++i) {
      line += " " + sample;
    }
    return line + "\n";
  };
  EXPECT_EQ(written_pgm(rows, 255, 1), "P2\n40 2\n255\n" + line_of("255", 17) + line_of("255", 17) +
                                           line_of("255", 6) + line_of("7", 35) + line_of("7", 5));
  // A line of exactly 70 characters stays whole.
  sample_rows seventy = {std::vector<pm_gray>(23, 10)};
  seventy[0].push_back(7);
  EXPECT_EQ(written_pgm(seventy, 255, 1),
            "P2\n24 1\n255\n"
            "10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 7\n");
}

TEST_F(imagelib, plain_option_makes_every_image_plain) {
  int argc = 2;
  char program[] = "facegray", option[] = "-plain";
  char* argv[] = {program, option, nullptr};
  pgm_init(&argc, argv, facegray_program);
  EXPECT_EQ(written_pgm({{9, 10}}, 255, 0), "P2\n2 1\n255\n9 10\n");
}

TEST_F(imagelib, writer_refuses_a_maxval_outside_1_to_65535) {
  EXPECT_EQ(failure_of([] { written_pgm({{0}}, 0, 0); }),
            "facegray: can't write a PGM image of 1 by 1 with maxval 0");
  EXPECT_EQ(failure_of([] { written_pgm({{0}}, 65536, 0); }),
            "facegray: can't write a PGM image of 1 by 1 with maxval 65536");
}

TEST_F(imagelib, writer_reports_a_failed_write) {
  stream_ptr read_only(std::fopen("/dev/null", "r"));
  const sample_rows samples = {{1}};
  std::vector<const pm_gray*> rows = row_pointers(samples);
  EXPECT_EQ(failure_of([&] { pgm_writepgm(read_only.get(), rows.data(), 1, 1, 255, 0); }),
            "facegray: error writing image: Bad file descriptor");
}

TEST_F(imagelib, allocarray_gives_separate_writable_rows) {
  pm_sample_grid array = pm_allocarray(3, 4);
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 3; ++col) {
      array.rows[row][col] = static_cast<pm_gray>(row * 10 + col);
    }
  }
  EXPECT_EQ(take_rows(array), (sample_rows{{0, 1, 2}, {10, 11, 12}, {20, 21, 22}, {30, 31, 32}}));
  EXPECT_EQ(array.rows, nullptr);
  EXPECT_EQ(array.block, nullptr);
  pm_freearray(array);  // freeing an emptied array again is harmless
}

TEST_F(imagelib, empty_array_gets_each_row_when_it_is_set) {
  pm_sample_grid array = pm_allocemptyarray(3, 4);
  EXPECT_EQ(array.rows[3], nullptr);
  pm_gray* bottom = pm_setarrayrow(array, 3);
  EXPECT_EQ(array.rows[3], bottom);
  EXPECT_EQ(array.rows[0], nullptr);
  pm_gray* top = pm_setarrayrow(array, 0);
  EXPECT_EQ(bottom - top, 9);  // three rows of three samples apart, in one block
  EXPECT_EQ(failure_of([&] { pm_setarrayrow(array, 4); }),
            "facegray: row 4 is not in an array of 4 rows");
  EXPECT_EQ(failure_of([&] { pm_setarrayrow(array, -1); }),
            "facegray: row -1 is not in an array of 4 rows");
  pm_freearray(array);
}

TEST_F(imagelib, allocarray_ends_the_run_on_sizes_it_cannot_hold) {
  // (2^31 - 1)^2 × 4 still fits 64 bits, so malloc itself says no; × 8 no longer fits.
  EXPECT_EQ(failure_of([] { pm_allocarray(INT_MAX, INT_MAX); }),
            "facegray: out of memory allocating 18446744056529682436 bytes");
  EXPECT_EQ(failure_of([] { pm_checkarraysize(INT_MAX, INT_MAX, 8); }),
            "facegray: can't allocate an array of 2147483647 by 2147483647: too large");
  EXPECT_EQ(failure_of([] { pm_checkarraysize(1, INT_MAX, SIZE_MAX / 2); }),
            "facegray: can't allocate an array of 1 by 2147483647: too large");
  EXPECT_EQ(failure_of([] { pm_allocarray(-1, 2); }),
            "facegray: can't allocate an array of -1 by 2");
}

// The resampler's filters, edges and rounding, on pictures small enough to work out by hand:
// Catmull-Rom across when enlarging, Mitchell down when reducing, the edge sample repeated
// past the border, round half up, and samples kept within 0 to maxval; a side that keeps its
// length is not filtered at all.
TEST_F(imagelib, resize_pins_filters_edges_and_rounding) {
  if (!FACEGRAY_HAS_FIT) {
    GTEST_SKIP() << "this build has no resampling; install libstb-dev";
  }
  struct resize_case {
    std::string name;
    sample_rows from;
    int cols = 0;
    int rows = 0;
    int maxval = 255;
    sample_rows to;
  };
  const std::vector<resize_case> cases = {
      // 3x4 to 5x3; the top left comes to -2.56 before it is kept at 0.
      {"wider_and_shorter",
       {{0, 255, 255}, {60, 120, 180}, {255, 0, 255}, {10, 200, 30}},
       5,
       3,
       255,
       {{0, 90, 222, 239, 234}, {164, 113, 60, 154, 227}, {77, 107, 143, 114, 89}}},
      // The step overshoots to -12.5 and 212.5 on either side; the rows stay as they were.
      {"wider_only_within_maxval",
       {{0, 0, 200, 200}, {200, 200, 0, 0}},
       6,
       2,
       200,
       {{0, 0, 24, 176, 200, 200}, {200, 200, 176, 24, 0, 0}}},
  };
  for (const resize_case& row : cases) {
    SCOPED_TRACE(row.name);
    pm_sample_grid from =
        pm_allocarray(static_cast<int>(row.from[0].size()), static_cast<int>(row.from.size()));
    pm_sample_grid_holder holding(&from);
    for (std::size_t line = 0; line < row.from.size(); ++line) {
      std::copy(row.from[line].begin(), row.from[line].end(), from.rows[line]);
    }
    pm_sample_grid to = pm_resizearray(from, row.cols, row.rows, row.maxval);
    EXPECT_EQ(take_rows(to), row.to);
  }
}

// The resampler keeps its buffer sizes and offsets in int: a resize whose buffers would pass
// that is refused before the resampler sees it, even when the new array itself is small. A
// column of 4096 reduced to one row keeps a ring of 16,385 output rows of 2^20 floats.
TEST_F(imagelib, resize_refuses_what_the_resampler_cannot_index) {
  if (!FACEGRAY_HAS_FIT) {
    GTEST_SKIP() << "this build has no resampling; install libstb-dev";
  }
  pm_sample_grid column = pm_allocarray(1, 4096);
  pm_sample_grid_holder holding(&column);
  std::fill(column.block, column.block + 4096, 7);
  EXPECT_EQ(failure_of([&] { pm_resizearray(column, 1 << 20, 1, 255); }),
            "facegray: can't allocate an array of 1048576 by 1: too large");
  pm_sample_grid narrower = pm_resizearray(column, 2, 3, 255);
  EXPECT_EQ(take_rows(narrower), (sample_rows{{7, 7}, {7, 7}, {7, 7}}));
}

// Reducing a side, or keeping it, costs the resampler steps in the product of its lengths; a
// product past 2^32 would hold the run for minutes, and is refused at once.
TEST_F(imagelib, resize_refuses_reductions_that_would_take_minutes) {
  if (!FACEGRAY_HAS_FIT) {
    GTEST_SKIP() << "this build has no resampling; install libstb-dev";
  }
  pm_sample_grid column = pm_allocarray(1, 100000);
  pm_sample_grid_holder holding(&column);
  std::fill(column.block, column.block + 100000, 7);
  EXPECT_EQ(failure_of([&] { pm_resizearray(column, 2, 50000, 255); }),
            "facegray: can't allocate an array of 2 by 50000: too large");
  pm_sample_grid row = pm_allocarray(100000, 1);
  pm_sample_grid_holder holding_row(&row);
  std::fill(row.block, row.block + 100000, 7);
  EXPECT_EQ(failure_of([&] { pm_resizearray(row, 100000, 2, 255); }),
            "facegray: can't allocate an array of 100000 by 2: too large");
}

// A size a large machine could reserve: under the limit it fails here as on a small machine.
TEST_F(imagelib, allocarray_ends_the_run_past_the_address_space_limit) {
  if (built_with_sanitizers()) {
    GTEST_SKIP() << "RLIMIT_AS leaves no room for the sanitizer's shadow memory; this case runs "
                    "in the normal build";
  }
  std::string report = under_address_space_limit(
      std::size_t{1} << 30, [] { return failure_of([] { pm_allocarray(40000, 40000); }); });
  EXPECT_EQ(report, "facegray: out of memory allocating 6400000000 bytes");
}

TEST_F(imagelib, bitstomaxval) {
  EXPECT_EQ(pm_bitstomaxval(8), 255);
  EXPECT_EQ(pm_bitstomaxval(1), 1);
  EXPECT_EQ(pm_bitstomaxval(0), 0);
  EXPECT_EQ(pm_bitstomaxval(16), 65535);
  EXPECT_EQ(pm_bitstomaxval(31), INT_MAX);
  EXPECT_EQ(failure_of([] { pm_bitstomaxval(32); }), "facegray: can't have 32 bits per sample");
}

struct init_case {
  std::vector<std::string> args;  // after the program name
  std::vector<std::string> left;
  bool quiet = false;
  bool plain = false;
};

void PrintTo(const init_case& row, std::ostream* out) {
  *out << "facegray";
  for (const std::string& arg : row.args) {
    *out << " " << arg;
  }
}

TEST_F(imagelib, init_takes_its_options_out_before_a_double_dash) {
  const std::vector<init_case> cases = {
      {{"in.fs"}, {"in.fs"}},
      {{"--quiet", "in.fs"}, {"in.fs"}, true},
      {{"in.fs", "-quiet", "-plain"}, {"in.fs"}, true, true},
      {{"--plain", "-", "x"}, {"-", "x"}, false, true},
      {{"--", "--quiet", "--"}, {"--quiet", "--"}},
      {{"--", "-q", "---quiet", "-Plain"}, {"-q", "---quiet", "-Plain"}},
  };
  for (const init_case& row : cases) {
    SCOPED_TRACE(testing::PrintToString(row));
    pm_reset_options();
    std::vector<std::string> words{"facegray"};
    words.insert(words.end(), row.args.begin(), row.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    pgm_init(&argc, argv.data(), facegray_program);
    std::vector<std::string> left(argv.begin() + 1, argv.begin() + argc);
    EXPECT_EQ(left, row.left);
    EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr);
    // --quiet shows in whether a warning gets through.
    take_warnings();
    pm_message("%s", "hello");
    EXPECT_EQ(take_warnings().empty(), row.quiet);
    EXPECT_EQ(written_pgm({{1}}, 255, 0).substr(0, 2), row.plain ? "P2" : "P5");
  }
}

TEST_F(imagelib, init_ends_the_run_at_a_word_that_names_no_option) {
  const std::string unknown = "'; a file name that starts with '-' goes after '--'";
  // Each word with the hint its report ends with: the options it starts, or that are a slip of
  // at most two letters away, the closest ones only.
  const std::vector<std::pair<std::string, std::string>> words = {
      {"-q", "; did you mean '--quiet'?"},
      {"---quiet", "; did you mean '--quiet'?"},
      {"--quieter", "; did you mean '--quiet'?"},
      {"-Plain", "; did you mean '--plain'?"},
      {"--h", "; did you mean '--help'?"},
      {"--out-dir=x", "; did you mean '--outdir'?"},
      {"--ouptut", "; did you mean '--output'?"},
      {"--out", "; did you mean '--output' or '--outdir'?"},
      {"--pn", "; did you mean '--png'?"},
      {"--p", "; did you mean '--plain' or '--png'?"},
      {"--versoin", "; did you mean '--version'?"},
      {"-x", ""},
      {"--ab", ""},
      {"--pi", ""},
      {"--outputs-all", ""},
      {"-=x", ""},
  };
  for (const auto& [word, hint] : words) {
    pm_reset_options();
    std::string program = "facegray";
    std::string given = word;
    std::vector<char*> argv{program.data(), given.data(), nullptr};
    int argc = 2;
    std::string report = failure_of([&] { pgm_init(&argc, argv.data(), facegray_program); });
    EXPECT_EQ(report, "facegray: unknown option '" + word + unknown + hint);
  }
  std::string program = "facegray";
  std::string dash = "-";
  std::vector<char*> argv{program.data(), dash.data(), nullptr};
  int argc = 2;
  EXPECT_EQ(failure_of([&] { pgm_init(&argc, argv.data(), facegray_program); }),
            "(no failure)");  // standard input, not an option
}

// Only a program that asks for it has an interrupt remove its outputs: the library takes no
// signal on its own account.
TEST_F(imagelib, init_installs_interrupt_handlers_only_when_the_program_asks) {
  for (bool asks : {false, true}) {
    SCOPED_TRACE(asks ? "asks" : "doesn't ask");
    std::signal(SIGHUP, SIG_DFL);
    const pm_program program{.name = "facegray", .remove_outputs_on_interrupt = asks};
    std::string name = "facegray";
    std::vector<char*> argv{name.data(), nullptr};
    int argc = 1;
    pgm_init(&argc, argv.data(), program);
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGHUP, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler != SIG_DFL, asks);
  }
  std::signal(SIGHUP, SIG_DFL);
  pm_set_program(facegray_program);
}

TEST_F(imagelib, messages_are_formatted_with_the_program_name) {
  take_warnings();
  pm_message("warning, %c %g %s", 'x', 1.125, "");
  EXPECT_EQ(take_warnings(), std::vector<std::string>{"facegray: warning, x 1.125 "});
  EXPECT_EQ(failure_of([] { pm_error("depth %d is too large.  Our maximum is %d", 1, 2); }),
            "facegray: depth 1 is too large.  Our maximum is 2");
}

TEST_F(imagelib, openr_names_the_file_and_the_reason) {
  std::string directory = make_scratch_directory();
  std::string missing = directory + "/missing.fs";
  EXPECT_EQ(pm_openr("-"), stdin);
  EXPECT_EQ(failure_of([&] { pm_openr(missing.c_str()); }),
            "facegray: can't open '" + missing + "': No such file or directory");
  EXPECT_EQ(failure_of([&] { pm_openr(directory.c_str()); }),
            "facegray: can't open '" + directory + "': Is a directory");
  write_file(missing, "x");
  std::FILE* stream = pm_openr(missing.c_str());
  EXPECT_EQ(std::getc(stream), 'x');
  pm_close(stream);
}

}  // namespace

namespace {

std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// A job whose failure comes after its output's temporary is open: the owner removes the
// temporary and closes its descriptor before pm_runjob returns, and the job's subject and
// collector give way to the ones in force before it.
TEST_F(imagelib, failed_job_leaves_no_temporary_and_no_descriptor) {
  std::string directory = make_scratch_directory();
  std::string target = directory + "/face.pgm";
  int descriptors = open_descriptors();
  pm_job_reports outer;
  bool outer_finished = pm_runjob(
      "outer",
      [&] {
        for (int attempt = 0; attempt < 3; ++attempt) {
          EXPECT_EQ(names_in(directory), std::vector<std::string>{});
          pm_job_reports inner;
          bool finished = pm_runjob(
              "inner",
              [&] {
                pm_pending_output output;
                pm_openoutput(target.c_str(), output);
                // The temporary is unnamed, or hidden and beside its target.
                std::vector<std::string> names = names_in(directory);
                ASSERT_LE(names.size(), 1U);
                EXPECT_TRUE(names.empty() || names[0].starts_with(".face.pgm.")) << names[0];
                std::fputs("P5\n", output.stream);
                pm_message("half written");
                pm_error("failed after %d bytes", 3);
              },
              &inner);
          EXPECT_FALSE(finished);
          EXPECT_EQ(inner.failure, "failed after 3 bytes");
          EXPECT_EQ(inner.warnings, std::vector<std::string>{"half written"});
        }
        pm_message("back in the outer job");
      },
      &outer);
  EXPECT_TRUE(outer_finished);
  EXPECT_EQ(outer.warnings, std::vector<std::string>{"back in the outer job"});
  EXPECT_EQ(names_in(directory), std::vector<std::string>{});
  EXPECT_EQ(open_descriptors(), descriptors);
  // Outside any job, reports name no subject again.
  take_warnings();
  pm_message("after");
  EXPECT_EQ(take_warnings(), std::vector<std::string>{"facegray: after"});
}

// A new output is an unnamed file until its commit, made with the permissions a shell's
// redirection gives; a name taken meanwhile (another program's file) is replaced by the
// commit, as a hidden temporary renamed over it would replace it, and nothing hidden is left.
// The commit links the file by its descriptor where the kernel allows it, else through /proc.
TEST_F(imagelib, output_appears_at_its_commit_with_a_new_files_permissions) {
  mode_t mask = umask(022);
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "by descriptor refused, through /proc" : "by descriptor");
    pm_refuse_links_by_descriptor(refused);
    std::string directory = make_scratch_directory();
    int folder = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (bool taken_meanwhile : {false, true}) {
      SCOPED_TRACE(taken_meanwhile ? "taken meanwhile" : "new");
      std::string name = taken_meanwhile ? "taken.pgm" : "new.pgm";
      pm_pending_output output;
      pm_openoutputat(folder, name.c_str(), name.c_str(), output);
      std::fputs("P5\n", output.stream);
      if (taken_meanwhile) {
        write_file(directory + "/" + name, "another's");
      }
      // Nothing of this output shows before its commit, but a hidden temporary where the
      // system makes no unnamed file.
      std::vector<std::string> shown = names_in(directory);
      std::erase_if(shown, [](const std::string& entry) { return entry.starts_with('.'); });
      EXPECT_EQ(shown.size(), taken_meanwhile ? 2U : 0U);
      pm_commitoutput(output);
      EXPECT_EQ(read_file(directory + "/" + name), "P5\n");
      struct stat status {};
      ASSERT_EQ(stat((directory + "/" + name).c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, 0644U);
    }
    close(folder);
    EXPECT_EQ(names_in(directory), (std::vector<std::string>{"new.pgm", "taken.pgm"}));
  }
  pm_refuse_links_by_descriptor(false);
  umask(mask);
}

TEST_F(imagelib, job_that_runs_out_of_memory_fails_alone) {
  pm_job_reports reports;
  EXPECT_FALSE(pm_runjob(
      "big.fs", [] { throw std::bad_alloc(); }, &reports));
  EXPECT_EQ(reports.failure, "out of memory");
  EXPECT_EQ(reports.failure_errno, ENOMEM);
}

TEST_F(imagelib, reports_escape_control_characters) {
  EXPECT_EQ(failure_of([] { pm_error("can't open '%s'", "a\nb\tc\x1b[2J\x7f\r"); }),
            "facegray: can't open 'a\\nb\\tc\\x1b[2J\\x7f\\r'");
  pm_job_reports reports;
  pm_runjob(
      "x", [] { pm_error("%s", "caf\xc3\xa9 stays"); }, &reports);
  EXPECT_EQ(reports.failure, "caf\xc3\xa9 stays");
}

// --help and --version end the run with status 0 through the program's frame, so nothing
// after pgm_init runs; an unknown option ends it with status 1 the same way.
TEST_F(imagelib, help_and_version_end_the_run_with_status_0) {
  struct status_case {
    const char* option;
    int status;
  };
  pm_fatal_handler previous = pm_set_fatal_handler([](const std::string&) {});
  std::FILE* saved_stdout = stdout;
  stream_ptr sink(std::fopen("/dev/null", "w"));
  stdout = sink.get();
  for (status_case row : {status_case{"--help", 0}, status_case{"-h", 0},
                          status_case{"--version", 0}, status_case{"--h", 1}}) {
    bool went_on = false;
    int status = pm_runprogram([&] {
      std::string program = "facegray";
      std::string option = row.option;
      std::vector<char*> argv{program.data(), option.data(), nullptr};
      int argc = 2;
      pgm_init(&argc, argv.data(), facegray_program);
      went_on = true;
    });
    EXPECT_EQ(status, row.status) << row.option;
    EXPECT_FALSE(went_on) << row.option;
  }
  stdout = saved_stdout;
  pm_set_fatal_handler(previous);
}

}  // namespace
