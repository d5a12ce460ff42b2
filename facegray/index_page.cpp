#include "index_page.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "face_fields.h"
#include "index_search.h"
#include "pm_frame.h"
#include "pm_output.h"
#include "pm_text.h"

namespace {

// Appends the parts: one append each, where a chain of + would make a string for each step.
void append(std::string& text, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    text += part;
  }
}

// The same escape serves text and attribute values, which are always quoted with '"'. Text in
// ASCII is UTF-8 already, as most headers are.
void append_escaped(std::string& text, std::string_view bytes) {
  std::string converted;
  if (!std::all_of(bytes.begin(), bytes.end(),
                   [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    converted = utf8_or_latin1(bytes);
    bytes = converted;
  }
  for (char c : bytes) {
    switch (c) {
      case '&':
        text += "&amp;";
        break;
      case '<':
        text += "&lt;";
        break;
      case '>':
        text += "&gt;";
        break;
      case '"':
        text += "&quot;";
        break;
      case '\'':
        text += "&#39;";
        break;
      default:
        text += c;
    }
  }
}

std::string escaped(std::string_view bytes) {
  std::string text;
  append_escaped(text, bytes);
  return text;
}

// A relative URL for the path: every byte but the unreserved ones and '/' percent-encoded, so
// that a ':' can't make a scheme of the first part, and '?', '#' or '%' in a name stay part
// of it.
std::string relative_url(std::string_view path) {
  constexpr char hex_digits[] = "0123456789ABCDEF";
  std::string url;
  for (char c : path) {
    auto code = static_cast<unsigned char>(c);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url += c;
    } else {
      url += '%';
      url += hex_digits[code >> 4];
      url += hex_digits[code & 15];
    }
  }
  return url;
}

std::string value_of(const index_picture& picture, std::string_view key) {
  const std::string* value = field_value(picture.fields, key);
  return value != nullptr ? *value : std::string();
}

// FirstName LastName, or the one of them present, or else the input's name.
std::string shown_name(const index_picture& picture) {
  std::string first = value_of(picture, "FirstName");
  std::string last = value_of(picture, "LastName");
  std::string name = first + (!first.empty() && !last.empty() ? " " : "") + last;
  return name.empty() ? picture.file : name;
}

// The A-Z bar's sections, and one after Z for every other initial and for no LastName.
constexpr int letter_sections = 26;
constexpr int other_section = letter_sections;

// The letter under each accented capital or small letter of Latin-1 (U+00C0 to U+00FF) and of
// Latin Extended-A (U+0100 to U+017F), as a reader of a list of names would file them; '.'
// marks a sign that is no letter, and letters that alphabets file after Z.
constexpr std::string_view latin1_letters =
    "AAAAAAACEEEEIIIIDNOOOOO.OUUUUY.SAAAAAAACEEEEIIIIDNOOOOO.OUUUUY.Y";
constexpr std::string_view extended_a_letters =
    "AAAAAACCCCCCCCDDDDEEEEEEEEEEGGGGGGGGHHHHIIIIIIIIIIIIJJKKKLLLLLLLLLLNNNNNNNNNOOOOOOOORRRRRRSSSS"
    "SSSSTTTTTTUUUUUUUUUUUUWWYYYZZZZZZS";

// The section of a LastName: its first letter without case or accent.
int section_of(const std::string& last_name) {
  if (last_name.empty()) {
    return other_section;
  }
  std::optional<std::u32string> points = pm_utf8codepoints(utf8_or_latin1(last_name));
  char32_t first = points->front();
  char letter = '.';
  if (first < 0x80) {
    letter = static_cast<char>(first);
  } else if (first >= 0xc0 && first < 0x100) {
    letter = latin1_letters[first - 0xc0];
  } else if (first >= 0x100 && first < 0x180) {
    letter = extended_a_letters[first - 0x100];
  }
  if (letter >= 'a' && letter <= 'z') {
    return letter - 'a';
  }
  if (letter >= 'A' && letter <= 'Z') {
    return letter - 'A';
  }
  return other_section;
}

std::string section_label(int section) {
  return section == other_section ? "#" : std::string(1, static_cast<char>('A' + section));
}

std::string section_anchor(int section) {
  return section == other_section ? "letter-other" : "letter-" + section_label(section);
}

// A picture with what its pages show of it, worked out once for its card and its line.
struct shown_picture {
  index_picture picture;
  std::string url;   // the image's, relative
  std::string name;  // escaped, as are the email, folder_text and company
  std::string email;
  std::string folder_text;
  std::string company;
  std::string last;    // LastName, raw, for the order
  std::string first;   // FirstName, raw, for the order
  std::string folder;  // the folder below the output folder, raw; empty at the top
  int section = other_section;
};

bool comes_before(const shown_picture& a, const shown_picture& b) {
  if (a.last.empty() != b.last.empty()) {
    return !a.last.empty();
  }
  if (a.last.empty()) {
    return a.picture.image < b.picture.image;
  }
  // std::string compares as unsigned bytes, so UTF-8 names sort by code point.
  return std::forward_as_tuple(a.section, a.last, a.first, a.picture.image) <
         std::forward_as_tuple(b.section, b.last, b.first, b.picture.image);
}

// The run laid out in pages.
struct layout {
  std::vector<shown_picture> pictures;  // in page order
  std::size_t pages = 1;                // picture pages; index.html even with no picture
  std::array<std::size_t, letter_sections + 1> section_starts{};  // first picture, or none
  std::map<std::string, std::size_t> folders;                     // pictures in each
  std::vector<index_failure> failures;
  std::vector<index_passed_over> passed_over;
};

constexpr std::size_t no_picture = static_cast<std::size_t>(-1);

std::string picture_page_name(std::size_t page) {
  return page == 1 ? "index.html" : "index-" + std::to_string(page) + ".html";
}

std::size_t page_of(std::size_t picture) {
  return picture / index_pictures_per_page + 1;
}

layout laid_out(index_contents run) {
  std::vector<shown_picture> pictures;
  pictures.reserve(run.pictures.size());
  for (index_picture& picture : run.pictures) {
    shown_picture shown;
    shown.url = relative_url(picture.image);
    shown.name = escaped(shown_name(picture));
    shown.email = escaped(value_of(picture, "E-mail"));
    shown.company = escaped(value_of(picture, "Company"));
    shown.last = value_of(picture, "LastName");
    shown.first = value_of(picture, "FirstName");
    shown.section = section_of(shown.last);
    std::size_t slash = picture.image.rfind('/');
    shown.folder = slash == std::string::npos ? "" : picture.image.substr(0, slash);
    shown.folder_text = escaped(shown.folder);
    shown.picture = std::move(picture);
    pictures.push_back(std::move(shown));
  }
  // The order is found on indices, so each record moves once.
  std::vector<std::size_t> order(pictures.size());
  for (std::size_t index = 0; index < order.size(); ++index) {
    order[index] = index;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return comes_before(pictures[a], pictures[b]);
  });
  layout pages;
  pages.pictures.reserve(pictures.size());
  for (std::size_t index : order) {
    pages.pictures.push_back(std::move(pictures[index]));
  }
  pages.pages = std::max<std::size_t>(
      1, (pages.pictures.size() + index_pictures_per_page - 1) / index_pictures_per_page);
  pages.section_starts.fill(no_picture);
  for (std::size_t index = pages.pictures.size(); index-- > 0;) {
    pages.section_starts[static_cast<std::size_t>(pages.pictures[index].section)] = index;
  }
  for (const shown_picture& picture : pages.pictures) {
    if (!picture.folder.empty()) {
      ++pages.folders[picture.folder];
    }
  }
  pages.failures = std::move(run.failures);
  pages.passed_over = std::move(run.passed_over);
  return pages;
}

std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The page's policy forbids every script but the search and every load but images from its own
// place, so that a fault in the escaping still can't run anything or reach the network.
std::string page_head(std::string_view title) {
  std::string head =
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src 'self'; "
      "style-src 'unsafe-inline'; script-src ";
  head += index_search_source();
  head +=
      "\">\n"
      "<meta name=\"viewport\" content=\"width=device-width\">\n"
      // Nothing is drawn before the whole list is in: a browser that draws while it parses lays
      // the list out again each time, and a list of 20,000 then took chromium 1 to 18 s to
      // parse on a busy machine, against 1 to 3 s.
      "<link rel=\"expect\" href=\"#page-end\" blocking=\"render\">\n"
      "<title>";
  head += title;
  head +=
      "</title>\n"
      "<style>\n"
      "body { font-family: sans-serif; margin: 1em; }\n"
      "[hidden] { display: none !important; }\n"
      "h1 { font-size: 1.5em; }\n"
      "h1 a { text-decoration: none; }\n"
      "nav { margin: 0.5em 0; line-height: 1.6; }\n"
      "nav.letters a, nav.letters span { display: inline-block; min-width: 1.3em; "
      "text-align: center; }\n"
      "nav.letters span { color: #aaa; }\n"
      ".search input { font-size: 1.1em; width: 20em; max-width: 100%; }\n"
      "#count { margin-left: 0.5em; }\n"
      "ul.faces { list-style: none; padding: 0; display: grid; gap: 1.5em;\n"
      "           grid-template-columns: repeat(auto-fill, 14em); }\n"
      "ul.faces li { overflow-wrap: anywhere; }\n"
      "ul.faces img { display: block; margin-bottom: 0.3em; }\n"
      ".name { font-weight: bold; }\n"
      ".email, .folder, details { font-size: 0.9em; }\n"
      ".folder { color: #555; }\n"
      "dt { font-style: italic; }\n"
      "dd { margin-left: 1em; }\n"
      "ul.people { list-style: none; padding: 0; }\n"
      "ul.people li { overflow-wrap: anywhere; }\n"
      "ul.people span:not(:empty)::before { content: \" \\00b7  \"; }\n"
      "</style>\n"
      "</head>\n"
      "<body>\n";
  return head;
}

std::string page_end() {
  return "<script id=\"page-end\">" + std::string(index_search_script()) +
         "</script>\n</body>\n</html>\n";
}

// The head of every page: the run's counts, each a link to its list, the pages, the search
// box, the A-Z bar and the folders. `page` is the picture page's number, 0 for people.html.
void add_top(std::string& html, const layout& pages, std::size_t page) {
  std::string lists = page == 1 ? "" : "index.html";
  html += "<header>\n<h1><a href=\"#pictures\">" +
          counted(pages.pictures.size(), "picture", "pictures") + "</a> \xc2\xb7 ";
  std::string failed = counted(pages.failures.size(), "failed", "failed");
  html += pages.failures.empty() ? failed : "<a href=\"" + lists + "#failed\">" + failed + "</a>";
  html += " \xc2\xb7 ";
  std::string passed = counted(pages.passed_over.size(), "passed over", "passed over");
  html += pages.passed_over.empty() ? passed
                                    : "<a href=\"" + lists + "#passed-over\">" + passed + "</a>";
  html += "</h1>\n<nav class=\"pages\">Pages:";
  for (std::size_t number = 1; number <= pages.pages; ++number) {
    std::string label = std::to_string(number);
    html += number == page ? " <b>" + label + "</b>"
                           : " <a href=\"" + picture_page_name(number) + "\">" + label + "</a>";
  }
  html += page == 0 ? " \xc2\xb7 <b>everyone</b></nav>\n"
                    : " \xc2\xb7 <a href=\"people.html\">everyone</a></nav>\n";
  html +=
      "<div class=\"search\" id=\"search\" hidden><input type=\"search\" id=\"query\" "
      "placeholder=\"name, e-mail, company or folder\" aria-label=\"search\"><span "
      "id=\"count\"></span>";
  if (page != 0 && pages.pages > 1) {
    html += " <a id=\"everyone\" href=\"people.html\">search everyone</a>";
  }
  html += "</div>\n<nav class=\"letters\">";
  for (int section = 0; section <= other_section; ++section) {
    std::size_t start = pages.section_starts[static_cast<std::size_t>(section)];
    std::string label = section_label(section);
    if (start == no_picture) {
      html += "<span>" + label + "</span>";
      continue;
    }
    std::string target =
        page == 0 || page_of(start) == page ? "" : picture_page_name(page_of(start));
    html += "<a href=\"" + target + "#" + section_anchor(section) + "\">" + label + "</a>";
  }
  html += "</nav>\n";
  if (!pages.folders.empty()) {
    html += "<nav class=\"folders\">Folders:";
    bool first = true;
    for (const auto& [folder, count] : pages.folders) {
      // Quoted, since the search splits its words at blanks; a quote inside is doubled.
      std::string query = "folder:\"";
      for (char c : folder) {
        query += c == '"' ? std::string("\"\"") : std::string(1, c);
      }
      query += '"';
      html += std::string(first ? " " : " \xc2\xb7 ") + "<a href=\"#q=" + relative_url(query) +
              "\">" + escaped(folder) + "</a> " + std::to_string(count);
      first = false;
    }
    html += "</nav>\n";
  }
  html += "</header>\n";
}

// The card's anchor, for people.html's links.
std::string card_anchor(std::size_t index) {
  std::string anchor = "p";
  anchor += std::to_string(index + 1);
  return anchor;
}

// The li that starts a section carries the section's anchor.
std::string item_start(const layout& pages, std::size_t index) {
  int section = pages.pictures[index].section;
  if (pages.section_starts[static_cast<std::size_t>(section)] == index) {
    return "<li id=\"" + section_anchor(section) + "\">";
  }
  return "<li>";
}

void add_card(std::string& html, const layout& pages, std::size_t index) {
  const shown_picture& shown = pages.pictures[index];
  const index_picture& picture = shown.picture;
  append(html, {item_start(pages, index), "<a id=\"", card_anchor(index), "\" href=\"", shown.url,
                "\"><img src=\"", shown.url, "\" alt=\"", shown.name, "\""});
  if (picture.display) {
    append(html, {" width=\"", std::to_string(picture.display->first), "\" height=\"",
                  std::to_string(picture.display->second), "\""});
  }
  append(html, {" loading=\"lazy\" decoding=\"async\"></a>\n<div class=\"name\">", shown.name,
                "</div>\n"});
  if (!shown.email.empty()) {
    append(html, {"<div class=\"email\">", shown.email, "</div>\n"});
  }
  if (!shown.folder.empty()) {
    append(html, {"<div class=\"folder\">", shown.folder_text, "</div>\n"});
  }
  bool others = false;
  for (const pm_image_text& field : picture.fields) {
    if (field.key != "FirstName" && field.key != "LastName" && field.key != "E-mail") {
      if (!others) {
        html += "<details><summary>more</summary><dl>\n";
        others = true;
      }
      html += "<dt>";
      append_escaped(html, field.key);
      html += field.key == "Company" ? "</dt><dd class=\"company\">" : "</dt><dd>";
      append_escaped(html, field.value);
      html += "</dd>\n";
    }
  }
  if (others) {
    html += "</dl></details>\n";
  }
  html += "</li>\n";
}

void add_person(std::string& html, const layout& pages, std::size_t index) {
  const shown_picture& shown = pages.pictures[index];
  // Empty parts stay, so that each line has its four in the same places.
  append(html,
         {item_start(pages, index), "<a class=\"name\" href=\"", picture_page_name(page_of(index)),
          "#", card_anchor(index), "\">", shown.name, "</a><span class=\"email\">", shown.email,
          "</span><span class=\"folder\">", shown.folder_text, "</span><span class=\"company\">",
          shown.company, "</span></li>\n"});
}

void add_run_lists(std::string& html, const layout& pages) {
  if (!pages.failures.empty()) {
    html += "<h2 id=\"failed\">" + counted(pages.failures.size(), "failed", "failed") +
            "</h2>\n<ul class=\"failures\">\n";
    for (const index_failure& failure : pages.failures) {
      html +=
          "<li><code>" + escaped(failure.file) + "</code>: " + escaped(failure.message) + "</li>\n";
    }
    html += "</ul>\n";
  }
  if (!pages.passed_over.empty()) {
    html += "<h2 id=\"passed-over\">" +
            counted(pages.passed_over.size(), "passed over", "passed over") +
            "</h2>\n<ul class=\"passed-over\">\n";
    for (const index_passed_over& file : pages.passed_over) {
      html += "<li><code>" + escaped(file.file) + "</code>: " + escaped(file.reason) + "</li>\n";
    }
    html += "</ul>\n";
  }
}

std::string picture_page(const layout& pages, std::size_t page) {
  std::string title = pages.pages == 1 ? "Faces"
                                       : "Faces, page " + std::to_string(page) + " of " +
                                             std::to_string(pages.pages);
  std::string html = page_head(title);
  add_top(html, pages, page);
  html += "<ul class=\"faces\" id=\"pictures\">\n";
  std::size_t end = std::min(pages.pictures.size(), page * index_pictures_per_page);
  for (std::size_t index = (page - 1) * index_pictures_per_page; index < end; ++index) {
    add_card(html, pages, index);
  }
  html += "</ul>\n";
  if (page == 1) {
    add_run_lists(html, pages);
  }
  return html + page_end();
}

std::string people_page(const layout& pages) {
  std::string html = page_head("Faces: everyone");
  add_top(html, pages, 0);
  html += "<ul class=\"people\" id=\"pictures\">\n";
  for (std::size_t index = 0; index < pages.pictures.size(); ++index) {
    add_person(html, pages, index);
  }
  html += "</ul>\n";
  return html + page_end();
}

}  // namespace

std::vector<std::string> index_page_names(std::size_t pictures) {
  std::vector<std::string> names;
  std::size_t pages =
      std::max<std::size_t>(1, (pictures + index_pictures_per_page - 1) / index_pictures_per_page);
  for (std::size_t page = 1; page <= pages; ++page) {
    names.push_back(picture_page_name(page));
  }
  names.emplace_back("people.html");
  return names;
}

std::vector<index_file> index_pages_html(index_contents run) {
  layout pages = laid_out(std::move(run));
  std::vector<index_file> files;
  for (std::size_t page = 1; page <= pages.pages; ++page) {
    files.push_back({picture_page_name(page), picture_page(pages, page)});
  }
  files.push_back({"people.html", people_page(pages)});
  return files;
}

void write_index_pages(int folder, const std::string& shown_folder, index_contents run) {
  for (const index_file& file : index_pages_html(std::move(run))) {
    std::string path = shown_folder + "/" + file.name;
    pm_pending_output output;
    pm_openoutputat(folder, file.name.c_str(), path.c_str(), output);
    // Flushed here, so that a page the disk has no room for is named in the report.
    if (std::fwrite(file.html.data(), 1, file.html.size(), output.stream) != file.html.size() ||
        std::fflush(output.stream) != 0) {
      pm_error("error writing '%s': %s", path.c_str(), std::strerror(errno));
    }
    pm_commitoutput(output);
  }
}
