#pragma once

// A seam for the tests: a libarchive built without a compression is made to order by putting
// a support call that fails as such a library's does in its row. The program itself never
// includes this file.

#include <archive.h>

using filter_support = int (*)(archive* reader);

// Puts `support` in the row named `name` ("gzip", "bzip2" or "xz") and returns the call it
// replaces.
filter_support replace_filter_support(const char* name, filter_support support);
