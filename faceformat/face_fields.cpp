/*
 * Converts each line's key and value separately, then merges lines by the converted key, so
 * lookups compare against UTF-8 keys.
 */
#include "face_fields.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pm_text.h"

std::string utf8_or_latin1(std::string_view bytes) {
  if (pm_utf8codepoints(bytes).has_value()) {
    return std::string(bytes);
  }
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto code = static_cast<unsigned char>(c);
    if (code < 0x80) {
      text += c;
    } else {
      // The top two bits go in the first byte, the low six in the second: 0xE9 becomes 0xC3 0xA9.
      text += static_cast<char>(0xc0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3f));
    }
  }
  return text;
}

std::vector<pm_image_text> header_fields(const std::vector<pm_image_text>& lines) {
  std::vector<pm_image_text> fields;
  for (const pm_image_text& line : lines) {
    std::string_view value = line.value;
    // For a value of blanks alone the search gives npos, and npos + 1 wraps to 0, leaving it
    // empty.
    value = value.substr(0, value.find_last_not_of(" \t") + 1);
    pm_image_text field{utf8_or_latin1(line.key), utf8_or_latin1(value)};
    auto same_key = [&](const pm_image_text& earlier) { return earlier.key == field.key; };
    if (auto earlier = std::find_if(fields.begin(), fields.end(), same_key);
        earlier != fields.end()) {
      earlier->value = std::move(field.value);
    } else {
      fields.push_back(std::move(field));
    }
  }
  return fields;
}

// The pointer leads into `fields`, so it must not be used once that vector is changed or
// destroyed.
const std::string* field_value(const std::vector<pm_image_text>& fields, std::string_view key) {
  for (const pm_image_text& field : fields) {
    if (field.key == key) {
      return &field.value;
    }
  }
  return nullptr;
}
