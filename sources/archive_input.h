#pragma once

// Input that is more than a FaceSaver file: data compressed with compress, gzip, bzip2 or xz,
// and tar and cpio bundles, plain or compressed. libarchive recognises each by its content;
// names play no part. Every failure ends the run through pm_error.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "byte_source.h"

// Owns an open stream and closes it.
struct stream_closer {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using stream_holder = std::unique_ptr<std::FILE, stream_closer>;

// What an input's start showed.
struct input_data {
  const char* bundle = nullptr;  // "tar" or "cpio" when the data is a bundle
  bool compressed = false;       // the source now reads it decompressed
};

// When the input's first bytes are compressed, puts in its place a source of the decompressed
// bytes, which owns the first. Says whether the data, so decompressed or not, is a bundle.
// Either way the source then reads the data from its start: a picture is looked at no
// further than its first line. Ends the run when the compressed data can't be read from its
// start.
input_data open_input_data(byte_source& input);

// For a single picture: open_input_data, ending the run when the data is a bundle (which
// needs '--outdir').
void decompress_input(byte_source& input);

// "tar" or "cpio" when the source holds a bundle, else nullptr; what it looks at stays in the
// source.
const char* plain_bundle_kind(byte_source& input);

// A member of a bundle, as its header describes it.
enum class member_kind { file, folder, link, other };
struct bundle_member {
  std::string path;  // as the bundle holds it
  member_kind kind = member_kind::other;
  std::string link_target;  // for a link, where it points
  bool hard_link = false;   // a link to an earlier member's path, sharing its data
  std::int64_t size = 0;    // the data it carries: a hard link may carry its names' data
  // How many names its file has, where the bundle records it (cpio): a name of several
  // without data may be given it by a later name.
  unsigned links = 1;
};

// A bundle being read, member by member.
struct bundle_reading;
struct bundle_closer {
  void operator()(bundle_reading* bundle) const;
};
using bundle_holder = std::unique_ptr<bundle_reading, bundle_closer>;

// Starts reading the bundle in the source, which the holder then owns. Ends the run when the
// bundle can't be read.
bundle_holder open_bundle(byte_source file);

// Moves to the next member and describes it; returns false after the last. Ends the run
// when the bundle can't be read.
bool next_member(bundle_reading& bundle, bundle_member& member);

// Whether reading a member's data found the bundle damaged, which that member's failure said:
// next_member would only say it again.
bool bundle_damaged(const bundle_reading& bundle);

// Returns a source of the current member's data, decompressed when it is compressed; it must
// be done with before the next call of next_member. Reading it ends the run when the bundle
// or the compressed data is damaged.
byte_source open_member(bundle_reading& bundle);
