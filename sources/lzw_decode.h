#pragma once

// Decodes compress (.Z) data as it streams: 9 to 16 bits a code, in block mode with its
// clear code or in the old mode without one. libarchive's own decoder runs at a fifth of the
// speed of compress's, which made a tree of .Z files slower to convert than to uncompress
// first; libarchive still reads the formats and the other compressions, from what this
// decoder gives it.
//
// It is called from libarchive's read callback, which is C and can't be left by an exception,
// so it returns what happened instead of ending the run: its caller reports it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// The size of a .Z header: the signature 1F 9D and a byte of flags.
constexpr std::size_t lzw_header_bytes = 3;

// True when the bytes start with a .Z header that the decoder takes: a code size of 9 to 16
// bits, whatever the reserved flags hold.
bool is_lzw_header(std::string_view start);

// Reads the next piece of the encoded data after the header: sets *piece and returns its
// size, 0 at the end of the data, or -1 when reading failed.
using lzw_pull = long (*)(void* context, const unsigned char** piece);

// What a read gives besides bytes: 0 at the end, or these.
constexpr long lzw_read_failed = -1;  // the pull failed
constexpr long lzw_damaged = -2;      // a code that no table holds

// One string of the table: its last byte after the string of `prefix`, and where it was last
// decoded, counted from the start of the decoded data, to be copied from there while the
// decoder still holds those bytes.
struct lzw_entry {
  std::uint64_t where;
  std::uint16_t length;
  std::uint16_t prefix;
  std::uint8_t suffix;
  std::uint8_t first;  // the string's first byte
};

// What came before the next code: nothing yet, a clear code, or a code, whose string the
// entry being made then tells (see lzw_chain).
enum class lzw_before : std::uint8_t { start, clear, code };

// Where the codes have got to. Once a code has come, the table's next entry is made as far
// as it tells: where its string was decoded, its length and first byte, and it as prefix; the
// next code gives the entry's last byte.
struct lzw_chain {
  // The next entry of the table. A size_t, as an index that can't wrap lets the compiler
  // step the entry's address along with it: counted in 32 bits, the address was worked out
  // again for each code, and a tree of .Z files took 12% more instructions to decode.
  std::size_t next_code = 257;
  lzw_before before = lzw_before::clear;
  // Where the strings of the table's entries start at the earliest: where the data starts,
  // or where it went on after the last clear code.
  std::uint64_t table_start = 0;
};

// The decoder's state: the header's settings, the table, the input in hand and the decoded
// bytes kept.
struct lzw_decoder {
  int max_bits = 16;
  bool block_mode = true;
  int bits = 9;  // the size of the codes now
  lzw_chain chain;
  const unsigned char* next = nullptr;  // the piece of input in hand
  const unsigned char* end = nullptr;
  bool input_ended = false;
  // The table, left uninitialised: an entry is read only once it has been written, and
  // zeroing 1 MiB for each small file costs more than decoding it. One entry more than the
  // codes takes the entries made once the table is full, which no code reaches: only the
  // end of a skip reads the last one made, for the string before it.
  std::unique_ptr<lzw_entry[]> table;
  // The decoded bytes: the last ones already handed out, kept for copying, then those not.
  std::unique_ptr<unsigned char[]> decoded;
  std::uint64_t decoded_base = 0;  // where decoded[0] lies in the decoded data
  std::size_t decoded_size = 0;
  std::size_t handed_out = 0;
  long status = 1;  // 1 while decoding, then 0 or the failure
  // A skip shorter than this is decoded as a read is: strings from before a skip that drops
  // the bytes kept are walked through the table, byte by byte, until the next clear code,
  // which costs more than writing out a few KiB. A bundle's members are read with a short
  // skip to the next header; when only their headers are read, the skips are each member's
  // size. The tests lower it to skip small data.
  std::size_t shortest_unwritten_skip = 16 * 1024;
};

// Readies the decoder for data whose header is given (is_lzw_header must hold).
void start_lzw(lzw_decoder& decoder, std::string_view header);

// Decodes up to `size` bytes into out, pulling input as needed. Returns how many it wrote, or
// 0 at the end of the data, or lzw_read_failed or lzw_damaged once nothing decoded is left
// to hand out.
long read_lzw(lzw_decoder& decoder, unsigned char* out, std::size_t size, lzw_pull pull,
              void* context);

// Passes over up to `size` decoded bytes without handing them out, for less work than reading
// them: the table is kept, the strings not written. Returns how many it passed over, fewer
// than `size` only where the data ends or fails, as the next read_lzw then tells.
std::uint64_t skip_lzw(lzw_decoder& decoder, std::uint64_t size, lzw_pull pull, void* context);
