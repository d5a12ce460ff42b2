/*
 * Decodes strict UTF-8 one sequence at a time; the first malformed or cut-short one discards the
 * whole result, while empty text gives an empty string.
 */
#include <optional>
#include <string>
#include <string_view>

#include "pm_text.h"

std::optional<std::u32string> pm_utf8codepoints(std::string_view text) {
  std::u32string points;
  for (std::size_t at = 0; at < text.size();) {
    auto byte = static_cast<unsigned char>(text[at]);
    // 0xC0 and 0xC1 could only begin overlong forms, and 0xF5 upward would pass 0x10FFFF.
    std::size_t length = byte < 0x80                    ? 1
                         : byte >= 0xC2 && byte <= 0xDF ? 2
                         : byte >= 0xE0 && byte <= 0xEF ? 3
                         : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                        : 0;
    if (length == 0 || at + length > text.size()) {
      return std::nullopt;
    }
    // For length 3 the mask is 0x0F, the lead byte's payload bits.
    char32_t point = length == 1 ? byte : static_cast<char32_t>(byte & (0x7F >> length));
    for (std::size_t next = 1; next < length; ++next) {
      auto continuation = static_cast<unsigned char>(text[at + next]);
      if ((continuation & 0xC0) != 0x80) {
        return std::nullopt;
      }
      point = point << 6 | (continuation & 0x3F);
    }
    constexpr char32_t smallest_of_length[] = {0, 0, 0x80, 0x800, 0x10000};
    // E0 80 80 decodes to 0, below 0x800, so it is refused as overlong.
    if (point < smallest_of_length[length] || point > 0x10FFFF ||
        (point >= 0xD800 && point <= 0xDFFF)) {
      return std::nullopt;
    }
    points.push_back(point);
    at += length;
  }
  return points;
}
