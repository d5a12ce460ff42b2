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
// stored, and what a load takes from at or past `to` lands past the string's end. Most strings
// are a few bytes long, so the first 8 are copied whatever the size, and only a longer string
// pays for the loop: run for every string, the loop's setup took about 14 instructions each.
[[gnu::always_inline]] inline void copy_string(unsigned char* to, const unsigned char* from,
                                               std::size_t size) {
  std::uint64_t bytes;
  std::memcpy(&bytes, from, 8);
  std::memcpy(to, &bytes, 8);
  if (size > 8) [[unlikely]] {
    for (std::size_t done = 8; done < size; done += 8) {
      std::memcpy(&bytes, from + done, 8);
      std::memcpy(to + done, &bytes, 8);
    }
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
[[gnu::always_inline]] inline void unpack_group(const unsigned char* group,
                                                std::uint32_t (&codes)[codes_per_group]) {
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

// The helpers of decode_groups below are inlined into it whatever the compiler would choose:
// called from the sixteen copies of it, g++ otherwise keeps one call for each string decoded,
// which made decoding a tree of .Z files take 14% more instructions.

// What decoding codes of one size reads besides the codes: the table, the bytes kept and the
// limits. They are taken from the decoder once, as the chain is, since a byte stored through
// an `unsigned char*` could be any of the decoder's own fields, which the compiler would then
// load again after each string written.
struct code_context {
  lzw_entry* table = nullptr;
  // The bytes kept, from decoded position `kept_base` on, as the address where position 0
  // would lie: a position is then one addition from its byte, which it is for every string.
  std::uintptr_t kept_origin = 0;
  std::uint64_t kept_base = 0;
  std::uint32_t table_end = 0;  // one past the last entry the table holds
  std::uint32_t grow_at = 0;    // the code size grows once the next entry is this one
  std::uint32_t clear = 0;      // the clear code, or no_clear_code in the old mode
  // The largest code that is no entry of the table: the clear code, or the last byte in the
  // old mode. One comparison with it and one with the next entry tell every usual code.
  std::uint32_t last_not_entry = 0;
};

template <int bits>
code_context context_of(const lzw_decoder& decoder) {
  const std::uint32_t table_end = std::uint32_t{1} << decoder.max_bits;
  return {.table = decoder.table.get(),
          .kept_origin = reinterpret_cast<std::uintptr_t>(decoder.decoded.get()) -
                         static_cast<std::uintptr_t>(decoder.decoded_base),
          .kept_base = decoder.decoded_base,
          .table_end = table_end,
          .grow_at = bits < decoder.max_bits ? std::uint32_t{1} << bits : table_end + 1,
          .clear = decoder.block_mode ? clear_code : no_clear_code,
          .last_not_entry = decoder.block_mode ? clear_code : literals - 1};
}

unsigned char* kept_byte(const code_context& context, std::uint64_t at) {
  return reinterpret_cast<unsigned char*>(context.kept_origin + static_cast<std::uintptr_t>(at));
}

// The string that a code after the first stands for: its size and first byte.
struct code_string {
  std::size_t size = 0;  // 0 for a code that no table holds
  std::uint8_t first = 0;
};

// True for a code of the table's entries, most codes.
[[gnu::always_inline]] inline bool is_entry(const code_context& context, const lzw_chain& chain,
                                            std::uint32_t code) {
  return code > context.last_not_entry && code < chain.next_code;
}

// Finds the string of an entry, and when writing writes it at position `at`. With
// `all_kept`, the caller knows the strings of all entries lie among the bytes kept.
template <bool writing, bool all_kept>
[[gnu::always_inline]] inline code_string entry_string(const code_context& context,
                                                       std::uint32_t code, std::uint64_t at) {
  // Read before the string is written, which the compiler can't tell from the entry.
  const lzw_entry& entry = context.table[code];
  const std::uint64_t where = entry.where;
  const std::size_t length = entry.length;
  const std::uint8_t first = entry.first;
  if constexpr (writing) {
    if (all_kept || where >= context.kept_base) [[likely]] {
      copy_string(kept_byte(context, at), kept_byte(context, where), length);
    } else {
      walk_string(context.table, code, kept_byte(context, at) + length);
    }
  }
  return {length, first};
}

// Finds the string of a code that is no entry, a byte or the one past the table, and when
// writing writes it at position `at`, where the previous string ends.
template <bool writing>
[[gnu::always_inline]] inline code_string other_string(const code_context& context,
                                                       const lzw_chain& chain, std::uint32_t code,
                                                       std::uint64_t at) {
  if (code < literals) {
    if constexpr (writing) {
      *kept_byte(context, at) = static_cast<std::uint8_t>(code);
    }
    return {1, static_cast<std::uint8_t>(code)};
  }
  if (code == chain.next_code) {
    // One past the table: the previous string and its own first byte, which is the entry
    // being made, the previous string ending right where this one starts. It is always among
    // the bytes kept: a skip keeps it, and dropping the oldest bytes keeps far more than a
    // string.
    const lzw_entry& made = context.table[code];
    const std::size_t previous_size = made.length - std::size_t{1};
    if constexpr (writing) {
      unsigned char* to = kept_byte(context, at);
      copy_string(to, to - previous_size, previous_size);
      to[previous_size] = made.first;
    }
    return {made.length, made.first};
  }
  return {};  // the clear code, or one that no table holds
}

// Makes the next entry of the table as far as the string of `code`, just decoded at `at`,
// tells: all but its last byte, which the next code gives. Made ahead so, the entry holds
// what the next code needs to know of this one, which otherwise would be kept aside after
// each code to be stored with that byte.
[[gnu::always_inline]] inline void start_entry(const code_context& context, const lzw_chain& chain,
                                               std::uint32_t code, code_string string,
                                               std::uint64_t at) {
  lzw_entry& made = context.table[chain.next_code];
  made.where = at;
  made.length = static_cast<std::uint16_t>(string.size + 1);
  made.prefix = static_cast<std::uint16_t>(code);
  made.first = string.first;
}

// Ends the entry being made with the first byte of the string of `code`, just decoded at
// `at`, and starts the next from that string. With `roomy`, the caller knows the entry is
// neither the table's last nor the last of this code size.
template <bool roomy>
[[gnu::always_inline]] inline void add_entry(const code_context& context, lzw_chain& chain,
                                             std::uint32_t code, code_string string,
                                             std::uint64_t at) {
  context.table[chain.next_code].suffix = string.first;
  if constexpr (roomy) {
    ++chain.next_code;
  } else {
    chain.next_code += chain.next_code < context.table_end ? 1 : 0;
  }
  start_entry(context, chain, code, string, at);
}

// How a group ended: whole, or where the code size changes (a bit larger, or back to the first
// after a clear code), or at a code that no table holds.
enum class group_end { decoded, grown, cleared, damaged };

// Decodes code `index` of a group after the first of the table, and makes its entry; false
// where the group ends there, as `end` then tells.
template <bool writing, bool roomy, bool all_kept>
[[gnu::always_inline]] inline bool decode_entry(const code_context& context, lzw_chain& chain,
                                                std::uint32_t code, int index, std::uint64_t& at,
                                                skipped_group& last_group, group_end& end) {
  code_string string;
  if (is_entry(context, chain, code)) [[likely]] {
    string = entry_string<writing, all_kept>(context, code, at);
  } else {
    string = other_string<writing>(context, chain, code, at);
    if (string.size == 0) {
      if (code == context.clear) {
        chain.next_code = clear_code + 1;
        chain.before = lzw_before::clear;
        chain.table_start = at;
        end = group_end::cleared;
      } else {
        end = group_end::damaged;
      }
      return false;
    }
  }
  add_entry<roomy>(context, chain, code, string, at);
  if constexpr (!writing) {
    last_group.codes[index] = code;
    last_group.starts[index] = at;
    last_group.count = index + 1;
  }
  at += string.size;
  if constexpr (!roomy) {
    if (chain.next_code >= context.grow_at) {
      end = group_end::grown;
      return false;
    }
  }
  return true;
}

// Decodes the codes of a group after the first of the table, from `index` on. With `roomy`,
// the caller knows that the group makes all its entries far from the next code size and the
// table's end, as most groups do: those need neither the check for a larger size after each
// code nor the one for a full table.
template <bool writing, bool roomy, bool all_kept>
[[gnu::always_inline]] inline group_end decode_entries(
    const code_context& context, lzw_chain& chain, const std::uint32_t (&codes)[codes_per_group],
    int index, int count, std::uint64_t& at, skipped_group& last_group) {
  group_end end = group_end::decoded;
  while (index < count && decode_entry<writing, roomy, all_kept>(context, chain, codes[index],
                                                                 index, at, last_group, end)) {
    ++index;
  }
  return end;
}

// Decodes the codes of a group, the first after the start or a clear code being a byte from
// which no entry is made; another clear code there makes the rest of its group padding too.
// Moves `at` past the strings; skipping, notes the codes and where their strings start.
template <bool writing>
[[gnu::always_inline]] inline group_end decode_group(const code_context& context, lzw_chain& chain,
                                                     const std::uint32_t (&codes)[codes_per_group],
                                                     int count, std::uint64_t& at,
                                                     skipped_group& last_group) {
  int index = 0;
  if (chain.before != lzw_before::code) {
    std::uint32_t code = codes[index++];
    if (code == context.clear && chain.before == lzw_before::clear) {
      return group_end::decoded;
    }
    if (code >= literals) {
      return group_end::damaged;
    }
    if constexpr (writing) {
      *kept_byte(context, at) = static_cast<std::uint8_t>(code);
    } else {
      last_group.codes[0] = code;
      last_group.starts[0] = at;
    }
    start_entry(context, chain, code, {1, static_cast<std::uint8_t>(code)}, at);
    chain.before = lzw_before::code;
    ++at;
  }
  if constexpr (!writing) {
    last_group.count = index;
  }
  if (chain.next_code + codes_per_group < context.grow_at) [[likely]] {
    // Strings are walked through the table only where a skip or the bytes dropped have left
    // entries from before the bytes kept, which a table made since can't be.
    if (!writing || chain.table_start >= context.kept_base) [[likely]] {
      return decode_entries<writing, true, true>(context, chain, codes, index, count, at,
                                                 last_group);
    }
    return decode_entries<writing, true, false>(context, chain, codes, index, count, at,
                                                last_group);
  }
  return decode_entries<writing, false, false>(context, chain, codes, index, count, at, last_group);
}

// Decodes groups of `bits`-bit codes from the decoded data's position `at` until the position
// reaches `stop`, the code size changes, or the data ends or fails; returns the position
// reached. Writing or not, the table grows alike.
template <int bits, bool writing>
std::uint64_t decode_groups(lzw_decoder& decoder, std::uint64_t at, std::uint64_t stop,
                            skipped_group& last_group, lzw_pull pull, void* context) {
  const code_context codes_context = context_of<bits>(decoder);
  // Worked on as a local, for the same reason as the context: kept in the decoder, the chain
  // took 2% more instructions on a tree of .Z files and 6% more on a tar.Z bundle.
  lzw_chain chain = decoder.chain;
  group_end end = group_end::decoded;
  while (at < stop && end == group_end::decoded && decoder.status == 1) {
    unsigned char spare[group_load_bytes];
    const unsigned char* group = nullptr;
    int count = next_group(decoder, bits, spare, &group, pull, context);
    if (count == 0) {
      reach_end(decoder);
      break;
    }
    std::uint32_t codes[codes_per_group];
    unpack_group<bits>(group, codes);
    end = decode_group<writing>(codes_context, chain, codes, count, at, last_group);
  }
  if (end == group_end::grown) {
    decoder.bits = bits + 1;
  } else if (end == group_end::cleared) {
    decoder.bits = first_bits;
  } else if (end == group_end::damaged) {
    decoder.status = lzw_damaged;
  }
  decoder.chain = chain;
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
  decoder.chain.next_code = decoder.block_mode ? clear_code + 1 : clear_code;
  decoder.chain.before = lzw_before::start;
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
  if (at <= stop && decoder.chain.before == lzw_before::code) {
    // A skip that ends with a string keeps that one, which the next code may repeat: the
    // entry being made holds where it starts and its code.
    const lzw_entry& made = table[decoder.chain.next_code];
    kept_from = made.where;
    walk_string(table, made.prefix, decoder.decoded.get() + (at - made.where));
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
