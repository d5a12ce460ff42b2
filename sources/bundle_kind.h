#pragma once

// The kinds of bundle that facegray unpacks, a row each. Reading a bundle, telling one from a
// picture and naming the folder its members go into all read this table: a kind is added as a
// row and its reader (libarchive's, in archive_input.cpp).

#include <array>
#include <string_view>

struct bundle_kind {
  const char* name = "";    // as messages name it: "tar"
  const char* suffix = "";  // of its files, taken off in any case to name the members' folder
  // Names of the compressed bundle in one suffix, taken off whole in any case (".tgz").
  std::array<std::string_view, 4> short_suffixes{};
};

inline constexpr std::array<bundle_kind, 2> bundle_kinds = {{
    // tar's own short forms for gzip, compress (.Z), bzip2 and xz.
    {.name = "tar", .suffix = ".tar", .short_suffixes = {".tgz", ".taz", ".tbz2", ".txz"}},
    {.name = "cpio", .suffix = ".cpio"},
}};
