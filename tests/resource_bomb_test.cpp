#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "bundle_writer.h"
#include "test_support.h"

namespace {

const std::string program = FACEGRAY_PATH;

// The child's address space, enough for the program and any picture it can really hold, so
// a size that slips past the checks ends the test run, not the machine.
constexpr std::size_t address_space_limit = std::size_t{1} << 30;

// The most that converting a few bytes may keep resident when nothing limits it.
constexpr long small_input_peak_rss_kib = 64 * 1024;

struct bomb_case {
  std::string name;
  std::string header_line;
  std::string stderr_text;
  std::vector<std::string> args;
};

void PrintTo(const bomb_case& row, std::ostream* out) {
  *out << row.name;
}

// Each declares a grid far beyond the limit in a header of a few bytes; the samples that
// follow are cut short at once.
const std::vector<bomb_case> bomb_cases = {
    {"square_40000", "PicData: 40000 40000 8",
     "facegray: out of memory allocating 6400000000 bytes\n"},
    {"widest_row", "PicData: 2147483647 1 8",
     "facegray: out of memory allocating 8589934588 bytes\n"},
    {"tallest_column", "PicData: 1 2147483647 8",
     "facegray: out of memory allocating 8589934588 bytes\n"},
    {"largest_both_ways", "PicData: 2147483647 2147483647 8",
     "facegray: out of memory allocating 18446744056529682436 bytes\n"},
    {"sample_count_wraps_32_bits", "PicData: 65536 65536 8",
     "facegray: out of memory allocating 17179869184 bytes\n"},
    {"width_past_int32", "PicData: 4294967296 2 8", "facegray: invalid header\n"},
    // --fit allocates the display size that the "Image:" line declares.
    {"fit_square_40000",
     "PicData: 1 1 8\nImage: 40000 40000 8",
     "facegray: out of memory allocating 6400000000 bytes\n",
     {"--fit"}},
    {"fit_past_memory_within_the_resampler",
     "PicData: 1 1 8\nImage: 16777216 16777216 8",
     "facegray: out of memory allocating 1125899906842624 bytes\n",
     {"--fit"}},
    {"fit_widest_row",
     "PicData: 1 1 8\nImage: 2147483647 1 8",
     "facegray: can't allocate an array of 2147483647 by 1: too large\n",
     {"--fit", "--png"}},
    {"fit_largest_both_ways",
     "PicData: 1 1 8\nImage: 2147483647 2147483647 8",
     "facegray: can't allocate an array of 2147483647 by 2147483647: too large\n",
     {"--fit"}},
};

class resource_bomb : public testing::TestWithParam<bomb_case> {};

TEST_P(resource_bomb, ends_with_a_message_under_an_address_space_limit) {
  if (built_with_sanitizers()) {
    GTEST_SKIP() << "RLIMIT_AS leaves no room for the sanitizer's shadow memory; these cases "
                    "run in the normal build";
  }
  const bomb_case& row = GetParam();
  run_result result = run_in_scratch(program, row.args, face({row.header_line}, "00"), "",
                                     run_options{.address_space_limit = address_space_limit});
  std::printf("peak RSS %s: %ld KiB\n", row.name.c_str(), result.peak_rss_kib);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderr_text, row.stderr_text);
  EXPECT_EQ(result.stdout_bytes, "");
}

INSTANTIATE_TEST_SUITE_P(cases, resource_bomb, testing::ValuesIn(bomb_cases), name_of_row());

// Compressed, each bomb ends as it does uncompressed, and costs no more memory.
TEST_P(resource_bomb, compressed_ends_as_it_does_uncompressed) {
  if (built_with_sanitizers() || !FACEGRAY_HAS_ARCHIVE) {
    GTEST_SKIP() << "needs libarchive, and room for the address-space limit (no sanitizers)";
  }
  const bomb_case& row = GetParam();
  std::string file = face({row.header_line}, "00");
  run_options limited{.address_space_limit = address_space_limit};
  run_result plain = run_in_scratch(program, row.args, file, "", limited);
  run_result compressed =
      run_in_scratch(program, row.args, compressed_by("gzip", file), "", limited);
  EXPECT_EQ(compressed.status, 1);
  EXPECT_EQ(compressed.stderr_text, row.stderr_text);
  EXPECT_EQ(compressed.stdout_bytes, "");
  // libarchive's buffers and the decompressor's state: a few hundred KiB.
  EXPECT_LT(compressed.peak_rss_kib, plain.peak_rss_kib + 4 * 1024);
}

// A small header, its four digits, then 2 GiB of '0' digits it never needs, in 2 MB of gzip:
// the reader stops at the last digit it needs, so the rest is never decompressed.
TEST(resource_bomb_compressed, gigabytes_of_zeros_after_the_picture_are_never_read) {
  if (built_with_sanitizers() || !FACEGRAY_HAS_ARCHIVE) {
    GTEST_SKIP() << "needs libarchive, and room for the address-space limit (no sanitizers)";
  }
  std::string bomb = compressed_by("gzip", face({"PicData: 2 2 8"}, "0000"));
  // gzip members one after another decompress as one stream.
  std::string zeros = compressed_by("gzip", std::string(std::size_t{1} << 20, '0'));
  for (int member = 0; member < 2048; ++member) {
    bomb += zeros;
  }
  run_result result = run_in_scratch(program, {}, bomb, "",
                                     run_options{.address_space_limit = address_space_limit});
  std::printf("peak RSS gzip of 2 GiB of zeros: %ld KiB\n", result.peak_rss_kib);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.stderr_text, "");
  EXPECT_EQ(parse_pgm(result.stdout_bytes), image_of("P5", {{0, 0}, {0, 0}}, 255));
  EXPECT_LT(result.peak_rss_kib, small_input_peak_rss_kib);
}

// A limit that the declared grid fits: its samples and its row table are taken but not touched
// before the input runs out, so a tiny file that declares a huge picture stays small: a wide
// one, and a tall one whose row table alone would be 800 MB if it were filled up front. The
// limit keeps the outcome from hanging on what the kernel grants without one.
constexpr std::size_t fitting_address_space_limit = std::size_t{2} << 30;

TEST(resource_bomb_within_limit, tiny_files_declaring_huge_pictures_stay_small) {
  if (built_with_sanitizers()) {
    GTEST_SKIP() << "RLIMIT_AS leaves no room for the sanitizer's shadow memory, and without it "
                    "the runtime poisons shadow for the whole grid and LeakSanitizer reads every "
                    "reachable block at exit, so resident memory follows the declared size; "
                    "this case runs in the normal build";
  }
  struct reserved_case {
    std::string name;
    std::string input;
  };
  // 1.6 GB and 1.2 GB reserved.
  const std::vector<reserved_case> cases = {
      {"sixty_bytes_20000_square",
       face({"FirstName: Bomb", "LastName: Sample", "PicData: 20000 20000 8"}, "000")},
      {"one_by_100000000", face({"PicData: 1 100000000 8"}, "000")},
  };
  ASSERT_EQ(cases[0].input.size(), 60u);
  for (const reserved_case& row : cases) {
    run_result result =
        run_in_scratch(program, {}, row.input, "",
                       run_options{.address_space_limit = fitting_address_space_limit});
    std::printf("peak RSS %s (2 GiB limit): %ld KiB\n", row.name.c_str(), result.peak_rss_kib);
    EXPECT_EQ(result.status, 1) << row.name;
    EXPECT_EQ(result.stderr_text, "facegray: EOF / read error\n") << row.name;
    EXPECT_EQ(result.stdout_bytes, "") << row.name;
    EXPECT_LT(result.peak_rss_kib, small_input_peak_rss_kib) << row.name;
  }
}

}  // namespace
