#include "not_a_picture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

// What is passed over in a walk or a bundle as plainly no FaceSaver picture, and what is left
// to be read as one, whole.

namespace {

struct sniff_case {
  std::string bytes;
  std::string reason;  // "" for what may be a picture
};

TEST(why_not_a_picture, passes_over_what_plainly_is_no_picture_and_puts_back_the_rest) {
  const std::string header_without_picdata =
      "FirstName: Ada\nImage: 108 128 8\n\n" + std::string(100, '0');
  const std::vector<sniff_case> cases = {
      {"", "the file is empty"},
      {"\xff\xd8\xff\xe0 JFIF", "it is a JPEG image"},
      {"\x89PNG\r\n\x1a\nIHDR", "it is a PNG image"},
      {"GIF89a...", "it is a GIF image"},
      {"GIF87a...", "it is a GIF image"},
      {"%PDF-1.4\n", "it is a PDF document"},
      {"PK\x03\x04zip", "it is a ZIP archive"},
      {std::string("II*\0tiff", 8), "it is a TIFF image"},
      {"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1thumbs",
       "it is a Windows compound file, such as Thumbs.db"},
      {"P5\n96 128\n255\n", "it is a PGM, PPM or PBM image"},
      {"P2 1 1 255 0", "it is a PGM, PPM or PBM image"},
      {"hello\n", "its header has no 'PicData' line"},
      {"hello", "its header has no 'PicData' line"},
      {header_without_picdata, "its header has no 'PicData' line"},
      {"FirstName: Ada\r\n\r\nPicData: 1 1 8\n\n00", "its header has no 'PicData' line"},
      {"\n\nPicData: 1 1 8\n", "its header has no 'PicData' line"},
      {std::string(header_look_bytes + 10, 'x') + "\nPicData: 1 1 8\n",
       "its header has no 'PicData' line"},
      // What may be a picture, damaged or not, is left to the reader whole.
      {"PicData: 2 2 8\n\n0001\n02ff\n", ""},
      {"FirstName: Ada\nLastName: Lovelace\nPicData: 2 2 8\n\n0001\n02ff\n", ""},
      {"\xEF\xBB\xBFPicData: 1 1 8\n\n00", ""},
      {"FirstName: Ada\nPicData: 2 2 8", ""},
      {"FirstName: Ada\nPicData: 2 2 8\n\n00", ""},
      {std::string(header_look_bytes - 100, 'x') + "\nPicData: 1 1 8\n\n00", ""},
      {"Pic\nPicData: 1 1 8\n", ""},
      {"PG: x\nPicData: 1 1 8\n", ""},
  };
  for (const sniff_case& row : cases) {
    byte_source input = source_from(row.bytes);
    EXPECT_EQ(why_not_a_picture(input), row.reason) << row.bytes.substr(0, 40);
    if (row.reason.empty()) {
      EXPECT_EQ(rest_of(input), row.bytes) << row.bytes.substr(0, 40);
    }
  }
}

}  // namespace
