#include "input_start.h"

#include <algorithm>
#include <array>

namespace {

// No other input can be compressed in one of the four ways the program reads.
constexpr std::array<std::string_view, 4> signatures = {
    std::string_view("\x1f\x9d", 2), std::string_view("\x1f\x8b", 2), std::string_view("BZh", 3),
    std::string_view("\xfd"
                     "7zXZ\0",
                     6)};

// The longest signature, xz's.
constexpr std::size_t longest_signature = 6;

bool may_begin_signature(std::string_view start) {
  for (std::string_view signature : signatures) {
    if (signature.starts_with(start) && signature != start) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool starts_with_signature(std::string_view start) {
  for (std::string_view signature : signatures) {
    if (start.starts_with(signature)) {
      return true;
    }
  }
  return false;
}

std::string_view peek_start(byte_source& input, std::size_t limit) {
  // No signature is longer than 6 bytes, so a look at that many tells, without reading ahead
  // of a plain picture more than its first line would give.
  std::string_view start = peek_bytes(input, longest_signature);
  std::size_t told = 0;
  while (told < start.size() && may_begin_signature(start.substr(0, told))) {
    ++told;
  }
  start = start.substr(0, told);
  if (!starts_with_signature(start)) {
    return start;
  }
  // compress's data is told by its header alone: the signature and one byte of flags.
  if (start.starts_with("\x1f\x9d")) {
    limit = std::min<std::size_t>(limit, 3);
  }
  return peek_bytes(input, std::max(limit, start.size()));
}
