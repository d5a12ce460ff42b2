#pragma once

// The first bytes of an input, looked at to see whether they may be compressed; they stay in
// the source for what reads it next.

#include <cstddef>
#include <string_view>

#include "byte_source.h"

// Looks at the input's first bytes: as many as may begin the signature of compress (.Z),
// gzip, bzip2 or xz data, and when they hold one whole, up to `limit` bytes (3 for compress,
// whose header says all).
std::string_view peek_start(byte_source& input, std::size_t limit);

// True when the bytes start with one of those signatures.
bool starts_with_signature(std::string_view start);
