#include "input_start.h"

#include <algorithm>
#include <array>

#include "imagelib.h"

namespace {

// No other input can be compressed in one of the four ways the program reads.
constexpr std::array<std::string_view, 4> signatures = {
    std::string_view("\x1f\x9d", 2), std::string_view("\x1f\x8b", 2), std::string_view("BZh", 3),
    std::string_view("\xfd"
                     "7zXZ\0",
                     6)};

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

std::string take_start(std::FILE* stream, std::size_t limit) {
  std::string start;
  int byte = 0;
  while (may_begin_signature(start) && (byte = std::getc(stream)) != EOF) {
    start.push_back(static_cast<char>(byte));
  }
  if (starts_with_signature(start)) {
    // compress's data is told by its header alone: the signature and one byte of flags.
    if (start.starts_with("\x1f\x9d")) {
      limit = std::min<std::size_t>(limit, 3);
    }
    while (start.size() < limit && (byte = std::getc(stream)) != EOF) {
      start.push_back(static_cast<char>(byte));
    }
  }
  return start;
}

void put_back(std::FILE* stream, std::string_view start) {
  // glibc puts back any number of bytes; those still in the buffer only move its pointer back.
  for (auto put = start.rbegin(); put != start.rend(); ++put) {
    if (std::ungetc(static_cast<unsigned char>(*put), stream) == EOF) {
      pm_error("can't put the input's first bytes back");
    }
  }
}
