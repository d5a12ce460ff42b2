#pragma once

// --list: what each picture of an archive holds, checked as a conversion would check it, one
// JSON line per picture on standard output.

#include <cstddef>
#include <cstdio>
#include <vector>

#include "convert.h"
#include "listing.h"

// Reads the picture's header and every sample, converting nothing, and records its fields,
// size and display size. Ends the run (or the job) when the picture is not whole.
void read_listing(byte_source& input, picture_listing& picture);

// Lists each file ("-" or no file at all: standard input, which may hold a bundle) as one line
// on standard output, in the order given, with where '--outdir' would write each picture with
// the conversion `how`; a picture that fails is listed with its message, a file passed over
// as not a picture with why, and its warnings go into its line, so nothing but a failure to
// write the listing reaches standard error. Closes standard output. Returns how many
// pictures failed.
std::size_t list_pictures(const std::vector<const char*>& files, const conversion& how);
