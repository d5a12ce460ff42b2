#pragma once

// The page that --index writes beside the converted pictures, to look through an archive in a
// browser: every picture with its person's name and e-mail, then the files that failed. The
// page loads nothing but the pictures and runs no script.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imagelib.h"

// A converted picture.
struct index_picture {
  std::string image;  // the image file's path relative to the page's folder
  std::string file;   // the input as given, shown when the header names no one
  std::optional<std::pair<std::int32_t, std::int32_t>> display;  // the size to show it at
                                                                 // when the file isn't
  std::vector<image_text> fields;                                // as header_fields gives them
};

// An input that failed, and its message.
struct index_failure {
  std::string file;
  std::string message;
};

// The page's HTML. Pictures are ordered by the bytes of LastName, then FirstName, then image
// path; those without a LastName follow, by path. Every text is escaped and every path
// percent-encoded, so no header can add markup or reach outside the folder.
std::string index_page_html(std::vector<index_picture> pictures,
                            const std::vector<index_failure>& failures);

// Writes the page as `name` in the folder open as `folder`, whole or not at all, named `path`
// in reports. Ends the run when it can't, or when something other than a file is there.
void write_index_page(int folder, const std::string& name, const std::string& path,
                      const std::vector<index_picture>& pictures,
                      const std::vector<index_failure>& failures);
