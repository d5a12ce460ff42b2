#include "lzw_decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bundle_writer.h"
#include "lzw_reference.h"
#include "test_support.h"

// The .Z decoder, byte for byte against libarchive's and compress's own, and against the data
// compress was given.

namespace {

// Data of the kinds that exercise the table differently: noise fills it with short strings
// and makes compress clear it, text and runs make long strings.
std::vector<std::string> samples() {
  std::mt19937 random(1993);
  std::string noise(300000, '\0');
  for (char& byte : noise) {
    byte = static_cast<char>(random() & 0xff);
  }
  std::string text;
  while (text.size() < 400000) {
    text += "PicData: 96 128 8\nFirstName: Ada\n" + std::to_string(random() % 100000) + "\n";
  }
  std::string runs;
  while (runs.size() < 500000) {
    runs += std::string(random() % 3000, static_cast<char>('a' + random() % 3));
  }
  std::string hex;
  while (hex.size() < 200000) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(random() % 40 + 100));
    hex += digits;
  }
  // 3 MB of the same few lines: the table fills in the first few hundred KiB and is kept, so
  // strings are copied from data that the decoder has dropped by then, and walked instead.
  std::string lines;
  while (lines.size() < 3000000) {
    lines += "FirstName: " + std::to_string(random() % 50) +
             " LastName: " + std::to_string(random() % 50) + "\n";
  }
  return {noise, text, runs, hex, lines, "", "a"};
}

// compress -b 9 writes data that neither compress -d nor gzip -d reads back (both find it
// corrupt), so 9-bit codes are tested in the old mode below, through the test's own encoder.
TEST(lzw_decode, matches_the_input_and_libarchive_at_every_code_size) {
  for (const std::string& sample : samples()) {
    for (int bits = 10; bits <= 16; ++bits) {
      std::string data = compressed_by_bits(sample, bits);
      lzw_outcome ours = decoded_by_facegray(data);
      EXPECT_FALSE(ours.damaged) << bits << " bits, " << sample.size() << " bytes";
      EXPECT_TRUE(ours.bytes == sample) << bits << " bits, " << sample.size() << " bytes";
      lzw_outcome theirs = decoded_by_libarchive(data);
      EXPECT_EQ(theirs.damaged, sample.empty());  // libarchive takes no data for none
      EXPECT_TRUE(theirs.bytes == ours.bytes) << bits << " bits, " << sample.size() << " bytes";
    }
  }
}

// A bundle being listed skips each member's data: the skipped strings are not written, and
// the bytes read after a skip must be those a plain read gives, whether the skip was short
// (decoded as a read) or long (the bytes kept are dropped, and earlier strings are walked
// through the table), and whether it ends inside a string or at a group's end.
TEST(lzw_decode, reads_after_skips_what_reading_all_gives) {
  for (const std::string& sample : samples()) {
    for (int bits : {12, 16}) {
      std::string data = compressed_by_bits(sample, bits);
      for (std::uint32_t seed : {0u, 1u, 2u, 3u}) {
        lzw_outcome skipping = decoded_with_skips(data, seed);
        EXPECT_FALSE(skipping.damaged);
        EXPECT_TRUE(skipping.bytes == with_skips_zeroed(sample, seed))
            << bits << " bits, " << sample.size() << " bytes, seed " << seed;
      }
    }
    std::string old_mode = encoded_without_clear(sample, 16);
    EXPECT_TRUE(decoded_with_skips(old_mode, 1).bytes == with_skips_zeroed(sample, 1));
  }
}

// A run of one byte is coded as strings of 1, 2, 3, ... bytes, each one code past the table
// (the previous string and its first byte again), so the first group of eight ends at byte
// 36: a skip to there leaves nothing of the group to write out, yet the next code repeats
// the string before it.
TEST(lzw_decode, repeats_the_string_before_a_skip_that_ends_with_a_group) {
  std::string data = compressed_by_bits(std::string(1000, 'a'), 16);
  lzw_decoder decoder;
  start_lzw(decoder, data.substr(0, lzw_header_bytes));
  decoder.shortest_unwritten_skip = 1;
  std::string_view rest = std::string_view(data).substr(lzw_header_bytes);
  auto pull_all = [](void* context, const unsigned char** piece) -> long {
    auto& left = *static_cast<std::string_view*>(context);
    *piece = reinterpret_cast<const unsigned char*>(left.data());
    auto size = static_cast<long>(left.size());
    left = {};
    return size;
  };
  EXPECT_EQ(skip_lzw(decoder, 36, pull_all, &rest), 36u);
  std::string after;
  unsigned char block[100];
  for (long got = 0; (got = read_lzw(decoder, block, sizeof block, pull_all, &rest)) > 0;) {
    after.append(reinterpret_cast<const char*>(block), static_cast<std::size_t>(got));
  }
  EXPECT_EQ(after, std::string(964, 'a'));
}

// libarchive reads the old mode wrongly once the table passes 512 entries (it decodes
// nothing of such data), so compress -d is the reference here; it finds 9-bit data corrupt,
// its own included, so 9 bits is checked against the data alone.
TEST(lzw_decode, reads_the_old_mode_without_the_clear_code) {
  for (const std::string& sample : samples()) {
    for (int bits : {9, 12, 16}) {
      std::string data = encoded_without_clear(sample, bits);
      lzw_outcome ours = decoded_by_facegray(data);
      EXPECT_FALSE(ours.damaged);
      EXPECT_TRUE(ours.bytes == sample) << bits << " bits, " << sample.size() << " bytes";
      if (bits > 9 && !sample.empty()) {
        EXPECT_TRUE(decompressed_by_compress(data) == ours.bytes)
            << bits << " bits, " << sample.size() << " bytes";
      }
    }
  }
}

// 'P', NUL, '#', a clear code, the padding to the end of its group of eight, NUL and 0x80,
// then six bits: libarchive finds this damaged, compress -d reads it.
TEST(lzw_decode, reads_a_clear_code_near_the_end_as_compress_does) {
  std::string data = {'\x1f', '\x9d', '\x90', '\x50', '\x00', '\x8c', '\x00', '\x78',
                      '\x65', '\x19', '\x67', '\x7f', '\x00', '\x00', '\x0d'};
  lzw_outcome ours = decoded_by_facegray(data);
  EXPECT_FALSE(ours.damaged);
  EXPECT_EQ(ours.bytes, std::string("P\0#\0\x80", 5));
  EXPECT_EQ(decompressed_by_compress(data), ours.bytes);
}

TEST(lzw_decode, stops_at_a_code_past_the_table) {
  // 9-bit codes 'a', then 300: the table holds only 256 then.
  std::string data = {
      '\x1f', '\x9d', '\x90', 'a', static_cast<char>(300 << 1 & 0xff), static_cast<char>(300 >> 7)};
  lzw_outcome ours = decoded_by_facegray(data);
  EXPECT_TRUE(ours.damaged);
  EXPECT_EQ(ours.bytes, "a");
}

TEST(lzw_decode, ends_quietly_where_the_data_is_cut) {
  std::string sample = samples()[1];
  std::string data = compressed_by_bits(sample, 16);
  data.resize(data.size() / 2);
  lzw_outcome ours = decoded_by_facegray(data);
  EXPECT_FALSE(ours.damaged);
  ASSERT_LT(ours.bytes.size(), sample.size());
  EXPECT_TRUE(sample.starts_with(ours.bytes));
}

// Past the history the decoder keeps (8 MiB), the oldest bytes are dropped and the rest moved
// down: every byte after that must still be the data's.
TEST(lzw_decode, keeps_every_byte_past_the_history_it_holds) {
  std::mt19937 random(20);
  std::string sample;
  while (sample.size() < (std::size_t{11} << 20)) {
    sample += "Row " + std::to_string(random() % 5000) + ": " +
              std::string(random() % 40, static_cast<char>('a' + random() % 26)) + "\n";
  }
  lzw_outcome ours = decoded_by_facegray(compressed_by_bits(sample, 16));
  EXPECT_FALSE(ours.damaged);
  ASSERT_EQ(ours.bytes.size(), sample.size());
  EXPECT_TRUE(ours.bytes == sample);
}

// A read that fails is no end of the data: the caller must hear of it, not take what came
// before as the whole.
TEST(lzw_decode, reports_a_failed_read_not_an_end) {
  std::string data = compressed_by_bits(samples()[1], 16);
  lzw_decoder decoder;
  start_lzw(decoder, data.substr(0, lzw_header_bytes));
  struct source {
    std::string_view rest;
    bool given = false;
  } input{std::string_view(data).substr(lzw_header_bytes, 1000)};
  auto pull_then_fail = [](void* context, const unsigned char** piece) -> long {
    auto& from = *static_cast<source*>(context);
    if (from.given) {
      return -1;
    }
    from.given = true;
    *piece = reinterpret_cast<const unsigned char*>(from.rest.data());
    return static_cast<long>(from.rest.size());
  };
  std::vector<unsigned char> out(1 << 16);
  long got = 0;
  do {
    got = read_lzw(decoder, out.data(), out.size(), pull_then_fail, &input);
  } while (got > 0);
  EXPECT_EQ(got, lzw_read_failed);
}

TEST(lzw_decode, takes_only_the_headers_compress_writes) {
  EXPECT_TRUE(is_lzw_header("\x1f\x9d\x90"));
  EXPECT_TRUE(is_lzw_header("\x1f\x9d\x89"));
  EXPECT_TRUE(is_lzw_header("\x1f\x9d\x0c"));
  EXPECT_FALSE(is_lzw_header("\x1f\x9d\x88"));  // 8 bits
  EXPECT_FALSE(is_lzw_header("\x1f\x9d\x91"));  // 17 bits
  EXPECT_TRUE(is_lzw_header("\x1f\x9d\xb0"));   // reserved flags, which compress -d passes over
  EXPECT_TRUE(is_lzw_header("\x1f\x9d\xd0"));
  EXPECT_TRUE(is_lzw_header("\x1f\x9d\xf0"));
  EXPECT_FALSE(is_lzw_header("\x1f\x9d\xe8"));  // 8 bits, with reserved flags
  EXPECT_FALSE(is_lzw_header("\x1f\x8b\x08"));
  EXPECT_FALSE(is_lzw_header("\x1f\x9d"));
}

}  // namespace
