#include "lzw_decode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace {

// compress's limits: codes start at 9 bits and grow to at most 16.
constexpr int first_bits = 9;
constexpr int largest_bits = 16;
constexpr std::uint32_t clear_code = 256;
constexpr std::uint32_t literals = 256;

// Stands for the clear code in the old mode, which has none: no code is this large.
constexpr std::uint32_t no_clear_code = 1u << 20;

// What decoder.previous holds before the first code; -1 is after a clear code.
constexpr std::int32_t no_code_yet = -2;

// compress writes codes in groups of eight, a group being `bits` bytes, and starts a new group
// when the code size changes or the table is cleared: the rest of the group is padding. The
// decoder takes a group at a time, which puts every code at a bit offset known when compiling.
constexpr int codes_per_group = 8;
constexpr std::size_t group_load_bytes = 16;  // read for a group, of which `bits` are used

// A string of the table is at most as long as the table has entries.
constexpr std::size_t longest_string = std::size_t{1} << largest_bits;

// Bytes decoded in one go before they are handed out: enough that the copy out costs little.
// The last group decoded may run past it by eight of the longest strings.
constexpr std::size_t decode_chunk = 128 * 1024;

// Decoded bytes kept to copy strings from: past 8 MiB the oldest are dropped, keeping the
// last 2 MiB (far more than the longest string), and strings that lay before them are walked
// through the table instead. A table is filled in the first MiB or so after a clear code and
// then kept while it compresses well, so its strings lie that far back: on the benchmark's
// tar.Z bundle, 1 MiB kept 0.159 s of CPU time, 4 MiB 0.129 s and 8 MiB 0.093 s, for about
// 16 MiB of memory touched at most, and a small file touches only what it decodes.
constexpr std::size_t history_bytes = std::size_t{8} << 20;
constexpr std::size_t kept_history = std::size_t{2} << 20;

// Copies are done 8 bytes at a time and may write up to 7 past their end.
constexpr std::size_t copy_slack = 8;
constexpr std::size_t decoded_capacity =
    history_bytes + decode_chunk + codes_per_group * longest_string + copy_slack;

// Copies a string from earlier decoded bytes that end at or before `to`, so the string is no
// longer than the distance between them: each 8 bytes are loaded before any of them is
// stored, and what a load takes from at or past `to` lands past the string's end.
void copy_string(unsigned char* to, const unsigned char* from, std::size_t size) {
  for (std::size_t done = 0; done < size; done += 8) {
    std::uint64_t bytes;
    std::memcpy(&bytes, from + done, 8);
    std::memcpy(to + done, &bytes, 8);
  }
}

// Writes the string of `code` (a byte or an entry) so that it ends just before `end`.
void walk_string(const lzw_entry* table, std::uint32_t code, unsigned char* end) {
  while (code >= literals) {
    *--end = table[code].suffix;
    code = table[code].prefix;
  }
  *--end = static_cast<unsigned char>(code);
}

std::size_t string_size(const lzw_entry* table, std::uint32_t code) {
  return code < literals ? 1 : table[code].length;
}

std::uint64_t load_little_endian(const unsigned char* bytes) {
  std::uint64_t value = 0;
  for (int index = 7; index >= 0; --index) {
    value = value << 8 | bytes[index];
  }
  return value;
}

// The eight codes of a group of `bits` bytes, which can be read 16 bytes long.
template <int bits>
void unpack_group(const unsigned char* group, std::uint32_t (&codes)[codes_per_group]) {
  const std::uint64_t low = load_little_endian(group);
  const std::uint64_t high = load_little_endian(group + 8);
  constexpr std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  [&]<std::size_t... index>(std::index_sequence<index...>) {
    ((codes[index] = static_cast<std::uint32_t>(
          (index * bits >= 64          ? high >> (index * bits - 64)
           : index * bits + bits <= 64 ? low >> (index * bits)
                                       : low >> (index * bits) | high << (64 - index * bits)) &
          mask)),
     ...);
  }
  (std::make_index_sequence<codes_per_group>());
}

// Pulls the next piece of input; false at the end of the input or when the pull failed,
// which the status notes.
bool pull_piece(lzw_decoder& decoder, lzw_pull pull, void* context) {
  if (decoder.input_ended) {
    return false;
  }
  const unsigned char* piece = nullptr;
  long size = pull(context, &piece);
  if (size <= 0) {
    decoder.input_ended = true;
    if (size < 0) {
      decoder.status = lzw_read_failed;
    }
    return false;
  }
  decoder.next = piece;
  decoder.end = piece + size;
  return true;
}

// Points *group at the next group of `bits` bytes, in the input itself or gathered into
// `spare` across pieces; returns how many whole codes it holds: eight, fewer at the end of the
// data, as compress reads a code cut short by the end as no code, or none at the end.
int next_group(lzw_decoder& decoder, int bits, unsigned char (&spare)[group_load_bytes],
               const unsigned char** group, lzw_pull pull, void* context) {
  if (decoder.end - decoder.next >= static_cast<std::ptrdiff_t>(group_load_bytes)) {
    *group = decoder.next;
    decoder.next += bits;
    return codes_per_group;
  }
  std::memset(spare, 0, sizeof spare);
  auto wanted = static_cast<std::size_t>(bits);
  std::size_t got = 0;
  while (got < wanted && (decoder.next != decoder.end || pull_piece(decoder, pull, context))) {
    std::size_t taken =
        std::min(wanted - got, static_cast<std::size_t>(decoder.end - decoder.next));
    std::memcpy(spare + got, decoder.next, taken);
    decoder.next += taken;
    got += taken;
  }
  *group = spare;
  return static_cast<int>(got * 8 / wanted);
}

// Ends the decoding at the end of the input, unless a failure already ended it.
void reach_end(lzw_decoder& decoder) {
  if (decoder.status == 1) {
    decoder.status = 0;
  }
}

// Where the codes of the group decoded last start, while skipping: the string that runs past
// the end of a skip is then written out from the table.
struct skipped_group {
  std::uint32_t codes[codes_per_group];
  std::uint64_t starts[codes_per_group];
  int count = 0;
};

// Decodes groups of `bits`-bit codes from the decoded data's position `at` (which lies at
// decoded[at - decoded_base] when writing) until the position reaches `stop`, the code size
// changes, or the data ends or fails; returns the position reached. Writing or not, the
// table grows alike.
template <int bits, bool writing>
std::uint64_t decode_groups(lzw_decoder& decoder, std::uint64_t at, std::uint64_t stop,
                            skipped_group& last_group, lzw_pull pull, void* context) {
  lzw_entry* const table = decoder.table.get();
  unsigned char* const history = decoder.decoded.get();
  const std::uint64_t base = decoder.decoded_base;
  const std::uint32_t table_end = std::uint32_t{1} << decoder.max_bits;
  const std::uint32_t grow_at = bits < decoder.max_bits ? std::uint32_t{1} << bits : table_end + 1;
  const std::uint32_t clear = decoder.block_mode ? clear_code : no_clear_code;
  std::uint32_t next_code = decoder.next_code;
  std::int32_t previous = decoder.previous;
  std::uint8_t previous_first = decoder.previous_first;
  std::uint64_t previous_start = decoder.previous_start;
  std::size_t previous_size = decoder.previous_size;
  bool size_changes = false;
  while (at < stop && !size_changes) {
    unsigned char spare[group_load_bytes];
    const unsigned char* group = nullptr;
    int count = next_group(decoder, bits, spare, &group, pull, context);
    if (count == 0) {
      reach_end(decoder);
      break;
    }
    std::uint32_t codes[codes_per_group];
    unpack_group<bits>(group, codes);
    int index = 0;
    if (previous < 0) {
      // The first code, or the first after a clear code: a byte, and no entry made.
      std::uint32_t code = codes[index++];
      if (code == clear && previous == -1) {
        continue;  // another clear code: the rest of its group is padding too
      }
      if (code >= literals) {
        decoder.status = lzw_damaged;
        break;
      }
      if constexpr (writing) {
        history[at - base] = static_cast<unsigned char>(code);
      } else {
        last_group.codes[0] = code;
        last_group.starts[0] = at;
      }
      previous = static_cast<std::int32_t>(code);
      previous_first = static_cast<std::uint8_t>(code);
      previous_start = at;
      previous_size = 1;
      ++at;
    }
    if constexpr (!writing) {
      last_group.count = index;
    }
    for (; index < count; ++index) {
      std::uint32_t code = codes[index];
      std::size_t size = 1;
      std::uint8_t first = 0;
      if (code < literals) {
        first = static_cast<std::uint8_t>(code);
        if constexpr (writing) {
          history[at - base] = first;
        }
      } else if (code == clear) {
        next_code = clear_code + 1;
        previous = -1;
        decoder.bits = first_bits;
        size_changes = true;
        break;
      } else if (code < next_code) {
        const lzw_entry& entry = table[code];
        size = entry.length;
        first = entry.first;
        if constexpr (writing) {
          if (entry.where >= base) {
            copy_string(history + (at - base), history + (entry.where - base), size);
          } else {
            walk_string(table, code, history + (at - base) + size);
          }
        }
      } else if (code == next_code) {
        // One past the table: the previous string and its own first byte, the previous
        // string ending right where this one starts. It is always among the bytes kept: a
        // skip keeps it, and dropping the oldest bytes keeps far more than a string.
        size = previous_size + 1;
        first = previous_first;
        if constexpr (writing) {
          unsigned char* to = history + (at - base);
          copy_string(to, history + (previous_start - base), previous_size);
          to[previous_size] = first;
        }
      } else {
        decoder.status = lzw_damaged;
        break;
      }
      lzw_entry& made = table[next_code];
      made.where = previous_start;
      made.length = static_cast<std::uint16_t>(previous_size + 1);
      made.prefix = static_cast<std::uint16_t>(previous);
      made.suffix = first;
      made.first = previous_first;
      next_code += next_code < table_end ? 1 : 0;
      if constexpr (!writing) {
        last_group.codes[index] = code;
        last_group.starts[index] = at;
        last_group.count = index + 1;
      }
      previous = static_cast<std::int32_t>(code);
      previous_first = first;
      previous_start = at;
      previous_size = size;
      at += size;
      if (next_code >= grow_at) {
        ++decoder.bits;
        size_changes = true;
        break;
      }
    }
    if (decoder.status != 1) {
      break;
    }
  }
  decoder.next_code = next_code;
  decoder.previous = previous;
  decoder.previous_first = previous_first;
  decoder.previous_start = previous_start;
  decoder.previous_size = previous_size;
  return at;
}

using group_decoding = std::uint64_t (*)(lzw_decoder&, std::uint64_t, std::uint64_t, skipped_group&,
                                         lzw_pull, void*);

// decode_groups for each code size, from the first.
template <bool writing, std::size_t... more_bits>
constexpr std::array<group_decoding, sizeof...(more_bits)> group_decodings(
    std::index_sequence<more_bits...>) {
  return {decode_groups<first_bits + static_cast<int>(more_bits), writing>...};
}

template <bool writing>
std::uint64_t decode_until(lzw_decoder& decoder, std::uint64_t at, std::uint64_t stop,
                           skipped_group& last_group, lzw_pull pull, void* context) {
  static constexpr auto by_size =
      group_decodings<writing>(std::make_index_sequence<largest_bits - first_bits + 1>());
  while (at < stop && decoder.status == 1) {
    at = by_size[static_cast<std::size_t>(decoder.bits - first_bits)](decoder, at, stop, last_group,
                                                                      pull, context);
  }
  return at;
}

// Decodes into decoder.decoded until it holds `wanted` more bytes (at most a chunk), or the
// data ends or fails: a caller that tests the first bytes of a file doesn't pay for the rest.
void decode_some(lzw_decoder& decoder, std::size_t wanted, lzw_pull pull, void* context) {
  if (decoder.decoded_size > history_bytes) {
    std::size_t dropped = decoder.decoded_size - kept_history;
    std::memmove(decoder.decoded.get(), decoder.decoded.get() + dropped, kept_history);
    decoder.decoded_base += dropped;
    decoder.decoded_size = kept_history;
  }
  std::uint64_t at = decoder.decoded_base + decoder.decoded_size;
  skipped_group unused;
  std::uint64_t reached =
      decode_until<true>(decoder, at, at + std::min(wanted, decode_chunk), unused, pull, context);
  decoder.handed_out = decoder.decoded_size;
  decoder.decoded_size = static_cast<std::size_t>(reached - decoder.decoded_base);
}

}  // namespace

bool is_lzw_header(std::string_view start) {
  if (start.size() < lzw_header_bytes || start[0] != '\x1f' || start[1] != '\x9d') {
    return false;
  }
  // compress -d reads only the code size and the block-mode bit; the two bits between are
  // reserved and it decodes the data whatever they hold, and so does this.
  int bits = static_cast<unsigned char>(start[2]) & 0x1f;
  return bits >= first_bits && bits <= largest_bits;
}

void start_lzw(lzw_decoder& decoder, std::string_view header) {
  auto flags = static_cast<unsigned char>(header[2]);
  decoder.max_bits = flags & 0x1f;
  decoder.block_mode = (flags & 0x80) != 0;
  decoder.next_code = decoder.block_mode ? clear_code + 1 : clear_code;
  decoder.previous = no_code_yet;
  decoder.table.reset(new lzw_entry[(std::size_t{1} << decoder.max_bits) + 1]);
  decoder.decoded.reset(new unsigned char[decoded_capacity]);
}

long read_lzw(lzw_decoder& decoder, unsigned char* out, std::size_t size, lzw_pull pull,
              void* context) {
  if (decoder.handed_out == decoder.decoded_size) {
    if (decoder.status != 1) {
      return decoder.status;
    }
    decode_some(decoder, size, pull, context);
    if (decoder.handed_out == decoder.decoded_size) {
      return decoder.status;
    }
  }
  std::size_t copied = std::min(size, decoder.decoded_size - decoder.handed_out);
  std::memcpy(out, decoder.decoded.get() + decoder.handed_out, copied);
  decoder.handed_out += copied;
  return static_cast<long>(copied);
}

std::uint64_t skip_lzw(lzw_decoder& decoder, std::uint64_t size, lzw_pull pull, void* context) {
  std::uint64_t held = 0;
  for (;;) {
    std::uint64_t taken =
        std::min<std::uint64_t>(size - held, decoder.decoded_size - decoder.handed_out);
    decoder.handed_out += static_cast<std::size_t>(taken);
    held += taken;
    if (held == size || decoder.status != 1) {
      return held;
    }
    if (size - held >= decoder.shortest_unwritten_skip) {
      break;
    }
    decode_some(decoder, static_cast<std::size_t>(size - held), pull, context);
  }
  // Everything decoded has been handed out: the bytes kept are dropped, and strings from
  // before the skip are walked through the table from now on.
  std::uint64_t from = decoder.decoded_base + decoder.decoded_size;
  std::uint64_t stop = from + (size - held);
  skipped_group last_group;
  std::uint64_t at = decode_until<false>(decoder, from, stop, last_group, pull, context);
  // The strings of the last group that run past the skip are written out, from the first
  // byte after it on, as a read would have left them.
  const lzw_entry* table = decoder.table.get();
  std::uint64_t kept_from = at;
  if (at <= stop && decoder.previous >= 0) {
    // A skip that ends with a string keeps that one, which the next code may repeat.
    kept_from = decoder.previous_start;
    walk_string(table, static_cast<std::uint32_t>(decoder.previous),
                decoder.decoded.get() + decoder.previous_size);
  } else if (at > stop) {
    int first_kept = 0;
    while (last_group.starts[first_kept] + string_size(table, last_group.codes[first_kept]) <=
           stop) {
      ++first_kept;
    }
    kept_from = last_group.starts[first_kept];
    for (int index = first_kept; index < last_group.count; ++index) {
      std::uint32_t code = last_group.codes[index];
      std::uint64_t end = last_group.starts[index] + string_size(table, code);
      walk_string(table, code, decoder.decoded.get() + (end - kept_from));
    }
  }
  std::uint64_t reached = std::min(at, stop);
  decoder.decoded_base = kept_from;
  decoder.decoded_size = static_cast<std::size_t>(at - kept_from);
  decoder.handed_out = static_cast<std::size_t>(reached - kept_from);
  return held + (reached - from);
}
