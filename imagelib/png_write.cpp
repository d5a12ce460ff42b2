#include <png.h>
#include <zlib.h>

// The allocator setting is glibc's; elsewhere, or in a portable build, freed memory goes as
// the C library decides. FACEGRAY_NO_KEPT_MEMORY switches it off alone, to time what it gains.
#if defined(__GLIBC__) && !defined(FACEGRAY_PORTABLE) && !defined(FACEGRAY_NO_KEPT_MEMORY)
#include <malloc.h>
#define FACEGRAY_KEEP_FREED_MEMORY 1
#endif

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imagelib.h"

namespace {

// PNG keywords are 1 to 79 Latin-1 letters, without leading, trailing or repeated spaces.
constexpr std::size_t png_longest_keyword = 79;

bool is_png_keyword(const std::string& key) {
  if (key.empty() || key.size() > png_longest_keyword || key.front() == ' ' || key.back() == ' ' ||
      key.find("  ") != std::string::npos) {
    return false;
  }
  return std::all_of(key.begin(), key.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte >= 32 && byte <= 126) || byte >= 161;
  });
}

// What libpng's callbacks report back; plain data, so that the jump out of an error skips
// no destructor.
struct png_outcome {
  std::FILE* stream = nullptr;
  int write_error = 0;             // errno of a failed write, else 0
  char library_message[128] = "";  // libpng's own reason for any other error
};

void write_bytes(png_structp png, png_bytep bytes, png_size_t count) {
  auto* outcome = static_cast<png_outcome*>(png_get_io_ptr(png));
  if (std::fwrite(bytes, 1, count, outcome->stream) != count) {
    outcome->write_error = errno;
    png_error(png, "write failed");
  }
}

// The stream is flushed when its owner closes it, where a failure is reported.
void flush_nothing(png_structp) {}

[[noreturn]] void keep_error(png_structp png, png_const_charp message) {
  auto* outcome = static_cast<png_outcome*>(png_get_error_ptr(png));
  std::snprintf(outcome->library_message, sizeof outcome->library_message, "%s", message);
  png_longjmp(png, 1);
}

// libpng warns of nothing that this writer's callers could act on.
void ignore_warning(png_structp, png_const_charp) {}

// Each row through the Up filter, then zlib's Huffman coding alone, without searching for
// matches. A face photograph filtered this way is mostly small residuals that repeat little,
// so the search costs time and gains nothing. On 1,000 copies of the example (bytes of all
// the PNG files, time of --png --outdir against 62 ms for cp of the inputs):
//   Huffman only, Up:                 8.57 MB, 182 ms
//   Huffman only, Paeth:              8.30 MB, 204 ms
//   Huffman only, adaptive filters:   8.27 MB, 248 ms
//   Huffman only, Sub / Average:      8.94 / 8.66 MB per 1,000 (one file measured)
//   level 3, adaptive filters:        8.91 MB, 305 ms
//   level 1, Paeth:                   8.95 MB, 230 ms
//   level 3, no filter:               10.52 MB, 211 ms
// Paeth's arithmetic per byte costs a fifth of the encoding for 3% smaller files; Up keeps an
// archive within five times the time of copying it.
constexpr int png_compression_strategy = Z_HUFFMAN_ONLY;
constexpr int png_filters = PNG_FILTER_UP;

// zlib's state for one picture is about 256 KiB, which the C library hands back to the kernel
// when it is freed and takes again for the next picture: that churn alone took a fifth of the
// time of a --png batch. Freed memory up to this much stays with the process instead.
#if defined(FACEGRAY_KEEP_FREED_MEMORY)
constexpr int kept_free_bytes = 64 << 20;

void keep_freed_memory() {
  static const bool kept = mallopt(M_TRIM_THRESHOLD, kept_free_bytes) != 0;
  (void)kept;
}
#else
void keep_freed_memory() {}
#endif

struct png_picture {
  const gray* const* rows;
  int cols;
  int height;
  int maxval;
  png_textp texts;
  int text_count;
  png_bytep row_bytes;
};

// All of libpng's work lies between this setjmp and the longjmp of any error, and only plain
// data lives here, so the jump skips no destructor. Returns false after an error.
bool write_png_or_jump(png_structp png, png_infop info, const png_picture& picture) {
  if (setjmp(png_jmpbuf(png)) != 0) {
    return false;
  }
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.cols),
               static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_strategy(png, png_compression_strategy);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, png_filters);
  if (picture.text_count > 0) {
    png_set_text(png, info, picture.texts, picture.text_count);
  }
  png_write_info(png, info);
  auto cols = static_cast<std::size_t>(picture.cols);
  auto maxval = static_cast<std::uint64_t>(picture.maxval);
  for (int row = 0; row < picture.height; ++row) {
    const gray* samples = picture.rows[row];
    if (maxval == 255) {
      // The usual case, a copy the compiler vectorizes, where a division per sample would
      // cost a tenth of the picture's encoding.
      for (std::size_t col = 0; col < cols; ++col) {
        picture.row_bytes[col] = static_cast<png_byte>(std::min<gray>(samples[col], 255));
      }
    } else {
      for (std::size_t col = 0; col < cols; ++col) {
        // Rounded to the nearest of 0-255.
        std::uint64_t sample = std::min<std::uint64_t>(samples[col], maxval);
        picture.row_bytes[col] = static_cast<png_byte>((sample * 255 + maxval / 2) / maxval);
      }
    }
    png_write_row(png, picture.row_bytes);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

void pm_writepng(std::FILE* stream, const gray* const* rows, int cols, int height, int maxval,
                 const std::vector<image_text>& texts) {
  if (cols < 1 || height < 1 || maxval < 1 || maxval > pgm_largest_maxval) {
    pm_error("can't write a PNG image of %d by %d with maxval %d", cols, height, maxval);
  }
  keep_freed_memory();
  std::vector<png_text> chunks;
  for (const image_text& text : texts) {
    if (is_png_keyword(text.key)) {
      png_text chunk{};
      chunk.compression = PNG_TEXT_COMPRESSION_NONE;
      // libpng only reads through these pointers.
      chunk.key = const_cast<char*>(text.key.c_str());
      chunk.text = const_cast<char*>(text.value.c_str());
      chunk.text_length = text.value.size();
      chunks.push_back(chunk);
    }
  }
  std::vector<png_byte> row_bytes(static_cast<std::size_t>(cols));
  png_outcome outcome;
  outcome.stream = stream;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &outcome, keep_error, ignore_warning);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    pm_error("out of memory allocating a PNG writer");
  }
  png_set_write_fn(png, &outcome, write_bytes, flush_nothing);
  png_picture picture{
      rows, cols, height, maxval, chunks.data(), static_cast<int>(chunks.size()), row_bytes.data()};
  bool written = write_png_or_jump(png, info, picture);
  png_destroy_write_struct(&png, &info);
  if (outcome.write_error != 0) {
    pm_error("error writing image: %s", std::strerror(outcome.write_error));
  }
  if (!written) {
    pm_error("can't write a PNG image: %s", outcome.library_message);
  }
}
