// Holds the program's .Z decoder to libarchive's and, where they differ, to compress -d's.
// The first byte of an input is the header's flags (code size and block mode), the rest the
// codes. Where libarchive takes the data (block mode, 10 to 16 bits), the two must give the
// same bytes when neither finds damage, and when one does, the bytes of one must start the
// other's (each hands out what it decoded before the bad code in pieces of its own size).
// libarchive reads the padding after a clear code near the end of the data otherwise than
// compress does, so a difference is settled by compress -d, which the decoder must then
// match. Elsewhere the decoder runs alone, under the sanitizers. Either way, reading it with
// parts skipped must give the same bytes elsewhere.

#include <cstdint>
#include <string>
#include <string_view>

#include "lzw_decode.h"
#include "lzw_reference.h"
#include "test_support.h"

namespace {

// The same outcome, allowing for where each decoder stops handing out bytes at damage.
bool agree(const lzw_outcome& ours, const lzw_outcome& theirs) {
  if (!ours.damaged && !theirs.damaged) {
    return ours.bytes == theirs.bytes;
  }
  if (ours.damaged != theirs.damaged) {
    return false;
  }
  const std::string& shorter = ours.bytes.size() < theirs.bytes.size() ? ours.bytes : theirs.bytes;
  const std::string& longer = ours.bytes.size() < theirs.bytes.size() ? theirs.bytes : ours.bytes;
  return longer.starts_with(shorter);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz_bytes(data, size);
  if (input.empty()) {
    return 0;
  }
  std::string file = std::string("\x1f\x9d", 2) + std::string(input);
  if (!is_lzw_header(file)) {
    return 0;
  }
  lzw_outcome ours = decoded_by_facegray(file);
  // Skipping parts, as a bundle's reader does, must leave the rest as reading all gives it.
  auto seed = static_cast<std::uint32_t>(size);
  lzw_outcome skipping = decoded_with_skips(file, seed);
  if (skipping.damaged != ours.damaged || skipping.bytes != with_skips_zeroed(ours.bytes, seed)) {
    fuzz_finding("decoded otherwise when parts are skipped");
  }
  auto flags = static_cast<unsigned char>(input[0]);
  if ((flags & 0x80) == 0 || (flags & 0x1f) < 10) {
    return 0;
  }
  lzw_outcome theirs = decoded_by_libarchive(file);
  if (agree(ours, theirs)) {
    return 0;
  }
  lzw_outcome reference = decoded_by_compress(file);
  if (ours.damaged != reference.damaged || !agree(ours, reference)) {
    fuzz_finding("decoded otherwise than by compress -d");
  }
  return 0;
}
