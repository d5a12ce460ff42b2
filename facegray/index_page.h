#pragma once

// The pages that --index writes beside the converted pictures, to look people up in a browser:
// picture pages of at most index_pictures_per_page cards each (index.html, index-2.html, ...),
// each card the picture with its person's name, e-mail and folder; people.html, everyone as a
// line of text linked to their card; and, on index.html, the files that failed and those
// passed over. Every page has the run's counts, a search box, an A-Z bar and the folders. The
// pages load nothing but the pictures and run no script but their own search (index_search.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pm_text.h"

// A converted picture.
struct index_picture {
  std::string image;  // the image file's path relative to the pages' folder
  std::string file;   // the input as given, shown when the header names no one
  std::optional<std::pair<std::int32_t, std::int32_t>> display;  // the size to show it at
  std::vector<pm_image_text> fields;                             // as header_fields gives them
};

// An input that failed, and its message.
struct index_failure {
  std::string file;
  std::string message;
};

// A file that a walk met and passed over, since it is plainly not a picture, and why.
struct index_passed_over {
  std::string file;
  std::string reason;
};

// What the pages show: a whole run.
struct index_contents {
  std::vector<index_picture> pictures;
  std::vector<index_failure> failures;
  std::vector<index_passed_over> passed_over;
};

// A page's name in the output folder and its HTML.
struct index_file {
  std::string name;
  std::string html;
};

// A page's cost in the browser follows its cards: 1,000 are parsed and laid out in a small
// fraction of a second, where 20,000 on one page took 42 s.
constexpr std::size_t index_pictures_per_page = 1000;

// The names of every page a run of this many pictures can write: index.html, index-2.html, ...
// as many as the pictures fill, and people.html.
std::vector<std::string> index_page_names(std::size_t pictures);

// The pages, index.html first and people.html last. Pictures are ordered by the initial of
// LastName (A to Z, accents and case aside, then other initials), then by the bytes of
// LastName, FirstName and image path; those without a LastName follow, by path. Every text is
// escaped and every path percent-encoded, so no header can add markup or reach outside the
// folder.
std::vector<index_file> index_pages_html(index_contents run);

// Writes the pages into the folder open as `folder` (`shown_folder` in reports), each whole or
// not at all. Ends the run when one can't be, or when something other than a file is at a
// page's name.
void write_index_pages(int folder, const std::string& shown_folder, index_contents run);
