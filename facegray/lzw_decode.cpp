#include "lzw_decode.h"

#include <algorithm>
#include <cstring>

namespace {

// compress's limits: codes start at 9 bits and grow to at most 16.
constexpr int first_bits = 9;
constexpr int largest_bits = 16;
constexpr std::uint32_t clear_code = 256;

// What decoder.previous holds before the first code; -1 is after a clear code.
constexpr std::int32_t no_code_yet = -2;

// A string of the table is at most as long as the table has entries.
constexpr std::size_t longest_string = std::size_t{1} << largest_bits;

// Bytes decoded in one go before they are handed out: enough that the copy out costs little.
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
constexpr std::size_t decoded_capacity = history_bytes + decode_chunk + longest_string + copy_slack;

// Copies a string from earlier decoded bytes that end at or before `to`.
void copy_string(unsigned char* to, const unsigned char* from, std::size_t size) {
  if (to - from >= 8) {
    for (std::size_t done = 0; done < size; done += 8) {
      std::memcpy(to + done, from + done, 8);
    }
  } else {
    for (std::size_t done = 0; done < size; ++done) {
      to[done] = from[done];
    }
  }
}

// Takes the next byte of input into the bit buffer; false at the end of the input.
bool take_byte(lzw_decoder& decoder, lzw_pull pull, void* context) {
  if (decoder.next == decoder.end) {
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
  }
  decoder.bit_buffer |= std::uint64_t{*decoder.next++} << decoder.bits_held;
  decoder.bits_held += 8;
  return true;
}

// compress writes codes in groups of eight, a group being `bits` bytes, and starts a new group
// when the code size changes: the rest of the group is padding. Returns false when the input
// ends within it.
bool skip_rest_of_group(lzw_decoder& decoder, lzw_pull pull, void* context) {
  int skipped = static_cast<int>((8 - decoder.codes_in_group) % 8) * decoder.bits;
  decoder.codes_in_group = 0;
  while (skipped > 0) {
    if (decoder.bits_held == 0 && !take_byte(decoder, pull, context)) {
      return false;
    }
    int dropped = std::min(skipped, decoder.bits_held);
    decoder.bit_buffer >>= dropped;
    decoder.bits_held -= dropped;
    skipped -= dropped;
  }
  return true;
}

// The state that the loop changes for every code, held in locals: the output is written
// through a char pointer, which may alias anything in memory, so the decoder's own fields would
// be read again after every byte written.
struct hot_state {
  std::uint64_t bit_buffer;
  int bits_held;
  const unsigned char* next;
  const unsigned char* end;
  int bits;
  unsigned codes_in_group;
  std::uint32_t next_code;
  std::int32_t previous;
  std::uint8_t previous_first;
};

hot_state load(const lzw_decoder& decoder) {
  return {decoder.bit_buffer, decoder.bits_held, decoder.next,
          decoder.end,        decoder.bits,      decoder.codes_in_group,
          decoder.next_code,  decoder.previous,  decoder.previous_first};
}

void store(const hot_state& hot, lzw_decoder& decoder) {
  decoder.bit_buffer = hot.bit_buffer;
  decoder.bits_held = hot.bits_held;
  decoder.next = hot.next;
  decoder.end = hot.end;
  decoder.bits = hot.bits;
  decoder.codes_in_group = hot.codes_in_group;
  decoder.next_code = hot.next_code;
  decoder.previous = hot.previous;
  decoder.previous_first = hot.previous_first;
}

// Ends the decoding at the end of the input, unless a failure already ended it.
void reach_end(lzw_decoder& decoder) {
  if (decoder.status == 1) {
    decoder.status = 0;
  }
}

// Decodes codes into decoder.decoded until it holds `wanted` bytes (at most a chunk), or the
// data ends or fails: a caller that tests the first bytes of a file doesn't pay for the rest.
void decode_some(lzw_decoder& decoder, std::size_t wanted, lzw_pull pull, void* context) {
  unsigned char* const history = decoder.decoded.get();
  if (decoder.decoded_size > history_bytes) {
    std::size_t dropped = decoder.decoded_size - kept_history;
    std::memmove(history, history + dropped, kept_history);
    decoder.decoded_base += dropped;
    decoder.decoded_size = kept_history;
  }
  const std::uint64_t base = decoder.decoded_base;
  std::uint64_t* const where = decoder.where.get();
  std::uint64_t previous_start = decoder.previous_start;
  std::size_t previous_size = decoder.previous_size;
  unsigned char* const out_start = history + decoder.decoded_size;
  unsigned char* out = out_start;
  unsigned char* const out_limit = out + std::min(wanted, decode_chunk);
  const std::uint16_t* const prefix = decoder.prefix.get();
  const std::uint8_t* const suffix = decoder.suffix.get();
  const std::uint16_t* const length = decoder.length.get();
  std::uint16_t* const new_prefix = decoder.prefix.get();
  std::uint8_t* const new_suffix = decoder.suffix.get();
  std::uint16_t* const new_length = decoder.length.get();
  const std::uint32_t table_size = std::uint32_t{1} << decoder.max_bits;
  const bool block_mode = decoder.block_mode;
  const int max_bits = decoder.max_bits;
  hot_state hot = load(decoder);
  while (out < out_limit) {
    if (hot.bits_held < hot.bits) {
      if (hot.end - hot.next >= 8) {
        // Whole bytes straight from the piece while they fit in the buffer: the usual case.
        while (hot.bits_held <= 56) {
          hot.bit_buffer |= std::uint64_t{*hot.next++} << hot.bits_held;
          hot.bits_held += 8;
        }
      } else {
        store(hot, decoder);
        bool more = true;
        while (decoder.bits_held < decoder.bits && more) {
          more = take_byte(decoder, pull, context);
        }
        hot = load(decoder);
        if (!more) {
          // A code cut short by the end is no code, as compress reads it.
          reach_end(decoder);
          break;
        }
      }
    }
    auto code = static_cast<std::uint32_t>(hot.bit_buffer & ((1u << hot.bits) - 1));
    hot.bit_buffer >>= hot.bits;
    hot.bits_held -= hot.bits;
    hot.codes_in_group = (hot.codes_in_group + 1) % 8;
    // compress never starts with a clear code: it is damage there, as compress -d and
    // libarchive find it (though not right after another clear code).
    if (block_mode && code == clear_code && hot.previous == no_code_yet) {
      decoder.status = lzw_damaged;
      break;
    }
    if (block_mode && code == clear_code) {
      hot.next_code = clear_code + 1;
      hot.previous = -1;
      store(hot, decoder);
      bool whole = skip_rest_of_group(decoder, pull, context);
      decoder.bits = first_bits;
      hot = load(decoder);
      if (!whole) {
        reach_end(decoder);
        break;
      }
      continue;
    }
    if (code > hot.next_code || (code == hot.next_code && hot.previous < 0)) {
      decoder.status = lzw_damaged;
      break;
    }
    // A code one past the table is the previous string and its own first byte; the previous
    // string ends right where this one starts.
    std::size_t size = 0;
    std::uint8_t first = 0;
    if (code < clear_code) {
      *out = static_cast<unsigned char>(code);
      size = 1;
      first = static_cast<std::uint8_t>(code);
    } else if (code == hot.next_code) {
      copy_string(out, history + (previous_start - base), previous_size);
      out[previous_size] = hot.previous_first;
      size = previous_size + 1;
      first = hot.previous_first;
    } else if (where[code] >= base) {
      size = length[code];
      copy_string(out, history + (where[code] - base), size);
      first = *out;
    } else {
      std::uint32_t string_code = code;
      size = length[code];
      unsigned char* write = out + size;
      while (string_code >= clear_code) {
        *--write = suffix[string_code];
        string_code = prefix[string_code];
      }
      *--write = static_cast<unsigned char>(string_code);
      first = static_cast<std::uint8_t>(string_code);
    }
    if (hot.previous >= 0 && hot.next_code < table_size) {
      std::uint32_t entry = hot.next_code++;
      new_prefix[entry] = static_cast<std::uint16_t>(hot.previous);
      new_suffix[entry] = first;
      new_length[entry] = static_cast<std::uint16_t>(previous_size + 1);
      where[entry] = previous_start;
    }
    previous_start = base + static_cast<std::uint64_t>(out - history);
    previous_size = size;
    out += size;
    hot.previous = static_cast<std::int32_t>(code);
    hot.previous_first = first;
    if (hot.next_code > (std::uint32_t{1} << hot.bits) - 1 && hot.bits < max_bits) {
      store(hot, decoder);
      bool whole = skip_rest_of_group(decoder, pull, context);
      ++decoder.bits;
      hot = load(decoder);
      if (!whole) {
        reach_end(decoder);
        break;
      }
    }
  }
  if (decoder.status == 1 || decoder.status == 0) {
    store(hot, decoder);
  }
  decoder.previous_start = previous_start;
  decoder.previous_size = previous_size;
  decoder.handed_out = decoder.decoded_size;
  decoder.decoded_size = static_cast<std::size_t>(out - history);
}

}  // namespace

bool is_lzw_header(std::string_view start) {
  if (start.size() < lzw_header_bytes || start[0] != '\x1f' || start[1] != '\x9d') {
    return false;
  }
  auto flags = static_cast<unsigned char>(start[2]);
  int bits = flags & 0x1f;
  return (flags & 0x60) == 0 && bits >= first_bits && bits <= largest_bits;
}

void start_lzw(lzw_decoder& decoder, std::string_view header) {
  auto flags = static_cast<unsigned char>(header[2]);
  decoder.max_bits = flags & 0x1f;
  decoder.block_mode = (flags & 0x80) != 0;
  decoder.next_code = decoder.block_mode ? clear_code + 1 : clear_code;
  decoder.previous = no_code_yet;
  std::size_t table_size = std::size_t{1} << decoder.max_bits;
  decoder.prefix.reset(new std::uint16_t[table_size]);
  decoder.suffix.reset(new std::uint8_t[table_size]);
  decoder.length.reset(new std::uint16_t[table_size]);
  decoder.where.reset(new std::uint64_t[table_size]);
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
