#include "face_fields.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The length of the UTF-8 sequence that starts the text, or 0 when it is not a valid one:
// no overlong forms, no surrogates, nothing above U+10FFFF, so that a text that passes is
// what a strict JSON parser or browser accepts.
std::size_t utf8_sequence_length(std::string_view text) {
  auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte, which rules out the bad forms
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    low = lead == 0xe0 ? 0xa0 : 0x80;
    high = lead == 0xed ? 0x9f : 0xbf;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    low = lead == 0xf0 ? 0x90 : 0x80;
    high = lead == 0xf4 ? 0x8f : 0xbf;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t index = 2; index < length; ++index) {
    if (byte(index) < 0x80 || byte(index) > 0xbf) {
      return 0;
    }
  }
  return length;
}

bool is_utf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = utf8_sequence_length(text);
    if (length == 0) {
      return false;
    }
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace

std::string utf8_or_latin1(std::string_view bytes) {
  if (is_utf8(bytes)) {
    return std::string(bytes);
  }
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto code = static_cast<unsigned char>(c);
    if (code < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xc0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3f));
    }
  }
  return text;
}

std::vector<image_text> header_fields(const std::vector<image_text>& lines) {
  std::vector<image_text> fields;
  for (const image_text& line : lines) {
    std::string_view value = line.value;
    value = value.substr(0, value.find_last_not_of(" \t") + 1);
    image_text field{utf8_or_latin1(line.key), utf8_or_latin1(value)};
    auto same_key = [&](const image_text& earlier) { return earlier.key == field.key; };
    if (auto earlier = std::find_if(fields.begin(), fields.end(), same_key);
        earlier != fields.end()) {
      earlier->value = std::move(field.value);
    } else {
      fields.push_back(std::move(field));
    }
  }
  return fields;
}

const std::string* field_value(const std::vector<image_text>& fields, std::string_view key) {
  for (const image_text& field : fields) {
    if (field.key == key) {
      return &field.value;
    }
  }
  return nullptr;
}
