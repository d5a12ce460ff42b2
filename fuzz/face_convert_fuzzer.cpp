// Fuzzes the whole conversion, as the program runs it, into memory. The file's first byte
// also chooses the options, as bits: 1 --png, 2 --fit, 4 --comments, 8 --plain, so that every
// seed still reads as the file it is. A run
// either fails with one of the reader's messages or yields a well-formed image, PGM or PNG,
// of the grid's size, maxval and samples, which for --fit is the display size.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#if FACEGRAY_HAS_PNG
#include <png.h>
#endif

#include "convert.h"
#include "face_reader.h"
#include "imagelib.h"
#include "test_support.h"

namespace {

// The samples that a PNG image decodes to, as one gray byte each, row by row.
pgm_image decoded_png(const std::string& bytes) {
#if FACEGRAY_HAS_PNG
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    fuzz_finding(std::string("malformed PNG image: ") + image.message);
  }
  image.format = PNG_FORMAT_GRAY;
  std::vector<png_byte> samples(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, samples.data(), 0, nullptr) == 0) {
    fuzz_finding(std::string("malformed PNG image: ") + image.message);
  }
  return pgm_image{"PNG", static_cast<int>(image.width), static_cast<int>(image.height), 255,
                   std::vector<unsigned>(samples.begin(), samples.end())};
#else
  (void)bytes;
  fuzz_finding("a PNG image from a build without PNG output");
#endif
}

// The image must read back, filling the bytes exactly, as the grid it was written from.
void check_written(const face_picture& picture, const conversion& how, bool plain) {
  pgm_image expected = image_of(how.png ? "PNG"
                                : plain ? "P2"
                                        : "P5",
                                rows_of(picture.grid), picture.maxval);
  std::string bytes =
      written_by([&](std::FILE* stream) { write_face_picture(stream, picture, how); });
  pgm_image image;
  if (how.png) {
    image = decoded_png(bytes);
  } else {
    try {
      image = parse_pgm(bytes);
    } catch (const std::runtime_error& malformed) {
      fuzz_finding(std::string("malformed PGM image: ") + malformed.what());
    }
  }
  if (image != expected) {
    fuzz_finding("image does not match the picture");
  }
}

// What the header declares, read from a stream of its own, so that a picture too large for a
// fuzz input, as stored or as fitted, is skipped before its grid is allocated.
bool too_large_to_fuzz(std::string_view file, bool fit) {
  stream_ptr stream = memory_stream(file);
  face_header header = read_face_header(stream.get()).header;
  if (fit && has_display_size(header)) {
    header.data_cols = std::max(header.data_cols, header.image_cols);
    header.data_rows = std::max(header.data_rows, header.image_rows);
  }
  return declares_too_many_samples(header);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  start_fuzz_input();
  std::string_view file = fuzz_bytes(data, size);
  unsigned options = file.empty() ? 0 : static_cast<unsigned char>(file[0]);
  conversion how{
      .png = (options & 1) != 0, .comments = (options & 4) != 0, .fit = (options & 2) != 0};
  bool plain = (options & 8) != 0;
  face_picture picture;
  try {
    if (!too_large_to_fuzz(file, how.fit)) {
      stream_ptr stream = memory_stream(file);
      read_face_picture(stream.get(), how, picture);
      if (plain) {
        char program[] = "facegray", option[] = "--plain";
        char* argv[] = {program, option, nullptr};
        int argc = 2;
        pgm_init(&argc, argv, facegray_program);
      }
      check_written(picture, how, plain);
    }
  } catch (const fatal_error& failure) {
    expect_reader_failure(failure.report);
  }
  return 0;
}
