/*
 * Checks how hexadecimal raster text becomes a grid of samples: two digits make one sample, high
 * digit first, and the text gives the bottom row first while the grid holds the top row first. A
 * table of cases runs through one parameterized test, and separate tests pin the exact bytes where
 * reading starts and stops.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "face_reader.h"
#include "test_support.h"

namespace {

struct raster_case {
  std::string name;
  face_header header;
  std::string raster;
  sample_rows rows;     // expected, top row first
  // Empty when the read must succeed; when set, rows stays empty and is not compared.
  std::string failure;  // expected report instead
};

void PrintTo(const raster_case& row, std::ostream* out) {
  *out << row.name;
}

const std::vector<raster_case> raster_cases = {
    {.name = "first_sample_lands_bottom_left",
     .header = {2, 2, 8},
     .raster = "00010203",
     .rows = {{2, 3}, {0, 1}}},
    {.name = "three_rows_bottom_up",
     .header = {1, 3, 8},
     .raster = "0A\n0B\n0C\n",
     .rows = {{12}, {11}, {10}}},
    {.name = "upper_and_lower_case_digits_agree",
     .header = {4, 1, 8},
     .raster = "fFFfaBAb",
     .rows = {{255, 255, 171, 171}}},
    {.name = "bytes_between_the_two_digits_are_skipped",
     .header = {4, 1, 8},
     .raster = std::string("F F"
                           "\nF\r\nF"
                           "FxF"
                           "F\xff\0G-F",
                           17),
     .rows = {{255, 255, 255, 255}}},
    {.name = "every_sample_value",
     .header = {16, 16, 8},
     .raster =
         [] {
           std::string hex;
           for (int value = 0; value < 256; ++value) {
             // High digit in upper case, low in lower: 171 becomes "Ab".
             hex += "0123456789ABCDEF"[value / 16];
             hex += "0123456789abcdef"[value % 16];
           }
           return hex;
         }(),
     .rows =
         [] {
           sample_rows rows(16);
           for (std::uint32_t value = 0; value < 256; ++value) {
             // The first 16 values in the text belong to the bottom row, index 15; 171 lands in
             // row 15 - 10 = 5, column 11.
             rows[15 - value / 16].push_back(value);
           }
           return rows;
         }()},
    {.name = "one_digit_short",
     .header = {2, 1, 8},
     .raster = "FFF",
     .failure = "facegray: EOF / read error"},
    {.name = "only_non_digits",
     .header = {1, 1, 8},
     .raster = "ghij\n\n",
     .failure = "facegray: EOF / read error"},
    {.name = "empty_raster",
     .header = {1, 1, 8},
     .raster = "",
     .failure = "facegray: EOF / read error"},
};

class raster_rules : public testing::TestWithParam<raster_case> {};

TEST_P(raster_rules, read_face_raster) {
  const raster_case& row = GetParam();
  byte_source input = source_from(row.raster);
  try {
    pm_sample_grid grid = read_face_raster(input, row.header);
    // A read that returns where a failure was expected ends the test here, before the rows are
    // compared.
    ASSERT_TRUE(row.failure.empty()) << "succeeded, expected " << row.failure;
    EXPECT_EQ(take_rows(grid), row.rows);
  } catch (const fatal_error& failure) {
    // Also catches a failure in a case that expects rows: its report then differs from the empty
    // string.
    EXPECT_EQ(failure.report, row.failure);
  }
}

INSTANTIATE_TEST_SUITE_P(cases, raster_rules, testing::ValuesIn(raster_cases), name_of_row());

TEST(raster, stops_after_the_last_needed_digit) {
  byte_source input = source_from("1 2 3 4 5 6");
  pm_sample_grid grid = read_face_raster(input, {1, 1, 8});
  EXPECT_EQ(take_rows(grid), sample_rows{{0x12}});
  // Digits 1 and 2 filled the one sample, and the space after them is still unread: the reader
  // takes nothing ahead.
  EXPECT_EQ(next_byte(input), ' ');
  EXPECT_EQ(next_byte(input), '3');
}

TEST(raster, next_hex_digit_skips_to_a_digit_and_fails_at_the_end) {
  byte_source input = source_from("\r\n zZ-e");
  EXPECT_EQ(next_hex_digit(input), 14);
  // The e was the last byte, so a second call meets the end.
  EXPECT_EQ(failure_of([&] { next_hex_digit(input); }), "facegray: EOF / read error");
}

// The raster starts at the byte right after the header end, even when that end is the
// newline left over from a 999-character line.
TEST(raster, begins_right_after_the_header_end) {
  std::string line = "PicData: 2 1 8" + std::string(999 - 14, ' ');
  byte_source input = source_from(line + "\n" + "7f80");
  auto [header, maxval, non_square] = read_face_header(input);
  // Had the header reader taken one byte too many, only three digits would be left and this would
  // fail.
  pm_sample_grid grid = read_face_raster(input, header);
  EXPECT_EQ(take_rows(grid), (sample_rows{{0x7f, 0x80}}));
}

}  // namespace
