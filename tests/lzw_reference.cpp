/*
 * Runs .Z data through the program's decoder, libarchive and the compress program, and gives each
 * result as the same lzw_outcome so that tests can compare them. The program's decoder pulls its
 * input through pull_memory, which hands out uneven pieces of a string held by the caller. For
 * skips, decoded_with_skips and with_skips_zeroed replay one seeded skip_pattern, so the zeros
 * fall in the same places only while both draw parts in the same order. The encoder at the end
 * makes the old-mode data.
 */
#include "lzw_reference.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <utility>

#include "lzw_decode.h"
#include "test_support.h"

namespace {

struct memory_pull {
  std::string_view rest;
  std::size_t piece = 7;  // small pieces, so that codes and padding straddle them
};

// Returns 0 only once the data is used up, because the piece size stays between 1 and 4096: 7, 22,
// 67, 202, 607, 1822, 1371 and so on. The pieces point into the caller's data, which must outlive
// the decoding.
long pull_memory(void* context, const unsigned char** piece) {
  auto& source = *static_cast<memory_pull*>(context);
  std::size_t size = std::min(source.piece, source.rest.size());
  *piece = reinterpret_cast<const unsigned char*>(source.rest.data());
  source.rest.remove_prefix(size);
  source.piece = source.piece * 3 % 4096 + 1;
  return static_cast<long>(size);
}

struct reader_freer {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

}  // namespace

// The data must hold at least the whole header, as substr throws when asked to start past the end.
lzw_outcome decoded_by_facegray(std::string_view data) {
  lzw_outcome outcome;
  lzw_decoder decoder;
  start_lzw(decoder, data.substr(0, lzw_header_bytes));
  memory_pull source{data.substr(lzw_header_bytes)};
  unsigned char block[1000];
  for (;;) {
    long got = read_lzw(decoder, block, sizeof block, pull_memory, &source);
    if (got <= 0) {
      outcome.damaged = got == lzw_damaged;
      return outcome;
    }
    outcome.bytes.append(reinterpret_cast<const char*>(block), static_cast<std::size_t>(got));
  }
}

namespace {

// The parts read and passed over by decoded_with_skips, in turn, as the seed's lowest bit
// says: reads of up to 3000 bytes and skips of up to 200 KiB, or reads of up to 300 bytes and
// skips of up to 3000 for small data, so that skips follow reads and each other and end
// anywhere in a string or group.
struct skip_pattern {
  std::mt19937 random;
  bool large = false;
  bool reading = false;
  skip_pattern(std::uint32_t seed) : random(seed), large((seed & 1) != 0) {}
  std::size_t next_part() {
    // Flipped before use, so the first part is a read. Read sizes stop at 3000, the size of the
    // block in decoded_with_skips.
    reading = !reading;
    if (reading) {
      return random() % (large ? 3000 : 300) + 1;
    }
    if (!large) {
      return random() % 3000 + 1;
    }
    // One draw picks the kind of skip and a second its size: 1 to 20000 bytes, or 16384 to 216383.
    return random() % 2 == 0 ? random() % 20000 + 1 : random() % 200000 + 16384;
  }
};

}  // namespace

lzw_outcome decoded_with_skips(std::string_view data, std::uint32_t seed) {
  lzw_outcome outcome;
  lzw_decoder decoder;
  start_lzw(decoder, data.substr(0, lzw_header_bytes));
  if ((seed & 2) == 0) {
    decoder.shortest_unwritten_skip = 1;  // every skip drops the bytes kept
  }
  memory_pull source{data.substr(lzw_header_bytes)};
  skip_pattern pattern(seed);
  unsigned char block[3000];
  for (;;) {
    std::size_t part = pattern.next_part();
    if (!pattern.reading) {
      // A skip may come up short at the end of the data, so only the count returned is added. The
      // loop ends at the next read, which meets the end or the damage.
      std::uint64_t skipped = skip_lzw(decoder, part, pull_memory, &source);
      outcome.bytes.append(static_cast<std::size_t>(skipped), '\0');
      continue;
    }
    // A read may give less than asked. The whole part must be read before the next one is drawn,
    // or the skips would drift from those of with_skips_zeroed.
    while (part > 0) {
      long got = read_lzw(decoder, block, part, pull_memory, &source);
      if (got <= 0) {
        outcome.damaged = got == lzw_damaged;
        return outcome;
      }
      outcome.bytes.append(reinterpret_cast<const char*>(block), static_cast<std::size_t>(got));
      part -= static_cast<std::size_t>(got);
    }
  }
}

std::string with_skips_zeroed(std::string bytes, std::uint32_t seed) {
  skip_pattern pattern(seed);
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t part = std::min(pattern.next_part(), bytes.size() - at);
    if (!pattern.reading) {
      std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), part, '\0');
    }
    at += part;
  }
  return bytes;
}

lzw_outcome decoded_by_libarchive(std::string_view data) {
  lzw_outcome outcome;
  std::unique_ptr<archive, reader_freer> reader(archive_read_new());
  archive_read_support_filter_compress(reader.get());
  // The raw format gives the whole decoded stream as one entry, so the data need not be an
  // archive.
  archive_read_support_format_raw(reader.get());
  archive_read_support_format_empty(reader.get());
  // Opening decodes the first bytes, so damage at the very start shows here.
  archive_entry* entry = nullptr;
  if (archive_read_open_memory(reader.get(), data.data(), data.size()) != ARCHIVE_OK ||
      archive_read_next_header(reader.get(), &entry) < ARCHIVE_WARN) {
    outcome.damaged = true;
    return outcome;
  }
  char block[1000];
  for (;;) {
    la_ssize_t got = archive_read_data(reader.get(), block, sizeof block);
    if (got <= 0) {
      outcome.damaged = got < 0;
      return outcome;
    }
    outcome.bytes.append(block, static_cast<std::size_t>(got));
  }
}

lzw_outcome decoded_by_compress(std::string_view data) {
  run_result result = run_program("/usr/bin/compress", {"-d", "-c"}, data, "/");
  return {result.stdout_bytes, result.status != 0};
}

std::string encoded_without_clear(std::string_view bytes, int max_bits) {
  std::string out = {'\x1f', '\x9d', static_cast<char>(max_bits)};
  std::map<std::pair<int, unsigned char>, int> table;
  int next_code = 256;
  int bits = 9;
  std::uint64_t buffer = 0;
  int held = 0;
  int in_group = 0;
  auto flush_bytes = [&] {
    while (held >= 8) {
      out.push_back(static_cast<char>(buffer & 0xff));
      buffer >>= 8;
      held -= 8;
    }
  };
  // Codes are packed from the lowest bit up. The 9-bit code 97 writes byte 0x61 and leaves one bit
  // held for the next code.
  auto put = [&](int code) {
    buffer |= static_cast<std::uint64_t>(code) << held;
    held += bits;
    in_group = (in_group + 1) % 8;
    flush_bytes();
  };
  // Fills the group with zero codes at the current width, so it must run before bits grows.
  auto pad_group = [&] {
    while (in_group != 0) {
      put(0);
    }
  };
  int current = -1;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (current < 0) {
      current = byte;
      continue;
    }
    auto found = table.find({current, byte});
    if (found != table.end()) {
      current = found->second;
      continue;
    }
    put(current);
    // Once the table is full it is kept as it is, since this mode has no code to clear it.
    if (next_code < (1 << max_bits)) {
      table[{current, byte}] = next_code++;
      // The decoder learns each entry one code later, and grows the size after it.
      if (next_code - 1 > (1 << bits) - 1 && bits < max_bits) {
        pad_group();
        ++bits;
      }
    }
    current = byte;
  }
  // Empty input leaves current at -1, and the result is the three header bytes alone.
  if (current >= 0) {
    put(current);
  }
  if (held > 0) {
    out.push_back(static_cast<char>(buffer & 0xff));
  }
  return out;
}
