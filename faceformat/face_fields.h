#pragma once

// A picture's header lines as --list and --index show them: text that any reader of UTF-8
// takes, whatever bytes the file holds.

#include <string>
#include <string_view>
#include <vector>

#include "pm_text.h"

// The bytes as they are when they are valid UTF-8; otherwise each byte read as Latin-1 and
// written in UTF-8. The result is always valid UTF-8.
std::string utf8_or_latin1(std::string_view bytes);

// The header's "Key: value" lines as the reader collected them (file order), made into
// fields: a key that comes again keeps its first place and takes the later value, values lose
// their trailing blanks, and keys and values are made valid UTF-8 by utf8_or_latin1.
std::vector<pm_image_text> header_fields(const std::vector<pm_image_text>& lines);

// The value of the first field with this key, or nullptr.
const std::string* field_value(const std::vector<pm_image_text>& fields, std::string_view key);
