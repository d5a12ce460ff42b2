#pragma once

// A zlib stream whose deflate blocks code each byte on its own with a Huffman code made for the
// block, looking for no repeated strings: what a PNG writer needs for filtered photographs,
// whose bytes are small differences that seldom repeat.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// An allocator that leaves new bytes as they are: the coder writes each byte before it is
// read, and zeroing the room it sets aside for a block took a sixth of a face's PNG encoding.
template <typename T>
struct uninitialized_allocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = uninitialized_allocator<U>;
  };
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Arguments>
  void construct(U* place, Arguments&&... arguments) {
    ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
  }
};
using byte_buffer = std::vector<unsigned char, uninitialized_allocator<unsigned char>>;

struct huffman_stream {
  byte_buffer out;         // the stream's whole bytes, for the caller to take
  std::uint64_t bits = 0;  // bits not yet whole bytes, the first in the lowest bit
  int bit_count = 0;
  std::uint32_t adler = 1;  // zlib's check of the bytes coded so far
};

// Starts the stream: its two-byte zlib header.
void huffman_start(huffman_stream& stream);

// Codes the bytes as one block (count may be 0), the stream's last when `last` is true.
void huffman_block(huffman_stream& stream, const unsigned char* bytes, std::size_t count,
                   bool last);

// Ends the stream after its last block: the bits to a whole byte, then the check of all the
// bytes coded.
void huffman_finish(huffman_stream& stream);
