#include "huffman_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sha256.h"
#include "test_support.h"

// The Huffman coder's streams, inflated by zlib and held to the digest of the bytes the coder
// made when these rows were written: a code built from the same counts in another order of
// equal counts, or from leaves sorted wrongly, still inflates, and only the bytes show it.

namespace {

using bytes = std::vector<unsigned char>;

struct coder_case {
  std::string name;
  std::function<std::vector<bytes>()> blocks;  // coded in order, the last one marked last
  std::string digest;                          // SHA-256 of the whole zlib stream, base64
};

void PrintTo(const coder_case& row, std::ostream* out) {
  *out << row.name;
}

std::string coded(const std::vector<bytes>& blocks) {
  huffman_stream stream;
  huffman_start(stream);
  for (std::size_t block = 0; block < blocks.size(); ++block) {
    huffman_block(stream, blocks[block].data(), blocks[block].size(), block + 1 == blocks.size());
  }
  huffman_finish(stream);
  return {stream.out.begin(), stream.out.end()};
}

// zlib's inflate of the whole stream, which checks the stream's own check; throws unless the
// stream ends exactly at its last byte.
bytes inflated(const std::string& stream, std::size_t expected) {
  bytes out(expected + 1);
  z_stream inflating{};
  if (inflateInit(&inflating) != Z_OK) {
    throw std::runtime_error("inflateInit");
  }
  std::string in = stream;
  inflating.next_in = reinterpret_cast<Bytef*>(in.data());
  inflating.avail_in = static_cast<uInt>(in.size());
  inflating.next_out = out.data();
  inflating.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&inflating, Z_FINISH);
  const std::size_t left = inflating.avail_in;
  const std::size_t produced = out.size() - inflating.avail_out;
  inflateEnd(&inflating);
  if (status != Z_STREAM_END || left != 0) {
    throw std::runtime_error("inflate: status " + std::to_string(status) + ", " +
                             std::to_string(left) + " bytes left");
  }
  return {out.begin(), out.begin() + static_cast<std::ptrdiff_t>(produced)};
}

// Bytes that differ every way from their neighbours.
bytes noise(std::size_t count, std::uint32_t seed) {
  bytes out(count);
  for (std::size_t at = 0; at < count; ++at) {
    out[at] =
        static_cast<unsigned char>((static_cast<std::uint32_t>(at) * 2654435761u + seed) >> 24);
  }
  return out;
}

// A 96x128 picture's rows through the Up filter, each after its filter byte (2): 250 values
// in uneven counts, many of them equal.
bytes face_rows() {
  auto sample = [](int col, int row) { return (col * 7 + row * row) % 251; };
  bytes out;
  for (int row = 0; row < 128; ++row) {
    out.push_back(2);
    for (int col = 0; col < 96; ++col) {
      out.push_back(
          static_cast<unsigned char>(sample(col, row) - (row == 0 ? 0 : sample(col, row - 1))));
    }
  }
  return out;
}

// With the block's end counted once, values 0 to 16 come 1, 2, 3, 5, 8 and on times, as
// Fibonacci's numbers: each step of building the code joins the last node made with the next
// symbol, and the code would be 17 bits deep, where deflate takes 15.
bytes fibonacci_counts() {
  bytes out;
  std::size_t count = 1;
  std::size_t next = 2;
  for (int value = 0; value <= 16; ++value) {
    out.insert(out.end(), count, static_cast<unsigned char>(value));
    const std::size_t after = count + next;
    count = next;
    next = after;
  }
  return out;
}

// A block where 0 comes 65,536 times and 13 other values 50 times each: a count that only its
// third byte sets apart from the others.
bytes count_of_65536() {
  bytes out(65536 + 13 * 50, 0);
  for (std::size_t other = 0; other < 13 * 50; ++other) {
    out[other * 101] = static_cast<unsigned char>(other % 13 + 1);
  }
  return out;
}

// Values 0 to 14 once each, then 15 to 25 each twice as often as the one before, from 16
// times: the rare values and the block's end make a full tree four deep, and each of the 11
// others puts it one deeper, to 15. The commonest value comes `before` times more, first.
bytes longest_codes(std::size_t before) {
  bytes out(before, 25);
  for (int value = 0; value < 15; ++value) {
    out.push_back(static_cast<unsigned char>(value));
  }
  for (int value = 15; value <= 25; ++value) {
    out.insert(out.end(), std::size_t{16} << (value - 15), static_cast<unsigned char>(value));
  }
  return out;
}

const std::vector<coder_case> coder_cases = {
    {"empty_block", [] { return std::vector<bytes>{{}}; },
     "kIf8L/kdsFjiksfpbGTa8/loWIb0o2EbqXaV4y9Z6ko="},
    {"one_byte", [] { return std::vector<bytes>{{200}}; },
     "ZOoc1coPv/tXkcp7UaE/6IH5qK+kZj//MoJoWX2jG+8="},
    {"face_rows", [] { return std::vector<bytes>{face_rows()}; },
     "OcNYqDRm20NgsHeiQ6b2ifKCsl7+RT4VmAQhBtMVJ20="},
    {"all_values", [] { return std::vector<bytes>{noise(5000, 7)}; },
     "MY74h9ne83W9fY71ovKP/HIkK0vI9KRabKnUSmokYN4="},
    {"codes_past_15_bits", [] { return std::vector<bytes>{fibonacci_counts()}; },
     "0U20hvdZwUHAntQrNqgapIr+zWCuBBkBCnwrpBzIrOk="},
    {"count_of_65536", [] { return std::vector<bytes>{count_of_65536()}; },
     "qHwLQ2xWoxyH3yNB9h0GARfxm/tMSFmPMBbKkJgqxx0="},
    // Fifteen codes of 15 bits side by side at a block's start, after 0 to 7 bytes of the
    // commonest value, and from each place in a byte where the block before ended.
    {"longest_codes_side_by_side",
     [] {
       std::vector<bytes> blocks;
       for (std::size_t before = 0; before < 8; ++before) {
         blocks.push_back(longest_codes(before));
       }
       return blocks;
     },
     "0bgzmqSRunokb7Q2sK4sxCc9dyTdl+63kE0Ta+Lwsyw="},
    // Blocks whose lengths leave each remainder by three, so that the bits left over at a
    // block's end start the next block's header, and an empty block last.
    {"blocks_in_a_row",
     [] {
       return std::vector<bytes>{noise(1000, 1), face_rows(), noise(1001, 2), noise(1002, 3), {}};
     },
     "syotORJbuIurzqLQ9LBS/cdlfm0KThn4fnXwLd4YOyI="},
};

class huffman_coder : public testing::TestWithParam<coder_case> {};

TEST_P(huffman_coder, inflates_to_its_bytes_and_codes_them_as_before) {
  const std::vector<bytes> blocks = GetParam().blocks();
  bytes all;
  for (const bytes& block : blocks) {
    all.insert(all.end(), block.begin(), block.end());
  }
  const std::string stream = coded(blocks);
  EXPECT_EQ(inflated(stream, all.size()), all);
  EXPECT_EQ(sha256_base64(stream), GetParam().digest);
}

INSTANTIATE_TEST_SUITE_P(cases, huffman_coder, testing::ValuesIn(coder_cases), name_of_row{});

}  // namespace
