#include "huffman_deflate.h"

#include <algorithm>
#include <array>

#include "checks.h"

namespace {

// The literal/length alphabet in use: the 256 byte values and the end of a block. No lengths,
// since no string is repeated.
constexpr int literal_symbols = 257;
constexpr int end_of_block = 256;

// Deflate's longest code, and the longest code for code lengths, which are sent in 3 bits.
constexpr int longest_code = 15;
constexpr int longest_length_code = 7;

// The code-length alphabet: lengths 0 to 15, 16 repeats the last length 3 to 6 times, 17 and
// 18 repeat 0 for 3 to 10 and 11 to 138 times. Their code lengths are sent in this order, so
// that the ones seldom used come last and can be left off.
constexpr int length_code_symbols = 19;
constexpr std::array<int, length_code_symbols> length_code_order = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr int repeat_last = 16;
constexpr int repeat_zero = 17;
constexpr int repeat_zero_long = 18;

// A block sends no distance, but a decoder must still be given a complete distance code: two
// codes of one bit, as zlib sends for blocks of literals.
constexpr int distance_codes = 2;

// The most bits that a block's header can take, with 19 code lengths of 3 bits and 259 coded
// lengths of at most 7 bits and 7 extra bits each, rounded up to bytes with room to spare.
constexpr std::size_t largest_header_bytes = 600;

// The lowest `count` bits of the value in the opposite order: the 16 bits swapped by halves,
// bytes, nibbles, pairs and bits, then shifted down to the `count` wanted.
inline std::uint32_t reversed_bits(std::uint32_t value, int count) {
  value = (value >> 8 & 0x00FFU) | (value << 8 & 0xFF00U);
  value = (value >> 4 & 0x0F0FU) | (value << 4 & 0xF0F0U);
  value = (value >> 2 & 0x3333U) | (value << 2 & 0xCCCCU);
  value = (value >> 1 & 0x5555U) | (value << 1 & 0xAAAAU);
  return value >> (16 - count);
}

// The canonical code of each symbol, from its code length: codes of one length are
// consecutive and in symbol order, shorter codes first. Each code is bit-reversed, since
// deflate sends a Huffman code from its highest bit while every other field goes lowest first.
template <std::size_t symbols>
std::array<std::uint32_t, symbols> canonical_codes(
    const std::array<std::uint8_t, symbols>& lengths) {
  std::array<std::uint32_t, longest_code + 2> next_code{};
  std::array<std::uint32_t, longest_code + 1> length_count{};
  for (std::uint8_t length : lengths) {
    ++length_count[length];
  }
  length_count[0] = 0;
  std::uint32_t code = 0;
  for (int length = 1; length <= longest_code; ++length) {
    code = (code + length_count[static_cast<std::size_t>(length - 1)]) << 1;
    next_code[static_cast<std::size_t>(length)] = code;
  }
  std::array<std::uint32_t, symbols> codes{};
  for (std::size_t symbol = 0; symbol < symbols; ++symbol) {
    const int length = lengths[symbol];
    if (length == 0) {
      continue;
    }
    codes[symbol] = reversed_bits(next_code[static_cast<std::size_t>(length)]++, length);
  }
  return codes;
}

// Sorts the first `count` keys, each a count above a 16-bit symbol, by a byte of the count at
// a time from the lowest, up to the highest byte of the `largest` count: each pass keeps the
// order of the one before among equal bytes and the keys come in symbol order, so equal counts
// stay in symbol order, where a sort of the whole keys would put them. A comparison sort's
// branches follow the keys, and callgrind's model of a branch predictor guessed one in four of
// them wrong; no branch here follows them.
template <std::size_t symbols>
void sort_keys(std::array<std::uint64_t, symbols>& keys, std::size_t count, std::uint32_t largest) {
  std::array<std::uint64_t, symbols> other;
  std::uint64_t* from = keys.data();
  std::uint64_t* to = other.data();
  for (int shift = 0; shift < 32 && largest >> shift != 0; shift += 8) {
    auto byte_of = [shift](std::uint64_t key) { return key >> (16 + shift) & 0xFF; };
    // Where each byte value's keys start, found from the counts of the values below it.
    std::array<std::uint32_t, 257> place{};
    for (std::size_t key = 0; key < count; ++key) {
      ++place[byte_of(from[key]) + 1];
    }
    for (std::size_t value = 1; value < 256; ++value) {
      place[value] += place[value - 1];
    }
    for (std::size_t key = 0; key < count; ++key) {
      to[place[byte_of(from[key])]++] = from[key];
    }
    std::swap(from, to);
  }
  if (from != keys.data()) {
    std::copy(from, from + count, keys.data());
  }
}

// Huffman code lengths for the counts, none past `limit`. A code that would grow too long is
// made again from counts halved (none falling to 0), which flattens it until it fits; a
// block's counts seldom need it. At least two symbols get a code, as a decoder wants a
// complete code.
template <std::size_t symbols>
std::array<std::uint8_t, symbols> code_lengths(std::array<std::uint32_t, symbols> counts,
                                               int limit) {
  auto used = std::count_if(counts.begin(), counts.end(), [](std::uint32_t n) { return n > 0; });
  for (std::size_t symbol = 0; used < 2; ++symbol) {
    if (counts[symbol] == 0) {
      counts[symbol] = 1;
      ++used;
    }
  }
  for (;;) {
    // Leaves in order of count, then the two-queue method: the nodes made are made in order of
    // their counts too, so the two smallest are always at the front of one queue or the other.
    // Each leaf's count above its symbol in one key, so that the sort moves one number.
    std::array<std::uint64_t, symbols> keys;
    std::size_t leaf_count = 0;
    std::uint32_t largest = 0;
    for (std::size_t symbol = 0; symbol < symbols; ++symbol) {
      if (counts[symbol] > 0) {
        keys[leaf_count++] = std::uint64_t{counts[symbol]} << 16 | symbol;
        largest = std::max(largest, counts[symbol]);
      }
    }
    sort_keys(keys, leaf_count, largest);
    std::array<std::uint16_t, symbols> leaves;
    for (std::size_t leaf = 0; leaf < leaf_count; ++leaf) {
      leaves[leaf] = static_cast<std::uint16_t>(keys[leaf] & 0xFFFF);
    }
    // Nodes 0 to leaf_count - 1 are the leaves in that order, the rest the nodes made.
    std::array<std::uint64_t, 2 * symbols> weight{};
    std::array<std::uint16_t, 2 * symbols> parent{};
    for (std::size_t leaf = 0; leaf < leaf_count; ++leaf) {
      weight[leaf] = counts[leaves[leaf]];
    }
    std::size_t next_leaf = 0;
    std::size_t next_made = leaf_count;
    std::size_t made = leaf_count;
    auto take_smallest = [&] {
      if (next_leaf < leaf_count && (next_made == made || weight[next_leaf] <= weight[next_made])) {
        return next_leaf++;
      }
      return next_made++;
    };
    while (made < 2 * leaf_count - 1) {
      const std::size_t first = take_smallest();
      const std::size_t second = take_smallest();
      weight[made] = weight[first] + weight[second];
      parent[first] = static_cast<std::uint16_t>(made);
      parent[second] = static_cast<std::uint16_t>(made);
      ++made;
    }
    // The root is the last node made; each node's depth is one more than its parent's, and
    // parents come after their children.
    std::array<std::uint8_t, 2 * symbols> depth{};
    int deepest = 0;
    for (std::size_t node = made - 1; node-- > 0;) {
      depth[node] = static_cast<std::uint8_t>(depth[parent[node]] + 1);
      deepest = std::max<int>(deepest, depth[node]);
    }
    if (deepest <= limit) {
      std::array<std::uint8_t, symbols> lengths{};
      for (std::size_t leaf = 0; leaf < leaf_count; ++leaf) {
        lengths[leaves[leaf]] = depth[leaf];
      }
      return lengths;
    }
    for (std::uint32_t& count : counts) {
      count = count == 0 ? 0 : (count + 1) / 2;
    }
  }
}

struct bit_writer {
  unsigned char* at = nullptr;
  std::uint64_t bits = 0;  // at most 7 after a flush
  int bit_count = 0;
};

// Between two flushes the caller adds at most 57 bits, so that none falls off the word.
inline void put_bits(bit_writer& writer, std::uint32_t value, int count) {
  writer.bits |= std::uint64_t{value} << writer.bit_count;
  writer.bit_count += count;
}

// Stores all eight bytes of the word, lowest first as deflate orders its bits, then moves past
// the whole bytes among them and keeps the rest. Storing them all whatever their number keeps
// the coder off a branch on how many bits wait: it follows the data, and its wrong guesses took
// a quarter of the coder's time. The output needs 8 bytes of room past its last whole byte.
inline void flush_bytes(bit_writer& writer) {
  for (std::size_t byte = 0; byte < sizeof writer.bits; ++byte) {
    writer.at[byte] = static_cast<unsigned char>(writer.bits >> (8 * byte));
  }
  writer.at += writer.bit_count >> 3;
  writer.bits >>= writer.bit_count & ~7;
  writer.bit_count &= 7;
}

// One coded length: its code-length symbol and the repeat count in its extra bits.
struct length_token {
  std::uint8_t symbol = 0;
  std::uint8_t extra = 0;
};

std::vector<length_token> run_lengths(const std::uint8_t* lengths, std::size_t count) {
  std::vector<length_token> tokens;
  for (std::size_t at = 0; at < count;) {
    const std::uint8_t length = lengths[at];
    std::size_t run = 1;
    while (at + run < count && lengths[at + run] == length) {
      ++run;
    }
    at += run;
    if (length == 0) {
      while (run >= 11) {
        const std::size_t taken = std::min<std::size_t>(run, 138);
        tokens.push_back({repeat_zero_long, static_cast<std::uint8_t>(taken - 11)});
        run -= taken;
      }
      if (run >= 3) {
        tokens.push_back({repeat_zero, static_cast<std::uint8_t>(run - 3)});
        run = 0;
      }
    } else {
      tokens.push_back({length, 0});
      --run;
      while (run >= 3) {
        const std::size_t taken = std::min<std::size_t>(run, 6);
        tokens.push_back({repeat_last, static_cast<std::uint8_t>(taken - 3)});
        run -= taken;
      }
    }
    for (; run > 0; --run) {
      tokens.push_back({length, 0});
    }
  }
  return tokens;
}

int extra_bits(int symbol) {
  return symbol == repeat_last ? 2 : symbol == repeat_zero ? 3 : symbol == repeat_zero_long ? 7 : 0;
}

// The block's header: final flag, dynamic codes, then the code lengths of both alphabets,
// themselves coded.
void put_header(bit_writer& writer, bool last,
                const std::array<std::uint8_t, literal_symbols>& literal_lengths) {
  std::array<std::uint8_t, literal_symbols + distance_codes> lengths{};
  std::copy(literal_lengths.begin(), literal_lengths.end(), lengths.begin());
  std::fill(lengths.begin() + literal_symbols, lengths.end(), 1);
  std::vector<length_token> tokens = run_lengths(lengths.data(), lengths.size());
  std::array<std::uint32_t, length_code_symbols> counts{};
  for (const length_token& token : tokens) {
    ++counts[token.symbol];
  }
  const auto length_lengths = code_lengths(counts, longest_length_code);
  const auto length_codes = canonical_codes(length_lengths);
  int sent = length_code_symbols;
  while (sent > 4 && length_lengths[static_cast<std::size_t>(
                         length_code_order[static_cast<std::size_t>(sent - 1)])] == 0) {
    --sent;
  }
  put_bits(writer, last ? 1 : 0, 1);
  put_bits(writer, 2, 2);  // dynamic Huffman codes
  put_bits(writer, literal_symbols - 257, 5);
  put_bits(writer, distance_codes - 1, 5);
  put_bits(writer, static_cast<std::uint32_t>(sent - 4), 4);
  flush_bytes(writer);
  for (int index = 0; index < sent; ++index) {
    put_bits(writer,
             length_lengths[static_cast<std::size_t>(
                 length_code_order[static_cast<std::size_t>(index)])],
             3);
    flush_bytes(writer);
  }
  for (const length_token& token : tokens) {
    put_bits(writer, length_codes[token.symbol], length_lengths[token.symbol]);
    put_bits(writer, token.extra, extra_bits(token.symbol));
    flush_bytes(writer);
  }
}

}  // namespace

void huffman_start(huffman_stream& stream) {
  // Deflate with a 32 KiB window, marked as the fastest kind; 0x7801 is a multiple of 31, as
  // the header's check asks.
  stream.out.push_back(0x78);
  stream.out.push_back(0x01);
}

void huffman_block(huffman_stream& stream, const unsigned char* bytes, std::size_t count,
                   bool last) {
  // Four tables of counts, summed after, so that a run of one value doesn't wait on its own
  // last count.
  std::array<std::array<std::uint32_t, 256>, 4> partial{};
  std::size_t at = 0;
  for (; at + 4 <= count; at += 4) {
    ++partial[0][bytes[at]];
    ++partial[1][bytes[at + 1]];
    ++partial[2][bytes[at + 2]];
    ++partial[3][bytes[at + 3]];
  }
  for (; at < count; ++at) {
    ++partial[0][bytes[at]];
  }
  std::array<std::uint32_t, literal_symbols> counts{};
  for (std::size_t value = 0; value < 256; ++value) {
    counts[value] = partial[0][value] + partial[1][value] + partial[2][value] + partial[3][value];
  }
  counts[end_of_block] = 1;
  const auto lengths = code_lengths(counts, longest_code);
  const auto codes = canonical_codes(lengths);

  const std::size_t start = stream.out.size();
  // The 16 bytes past the header and the codes: 7 bits left from the block before, the block's
  // end and the 8 bytes that each flush stores.
  stream.out.resize(start + largest_header_bytes + count * longest_code / 8 + 16);
  bit_writer writer{stream.out.data() + start, stream.bits, stream.bit_count};
  put_header(writer, last, lengths);
  // Three codes of at most 15 bits each fit beside the 7 bits that may wait after a flush, and
  // four when none is longer than 14 bits, as in the blocks of faces (the longest 13 or 14 bits
  // in an archive of them): a flush fewer in four codes.
  at = 0;
  if (*std::max_element(lengths.begin(), lengths.end()) <= 14) {
    for (; at + 4 <= count; at += 4) {
      put_bits(writer, codes[bytes[at]], lengths[bytes[at]]);
      put_bits(writer, codes[bytes[at + 1]], lengths[bytes[at + 1]]);
      put_bits(writer, codes[bytes[at + 2]], lengths[bytes[at + 2]]);
      put_bits(writer, codes[bytes[at + 3]], lengths[bytes[at + 3]]);
      flush_bytes(writer);
    }
  }
  for (; at + 3 <= count; at += 3) {
    put_bits(writer, codes[bytes[at]], lengths[bytes[at]]);
    put_bits(writer, codes[bytes[at + 1]], lengths[bytes[at + 1]]);
    put_bits(writer, codes[bytes[at + 2]], lengths[bytes[at + 2]]);
    flush_bytes(writer);
  }
  for (; at < count; ++at) {
    put_bits(writer, codes[bytes[at]], lengths[bytes[at]]);
    flush_bytes(writer);
  }
  put_bits(writer, codes[end_of_block], lengths[end_of_block]);
  flush_bytes(writer);
  stream.out.resize(static_cast<std::size_t>(writer.at - stream.out.data()));
  stream.bits = writer.bits;
  stream.bit_count = writer.bit_count;
  stream.adler = adler32_update(stream.adler, bytes, count);
}

void huffman_finish(huffman_stream& stream) {
  for (; stream.bit_count > 0; stream.bit_count -= 8) {
    stream.out.push_back(static_cast<unsigned char>(stream.bits));
    stream.bits >>= 8;
  }
  stream.bit_count = 0;
  stream.bits = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    stream.out.push_back(static_cast<unsigned char>(stream.adler >> shift));
  }
}
