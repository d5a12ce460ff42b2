/*
 * Follows a --name template from its text to a finished file name. Parsing is checked first, by
 * the pieces it gives or the exact message it fails with; then come the two helpers that clean a
 * value and cut a string by bytes. The last table joins them: header lines pass through
 * header_fields, and name_from_template fills the parsed template from the result, falling back to
 * the input file's name with a warning when it can't.
 */
#include "name_template.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "face_fields.h"
#include "test_support.h"

// --name: the template read once, and each picture's name made from its fields.

namespace {

// A template's pieces written back as text: keys in angle brackets, so that a literal brace
// and a key can't be mistaken for each other.
std::string pieces_of(const name_template& name) {
  std::string shown;
  for (const name_piece& piece : name.pieces) {
    shown += piece.key ? "<" + piece.text + ">" : "[" + piece.text + "]";
  }
  return shown;
}

// A row sets either pieces or failure. The default failure is the text failure_of has to give when
// nothing is thrown, so a row that should parse also checks that no message came.
struct template_case {
  std::string name;
  std::string given;
  std::string pieces;  // as pieces_of shows them, when it is taken
  std::string failure = "(no failure)";
};

void PrintTo(const template_case& row, std::ostream* out) {
  *out << row.name;
}

// Braces pair from the left. In "{{{E-mail}}}" the first two make a literal brace, the third opens
// the key, the next closing one ends it and the last two are a literal again. In "{a}}b}" the
// first closing brace ends the key a, so the second stands alone before b and is refused. In the
// last row the message must show the escape byte as the four characters \x1b, not send it raw to a
// terminal.
const std::vector<template_case> template_cases = {
    {.name = "two_keys_and_a_dot",
     .given = "{FirstName}.{LastName}",
     .pieces = "<FirstName>[.]<LastName>"},
    {.name = "file_key_among_text", .given = "x {file} y", .pieces = "[x ]<file>[ y]"},
    {.name = "doubled_braces_are_text", .given = "{{{E-mail}}}", .pieces = "[{]<E-mail>[}]"},
    {.name = "key_with_blanks_and_colon", .given = "{Job Title:}", .pieces = "<Job Title:>"},
    {.name = "unclosed_at_the_end",
     .given = "{FirstName}.{LastName",
     .failure = "facegray: the '--name' template '{FirstName}.{LastName' has an unclosed '{'"},
    {.name = "opened_again_before_closing",
     .given = "{a{b}",
     .failure = "facegray: the '--name' template '{a{b}' has an unclosed '{'"},
    {.name = "lone_closing_brace",
     .given = "{a}}b}",
     .failure = "facegray: the '--name' template '{a}}b}' has a '}' that closes no '{'; write "
                "'}}' for a brace"},
    {.name = "empty_key",
     .given = "a{}",
     .failure = "facegray: the '--name' template 'a{}' has an empty '{}'"},
    {.name = "no_key",
     .given = "face",
     .failure = "facegray: the '--name' template 'face' names no key; use '{KEY}' or '{file}'"},
    {.name = "only_doubled_braces_name_no_key",
     .given = "{{x}}",
     .failure = "facegray: the '--name' template '{{x}}' names no key; use '{KEY}' or '{file}'"},
    {.name = "empty_template",
     .given = "",
     .failure = "facegray: the '--name' template '' names no key; use '{KEY}' or '{file}'"},
    {.name = "slash_would_make_folders",
     .given = "../{file}",
     .failure = "facegray: the '--name' template '../{file}' holds a '/'; the folders come from "
                "the input"},
    {.name = "control_characters_are_shown_escaped",
     .given = "\x1b[2J{a",
     .failure = "facegray: the '--name' template '\\x1b[2J{a' has an unclosed '{'"},
};

class name_template_parsing : public testing::TestWithParam<template_case> {};

TEST_P(name_template_parsing, gives_pieces_or_the_message) {
  const template_case& row = GetParam();
  // Declared outside the lambda so that the pieces can be looked at after the call; when parsing
  // throws it stays empty, hence the check below.
  name_template parsed;
  EXPECT_EQ(failure_of([&] { parsed = parse_name_template(row.given); }), row.failure);
  if (row.failure == "(no failure)") {
    EXPECT_EQ(pieces_of(parsed), row.pieces);
    EXPECT_EQ(parsed.given, row.given);
  }
}

INSTANTIATE_TEST_SUITE_P(cases, name_template_parsing, testing::ValuesIn(template_cases),
                         name_of_row());

TEST(name_template, values_lose_what_a_file_name_cant_hold) {
  EXPECT_EQ(file_name_safe("Ada Lovelace"), "Ada Lovelace");
  // Each slash becomes one underscore, and dots are replaced only at the very start, so the inner
  // ".." stays while ".." alone becomes "_.".
  EXPECT_EQ(file_name_safe("a/b/../c"), "a_b_.._c");
  EXPECT_EQ(file_name_safe(".hidden.x"), "_hidden.x");
  EXPECT_EQ(file_name_safe(".."), "_.");
  // The literal is split because "\x7fc" would be read as a single hex escape.
  EXPECT_EQ(file_name_safe("a\tb\x7f"
                           "c\x01"),
            "a_b_c_");
  // U+0085 and U+009F are controls; U+00A0 and U+00E9 are not.
  EXPECT_EQ(file_name_safe("x\xc2\x85y\xc2\x9f\xc2\xa0\xc3\xa9"), "x_y_\xc2\xa0\xc3\xa9");
  // Empty stays empty here; choosing another name is left to name_from_template.
  EXPECT_EQ(file_name_safe(""), "");
}

// The limit counts bytes, and a limit inside a character moves back to that character's start.
// With "José" a limit of 4 falls between the two bytes of é, so 3 bytes are kept; a limit of 5
// keeps all.
TEST(name_template, cut_never_splits_a_character) {
  const std::string accented = "Jos\xc3\xa9";  // é takes bytes 3 and 4
  EXPECT_EQ(cut_at_character(accented, 5), accented);
  EXPECT_EQ(cut_at_character(accented, 9), accented);
  EXPECT_EQ(cut_at_character(accented, 4), "Jos");
  EXPECT_EQ(cut_at_character(accented, 3), "Jos");
  EXPECT_EQ(cut_at_character("\xf0\x9f\x98\x80"
                             "a",
                             3),
            "");  // a four-byte emoji
  EXPECT_EQ(cut_at_character("\xf0\x9f\x98\x80"
                             "a",
                             4),
            "\xf0\x9f\x98\x80");
  EXPECT_EQ(cut_at_character("abc", 0), "");
}

// The made name includes the extension. Warnings left empty means that none may be given, not that
// they go unchecked.
struct naming_case {
  std::string name;
  std::string given;
  std::vector<pm_image_text> lines;  // the header's lines, before header_fields
  std::string file = "gil";
  std::string extension = ".png";
  std::string made;
  std::vector<std::string> warnings;
};

void PrintTo(const naming_case& row, std::ostream* out) {
  *out << row.name;
}

// Must stay above naming_cases, which copies it while being built; variables in one source file
// are initialized in the order they are written.
const std::string long_value(300, 'a');

// Only values are cleaned, not the template's own text: in ".{Dept}{E-mail}" the leading dot
// stays, while "../etc/x" becomes "_._etc_x". One missing key gives up the whole name, even where
// other keys were found. A key that is present but blank is not missing; the name falls back only
// if nothing at all is left. The 255-byte limit covers the extension, so ".png" leaves 251 bytes
// for the rest, and the name that stands in is cut the same way.
const std::vector<naming_case> naming_cases = {
    {.name = "keys_filled_in",
     .given = "{FirstName}.{LastName}",
     .lines = {{"FirstName", "Ada"}, {"LastName", "Lovelace"}},
     .made = "Ada.Lovelace.png"},
    {.name = "file_key_and_braces",
     .given = "{{{file}}}-{LastName}",
     .lines = {{"LastName", "Hopper"}},
     .made = "{gil}-Hopper.png"},
    {.name = "file_key_wins_over_a_header_line_called_file",
     .given = "{file}",
     .lines = {{"file", "other"}},
     .extension = ".pgm",
     .made = "gil.pgm"},
    // As --list reads them: Latin-1 made UTF-8, trailing blanks gone, a key that comes again
    // taking its later value.
    {.name = "values_as_the_listing_reads_them",
     .given = "{FirstName} {LastName}",
     .lines = {{"FirstName", "Jos\xc3\xa9  "}, {"LastName", "Mu\xf1oz"}, {"FirstName", "Pepe"}},
     .made = "Pepe Mu\xc3\xb1oz.png"},
    {.name = "values_made_safe_text_kept",
     .given = ".{Dept}{E-mail}",
     .lines = {{"Dept", "../etc/x"}, {"E-mail", "a\x01@b"}},
     .made = "._._etc_xa_@b.png"},
    {.name = "missing_key_takes_the_file_name",
     .given = "{FirstName}.{LastName}.{Initials}",
     .lines = {{"FirstName", "Ada"}},
     .made = "gil.png",
     .warnings = {"facegray: warning, no 'LastName' in the header; named after the file, "
                  "'gil.png'"}},
    {.name = "key_case_counts",
     .given = "{lastname}",
     .lines = {{"LastName", "Hopper"}},
     .made = "gil.png",
     .warnings = {"facegray: warning, no 'lastname' in the header; named after the file, "
                  "'gil.png'"}},
    {.name = "empty_name_takes_the_file_name",
     .given = "{FirstName}{LastName}",
     .lines = {{"FirstName", ""}, {"LastName", " "}},
     .file = "faces.d",
     .made = "faces.d.png",
     .warnings = {"facegray: warning, the name from '--name' is empty; named after the file, "
                  "'faces.d.png'"}},
    {.name = "long_name_cut_to_255_bytes_with_its_suffix",
     .given = "{Note}",
     .lines = {{"Note", long_value}},
     .made = std::string(251, 'a') + ".png"},
    // 250 bytes of text, then 'é' in bytes 251 and 252: only 251 fit before ".png".
    {.name = "cut_goes_back_to_a_character_boundary",
     .given = "{Note}\xc3\xa9tail",
     .lines = {{"Note", std::string(250, 'b')}},
     .made = std::string(250, 'b') + ".png"},
    {.name = "long_file_name_cut_too_when_it_stands_in",
     .given = "{Missing}",
     .file = std::string(260, 'f'),
     .extension = ".pgm",
     .made = std::string(251, 'f') + ".pgm",
     .warnings = {"facegray: warning, no 'Missing' in the header; named after the file, '" +
                  std::string(251, 'f') + ".pgm'"}},
};

class name_making : public testing::TestWithParam<naming_case> {};

TEST_P(name_making, from_the_fields) {
  const naming_case& row = GetParam();
  name_template parsed = parse_name_template(row.given);
  // Drops the warnings gathered so far, so that the comparison at the end sees only those from
  // making this name.
  take_warnings();
  std::string made = name_from_template(parsed, header_fields(row.lines), row.file, row.extension);
  EXPECT_EQ(made, row.made);
  // Holds for every row, so a new row can't expect a name over the limit without failing here.
  EXPECT_LE(made.size(), 255U);
  EXPECT_EQ(take_warnings(), row.warnings);
}

INSTANTIATE_TEST_SUITE_P(cases, name_making, testing::ValuesIn(naming_cases), name_of_row());

}  // namespace
