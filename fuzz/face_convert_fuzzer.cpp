// Fuzzes the whole conversion, as the program runs it, into memory. The file's first byte
// also chooses the options, as bits: 1 --png, 2 --fit, 4 --comments, 8 --plain, so that every
// seed still reads as the file it is. A compressed file is decompressed as the program does,
// and a tar or cpio bundle has each of its members converted, and is converted once more into
// an output folder, as --outdir does, after which nothing may exist outside that folder. A run
// either fails with one of the reader's messages or yields a well-formed image, PGM or PNG,
// of the grid's size, maxval and samples, which for --fit is the display size.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#if FACEGRAY_HAS_PNG
#include <png.h>
#endif

#include "archive_input.h"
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
  bool png = how.format == format_of_name(".png");
  pgm_image expected = image_of(png     ? "PNG"
                                : plain ? "P2"
                                        : "P5",
                                rows_of(picture.grid), picture.maxval);
  std::string bytes =
      written_by([&](std::FILE* stream) { write_face_picture(stream, picture, how); });
  pgm_image image;
  if (png) {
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

// What the header declares, read from a source of its own, so that a picture too large for a
// fuzz input, as stored or as fitted, is skipped before its grid is allocated.
bool too_large_to_fuzz(byte_source& input, bool fit) {
  face_header header = read_face_header(input).header;
  if (fit && has_display_size(header)) {
    header.data_cols = std::max(header.data_cols, header.image_cols);
    header.data_rows = std::max(header.data_rows, header.image_rows);
  }
  return declares_too_many_samples(header);
}

// An input opened for one read: the source, and the bundle that it reads through, if any,
// which must outlive it.
struct opened_input {
  bundle_holder bundle;
  byte_source source;
};

// Converts the picture that the input holds, opening it once for the header check and once
// for the conversion, or checks that it fails as a reader may.
void convert(const std::function<opened_input()>& open, const conversion& how, bool plain) {
  face_picture picture;
  try {
    opened_input header_input = open();
    if (!too_large_to_fuzz(header_input.source, how.fit)) {
      opened_input input = open();
      read_face_picture(input.source, how, picture);
      check_written(picture, how, plain);
    }
  } catch (const fatal_error& failure) {
    expect_reader_failure(failure.report);
  }
}

// The file as a conversion reads it: decompressed when it is compressed.
opened_input file_input(std::string_view file) {
  opened_input input;
  input.source = file_source(memory_stream(file).release());
  decompress_input(input.source);
  return input;
}

// The bundle's member at the index, from a fresh read of the bundle.
opened_input member_input(std::string_view file, int index) {
  opened_input input;
  input.bundle = open_bundle(file_source(memory_stream(file).release()));
  bundle_member member;
  for (int passed = 0; passed <= index; ++passed) {
    next_member(*input.bundle, member);
  }
  input.source = open_member(*input.bundle);
  return input;
}

// Converts each regular member of the bundle, up to a number that keeps an input quick.
void convert_members(std::string_view file, const conversion& how, bool plain) {
  constexpr int largest_member_count = 64;
  try {
    bundle_holder bundle = open_bundle(file_source(memory_stream(file).release()));
    bundle_member member;
    for (int index = 0; index < largest_member_count && next_member(*bundle, member); ++index) {
      if (member.kind == member_kind::file) {
        convert([&] { return member_input(file, index); }, how, plain);
      }
    }
  } catch (const fatal_error& failure) {
    expect_reader_failure(failure.report);
  }
}

// Converts the bundle as the program does with --outdir, into a folder of its own beside
// which nothing else may appear: whatever its members' paths and kinds, nothing is written
// outside the output folder. The folder is emptied for the next input.
void convert_into_a_folder(std::string_view file, const conversion& how) {
  static const std::string scratch = make_scratch_directory();
  const std::string run = scratch + "/run";
  std::filesystem::remove_all(run);
  std::filesystem::create_directories(run + "/out");
  write_file(run + "/in", file);
  const std::string input = run + "/in";
  try {
    convert_into_folder({input.c_str()}, (run + "/out").c_str(), how);
  } catch (const fatal_error&) {
    // A batch that fails ends with its count or a clash; what matters here is where it wrote.
  }
  take_warnings();
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(scratch)) {
    beside.push_back(entry.path().filename().string());
  }
  for (const auto& entry : std::filesystem::directory_iterator(run)) {
    beside.push_back("run/" + entry.path().filename().string());
  }
  std::sort(beside.begin(), beside.end());
  if (beside != std::vector<std::string>{"run", "run/in", "run/out"}) {
    std::string found;
    for (const std::string& name : beside) {
      found += " " + name;
    }
    fuzz_finding("a bundle wrote outside the output folder:" + found);
  }
  std::filesystem::remove_all(run);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  start_fuzz_input();
  std::string_view file = fuzz_bytes(data, size);
  unsigned options = file.empty() ? 0 : static_cast<unsigned char>(file[0]);
  conversion how{.format = (options & 1) != 0 ? format_of_name(".png") : &default_format,
                 .comments = (options & 4) != 0,
                 .fit = (options & 2) != 0};
  bool plain = (options & 8) != 0;
  if (plain) {
    char program[] = "facegray", option[] = "--plain";
    char* argv[] = {program, option, nullptr};
    int argc = 2;
    pgm_init(&argc, argv, facegray_program);
  }
  // The batch's look at a file's start, which may itself find the data damaged.
  bool bundle = false;
  try {
    byte_source start = file_source(memory_stream(file).release());
    bundle = open_input_data(start).bundle != nullptr;
  } catch (const fatal_error&) {
  }
  if (bundle) {
    convert_members(file, how, plain);
    convert_into_a_folder(file, how);
  } else {
    convert([&] { return file_input(file); }, how, plain);
  }
  return 0;
}
