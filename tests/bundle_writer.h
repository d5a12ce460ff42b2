#pragma once

// Bundles and compressed data for tests, made by the real tools: tar members of any name and
// kind through Python's tarfile, cpio bundles through cpio, compression through compress,
// gzip, bzip2 and xz.

#include <string>
#include <string_view>
#include <vector>

enum class spec_kind { file, folder, symlink, hardlink, device };

struct member_spec {
  std::string path;
  std::string data;  // for a file
  spec_kind kind = spec_kind::file;
  std::string target;  // for a link
};

// A bundle in format "tar" (POSIX ustar, any members; pax for paths over 100 bytes), "tar-pax"
// (pax headers where a name needs them), or "cpio", "cpio-crc" or "cpio-odc" (newc, crc or
// odc; files, folders and hard links, a link's target a member before it) holding the members,
// compressed with filter "none", "gzip", "compress", "bzip2" or "xz".
std::string written_bundle(std::string_view format, std::string_view filter,
                           const std::vector<member_spec>& members);

// The bytes as the tool ("gzip", "compress", "bzip2" or "xz") compresses them, forced with -f
// (compress keeps nothing it can't shrink).
std::string compressed_by(const std::string& tool, std::string_view bytes);

// The bytes as compress writes them with codes of at most `bits` bits (9 to 16).
std::string compressed_by_bits(std::string_view bytes, int bits);

// The .Z data as compress -d decodes it.
std::string decompressed_by_compress(std::string_view data);
