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
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "imagelib.h"

namespace {

// PNG keywords are 1 to 79 Latin-1 letters, without leading, trailing or repeated spaces.
constexpr std::size_t png_longest_keyword = 79;

// The largest number that PNG's 4-byte fields hold: 2^31 - 1.
constexpr std::uint64_t png_largest_number = PNG_UINT_31_MAX;

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The key as a PNG keyword, which is Latin-1: a key in UTF-8 is converted, and one that isn't
// UTF-8 is taken as Latin-1 already. Empty when it can't be a keyword.
std::string png_keyword(const std::string& key) {
  std::string keyword;
  std::optional<std::u32string> points = pm_utf8codepoints(key);
  if (points.has_value()) {
    for (char32_t point : *points) {
      if (point > 0xFF) {
        return "";
      }
      keyword += static_cast<char>(point);
    }
  } else {
    keyword = key;
  }
  if (keyword.empty() || keyword.size() > png_longest_keyword || keyword.front() == ' ' ||
      keyword.back() == ' ' || keyword.find("  ") != std::string::npos) {
    return "";
  }
  bool printable = std::all_of(keyword.begin(), keyword.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte >= 32 && byte <= 126) || byte >= 161;
  });
  return printable ? keyword : "";
}

// A text chunk to write: tEXt holds Latin-1, so a value in UTF-8 that isn't plain ASCII goes in
// iTXt, which holds UTF-8; any other value is taken as Latin-1.
struct png_field {
  std::string keyword;
  std::string value;
  bool utf8 = false;
};

// One chunk per keyword, in the order of each keyword's first text, with its last value: PNG
// readers keep one value per keyword, so a repeated key must not leave it to them which.
std::vector<png_field> png_fields(const std::vector<image_text>& texts) {
  std::vector<png_field> fields;
  std::unordered_map<std::string, std::size_t> index_of;
  for (const image_text& text : texts) {
    std::string keyword = png_keyword(text.key);
    if (keyword.empty()) {
      continue;
    }
    auto [place, added] = index_of.emplace(keyword, fields.size());
    if (added) {
      fields.push_back(png_field{std::move(keyword), "", false});
    }
    png_field& field = fields[place->second];
    field.value = text.value;
    field.utf8 = !is_ascii(text.value) && pm_utf8codepoints(text.value).has_value();
  }
  return fields;
}

// pHYs gives pixels per unit across and down; a pixel of a cols × rows image shown at
// display.cols × display.rows is display.cols / cols wide against display.rows / rows high, so
// the counts per unit are display.rows × cols to display.cols × rows, in lowest terms. Counts
// past PNG's 31 bits are scaled down alike, keeping the ratio as nearly as they can. Nothing
// when no display size is given.
std::optional<std::pair<png_uint_32, png_uint_32>> pixels_per_unit(int cols, int rows,
                                                                   display_size display) {
  if (display.cols < 1 || display.rows < 1) {
    return std::nullopt;
  }
  std::uint64_t across =
      static_cast<std::uint64_t>(display.rows) * static_cast<std::uint64_t>(cols);
  std::uint64_t down = static_cast<std::uint64_t>(display.cols) * static_cast<std::uint64_t>(rows);
  std::uint64_t common = std::gcd(across, down);
  across /= common;
  down /= common;
  std::uint64_t larger = std::max(across, down);
  if (larger > png_largest_number) {
    std::uint64_t divisor = (larger + png_largest_number - 1) / png_largest_number;
    across = std::max<std::uint64_t>((across + divisor / 2) / divisor, 1);
    down = std::max<std::uint64_t>((down + divisor / 2) / divisor, 1);
  }
  return std::pair{static_cast<png_uint_32>(across), static_cast<png_uint_32>(down)};
}

// What libpng's callbacks report back; plain data, so that the jump out of an error skips
// no destructor.
struct png_outcome {
  std::FILE* stream = nullptr;
  int write_error = 0;             // errno of a failed write, else 0
  char library_message[128] = "";  // libpng's own reason for any other error
};

void write_bytes(png_structp png, png_bytep bytes, png_size_t count) noexcept {
  auto* outcome = static_cast<png_outcome*>(png_get_io_ptr(png));
  if (std::fwrite(bytes, 1, count, outcome->stream) != count) {
    outcome->write_error = errno;
    png_error(png, "write failed");
  }
}

// The stream is flushed when its owner closes it, where a failure is reported.
void flush_nothing(png_structp) noexcept {}

[[noreturn]] void keep_error(png_structp png, png_const_charp message) noexcept {
  auto* outcome = static_cast<png_outcome*>(png_get_error_ptr(png));
  std::snprintf(outcome->library_message, sizeof outcome->library_message, "%s", message);
  png_longjmp(png, 1);
}

// libpng warns of nothing that this writer's callers could act on.
void ignore_warning(png_structp, png_const_charp) noexcept {}

// Each row through the Up filter, then zlib's Huffman coding alone, without searching for
// matches. A face photograph filtered this way is mostly small residuals that repeat little,
// so the search costs time and gains nothing. On 1,000 copies of a 96×128 portrait (bytes of
// all the PNG files, time to write them all in one process, against 62 ms to copy the inputs):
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

// Everything that the write between setjmp and longjmp uses, all plain data.
struct png_picture {
  const gray* const* rows;
  int cols;
  int height;
  int maxval;
  png_textp texts;
  int text_count;
  bool has_aspect;
  png_uint_32 across_per_unit;
  png_uint_32 down_per_unit;
  png_bytep row_bytes;
};

// libpng's errors longjmp out of its calls into write_png_or_jump, skipping every frame in
// between: only frames of C and of plain data may lie there, and no callback may throw.
static_assert(std::is_trivially_destructible_v<png_picture>);
static_assert(std::is_trivially_destructible_v<png_outcome>);
static_assert(noexcept(write_bytes(nullptr, nullptr, 0)) && noexcept(flush_nothing(
    nullptr)) && noexcept(keep_error(nullptr, nullptr)) && noexcept(ignore_warning(nullptr,
                                                                                   nullptr)));

// All of libpng's work lies between this setjmp and the longjmp of any error, and only plain
// data lives here, so the jump skips no destructor. Returns false after an error.
bool write_png_or_jump(png_structp png, png_infop info, const png_picture& picture) {
  if (setjmp(png_jmpbuf(png)) != 0) {
    return false;
  }
  // libpng refuses pictures wider or taller than 1,000,000 by default, a guard for readers;
  // this writer takes any size that PNG holds.
  png_set_user_limits(png, png_largest_number, png_largest_number);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.cols),
               static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_strategy(png, png_compression_strategy);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, png_filters);
  if (picture.has_aspect) {
    png_set_pHYs(png, info, picture.across_per_unit, picture.down_per_unit, PNG_RESOLUTION_UNKNOWN);
  }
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

void pm_writepng(std::FILE* stream, const gray* const* grid, int cols, int rows, int maxval,
                 const std::vector<image_text>& texts, display_size display) {
  if (cols < 1 || rows < 1 || maxval < 1 || maxval > pgm_largest_maxval) {
    pm_error("can't write a PNG image of %d by %d with maxval %d", cols, rows, maxval);
  }
  keep_freed_memory();
  std::vector<png_field> fields = png_fields(texts);
  std::vector<png_text> chunks;
  // libpng only reads through these pointers.
  static char no_language[] = "";
  for (png_field& field : fields) {
    png_text chunk{};
    chunk.key = field.keyword.data();
    chunk.text = field.value.data();
    if (field.utf8) {
      chunk.compression = PNG_ITXT_COMPRESSION_NONE;
      chunk.itxt_length = field.value.size();
      chunk.lang = no_language;
      chunk.lang_key = no_language;
    } else {
      chunk.compression = PNG_TEXT_COMPRESSION_NONE;
      chunk.text_length = field.value.size();
    }
    chunks.push_back(chunk);
  }
  auto aspect = pixels_per_unit(cols, rows, display);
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
  png_picture picture{.rows = grid,
                      .cols = cols,
                      .height = rows,
                      .maxval = maxval,
                      .texts = chunks.data(),
                      .text_count = static_cast<int>(chunks.size()),
                      .has_aspect = aspect.has_value(),
                      .across_per_unit = aspect.has_value() ? aspect->first : 0,
                      .down_per_unit = aspect.has_value() ? aspect->second : 0,
                      .row_bytes = row_bytes.data()};
  bool written = write_png_or_jump(png, info, picture);
  png_destroy_write_struct(&png, &info);
  if (outcome.write_error != 0) {
    pm_error("error writing image: %s", std::strerror(outcome.write_error));
  }
  if (!written) {
    pm_error("can't write a PNG image: %s", outcome.library_message);
  }
}
