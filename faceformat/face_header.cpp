#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "byte_source.h"
#include "face_reader.h"
#include "pm_frame.h"
#include "pm_grid.h"
#include "pm_text.h"

namespace {

// One line read into this buffer takes at most 999 characters, so a longer line arrives in
// pieces and each piece is handled as a line of its own, as FaceSaver readers always have.
constexpr int header_line_bytes = 1000;

// The only depth, for both the stored raster and the display, that the format uses.
constexpr std::int32_t accepted_depth = 8;

// White space as scanf's C locale sees it.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* skip_blanks(const char* text) {
  while (is_blank(*text)) {
    ++text;
  }
  return text;
}

// Reads an optionally signed decimal integer after white space, as scanf's %d does, except
// that a number outside the int32 range does not convert instead of wrapping. Returns the
// position after the number, or nullptr when none converts.
const char* scan_int32(const char* text, std::int32_t& value) {
  text = skip_blanks(text);
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') {
    ++text;
  }
  if (*text < '0' || *text > '9') {
    return nullptr;
  }
  // Magnitude of INT32_MIN; anything above it can't fit either sign.
  constexpr std::int64_t magnitude_limit = std::int64_t{1} << 31;
  std::int64_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (magnitude <= magnitude_limit) {
      magnitude = magnitude * 10 + (*text - '0');
    }
  }
  if (magnitude > magnitude_limit - (negative ? 0 : 1)) {
    return nullptr;
  }
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return text;
}

// Matches a line against "<key> %d %d %d" with scanf's rules: the key from the line's first
// character, then three numbers; whatever follows the third is ignored. Like scanf, it stores
// each number that converts before a mismatch. Returns how many converted.
int scan_geometry_line(const char* line, std::string_view key, std::int32_t& first,
                       std::int32_t& second, std::int32_t& third) {
  if (std::strncmp(line, key.data(), key.size()) != 0) {
    return 0;
  }
  const char* rest = line + key.size();
  int converted = 0;
  for (std::int32_t* field : {&first, &second, &third}) {
    rest = scan_int32(rest, *field);
    if (rest == nullptr) {
      break;
    }
    ++converted;
  }
  return converted;
}

// A header line of the form "Key: value" as a field: the key is what comes before the first
// colon and may not be empty or start with a blank; the value follows the colon and its
// blanks. Control bytes, the line end among them, are dropped from both, and then the blanks
// that end the value, which an editor leaves unseen. Returns false for any other line.
bool field_of_line(std::string_view text, pm_image_text& field) {
  auto is_control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || text[0] == ' ' || text[0] == '\t') {
    return false;
  }
  std::string_view value = text.substr(colon + 1);
  value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
  field.key.clear();
  field.value.clear();
  std::remove_copy_if(text.begin(), text.begin() + colon, std::back_inserter(field.key),
                      is_control);
  std::remove_copy_if(value.begin(), value.end(), std::back_inserter(field.value), is_control);
  field.value.erase(field.value.find_last_not_of(' ') + 1);
  return !field.key.empty();
}

// Editors that save UTF-8 may start the file with a byte-order mark, which would otherwise
// become part of the first key.
constexpr std::string_view utf8_byte_order_mark = "\xEF\xBB\xBF";

std::string_view without_byte_order_mark(std::string_view line) {
  if (line.starts_with(utf8_byte_order_mark)) {
    line.remove_prefix(utf8_byte_order_mark.size());
  }
  return line;
}

// The test is on the sizes, not the ratios: a display size that scales both ways alike
// still warns, with the factor 1.
bool pixels_not_square(const face_header& header) {
  return header.image_cols != 0 && header.image_rows != 0 &&
         (header.image_cols != header.data_cols || header.image_rows != header.data_rows);
}

void warn_pixels_not_square(const face_header& header) {
  double xscale = static_cast<double>(header.image_cols) / header.data_cols;
  double yscale = static_cast<double>(header.image_rows) / header.data_rows;
  if (xscale < yscale) {
    pm_message("warning, non-square pixels; to fix do a 'rasterfit -%cscale %g'", 'y',
               yscale / xscale);
  } else {
    pm_message("warning, non-square pixels; to fix do a 'rasterfit -%cscale %g'", 'x',
               xscale / yscale);
  }
}

}  // namespace

bool has_display_size(const face_header& header) {
  return header.image_cols >= 1 && header.image_rows >= 1 &&
         (header.image_cols != header.data_cols || header.image_rows != header.data_rows);
}

face_header_result read_face_header(byte_source& input, const face_reading& reading) {
  face_header header;
  pm_image_text field;
  char line[header_line_bytes];
  for (bool first_line = true;; first_line = false) {
    if (read_line(input, line, header_line_bytes) == nullptr) {
      pm_error("error reading header");
    }
    // Any read of one character ends the header, not only a lone newline: also the newline
    // left over from a 999-character piece, or a last character with no newline at all.
    if (std::strlen(line) == 1) {
      break;
    }
    if (scan_geometry_line(line, "PicData:", header.data_cols, header.data_rows,
                           header.data_depth) == 3) {
      if (header.data_depth != accepted_depth) {
        pm_error("can't handle 'PicData' depth other than 8");
      }
    } else if (scan_geometry_line(line, "Image:", header.image_cols, header.image_rows,
                                  header.image_depth) == 3) {
      if (header.image_depth != accepted_depth) {
        pm_error("can't handle 'Image' depth other than 8");
      }
    } else if (reading.fields != nullptr &&
               field_of_line(first_line ? without_byte_order_mark(line) : line, field) &&
               field.key != "PicData" && field.key != "Image") {
      reading.fields->push_back(field);
    }
  }
  // Sizes before depth: the first check to fail names the most basic fault.
  if (header.data_cols < 1 || header.data_rows < 1) {
    pm_error("invalid header");
  }
  // A "PicData:" line cut short after its size sets the size but leaves the depth at 0,
  // which would give a maxval of 0 that no PGM image may have.
  if (header.data_depth != accepted_depth) {
    pm_error("can't handle 'PicData' depth other than 8");
  }
  int maxval = pm_bitstomaxval(header.data_depth);
  bool non_square = !(reading.fitting && has_display_size(header)) && pixels_not_square(header);
  if (non_square && !reading.quiet_non_square) {
    warn_pixels_not_square(header);
  }
  return {header, maxval, non_square};
}
