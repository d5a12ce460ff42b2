/*
 * Computes a SHA-256 digest in one call and spells it in base64. The input's whole 64-byte blocks
 * are hashed in place, then a padded copy of what remains; each block updates the same eight-word
 * state, so blocks must go in order. The digest is that state's bytes, high byte first.
 */
#include "sha256.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The first 32 bits of the fractional parts of the cube roots of the first 64 primes.
constexpr std::array<std::uint32_t, 64> round_constants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

using state = std::array<std::uint32_t, 8>;

// Bits must be from 1 to 31: at 0 or 32 one of the shifts would be by the full width, which is
// undefined.
constexpr std::uint32_t rotated_right(std::uint32_t word, int bits) {
  return (word >> bits) | (word << (32 - bits));
}

// Mixes one block into the running hash; 64 bytes must be readable at block.
void add_block(state& hash, const unsigned char* block) {
  std::array<std::uint32_t, 64> words{};
  for (std::size_t index = 0; index < 16; ++index) {
    // Words are read high byte first on any machine. Each byte is widened before its shift, since
    // a plain byte would promote to signed int, which 24 places can overflow.
    words[index] = std::uint32_t{block[4 * index]} << 24 |
                   std::uint32_t{block[4 * index + 1]} << 16 |
                   std::uint32_t{block[4 * index + 2]} << 8 | std::uint32_t{block[4 * index + 3]};
  }
  for (std::size_t index = 16; index < 64; ++index) {
    std::uint32_t before = words[index - 15];
    std::uint32_t two_before = words[index - 2];
    std::uint32_t s0 = rotated_right(before, 7) ^ rotated_right(before, 18) ^ (before >> 3);
    std::uint32_t s1 =
        rotated_right(two_before, 17) ^ rotated_right(two_before, 19) ^ (two_before >> 10);
    // Each word needs only earlier ones: word 16 comes from words 0, 1, 9 and 14. The sums rely on
    // unsigned wrapping at 32 bits.
    words[index] = words[index - 16] + s0 + words[index - 7] + s1;
  }
  state work = hash;
  for (std::size_t index = 0; index < 64; ++index) {
    // The names are copies, so work can be replaced below from the old values.
    auto [a, b, c, d, e, f, g, h] = work;
    std::uint32_t s1 = rotated_right(e, 6) ^ rotated_right(e, 11) ^ rotated_right(e, 25);
    std::uint32_t choice = (e & f) ^ (~e & g);
    std::uint32_t first = h + s1 + choice + round_constants[index] + words[index];
    std::uint32_t s0 = rotated_right(a, 2) ^ rotated_right(a, 13) ^ rotated_right(a, 22);
    std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    work = {first + s0 + majority, a, b, c, d + first, e, f, g};
  }
  // Adding to the state from before the block, not replacing it, carries earlier blocks forward.
  for (std::size_t index = 0; index < 8; ++index) {
    hash[index] += work[index];
  }
}

std::array<unsigned char, 32> sha256(std::string_view bytes) {
  // The first 32 bits of the fractional parts of the square roots of the first 8 primes.
  state hash = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::size_t rest = bytes.size() % 64;
  std::size_t whole = bytes.size() - rest;
  for (std::size_t at = 0; at < whole; at += 64) {
    add_block(hash, reinterpret_cast<const unsigned char*>(bytes.data() + at));
  }
  // The rest, a 1 bit, zeros, and the length in bits as 64 bits: one block or two.
  std::array<unsigned char, 128> tail{};
  std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(whole), bytes.end(), tail.begin());
  tail[rest] = 0x80;
  // The 0x80 byte and the length take 9 bytes: a rest of 55 just fills 64, while 56 needs a second
  // block.
  std::size_t tail_size = rest < 56 ? 64 : 128;
  std::uint64_t bits = std::uint64_t{bytes.size()} * 8;
  for (std::size_t index = 0; index < 8; ++index) {
    // Written from the last byte backwards, which puts the length's high byte first.
    tail[tail_size - 1 - index] = static_cast<unsigned char>(bits >> (8 * index));
  }
  for (std::size_t at = 0; at < tail_size; at += 64) {
    add_block(hash, tail.data() + at);
  }
  std::array<unsigned char, 32> digest{};
  for (std::size_t index = 0; index < 32; ++index) {
    // Byte 5, for example, is hash[1] shifted right by 16.
    digest[index] = static_cast<unsigned char>(hash[index / 4] >> (24 - 8 * (index % 4)));
  }
  return digest;
}

}  // namespace

std::string sha256_base64(std::string_view bytes) {
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::array<unsigned char, 32> digest = sha256(bytes);
  std::string text;
  // 32 bytes: ten groups of three, then two bytes that take three characters and one '='.
  for (std::size_t at = 0; at < 32; at += 3) {
    // The last turn has at = 30: bytes 30 and 31 fill the top 16 bits and the low 8 stay zero, so
    // the third character holds four digest bits and two zeros.
    std::uint32_t group = std::uint32_t{digest[at]} << 16;
    if (at + 1 < 32) {
      group |= std::uint32_t{digest[at + 1]} << 8;
    }
    if (at + 2 < 32) {
      group |= digest[at + 2];
    }
    text += alphabet[group >> 18 & 63];
    text += alphabet[group >> 12 & 63];
    text += alphabet[group >> 6 & 63];
    text += at + 2 < 32 ? alphabet[group & 63] : '=';
  }
  return text;
}
