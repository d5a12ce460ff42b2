#pragma once

// The two checks that a PNG file carries: CRC-32 over each chunk and Adler-32 over the
// uncompressed image data.

#include <cstddef>
#include <cstdint>

// The CRC-32 `check` (0 before any byte) continued over `count` bytes.
std::uint32_t crc32_update(std::uint32_t check, const unsigned char* bytes, std::size_t count);

// The Adler-32 `check` (1 before any byte) continued over `count` bytes.
std::uint32_t adler32_update(std::uint32_t check, const unsigned char* bytes, std::size_t count);
