/*
 * Checks how header text and picture details become listing output, from single strings up to
 * whole lines. The first table drives utf8_or_latin1 on its own, the next test runs header_fields
 * over repeated, padded and Latin-1 lines, and the rest feed picture_listing values to
 * listing_line. One typical line is compared byte for byte, which pins key order and spacing; the
 * table of odd lines is parsed back and compared as JSON values instead.
 */
#include "listing.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "face_fields.h"
#include "test_support.h"

// The header's fields as --list and --index show them, and --list's JSON line.

namespace {

using nlohmann::json;
using namespace std::string_literals;

struct utf8_case {
  std::string name;
  std::string bytes;
  std::string text;
};

// GoogleTest finds this overload by the type's namespace and calls it when it prints a parameter,
// so a failure shows the row's name and not a dump of its raw bytes.
void PrintTo(const utf8_case& row, std::ostream* out) {
  *out << row.name;
}

// The choice is made for the whole string: bytes that are valid UTF-8 throughout stay as they are,
// and otherwise every byte is read as one Latin-1 character. So C3 A9 FF, where only FF is
// invalid, gives C3 83, C2 A9 and C3 BF, and the é that the first two bytes would have made is
// lost. Overlong forms, surrogates and values above U+10FFFF count as invalid too.
const std::vector<utf8_case> utf8_cases = {
    {.name = "ascii_stays", .bytes = "Ada \"A\" \\", .text = "Ada \"A\" \\"},
    {.name = "utf8_stays",
     .bytes = "Jos\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
     .text = "Jos\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
    {.name = "latin1_read_as_latin1", .bytes = "Jos\xe9", .text = "Jos\xc3\xa9"},
    {.name = "one_bad_byte_makes_all_latin1",
     .bytes = "\xc3\xa9\xff",
     .text = "\xc3\x83\xc2\xa9\xc3\xbf"},
    {.name = "cut_sequence_at_end", .bytes = "a\xe2\x82", .text = "a\xc3\xa2\xc2\x82"},
    {.name = "overlong_slash", .bytes = "\xc0\xaf", .text = "\xc3\x80\xc2\xaf"},
    {.name = "overlong_three_bytes", .bytes = "\xe0\x80\xaf", .text = "\xc3\xa0\xc2\x80\xc2\xaf"},
    {.name = "surrogate", .bytes = "\xed\xa0\x80", .text = "\xc3\xad\xc2\xa0\xc2\x80"},
    {.name = "above_u10ffff",
     .bytes = "\xf4\x90\x80\x80",
     .text = "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
    {.name = "lone_continuation", .bytes = "\x80", .text = "\xc2\x80"},
    {.name = "nul_and_controls_stay", .bytes = "a\0\x01\x7f"s, .text = "a\0\x01\x7f"s},
};

class utf8_text : public testing::TestWithParam<utf8_case> {};

TEST_P(utf8_text, is_valid_utf8) {
  EXPECT_EQ(utf8_or_latin1(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(cases, utf8_text, testing::ValuesIn(utf8_cases), name_of_row{});

TEST(header_fields, merge_repeated_keys_in_first_place_and_trim_values) {
  // LastName comes twice: its later value wins but stays in the second place, where the key was
  // first seen. Blank trims to nothing and is still kept as a field. Key and value are converted
  // separately, so the last line's Latin-1 key changes while its UTF-8 value does not.
  std::vector<pm_image_text> lines = {
      {"FirstName", "Ada  "},         {"LastName", "Byron \t"}, {"E-mail", "ada@x.org"},
      {"LastName", "Lovelace"},       {"Blank", "   "},         {"Nom", "Andr\xe9"},
      {"K\xe9y", "\xc3\xa9t\xc3\xa9"}};
  std::vector<pm_image_text> expected = {
      {"FirstName", "Ada"}, {"LastName", "Lovelace"}, {"E-mail", "ada@x.org"},
      {"Blank", ""},        {"Nom", "Andr\xc3\xa9"},  {"K\xc3\xa9y", "\xc3\xa9t\xc3\xa9"}};
  std::vector<pm_image_text> fields = header_fields(lines);
  // Stops the test on a wrong count, since the loop below indexes expected by the size of fields.
  ASSERT_EQ(fields.size(), expected.size());
  for (std::size_t index = 0; index < fields.size(); ++index) {
    EXPECT_EQ(fields[index].key, expected[index].key) << index;
    EXPECT_EQ(fields[index].value, expected[index].value) << index;
  }
}

// The numbers agree with each other: 96 columns times the warning's 1.125 give the display width
// of 108, and the 128 rows are unchanged.
picture_listing typical_listing() {
  return picture_listing{
      .file = "faces/some.edu/Ada.Lovelace.gz",
      .fields = {{"FirstName", "Ada"}, {"LastName", "Lovelace"}, {"E-mail", "ada@example.org"}},
      .cols = 96,
      .rows = 128,
      .display = std::pair{108, 128},
      .warnings = {"warning, non-square pixels; to fix do a 'rasterfit -xscale 1.125'"}};
}

// The whole line, bytes and all, for a typical picture: one object, keys in this order, the
// fields in the header's order, one newline.
TEST(listing_line, typical_picture_exactly) {
  EXPECT_EQ(listing_line(typical_listing()),
            R"({"file":"faces/some.edu/Ada.Lovelace.gz","fields":{"FirstName":"Ada",)"
            R"("LastName":"Lovelace","E-mail":"ada@example.org"},"size":[96,128],)"
            R"("display":[108,128],"warnings":["warning, non-square pixels; to fix do a )"
            R"('rasterfit -xscale 1.125'"]})"
            "\n");
}

// The expected side is a parsed value, so these rows check content and escaping but not the order
// of keys, which json objects don't keep.
struct line_case {
  std::string name;
  picture_listing picture;
  json expected;
};

void PrintTo(const line_case& row, std::ostream* out) {
  *out << row.name;
}

// An empty member is left out of the object, while a missing display size is written as null and
// empty fields and warnings as {} and []. An error drops everything but file and member, even
// where fields, size and warnings are set. Literals with an embedded NUL need the s suffix, or the
// string would end at that NUL.
const std::vector<line_case> line_cases = {
    {.name = "no_fields_no_display_no_warnings",
     .picture = {.file = "-", .cols = 1, .rows = 2},
     .expected =
         json::parse(R"({"file":"-","fields":{},"size":[1,2],"display":null,"warnings":[]})")},
    {.name = "bundle_member",
     .picture = {.file = "facedsp.cpio.Z", .member = "faces/gil", .cols = 3, .rows = 4},
     .expected = json::parse(R"({"file":"facedsp.cpio.Z","member":"faces/gil","fields":{},)"
                             R"("size":[3,4],"display":null,"warnings":[]})")},
    {.name = "failure_gives_only_file_member_and_error",
     .picture = {.file = "x.tar",
                 .member = "short",
                 .fields = {{"FirstName", "Ada"}},
                 .cols = 3,
                 .rows = 4,
                 .warnings = {"some warning"},
                 .error = "EOF / read error"},
     .expected = json::parse(R"({"file":"x.tar","member":"short","error":"EOF / read error"})")},
    {.name = "hostile_bytes_everywhere",
     .picture = {.file = "a\"b\\c\n\0d"s,
                 .member = "\xff\xfe",
                 .fields = {{"k\"\\\x01\0"s, "v\x1f\x7f\"\\\0\xe9"s},
                            {"</script>", "\xed\xa0\x80"}},
                 .cols = 1,
                 .rows = 1,
                 .warnings = {"w\t\r\0\xc3"s}},
     .expected = json{{"file", "a\"b\\c\n\0d"s},
                      {"member", "\xc3\xbf\xc3\xbe"},
                      {"fields",
                       {{"k\"\\\x01\0"s, "v\x1f\x7f\"\\\0\xc3\xa9"s},
                        {"</script>", "\xc3\xad\xc2\xa0\xc2\x80"}}},
                      {"size", {1, 1}},
                      {"display", nullptr},
                      {"warnings", {"w\t\r\0\xc3\x83"s}}}},
    {.name = "hostile_error",
     .picture = {.file = "f", .error = "can't open '\x01\xff\"': x\0y"s},
     .expected = json{{"file", "f"}, {"error", "can't open '\x01\xc3\xbf\"': x\0y"s}}},
};

class listing_lines : public testing::TestWithParam<line_case> {};

// Each line must be one strict JSON object on one line, holding exactly the expected values.
TEST_P(listing_lines, parse_back) {
  std::string line = listing_line(GetParam().picture);
  ASSERT_TRUE(line.ends_with("\n"));
  // The first newline must also be the last byte. The row whose file name holds a newline passes
  // only if that newline is written as an escape.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  // parse throws on malformed JSON, invalid UTF-8 or anything but blanks after the object, and the
  // exception fails the test.
  json parsed = json::parse(line);
  EXPECT_EQ(parsed, GetParam().expected) << line;
}

INSTANTIATE_TEST_SUITE_P(cases, listing_lines, testing::ValuesIn(line_cases), name_of_row{});

}  // namespace
