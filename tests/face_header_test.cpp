/*
 * Checks how read_face_header turns the lines before a picture's data into sizes and depths, or
 * into an error, with one table row per rule. The test wraps a row's input in a byte source, reads
 * the header in-process and compares either the returned header or the report of the fatal_error
 * thrown. Warnings are collected apart from the return value through take_warnings, whose store
 * outlives a single test, so it has to be emptied before each read.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "face_reader.h"
#include "test_support.h"

namespace {

// A row sets either header or failure, and the one it sets decides which outcome passes. An
// omitted warnings list is an expectation too: the read must give no warning, whether it succeeds
// or fails.
struct header_case {
  std::string name;
  std::string input;
  // The values run width, height, depth from 'PicData:' and then the same three from 'Image:';
  // numbers that no line supplied are expected to be 0.
  std::optional<face_header> header;  // expected on success
  std::string failure;                // expected report on failure
  std::vector<std::string> warnings;
};

void PrintTo(const header_case& row, std::ostream* out) {
  *out << row.name;
}

// The text before the padding is 14 characters long, so 985 blanks bring the line to 999, the most
// one read takes in. The newline that follows is then read as a piece of its own, and ends the
// header just as a blank line would.
const std::string padded_999 = "PicData: 2 1 8" + std::string(999 - 14, ' ');

// A warning's factor compares the two shapes: 96 x 128 data shown at 108 x 128 gives 108 / 96 =
// 1.125 for -xscale, and the reverse gives the same number for -yscale. A zero display width or
// height gives no warning. The header ends at a piece whose length up to its first NUL is exactly
// 1: "\n", "Z" and "A\0BC\n" end it, while "\r\n" has length 2 and "\0\n" length 0. Inputs with a
// NUL pass an explicit length, since a string built from a bare literal would stop there.
const std::vector<header_case> header_cases = {
    {.name = "typical_file_warns_x_1_125",
     .input = face({"FirstName: Ada", "LastName: Lovelace", "E-mail: ada@example.org",
                    "PicData: 96 128 8", "Image: 108 128 8"},
                   ""),
     .header = face_header{96, 128, 8, 108, 128, 8},
     .warnings = {"facegray: warning, non-square pixels; to fix do a 'rasterfit -xscale 1.125'"}},
    {.name = "display_narrower_warns_y_1_125",
     .input = face({"PicData: 108 128 8", "Image: 96 128 8"}, ""),
     .header = face_header{108, 128, 8, 96, 128, 8},
     .warnings = {"facegray: warning, non-square pixels; to fix do a 'rasterfit -yscale 1.125'"}},
    {.name = "same_ratio_other_size_warns_x_1",
     .input = face({"PicData: 96 128 8", "Image: 192 256 8"}, ""),
     .header = face_header{96, 128, 8, 192, 256, 8},
     .warnings = {"facegray: warning, non-square pixels; to fix do a 'rasterfit -xscale 1'"}},
    {.name = "factor_has_six_significant_digits",
     .input = face({"PicData: 3 3 8", "Image: 7 3 8"}, ""),
     .header = face_header{3, 3, 8, 7, 3, 8},
     .warnings = {"facegray: warning, non-square pixels; to fix do a 'rasterfit -xscale 2.33333'"}},
    {.name = "equal_display_size_no_warning",
     .input = face({"PicData: 96 128 8", "Image: 96 128 8"}, ""),
     .header = face_header{96, 128, 8, 96, 128, 8}},
    {.name = "display_width_zero_no_warning",
     .input = face({"PicData: 96 128 8", "Image: 0 256 8"}, ""),
     .header = face_header{96, 128, 8, 0, 256, 8}},
    {.name = "no_image_line_no_warning",
     .input = face({"PicData: 96 128 8"}, ""),
     .header = face_header{96, 128, 8, 0, 0, 0}},
    {.name = "last_geometry_line_wins",
     .input = face({"PicData: 5 6 8", "Image: 9 9 8", "PicData: 2 3 8", "Image: 2 3 8"}, ""),
     .header = face_header{2, 3, 8, 2, 3, 8}},
    {.name = "words_after_third_number_and_no_blank_after_colon",
     .input = face({"PicData:4\t5   8 pixels deep", "Image:+4 -0 8x"}, ""),
     .header = face_header{4, 5, 8, 4, 0, 8}},
    {.name = "key_without_its_colon_is_ignored",
     .input = face({"PicData 1 1 8"}, "7f"),
     .failure = "facegray: invalid header"},
    {.name = "key_not_at_column_0_or_in_other_case_is_ignored",
     .input = face({" PicData: 2 2 8", "picdata: 2 2 8", "PICDATA: 2 2 8"}, ""),
     .failure = "facegray: invalid header"},
    {.name = "no_picdata_line",
     .input = face({"FirstName: Nobody", "Image: 2 2 8"}, ""),
     .failure = "facegray: invalid header"},
    {.name = "picdata_width_zero",
     .input = face({"PicData: 0 2 8"}, ""),
     .failure = "facegray: invalid header"},
    {.name = "picdata_height_negative",
     .input = face({"PicData: 2 -1 8"}, ""),
     .failure = "facegray: invalid header"},
    {.name = "picdata_depth_16",
     .input = face({"PicData: 2 2 16"}, ""),
     .failure = "facegray: can't handle 'PicData' depth other than 8"},
    {.name = "image_depth_24",
     .input = face({"PicData: 2 2 8", "Image: 2 2 24"}, ""),
     .failure = "facegray: can't handle 'Image' depth other than 8"},
    {.name = "bad_depth_fails_at_its_line_before_a_good_one",
     .input = face({"PicData: 2 2 16", "PicData: 2 2 8"}, ""),
     .failure = "facegray: can't handle 'PicData' depth other than 8"},
    {.name = "depth_checked_before_a_later_missing_size",
     .input = face({"Image: 2 2 1"}, ""),
     .failure = "facegray: can't handle 'Image' depth other than 8"},
    {.name = "partial_picdata_sets_size_then_depth_fails",
     .input = face({"PicData: 2 2"}, ""),
     .failure = "facegray: can't handle 'PicData' depth other than 8"},
    {.name = "partial_picdata_size_checked_first",
     .input = face({"PicData: 0 2"}, ""),
     .failure = "facegray: invalid header"},
    {.name = "partial_image_line_stores_its_two_numbers",
     .input = face({"PicData: 1 1 8", "Image: 2 1"}, "7f"),
     .header = face_header{1, 1, 8, 2, 1, 0},
     .warnings = {"facegray: warning, non-square pixels; to fix do a 'rasterfit -xscale 2'"}},
    {.name = "partial_line_keeps_depth_of_an_earlier_full_line",
     .input = face({"PicData: 2 2 8", "PicData: 7 3,8"}, ""),
     .header = face_header{7, 3, 8, 0, 0, 0}},
    {.name = "depth_beyond_int32_does_not_wrap_to_8",
     .input = face({"PicData: 2 2 4294967304"}, ""),
     .failure = "facegray: can't handle 'PicData' depth other than 8"},
    {.name = "depth_beyond_64_bits_does_not_wrap_to_8",
     .input = face({"PicData: 1 1 18446744073709551624"}, ""),
     .failure = "facegray: can't handle 'PicData' depth other than 8"},
    {.name = "width_beyond_int32_does_not_convert",
     .input = face({"PicData: 2147483648 2 8"}, ""),
     .failure = "facegray: invalid header"},
    // Wrapped, the height would be -2^31 and warn with a negative factor.
    {.name = "image_height_beyond_int32_ends_the_line_there",
     .input = face({"PicData: 2 2 8", "Image: 4 2147483648 8"}, ""),
     .header = face_header{2, 2, 8, 4, 0, 0}},
    {.name = "int32_extremes_convert",
     .input = face({"PicData: 2147483647 00000000000000000000001 8", "Image: -2147483648 1 8"}, ""),
     .header = face_header{2147483647, 1, 8, -2147483648, 1, 8},
     .warnings = {"facegray: warning, non-square pixels; to fix do a 'rasterfit -yscale -1'"}},
    // A newline ends the line that fgets reads, so it can only come after the last number.
    {.name = "every_white_space_byte_separates_numbers",
     .input = face({"PicData:\f2\v3\r8", "Image:\t2 \t\v\f\r3 8"}, ""),
     .header = face_header{2, 3, 8, 2, 3, 8}},
    {.name = "no_header_end",
     .input = "PicData: 2 2 8\n",
     .failure = "facegray: error reading header"},
    {.name = "empty_input", .input = "", .failure = "facegray: error reading header"},
    {.name = "crlf_blank_line_does_not_end_header",
     .input = "PicData: 1 1 8\r\n\r\nFF\r\n",
     .failure = "facegray: error reading header"},
    {.name = "crlf_header_ends_at_a_lone_newline",
     .input = "PicData: 1 1 8\r\n\r\n\nFF",
     .header = face_header{1, 1, 8, 0, 0, 0}},
    {.name = "last_character_without_newline_ends_header",
     .input = "PicData: 1 1 8\nZ",
     .header = face_header{1, 1, 8, 0, 0, 0}},
    {.name = "newline_after_999_characters_ends_header",
     .input = padded_999 + "\nFF",
     .header = face_header{2, 1, 8, 0, 0, 0}},
    {.name = "piece_after_999_characters_is_a_line_of_its_own",
     .input = std::string(999, 'x') + "PicData: 3 1 8\n\n",
     .header = face_header{3, 1, 8, 0, 0, 0}},
    {.name = "length_stops_at_nul_so_it_ends_header",
     .input = std::string("PicData: 1 1 8\nA\0BC\n", 21),
     .header = face_header{1, 1, 8, 0, 0, 0}},
    {.name = "line_of_nul_and_newline_is_not_an_end",
     .input = std::string("\0\nPicData: 1 1 8\n\n", 19),
     .header = face_header{1, 1, 8, 0, 0, 0}},
    {.name = "nul_hides_the_numbers_after_it",
     .input = std::string("PicData: 1 1\0 8\n\n", 17),
     .failure = "facegray: can't handle 'PicData' depth other than 8"},
};

class header_rules : public testing::TestWithParam<header_case> {};

TEST_P(header_rules, read_face_header) {
  const header_case& row = GetParam();
  byte_source input = source_from(row.input);
  // The result is dropped on purpose: this clears what earlier tests in the same process left
  // behind, which the last check would otherwise count against this row.
  take_warnings();
  try {
    // A structured binding has to name each part of the result; non_square isn't compared here,
    // and the warning text is checked in its place.
    auto [header, maxval, non_square] = read_face_header(input);
    // This has to be an ASSERT: it leaves the test when a row that expects a failure succeeds,
    // before the next line would dereference an empty optional.
    ASSERT_TRUE(row.header.has_value()) << "succeeded, expected " << row.failure;
    EXPECT_EQ(header, *row.header);
    // Depth 8 is the one accepted for 'PicData:', so the largest grey value is 2^8 - 1 = 255 in
    // each successful row.
    EXPECT_EQ(maxval, 255);
  } catch (const fatal_error& failure) {
    // If a row that expects success throws, its failure text is empty, so this comparison fails
    // and prints the unexpected report. Exceptions of other types aren't caught here and
    // GoogleTest reports them as failures.
    EXPECT_EQ(failure.report, row.failure);
  }
  // Placed after the try block so that it covers both outcomes; a row whose read fails must also
  // list the warnings given before the failure.
  EXPECT_EQ(take_warnings(), row.warnings);
}

// The tests are generated from the table, so adding a row is enough to add a test.
INSTANTIATE_TEST_SUITE_P(cases, header_rules, testing::ValuesIn(header_cases), name_of_row());

}  // namespace
