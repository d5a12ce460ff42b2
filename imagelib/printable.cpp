/*
 * Copies text with its control bytes written as backslash escapes; other bytes, backslashes and
 * those from 0x80 up included, pass unchanged.
 */
#include <cstdio>
#include <string>
#include <string_view>

#include "pm_text.h"

std::string pm_printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      shown += c;
      continue;
    }
    switch (c) {
      case '\n':
        shown += "\\n";
        break;
      case '\r':
        shown += "\\r";
        break;
      case '\t':
        shown += "\\t";
        break;
      default: {
        // Holds a backslash, x, two hex digits and the terminating null: byte 27 gives \x1b.
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
        shown += escaped;
      }
    }
  }
  return shown;
}
