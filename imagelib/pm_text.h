#pragma once

// Text: text that travels with an image, UTF-8 told apart from other bytes, and text from
// outside made safe to show in a report.

#include <optional>
#include <string>
#include <string_view>

// Text that travels with an image: a PGM comment line "# key: value", or a PNG text chunk.
struct pm_image_text {
  std::string key;
  std::string value;
};

// The code points of UTF-8 text, or nothing when the bytes break its rules: a sequence cut
// short, an overlong form, a surrogate, a point past U+10FFFF. Text chunks are told apart and
// converted by it.
std::optional<std::u32string> pm_utf8codepoints(std::string_view text);

// Escapes control characters (as \n, \t, \xHH) so that a name read from outside stays on
// one line and runs no terminal sequence in a report; every report passes through it.
std::string pm_printable(std::string_view text);
