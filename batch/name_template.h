#pragma once

// --name TEMPLATE: an output's name made from its picture's header, such as
// "{FirstName}.{LastName}". The template is read once, before any picture; each picture's name
// is then made from its fields.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pm_text.h"

// The longest file name that Linux file systems take, in bytes, the suffix included.
constexpr std::size_t longest_file_name = 255;

// The key that stands for the name the input's own name gives ("gil" for "gil.Z").
constexpr std::string_view file_name_key = "file";

// One piece of a template: text kept as it is, or a key whose value goes in its place.
struct name_piece {
  std::string text;  // the literal text, or the key
  bool key = false;
};

// A template as the user gave it and as its pieces.
struct name_template {
  std::string given;
  std::vector<name_piece> pieces;
};

// Reads the template: "{KEY}" is a key, "{{" and "}}" are braces. Ends the run when a '{' is
// not closed, a '}' closes nothing, a key is empty, the text holds a '/', or no key is named.
name_template parse_name_template(std::string_view given);

// A header value made fit for a file name: '/' and control characters become '_', and so does
// a leading '.'.
std::string file_name_safe(std::string_view value);

// The text cut to at most `bytes` bytes, at a UTF-8 character boundary.
std::string cut_at_character(std::string_view text, std::size_t bytes);

// The picture's file name: the template filled in from its fields (as header_fields gives
// them; the first of a key counts), `file` for the file key, then the extension, the whole cut
// to longest_file_name bytes. A picture that lacks a key the template names, or whose name
// comes out empty, is named `file` instead, with a warning.
std::string name_from_template(const name_template& name, const std::vector<pm_image_text>& fields,
                               std::string_view file, std::string_view extension);
