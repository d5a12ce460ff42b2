#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "checks.h"
#include "huffman_deflate.h"
#include "pm_frame.h"
#include "pm_png.h"

namespace {

// PNG keywords are 1 to 79 Latin-1 letters, without leading, trailing or repeated spaces.
constexpr std::size_t png_longest_keyword = 79;

// The largest number that PNG's 4-byte fields hold: 2^31 - 1.
constexpr std::uint64_t png_largest_number = 0x7FFFFFFF;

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
std::vector<png_field> png_fields(const std::vector<pm_image_text>& texts) {
  std::vector<png_field> fields;
  std::unordered_map<std::string, std::size_t> index_of;
  for (const pm_image_text& text : texts) {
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
std::optional<std::pair<std::uint32_t, std::uint32_t>> pixels_per_unit(int cols, int rows,
                                                                       pm_display_size display) {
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
  return std::pair{static_cast<std::uint32_t>(across), static_cast<std::uint32_t>(down)};
}

// By default each row goes through the Up filter (pm_png_choices), then every byte is Huffman
// coded alone, with no search for repeated strings (huffman_deflate.h). A face photograph
// filtered this way is mostly small differences that repeat little, so a search costs time and
// gains nothing. On 1,000 copies of a 96×128 portrait (bytes of all the PNG files, time to write
// them all in one process through libpng and zlib, against 62 ms to copy the inputs):
//   Huffman only, Up:                 8.57 MB, 182 ms
//   Huffman only, Paeth:              8.30 MB, 204 ms
//   Huffman only, adaptive filters:   8.27 MB, 248 ms
//   Huffman only, Sub / Average:      8.94 / 8.66 MB per 1,000 (one file measured)
//   level 3, adaptive filters:        8.91 MB, 305 ms
//   level 1, Paeth:                   8.95 MB, 230 ms
//   level 3, no filter:               10.52 MB, 211 ms
// zlib codes a byte in about 65 instructions, libdeflate's fastest level in about 50 (with
// matches, 2.5% larger files); the coder here in about 8.

// Filtered bytes are coded in blocks of this many, each with a code of its own: large enough
// that the block's code (about 100 bytes) costs under a thousandth, small enough to follow a
// large picture's changes and to keep its buffers in cache.
constexpr std::size_t png_block_bytes = 128 << 10;

// Coded bytes go out in IDAT chunks once this many wait.
constexpr std::size_t png_chunk_bytes = 256 << 10;

// Rows of at most this many samples get a buffer of their own for each; longer ones are
// filtered in pieces.
constexpr std::size_t png_row_piece = 64 << 10;

constexpr unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void put_number(std::vector<unsigned char>& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<unsigned char>(value >> shift));
  }
}

void write_or_end(std::FILE* stream, const void* bytes, std::size_t count) {
  if (count > 0 && std::fwrite(bytes, 1, count, stream) != count) {
    pm_error("error writing image: %s", std::strerror(errno));
  }
}

// A chunk: its length, type and data, then the check of type and data.
void write_chunk(std::FILE* stream, const char* type, const unsigned char* data,
                 std::size_t count) {
  std::vector<unsigned char> head;
  put_number(head, static_cast<std::uint32_t>(count));
  head.insert(head.end(), type, type + 4);
  write_or_end(stream, head.data(), head.size());
  write_or_end(stream, data, count);
  const std::uint32_t check = crc32_update(crc32_update(0, head.data() + 4, 4), data, count);
  std::vector<unsigned char> tail;
  put_number(tail, check);
  write_or_end(stream, tail.data(), tail.size());
}

template <typename Bytes>
void write_chunk(std::FILE* stream, const char* type, const Bytes& data) {
  write_chunk(stream, type, data.data(), data.size());
}

std::vector<unsigned char> header_chunk(int cols, int rows) {
  std::vector<unsigned char> data;
  put_number(data, static_cast<std::uint32_t>(cols));
  put_number(data, static_cast<std::uint32_t>(rows));
  // 8 bits a sample, grayscale, deflate, adaptive filtering, no interlacing.
  data.insert(data.end(), {8, 0, 0, 0, 0});
  return data;
}

// tEXt: keyword, a zero, Latin-1 text. iTXt: keyword, a zero, no compression (0, 0), no
// language and no translated keyword (two zeros), UTF-8 text.
std::vector<unsigned char> text_chunk(const png_field& field) {
  std::vector<unsigned char> data(field.keyword.begin(), field.keyword.end());
  data.push_back(0);
  if (field.utf8) {
    data.insert(data.end(), {0, 0, 0, 0});
  }
  data.insert(data.end(), field.value.begin(), field.value.end());
  return data;
}

// The pixels per unit across and down, and no unit: only their ratio says anything.
std::vector<unsigned char> aspect_chunk(std::pair<std::uint32_t, std::uint32_t> per_unit) {
  std::vector<unsigned char> data;
  put_number(data, per_unit.first);
  put_number(data, per_unit.second);
  data.push_back(0);
  return data;
}

// The samples of one row, scaled from maxval to 0-255.
void row_as_bytes(const pm_gray* samples, std::size_t cols, std::uint64_t maxval,
                  unsigned char* bytes) {
  if (maxval == 255) {
    // The usual case, a copy the compiler vectorizes, where a division per sample would
    // cost a tenth of the picture's encoding.
    for (std::size_t col = 0; col < cols; ++col) {
      bytes[col] = static_cast<unsigned char>(std::min<pm_gray>(samples[col], 255));
    }
    return;
  }
  for (std::size_t col = 0; col < cols; ++col) {
    // Rounded to the nearest of 0-255.
    std::uint64_t sample = std::min<std::uint64_t>(samples[col], maxval);
    bytes[col] = static_cast<unsigned char>((sample * 255 + maxval / 2) / maxval);
  }
}

// The filtered bytes gather into blocks, and the coded blocks into chunks.
struct image_data_writer {
  std::FILE* stream = nullptr;
  byte_buffer block;  // filled before it is read
  huffman_stream coded;
};

void code_block(image_data_writer& writer, bool last) {
  huffman_block(writer.coded, writer.block.data(), writer.block.size(), last);
  writer.block.clear();
  if (writer.coded.out.size() >= png_chunk_bytes) {
    write_chunk(writer.stream, "IDAT", writer.coded.out);
    writer.coded.out.clear();
  }
}

void add_bytes(image_data_writer& writer, const unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    const std::size_t taken = std::min(count, png_block_bytes - writer.block.size());
    writer.block.insert(writer.block.end(), bytes, bytes + taken);
    bytes += taken;
    count -= taken;
    if (writer.block.size() == png_block_bytes) {
      code_block(writer, false);
    }
  }
}

// The Up filter of a row of samples of maxval 255, in one pass: each sample as a byte (past
// 255 as 255), less the byte above it, into `filtered`; the row's bytes become the row above.
// Converting, filtering and copying into the block one after the other made a run writing a
// thousand faces as PNG take 4% longer.
void up_filtered_row(const pm_gray* samples, std::size_t count, unsigned char* above,
                     unsigned char* filtered) {
  std::size_t col = 0;
#if defined(__SSE2__)
  // Sixteen samples at a time, packed to bytes by saturation: to 16 bits as signed numbers,
  // then to 8 bits, which takes any sample from 256 to 2^31 - 1 to 255. A sample of 2^31 or
  // more would pass as a negative number, and sends the rest of the row to the loop below.
  for (; col + 16 <= count; col += 16) {
    const auto* from = reinterpret_cast<const __m128i*>(samples + col);
    const __m128i first = _mm_loadu_si128(from);
    const __m128i second = _mm_loadu_si128(from + 1);
    const __m128i third = _mm_loadu_si128(from + 2);
    const __m128i fourth = _mm_loadu_si128(from + 3);
    const __m128i any = _mm_or_si128(_mm_or_si128(first, second), _mm_or_si128(third, fourth));
    if (_mm_movemask_ps(_mm_castsi128_ps(any)) != 0) {
      break;
    }
    const __m128i bytes =
        _mm_packus_epi16(_mm_packs_epi32(first, second), _mm_packs_epi32(third, fourth));
    auto* row_above = reinterpret_cast<__m128i*>(above + col);
    const __m128i up = _mm_loadu_si128(row_above);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(filtered + col), _mm_sub_epi8(bytes, up));
    _mm_storeu_si128(row_above, bytes);
  }
#endif
  for (; col < count; ++col) {
    const auto byte = static_cast<unsigned char>(std::min<pm_gray>(samples[col], 255));
    filtered[col] = static_cast<unsigned char>(byte - above[col]);
    above[col] = byte;
  }
}

// Paeth's predictor: of the bytes to the left, above and above left, the one nearest to
// left + above - above left, in that order when two are as near.
unsigned char paeth_predictor(int left, int above, int up_left) {
  int estimate = left + above - up_left;
  int to_left = std::abs(estimate - left);
  int to_above = std::abs(estimate - above);
  int to_up_left = std::abs(estimate - up_left);
  if (to_left <= to_above && to_left <= to_up_left) {
    return static_cast<unsigned char>(left);
  }
  return static_cast<unsigned char>(to_above <= to_up_left ? above : up_left);
}

// Filters `count` bytes of a row that are not Up's (which write_image_data does in one pass):
// `current` the row's, `above` the row above's, `left` and `up_left` the two bytes before the
// first, 0 at the start of a row.
void filter_piece(pm_png_filter filter, const unsigned char* current, const unsigned char* above,
                  unsigned char left, unsigned char up_left, std::size_t count,
                  unsigned char* filtered) {
  for (std::size_t col = 0; col < count; ++col) {
    unsigned char predicted = 0;
    switch (filter) {
      case pm_png_filter::none:
      case pm_png_filter::up:
        break;
      case pm_png_filter::sub:
        predicted = left;
        break;
      case pm_png_filter::average:
        predicted = static_cast<unsigned char>((left + above[col]) / 2);
        break;
      case pm_png_filter::paeth:
        predicted = paeth_predictor(left, above[col], up_left);
        break;
    }
    filtered[col] = static_cast<unsigned char>(current[col] - predicted);
    left = current[col];
    up_left = above[col];
  }
}

// The rows through the chosen filter, the row above the first being zeros.
void write_image_data(std::FILE* stream, const pm_gray* const* grid, std::size_t cols, int rows,
                      std::uint64_t maxval, pm_png_filter filter) {
  image_data_writer writer;
  writer.stream = stream;
  // A buffer of 128 KiB would come from mmap afresh for each picture; a face needs 12 KiB.
  writer.block.reserve(std::min(png_block_bytes, (cols + 1) * static_cast<std::size_t>(rows)));
  huffman_start(writer.coded);
  const std::size_t piece = std::min(cols, png_row_piece);
  const auto filter_byte = static_cast<unsigned char>(filter);
  std::vector<unsigned char> above(cols, 0);
  std::vector<unsigned char> current(piece);
  std::vector<unsigned char> filtered(piece);
  for (int row = 0; row < rows; ++row) {
    if (filter == pm_png_filter::up && maxval == 255 &&
        writer.block.size() + 1 + cols <= png_block_bytes) {
      // The usual case, whole rows filtered straight into the block.
      const std::size_t start = writer.block.size();
      writer.block.resize(start + 1 + cols);
      writer.block[start] = filter_byte;
      up_filtered_row(grid[row], cols, above.data(), writer.block.data() + start + 1);
      if (writer.block.size() == png_block_bytes) {
        code_block(writer, false);
      }
      continue;
    }
    add_bytes(writer, &filter_byte, 1);
    unsigned char left = 0;
    unsigned char up_left = 0;
    for (std::size_t start = 0; start < cols; start += piece) {
      const std::size_t count = std::min(piece, cols - start);
      row_as_bytes(grid[row] + start, count, maxval, current.data());
      unsigned char* previous = above.data() + start;
      if (filter == pm_png_filter::up) {
        // Each byte less the one above it, the usual case, in one pass.
        for (std::size_t col = 0; col < count; ++col) {
          filtered[col] = static_cast<unsigned char>(current[col] - previous[col]);
          previous[col] = current[col];
        }
      } else {
        filter_piece(filter, current.data(), previous, left, up_left, count, filtered.data());
        left = current[count - 1];
        up_left = previous[count - 1];
        std::copy_n(current.data(), count, previous);
      }
      add_bytes(writer, filtered.data(), count);
    }
  }
  code_block(writer, true);
  huffman_finish(writer.coded);
  write_chunk(stream, "IDAT", writer.coded.out);
}

}  // namespace

void pm_writepng(std::FILE* stream, const pm_gray* const* grid, int cols, int rows, int maxval,
                 const std::vector<pm_image_text>& texts, pm_display_size display,
                 const pm_png_choices& choices) {
  if (cols < 1 || rows < 1 || maxval < 1 || maxval > pgm_largest_maxval) {
    pm_error("can't write a PNG image of %d by %d with maxval %d", cols, rows, maxval);
  }
  if (choices.filter > pm_png_filter::paeth) {
    pm_error("PNG has no filter %d", static_cast<int>(choices.filter));
  }
  // Chunks in the order libpng wrote them: the header, the pixels' shape, the texts, then the
  // image data.
  write_or_end(stream, png_signature, sizeof png_signature);
  write_chunk(stream, "IHDR", header_chunk(cols, rows));
  if (auto aspect = pixels_per_unit(cols, rows, display); aspect.has_value()) {
    write_chunk(stream, "pHYs", aspect_chunk(*aspect));
  }
  for (const png_field& field : png_fields(texts)) {
    write_chunk(stream, field.utf8 ? "iTXt" : "tEXt", text_chunk(field));
  }
  write_image_data(stream, grid, static_cast<std::size_t>(cols), rows,
                   static_cast<std::uint64_t>(maxval), choices.filter);
  write_chunk(stream, "IEND", nullptr, 0);
}
