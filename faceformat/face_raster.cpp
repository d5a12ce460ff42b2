#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "byte_source.h"
#include "face_reader.h"
#include "pm_frame.h"
#include "pm_grid.h"

namespace {

// What the digit table holds for a byte that is not a hex digit. Digits are 0-15, so one test
// of the OR of a pair's two values tells whether either of them was something else.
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

// The raster bytes read so far and the part of them not yet decoded.
struct raster_source {
  byte_source* input = nullptr;
  // Left unzeroed: every byte is read into before it is looked at, and zeroing a face's
  // 24 KB took as long as a tenth of its decoding.
  std::unique_ptr<unsigned char[]> block;
  std::size_t block_size = 0;
  const unsigned char* next = nullptr;
  const unsigned char* end = nullptr;
};

// Reads the next block. It asks for no more bytes than digits are still wanted: a byte holds
// at most one digit, so the input is never read past the last needed digit. A short read
// means the input ended or failed before those digits, and the run ends there, as a read of
// one byte at a time would end at that byte: the input is not asked again.
void refill(raster_source& source, std::uint64_t digits_wanted) {
  auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(source.block_size, digits_wanted));
  std::size_t got = read_bytes(*source.input, source.block.get(), wanted);
  if (got < wanted) {
    pm_error("EOF / read error");
  }
  source.next = source.block.get();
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

// Decodes the pairs at bytes for samples [from, to) through the digit table; returns where it
// stopped: at `to`, or at the first pair that holds a non-digit.
std::size_t decode_pairs(const unsigned char* bytes, std::uint32_t* samples, std::size_t from,
                         std::size_t to) {
  for (; from < to; ++from) {
    std::uint32_t high = digit_values[bytes[2 * from]];
    std::uint32_t low = digit_values[bytes[2 * from + 1]];
    if (((high | low) & not_a_digit) != 0) {
      break;
    }
    samples[from] = high << 4 | low;
  }
  return from;
}

// The decoders, slowest first.
enum class decoder_path { scalar, avx2 };

#if defined(__SSE2__)
// Decodes 16 samples from the 32 bytes at `bytes` with AVX2 and returns how many of them, from
// the first, came from two digits each. The others hold garbage until they are decoded again.
[[gnu::target("avx2")]] std::size_t decode_sixteen(const unsigned char* bytes,
                                                   std::uint32_t* samples) {
  __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  // A byte is a decimal digit when byte - '0' is at most 9 unsigned, and a letter digit when
  // its lower-case form less 'a' is at most 5; min_epu8 gives the unsigned comparison.
  __m256i from_zero = _mm256_sub_epi8(text, _mm256_set1_epi8('0'));
  __m256i decimal = _mm256_cmpeq_epi8(_mm256_min_epu8(from_zero, _mm256_set1_epi8(9)), from_zero);
  __m256i from_a =
      _mm256_sub_epi8(_mm256_or_si256(text, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
  __m256i letter = _mm256_cmpeq_epi8(_mm256_min_epu8(from_a, _mm256_set1_epi8(5)), from_a);
  __m256i values =
      _mm256_or_si256(_mm256_and_si256(decimal, from_zero),
                      _mm256_and_si256(letter, _mm256_add_epi8(from_a, _mm256_set1_epi8(10))));
  // Each 16-bit lane holds one pair, the high digit in its low byte.
  __m256i pairs =
      _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(values, _mm256_set1_epi16(0xFF)), 4),
                      _mm256_srli_epi16(values, 8));
  __m256i first = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(pairs));
  __m256i second = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(pairs, 1));
  auto digits = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(decimal, letter)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples), first);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples + 8), second);
  return static_cast<std::size_t>(std::countr_one(digits)) / 2;
}

// The fastest decoder that the processor has, or the table when FACEGRAY_SIMD asks for
// "scalar", so that the tests run both on any machine. Any other value, "avx2" included, is
// taken as none: the variable can only narrow the choice, so a misspelling costs speed, never
// a wrong picture or a message. The processor's features are read first, since this runs
// before main and may run before the run-time library's own initialiser has read them.
decoder_path choose_decoder() {
  __builtin_cpu_init();
  const char* asked = std::getenv("FACEGRAY_SIMD");
  if (asked != nullptr && std::string_view(asked) == "scalar") {
    return decoder_path::scalar;
  }
  return __builtin_cpu_supports("avx2") != 0 ? decoder_path::avx2 : decoder_path::scalar;
}

// Decodes whole groups of 16 samples for samples [from, to) until one is cut short by a
// non-digit; returns where it stopped. A clean group is a branch, not a sum: the next group's
// address then does not wait for this one's digit test, so the loads run ahead.
[[gnu::target("avx2")]] std::size_t decode_groups(const unsigned char* bytes,
                                                  std::uint32_t* samples, std::size_t from,
                                                  std::size_t to) {
  while (to - from >= 16) {
    std::size_t clean = decode_sixteen(bytes + 2 * from, samples + from);
    if (clean < 16) {
      return from + clean;
    }
    from += 16;
  }
  return from;
}
#else
decoder_path choose_decoder() {
  return decoder_path::scalar;
}
#endif

const decoder_path decoder = choose_decoder();

// Decodes up to `wanted` samples from the unbroken digit pairs at source.next and moves past
// them; stops at the first pair that holds a non-digit or at the end of the block. Returns
// how many it decoded. Places past those may have been written and are written again.
std::size_t decode_run(raster_source& source, std::uint32_t* samples, std::size_t wanted) {
  const unsigned char* bytes = source.next;
  std::size_t limit = std::min(wanted, static_cast<std::size_t>(source.end - bytes) / 2);
  std::size_t done = 0;
#if defined(__SSE2__)
  if (decoder == decoder_path::avx2 && limit >= 16) {
    // After a group cut short by a non-digit, the table stops at the same pair.
    done = decode_groups(bytes, samples, 0, limit);
  }
#endif
  done = decode_pairs(bytes, samples, done, limit);
  source.next = bytes + 2 * done;
  return done;
}

// Fills one row; samples_after counts the samples that later rows still need.
void fill_row(raster_source& source, std::uint32_t* samples, std::size_t cols,
              std::uint64_t samples_after) {
  std::size_t col = 0;
  while (col < cols) {
    std::size_t decoded = decode_run(source, samples + col, cols - col);
    col += decoded;
    if (decoded == 0) {
      // The non-digits in the block (a line's end, mostly) are passed over first, so that the
      // row is decoded from its first sample in whole groups: through the byte-by-byte path,
      // a row of 96 had its first sample taken alone and its last 15 through the table. A
      // digit cut off from its pair, or the block's end, is left to that path.
      const unsigned char* before = source.next;
      while (source.next != source.end && digit_values[*source.next] == not_a_digit) {
        ++source.next;
      }
      if (source.next == before || source.next == source.end) {
        samples[col] = next_sample_slowly(source, samples_after + (cols - col));
        ++col;
      }
    }
  }
}

struct grid_freer {
  void operator()(sample_grid* grid) const { pm_freearray(*grid); }
};

}  // namespace

int next_hex_digit(byte_source& input) {
  for (;;) {
    int byte = next_byte(input);
    if (byte == EOF) {
      pm_error("EOF / read error");
    }
    std::uint8_t value = digit_values[static_cast<unsigned char>(byte)];
    if (value != not_a_digit) {
      return value;
    }
  }
}

sample_grid read_face_raster(byte_source& input, const face_header& header) {
  // Each row pointer is set as its row is reached, so a header that declares millions of rows
  // over a few bytes of raster costs memory only for the rows that really arrive.
  sample_grid grid = pm_allocemptyarray(header.data_cols, header.data_rows);
  // Freed if the raster ends short; released to the caller on success.
  std::unique_ptr<sample_grid, grid_freer> holding(&grid);
  auto cols = static_cast<std::size_t>(header.data_cols);
  // The allocation has checked that cols × rows samples fit in memory, so twice as many digits
  // fit 64 bits.
  std::uint64_t digits = 2 * std::uint64_t{cols} * static_cast<std::uint64_t>(header.data_rows);
  raster_source source;
  source.input = &input;
  source.block_size = static_cast<std::size_t>(std::min<std::uint64_t>(block_bytes, digits));
  source.block = std::make_unique_for_overwrite<unsigned char[]>(source.block_size);
  // The file holds the bottom row first.
  for (std::int32_t row = header.data_rows - 1; row >= 0; --row) {
    fill_row(source, pm_setarrayrow(grid, row), cols,
             std::uint64_t{cols} * static_cast<std::uint64_t>(row));
  }
  holding.release();
  return grid;
}
