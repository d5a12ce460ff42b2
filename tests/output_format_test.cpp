#include "output_format.h"

#include <gtest/gtest.h>

#include <utility>

#include "convert.h"
#include "test_support.h"

namespace {

// A format whose library the build lacks is refused when a picture is to be written in it,
// naming the format and the library, before its writer can write a byte.
TEST(output_format, built_without_its_library_is_refused_naming_it) {
  static bool written = false;
  const output_format missing{
      .name = "WEBP",
      .suffix = ".webp",
      .library = "libwebp",
      .built = false,
      .write = [](std::FILE*, const face_picture&, bool) { written = true; }};
  face_picture picture;
  std::string bytes;
  EXPECT_EQ(failure_of([&] {
              bytes = written_by(
                  [&](std::FILE* stream) { write_in_format(stream, picture, missing, false); });
            }),
            "facegray: this facegray was built without WEBP support (libwebp)");
  EXPECT_FALSE(written);
}

// A name's suffix asks for its format in any case; other names ask for none.
TEST(output_format, suffix_names_its_format_in_any_case) {
  const std::pair<const char*, const char*> cases[] = {
      {"face.pgm", "PGM"}, {"a.edu/Face.PGM", "PGM"}, {"face.png", "PNG"},
      {"face.Png", "PNG"}, {".png", "PNG"},           {"face.fs", "none"},
      {"png", "none"},     {"face.png.fs", "none"},   {"face.pgmx", "none"}};
  for (auto [name, expected] : cases) {
    const output_format* format = format_of_name(name);
    EXPECT_STREQ(format != nullptr ? format->name : "none", expected) << name;
  }
}

}  // namespace
