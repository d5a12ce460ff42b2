/*
 * Splits a '--name' template into literal and key pieces once, then joins those pieces into a file
 * name for each picture. Parsing keeps the pieces in the order they are written, so filling in is
 * one pass that appends text, the input's name or a cleaned header value. The result is cut before
 * the extension is added, so a long name never loses its suffix. A missing key or an empty result
 * gives the input's name instead.
 */
#include "name_template.h"

#include <string>
#include <string_view>

#include "face_fields.h"
#include "pm_frame.h"
#include "pm_text.h"

namespace {

// U+0080 to U+009F, the C1 controls, as UTF-8: a Latin-1 header's bytes 0x80 to 0x9F come out
// as these once header_fields has read them.
bool is_c1_control(std::string_view text, std::size_t at) {
  // The length is checked before the second byte is read, so a lone 0xC2 at the end is no match.
  return static_cast<unsigned char>(text[at]) == 0xC2 && at + 1 < text.size() &&
         static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

name_template parse_name_template(std::string_view given) {
  name_template name;
  name.given = given;
  std::string text;
  // Literal characters gather in `text` until a key or the end: "{{a}}-{file}" gives the literal
  // "{a}-", then the key "file".
  auto end_text = [&] {
    if (!text.empty()) {
      name.pieces.push_back({text, false});
      text.clear();
    }
  };
  bool named_a_key = false;
  for (std::size_t at = 0; at < given.size(); ++at) {
    char c = given[at];
    if (c == '{' && given.substr(at).starts_with("{{")) {
      text += '{';
      ++at;
    } else if (c == '}' && given.substr(at).starts_with("}}")) {
      text += '}';
      ++at;
    } else if (c == '{') {
      // Looking for either brace catches a second '{' before the '}': "{a{b}" counts as unclosed.
      std::size_t close = given.find_first_of("{}", at + 1);
      if (close == std::string_view::npos || given[close] == '{') {
        pm_error("the '--name' template '%s' has an unclosed '{'", name.given.c_str());
      }
      if (close == at + 1) {
        pm_error("the '--name' template '%s' has an empty '{}'", name.given.c_str());
      }
      end_text();
      name.pieces.push_back({std::string(given.substr(at + 1, close - at - 1)), true});
      named_a_key = true;
      at = close;
    } else if (c == '}') {
      pm_error("the '--name' template '%s' has a '}' that closes no '{'; write '}}' for a brace",
               name.given.c_str());
    } else if (c == '/') {
      pm_error("the '--name' template '%s' holds a '/'; the folders come from the input",
               name.given.c_str());
    } else {
      text += c;
    }
  }
  end_text();
  // Every picture would take the same name, and all but the first would clash.
  if (!named_a_key) {
    pm_error("the '--name' template '%s' names no key; use '{KEY}' or '{file}'",
             name.given.c_str());
  }
  return name;
}

std::string file_name_safe(std::string_view value) {
  std::string safe;
  safe.reserve(value.size());
  for (std::size_t at = 0; at < value.size(); ++at) {
    auto byte = static_cast<unsigned char>(value[at]);
    // Tested as a pair, since both bytes are above 0x7F and the single-byte test would let them
    // through; the two become one '_'.
    if (is_c1_control(value, at)) {
      safe += '_';
      ++at;
    } else if (byte == '/' || byte < 0x20 || byte == 0x7F || (at == 0 && byte == '.')) {
      safe += '_';
    } else {
      safe += value[at];
    }
  }
  return safe;
}

std::string cut_at_character(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) {
    return std::string(text);
  }
  std::size_t end = bytes;
  // text[end] is the first byte dropped; while it continues a character, cutting there would split
  // that character. A two-byte character cut at 1 gives an empty string.
  while (end > 0 && is_continuation_byte(text[end])) {
    --end;
  }
  return std::string(text.substr(0, end));
}

std::string name_from_template(const name_template& name, const std::vector<pm_image_text>& fields,
                               std::string_view file, std::string_view extension) {
  std::string made;
  const std::string* missing = nullptr;
  for (const name_piece& piece : name.pieces) {
    if (!piece.key) {
      made += piece.text;
    } else if (piece.text == file_name_key) {
      made += file;
    } else if (const std::string* value = field_value(fields, piece.text)) {
      made += file_name_safe(*value);
    } else if (missing == nullptr) {
      // The first missing key is kept for the warning; whatever has been joined is then dropped.
      missing = &piece.text;
    }
  }
  // With ".pgm" this leaves 251 bytes; the test keeps the unsigned subtraction from wrapping.
  std::size_t room =
      longest_file_name > extension.size() ? longest_file_name - extension.size() : 0;
  if (missing == nullptr && !made.empty()) {
    return cut_at_character(made, room) + std::string(extension);
  }
  std::string fallback = cut_at_character(file, room) + std::string(extension);
  if (missing != nullptr) {
    pm_message("warning, no '%s' in the header; named after the file, '%s'", missing->c_str(),
               fallback.c_str());
  } else {
    pm_message("warning, the name from '--name' is empty; named after the file, '%s'",
               fallback.c_str());
  }
  return fallback;
}
