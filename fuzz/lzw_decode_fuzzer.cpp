// Holds the program's .Z decoder to libarchive's. The first byte of an input is the header's
// flags (code size and block mode), the rest the codes. Where libarchive takes the data (block
// mode, 10 to 16 bits), both must end alike, damaged or not, with the same bytes, or, when
// damaged, the bytes of one a start of the other's (each hands out what it decoded before the
// bad code in pieces of its own size). Elsewhere the decoder runs alone, under the sanitizers.

#include <cstdint>
#include <string>
#include <string_view>

#include "lzw_decode.h"
#include "lzw_reference.h"
#include "test_support.h"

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
  auto flags = static_cast<unsigned char>(input[0]);
  if ((flags & 0x80) == 0 || (flags & 0x1f) < 10) {
    return 0;
  }
  bool taken = false;
  lzw_outcome theirs = decoded_by_libarchive(file, taken);
  if (!taken) {
    fuzz_finding("libarchive refused a header it takes");
  }
  if (ours.damaged != theirs.damaged) {
    fuzz_finding(ours.damaged ? "damaged for facegray only" : "damaged for libarchive only");
  }
  if (!ours.damaged && ours.bytes != theirs.bytes) {
    fuzz_finding("decoded bytes differ");
  }
  if (ours.damaged) {
    const std::string& shorter =
        ours.bytes.size() < theirs.bytes.size() ? ours.bytes : theirs.bytes;
    const std::string& longer = ours.bytes.size() < theirs.bytes.size() ? theirs.bytes : ours.bytes;
    if (!longer.starts_with(shorter)) {
      fuzz_finding("bytes before the damage differ");
    }
  }
  return 0;
}
