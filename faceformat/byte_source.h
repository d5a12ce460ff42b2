#pragma once

// Where a picture's bytes come from: a plain file, decompressed data or a bundle's member,
// read through one call of the program's own. The source keeps the bytes it has read ahead,
// so a look at an input's start (peek_bytes) leaves them for the reader that follows. A
// failure of the data itself (damaged compressed data, a bundle that can't be read) ends the
// run where the read meets it; a plain file whose read fails ends there, noted in the source,
// and the reader reports the data cut short.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>

struct byte_source;

// Reads up to `size` bytes into `into` and returns how many: 0 at the end of the data, or
// when a plain file's read failed, which it notes in the source's failed_errno.
using byte_reader =
    std::function<std::size_t(byte_source& source, unsigned char* into, std::size_t size)>;

// Passes over up to `size` bytes without reading them, when the source can do that for less;
// returns how many it passed over, 0 when it can't.
using byte_skipper = std::function<std::uint64_t(std::uint64_t size)>;

struct byte_source {
  byte_reader read;
  byte_skipper skip;     // may be empty
  int descriptor = -1;   // the plain file read, for its size and identity; -1 for others
  int failed_errno = 0;  // why a plain file's read failed, or 0
  std::unique_ptr<unsigned char[]> buffer;  // bytes read ahead, left uninitialised
  std::size_t capacity = 0;
  const unsigned char* next = nullptr;  // the bytes read ahead and not yet taken
  const unsigned char* end = nullptr;
};

// A source over the open file, which it owns and closes: read with read(2) when the file has
// a descriptor, as every file the program opens does, else with fread.
byte_source file_source(std::FILE* file);

// A source over the open descriptor, which it owns and closes, read with read(2): for a file
// the batch opened and checked itself, without a stream's buffer or its system calls.
byte_source descriptor_source(int descriptor);

// A source of the bytes `read` gives, with `skip` to pass over bytes when it can.
byte_source reader_source(byte_reader read, byte_skipper skip = nullptr);

// Whether the source is one: a default-made one reads nothing.
inline bool is_open(const byte_source& source) {
  return static_cast<bool>(source.read);
}

// Reads ahead until the source holds `size` bytes not taken, or the data ends; returns them,
// fewer than `size` only at the end. They stay for the next reads.
std::string_view peek_bytes(byte_source& source, std::size_t size);

// Up to `most` of the bytes read ahead and not taken, reading ahead first when there are none;
// takes them. Empty at the end of the data.
std::string_view take_ahead(byte_source& source, std::size_t most);

// Reads `size` bytes into `into`; returns how many, fewer only at the end of the data. It reads
// no more of the data than it is asked for.
std::size_t read_bytes(byte_source& source, unsigned char* into, std::size_t size);

// Reads a line as fgets does: up to size - 1 bytes, through the first '\n', then a NUL.
// Returns nullptr when the data ended before any byte, or when a plain file's read failed.
char* read_line(byte_source& source, char* line, int size);

// The next byte, or EOF at the end of the data.
int next_byte(byte_source& source);
