#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "face_reader.h"
#include "imagelib.h"

namespace {

// What the digit table holds for a byte that is not a hex digit. Digits are 0-15, so one OR
// over a run of looked-up bytes tells whether any of them was something else.
constexpr std::uint8_t not_a_digit = 0x80;

constexpr std::array<std::uint8_t, 256> digit_values = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(not_a_digit);
  for (std::uint8_t value = 0; value < 10; ++value) {
    table['0' + value] = value;
  }
  for (std::uint8_t value = 0; value < 6; ++value) {
    table['A' + value] = static_cast<std::uint8_t>(10 + value);
    table['a' + value] = static_cast<std::uint8_t>(10 + value);
  }
  return table;
}();

// The raster is read in blocks this large: the size cat reads with, and small enough to stay
// in the second-level cache while it is decoded.
constexpr std::size_t block_bytes = 128 * 1024;

// Samples decoded at once before their bytes are checked for non-digits: long enough for
// the check to cost little, short enough that a line end wastes little work.
constexpr std::size_t samples_per_run = 16;

// The raster bytes read so far and the part of them not yet decoded.
struct raster_source {
  std::FILE* stream = nullptr;
  std::vector<unsigned char> block;
  const unsigned char* next = nullptr;
  const unsigned char* end = nullptr;
};

// Reads the next block. It asks for no more bytes than digits are still wanted: a byte holds
// at most one digit, so the stream is never read past the last needed digit. A short read
// means the input ended or failed before those digits.
void refill(raster_source& source, std::uint64_t digits_wanted) {
  auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(source.block.size(),
                                                                   digits_wanted));
  std::size_t got = std::fread(source.block.data(), 1, wanted, source.stream);
  if (got < wanted) {
    pm_error("EOF / read error");
  }
  source.next = source.block.data();
  source.end = source.next + got;
}

std::uint32_t next_digit(raster_source& source, std::uint64_t digits_wanted) {
  for (;;) {
    if (source.next == source.end) {
      refill(source, digits_wanted);
    }
    std::uint8_t value = digit_values[*source.next++];
    if (value != not_a_digit) {
      return value;
    }
    // Anything else, line ends and blanks included, is skipped wherever it stands.
  }
}

// One sample byte by byte, across non-digits and block ends; samples_wanted counts it too.
std::uint32_t next_sample_slowly(raster_source& source, std::uint64_t samples_wanted) {
  std::uint32_t high = next_digit(source, 2 * samples_wanted);
  std::uint32_t low = next_digit(source, 2 * samples_wanted - 1);
  return high * 16 + low;
}

// Decodes `count` samples from unbroken digit pairs at source.next. Returns false, leaving
// source.next where it was, when a byte among them is not a digit; the samples already
// stored are then stored again by whatever decodes these places next.
bool decode_pairs(raster_source& source, std::uint32_t* samples, std::size_t count) {
  const unsigned char* bytes = source.next;
  std::uint32_t seen = 0;
  for (std::size_t index = 0; index < count; ++index) {
    std::uint32_t high = digit_values[bytes[2 * index]];
    std::uint32_t low = digit_values[bytes[2 * index + 1]];
    seen |= high | low;
    samples[index] = high << 4 | low;
  }
  if ((seen & not_a_digit) != 0) {
    return false;
  }
  source.next = bytes + 2 * count;
  return true;
}

// Fills one row; samples_after counts the samples that later rows still need.
void fill_row(raster_source& source, std::uint32_t* samples, std::size_t cols,
              std::uint64_t samples_after) {
  std::size_t col = 0;
  while (col < cols) {
    auto pairs_here = static_cast<std::size_t>(source.end - source.next) / 2;
    std::size_t count = std::min({samples_per_run, cols - col, pairs_here});
    if (count != 0 && decode_pairs(source, samples + col, count)) {
      col += count;
      continue;
    }
    samples[col] = next_sample_slowly(source, samples_after + (cols - col));
    ++col;
  }
}

}  // namespace

int next_hex_digit(std::FILE* stream) {
  for (;;) {
    int byte = std::getc(stream);
    if (byte == EOF) {
      pm_error("EOF / read error");
    }
    std::uint8_t value = digit_values[static_cast<unsigned char>(byte)];
    if (value != not_a_digit) {
      return value;
    }
  }
}

sample_grid read_face_raster(std::FILE* stream, const face_header& header) {
  sample_grid grid = pm_allocarray(header.data_cols, header.data_rows, sizeof(std::uint32_t));
  auto cols = static_cast<std::size_t>(header.data_cols);
  // pm_allocarray has checked that cols × rows samples fit in memory, so twice as many digits
  // fit 64 bits.
  std::uint64_t digits = 2 * std::uint64_t{cols} * static_cast<std::uint64_t>(header.data_rows);
  raster_source source;
  source.stream = stream;
  source.block.resize(static_cast<std::size_t>(std::min<std::uint64_t>(block_bytes, digits)));
  // The file holds the bottom row first.
  for (std::int32_t row = header.data_rows - 1; row >= 0; --row) {
    fill_row(source, static_cast<std::uint32_t*>(grid[row]), cols,
             std::uint64_t{cols} * static_cast<std::uint64_t>(row));
  }
  return grid;
}
