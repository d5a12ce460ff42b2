#pragma once

// compress (.Z) data decoded two ways, for the tests and the fuzz target that hold the
// program's decoder to libarchive's: byte for byte on everything both take.

#include <string>
#include <string_view>

struct lzw_outcome {
  std::string bytes;
  bool damaged = false;  // the decoder found a code that no table holds
};

// The data decoded by the program's decoder (lzw_decode.h), header included.
lzw_outcome decoded_by_facegray(std::string_view data);

// The data decoded by libarchive's compress filter; `taken` is false when libarchive refuses
// the header (it takes 10 to 16 bits a code, where compress writes 9 to 16).
lzw_outcome decoded_by_libarchive(std::string_view data, bool& taken);

// A .Z encoder of the old mode, without the clear code (compress no longer writes it):
// codes of 9 bits up to max_bits, in groups of eight padded when the size changes.
std::string encoded_without_clear(std::string_view bytes, int max_bits);
