#pragma once

// Reading FaceSaver face pictures from a C++ program: a picture from a file's path, an open
// descriptor or bytes in memory, plain or compressed (compress .Z, gzip, bzip2, xz), as the
// facegray program reads it. Link with the facegray library (CMake: find_package(facegray)
// and the target facegray::facegray; pkg-config: facegray). A failed read throws
// facegray_error with the message the facegray program gives for that input; nothing here
// ends the process. Reads may come from several threads: they take turns.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// One "Key: value" line of a picture's header, as UTF-8: bytes that aren't UTF-8 are read as
// Latin-1.
struct facegray_field {
  std::string key;
  std::string value;
};

// A picture read whole.
struct facegray_picture {
  // The header's lines but "PicData:" and "Image:", in file order; a key that comes again
  // keeps its first place and takes the later value.
  std::vector<facegray_field> fields;
  int cols = 0;  // the stored size, from "PicData:"
  int rows = 0;
  // The size at which it is meant to be seen, from "Image:"; the stored size when the header
  // gives none. A display size other than the stored size means the pixels are not square.
  int display_cols = 0;
  int display_rows = 0;
  std::vector<std::uint8_t> samples;  // rows × cols gray values, the top row first
};

// Why a read failed: what() is the message facegray gives, such as "invalid header".
struct [[gnu::visibility("default")]] facegray_error : std::runtime_error {
  // True when the input is plainly no FaceSaver picture (empty, another format, a header with
  // no "PicData:" line) rather than a damaged one; what() then says why.
  bool not_a_picture = false;
  facegray_error(const std::string& message, bool is_not_a_picture);
  ~facegray_error() override;
};

// Reads the picture in the file at the path. Throws facegray_error.
[[gnu::visibility("default")]] facegray_picture facegray_read_path(const char* path);

// Reads the picture from the open descriptor, from its current position; the descriptor
// stays open and the caller's. Throws facegray_error.
[[gnu::visibility("default")]] facegray_picture facegray_read_descriptor(int descriptor);

// Reads the picture from the bytes, which are only read. Throws facegray_error.
[[gnu::visibility("default")]] facegray_picture facegray_read_memory(const void* bytes,
                                                                     std::size_t size);

// The library's version, such as "0.1.0".
[[gnu::visibility("default")]] const char* facegray_version();
