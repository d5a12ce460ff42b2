#pragma once

// The compressions that libarchive decompresses for the program, one row each, and whether the
// libarchive linked in has each: a library built without one would otherwise take such a file
// for a plain one, or run an outside program to read it.

#include <string_view>

struct archive;

// Ends the run when the data starts with the signature of a compression that the libarchive
// linked in lacks, naming it; returns otherwise.
void refuse_missing_filter(std::string_view start);

// True when the data starts with such a signature.
bool needs_missing_filter(std::string_view start);

// Asks the reader to decompress every compression that the libarchive linked in has.
void support_filters(archive* reader);
