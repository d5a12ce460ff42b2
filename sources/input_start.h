#pragma once

// The first bytes of an input, taken to see whether they may be compressed and put back when
// they are not.

#include <cstdio>
#include <string>
#include <string_view>

// Takes the input's first bytes: as long as they may begin the signature of compress (.Z),
// gzip, bzip2 or xz data, and when they hold one whole, up to `limit` bytes (3 for compress,
// whose header says all). An input that doesn't start with a signature loses only its first
// byte: no header line starts with one, so reading the header would have taken it too.
std::string take_start(std::FILE* stream, std::size_t limit);

// True when the bytes start with one of those signatures.
bool starts_with_signature(std::string_view start);

// Puts the bytes back, so the stream reads them again. Ends the run when it can't.
void put_back(std::FILE* stream, std::string_view start);
