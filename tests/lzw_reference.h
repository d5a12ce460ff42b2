#pragma once

// compress (.Z) data decoded two ways, for the tests and the fuzz target that hold the
// program's decoder to libarchive's: byte for byte on everything both take.

#include <cstdint>
#include <string>
#include <string_view>

struct lzw_outcome {
  std::string bytes;
  bool damaged = false;  // the decoder found a code that no table holds
};

// The data decoded by the program's decoder (lzw_decode.h), header included.
lzw_outcome decoded_by_facegray(std::string_view data);

// The data decoded by the program's decoder as a bundle's reader takes it: reads of a part
// at a time and skips (skip_lzw) between them, of sizes drawn from `seed`, whose second bit
// keeps the decoder's own choice of which skips to decode as reads. The bytes skipped come
// out as zeros.
lzw_outcome decoded_with_skips(std::string_view data, std::uint32_t seed);

// The bytes with zeros where decoded_with_skips, with the same seed, skips.
std::string with_skips_zeroed(std::string bytes, std::uint32_t seed);

// The data decoded by libarchive's compress filter, which takes 10 to 16 bits a code where
// compress writes 9 to 16: 9-bit data comes out damaged.
lzw_outcome decoded_by_libarchive(std::string_view data);

// The data decoded by compress -d, which is how compress itself reads it back; damaged when
// it reports the data corrupt.
lzw_outcome decoded_by_compress(std::string_view data);

// A .Z encoder of the old mode, without the clear code (compress no longer writes it):
// codes of 9 bits up to max_bits, in groups of eight padded when the size changes.
std::string encoded_without_clear(std::string_view bytes, int max_bits);
