#pragma once

// --list: what each picture of an archive holds, checked as a conversion would check it, one
// JSON line per picture on standard output.

#include <cstdio>

#include "listing.h"

// Reads the picture's header and every sample, converting nothing, and records its fields,
// size and display size. Ends the run (or the job) when the picture is not whole.
void read_listing(std::FILE* input, picture_listing& picture);
