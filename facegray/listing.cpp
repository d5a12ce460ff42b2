/*
 * Builds one JSON line from a picture_listing: a skipped file returns early, the rest end with
 * either an error or the picture's details, and each text passes through utf8_or_latin1 because
 * dump() throws on invalid UTF-8.
 */
#include "listing.h"

#include <nlohmann/json.hpp>
#include <string>

#include "face_fields.h"
#include "pm_text.h"

std::string listing_line(const picture_listing& picture) {
  // ordered_json keeps the keys in the order they are set: the header's order for the fields.
  nlohmann::ordered_json line;
  line["file"] = utf8_or_latin1(picture.file);
  if (picture.member) {
    line["member"] = utf8_or_latin1(*picture.member);
  }
  if (picture.skipped) {
    line["skipped"] = utf8_or_latin1(*picture.skipped);
    return line.dump() + "\n";
  }
  // When false, the key is left out; null instead means that no image is written.
  if (picture.has_output) {
    if (picture.output) {
      line["output"] = utf8_or_latin1(*picture.output);
    } else {
      line["output"] = nullptr;
    }
    if (picture.reason && !picture.error) {
      line["reason"] = utf8_or_latin1(*picture.reason);
    }
  }
  if (picture.error) {
    line["error"] = utf8_or_latin1(*picture.error);
  } else {
    // Starting as an object gives {} rather than null without fields. A repeated key keeps its
    // first place but takes the last value.
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    for (const pm_image_text& field : picture.fields) {
      fields[utf8_or_latin1(field.key)] = utf8_or_latin1(field.value);
    }
    line["fields"] = std::move(fields);
    line["size"] = {picture.cols, picture.rows};
    if (picture.display) {
      line["display"] = {picture.display->first, picture.display->second};
    } else {
      line["display"] = nullptr;
    }
    nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
    for (const std::string& warning : picture.warnings) {
      warnings.push_back(utf8_or_latin1(warning));
    }
    line["warnings"] = std::move(warnings);
  }
  // Without an indent, dump() adds no line breaks and escapes those inside texts.
  return line.dump() + "\n";
}
