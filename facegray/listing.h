#pragma once

// One line of --list: what a picture holds, as a JSON object on a line of its own, for jq and
// scripts.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pm_text.h"

// One picture as --list reports it. Any bytes may stand in its texts.
struct picture_listing {
  std::string file;                   // the input's path as given
  std::optional<std::string> member;  // the picture's path inside a bundle
  std::vector<pm_image_text> fields;  // as header_fields gives them
  std::int32_t cols = 0;              // the stored size
  std::int32_t rows = 0;
  std::optional<std::pair<std::int32_t, std::int32_t>> display;  // the "Image:" size, if any
  std::vector<std::string> warnings;                             // each without the program name
  std::optional<std::string> error;  // set when the picture failed; then only file, member and
                                     // output go with it
  // Whether the line says where '--outdir' writes the picture: not for standard input.
  bool has_output = false;
  std::optional<std::string> output;  // the path below the output folder; none: not written
  std::optional<std::string> reason;  // why a picture that reads is not written
  // Set for a file passed over as not a picture; then only file and member go with it.
  std::optional<std::string> skipped;
};

// The picture as one line of JSON and a newline:
//   {"file": ..., ["member": ...,] ["output": PATH or null, ["reason": ...,]] "fields": {...},
//    "size": [C, R], "display": [C, R] or null, "warnings": [...]}
// or {"file": ..., ["member": ...,] ["output": null,] "error": ...}, or for a file passed over
// {"file": ..., ["member": ...,] "skipped": ...}. Texts that are not valid UTF-8 are read as
// Latin-1, so the line is valid JSON whatever the bytes.
std::string listing_line(const picture_listing& picture);
