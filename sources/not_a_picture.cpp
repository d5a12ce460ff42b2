#include "not_a_picture.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace {

struct format_signature {
  std::string_view start;
  const char* format;
};

// Formats that an archive of faces holds beside them. A FaceSaver header is text that starts
// with a key and a colon, so it starts with none of these.
constexpr std::array<format_signature, 10> signatures = {{
    {"\xff\xd8\xff", "a JPEG image"},
    {"\x89PNG\r\n\x1a\n", "a PNG image"},
    {"GIF87a", "a GIF image"},
    {"GIF89a", "a GIF image"},
    {"%PDF-", "a PDF document"},
    {"PK\x03\x04", "a ZIP archive"},
    {"PK\x05\x06", "a ZIP archive"},
    {std::string_view("II*\0", 4), "a TIFF image"},
    {std::string_view("MM\0*", 4), "a TIFF image"},
    {"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", "a Windows compound file, such as Thumbs.db"},
}};

// The longest signature above.
constexpr std::size_t signature_look_bytes = 8;

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The portable anymap forms, a "P", a digit from 1 to 7 and a blank: the PGM and PNG of an
// earlier run into the folder walked are passed over as images like any other.
std::string format_of(std::string_view start) {
  for (const format_signature& signature : signatures) {
    if (start.starts_with(signature.start)) {
      return signature.format;
    }
  }
  if (start.size() >= 3 && start[0] == 'P' && start[1] >= '1' && start[1] <= '7' &&
      is_blank(start[2])) {
    return "a PGM, PPM or PBM image";
  }
  return "";
}

// Whether the line, from its first byte, is "PicData:" (after a UTF-8 byte-order mark on the
// file's first line, which the reader drops from keys too).
bool is_picdata_line(std::string_view line) {
  if (line.starts_with("\xEF\xBB\xBF")) {
    line.remove_prefix(3);
  }
  return line.starts_with("PicData:");
}

}  // namespace

std::string why_not_a_picture(byte_source& input) {
  std::string_view start = peek_bytes(input, signature_look_bytes);
  if (start.empty()) {
    return input.failed_errno != 0 ? "" : "the file is empty";
  }
  if (std::string format = format_of(start); !format.empty()) {
    return "it is " + format;
  }
  // The header is looked through line by line until its "PicData:" line, its end, or the
  // limit; a face's "PicData:" line comes within its first few hundred bytes, so that is all
  // that is read ahead of the reader.
  std::size_t line_start = 0;
  std::size_t looked = 0;
  while (true) {
    std::string_view taken = peek_bytes(input, looked);
    std::size_t newline = taken.find('\n', line_start);
    while (newline == std::string_view::npos && taken.size() == looked &&
           looked < header_look_bytes) {
      looked = std::min(header_look_bytes, std::max(looked * 2, std::size_t{256}));
      taken = peek_bytes(input, looked);
      newline = taken.find('\n', line_start);
    }
    std::string_view line = taken.substr(line_start);
    if (newline != std::string_view::npos) {
      line = line.substr(0, newline - line_start);
    }
    if (is_picdata_line(line)) {
      return "";
    }
    if (input.failed_errno != 0) {
      return "";  // reading the picture reports the failure
    }
    bool header_ended = newline != std::string_view::npos && (line.empty() || line == "\r");
    if (header_ended || newline == std::string_view::npos) {
      return "its header has no 'PicData' line";
    }
    line_start = newline + 1;
  }
}
