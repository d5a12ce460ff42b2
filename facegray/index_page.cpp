#include "index_page.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "face_fields.h"

namespace {

// The same escape serves text and attribute values, which are always quoted with '"'.
std::string escaped(std::string_view bytes) {
  std::string text;
  for (char c : utf8_or_latin1(bytes)) {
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

bool comes_before(const index_picture& a, const index_picture& b) {
  std::string a_last = value_of(a, "LastName");
  std::string b_last = value_of(b, "LastName");
  if (a_last.empty() != b_last.empty()) {
    return !a_last.empty();
  }
  if (a_last.empty()) {
    return a.image < b.image;
  }
  // std::string compares as unsigned bytes, so UTF-8 names sort by code point.
  return std::forward_as_tuple(a_last, value_of(a, "FirstName"), a.image) <
         std::forward_as_tuple(b_last, value_of(b, "FirstName"), b.image);
}

void add_picture(std::string& page, const index_picture& picture) {
  std::string name = escaped(shown_name(picture));
  std::string url = relative_url(picture.image);
  page += "<li><a href=\"" + url + "\"><img src=\"" + url + "\" alt=\"" + name + "\"";
  if (picture.display) {
    page += " width=\"" + std::to_string(picture.display->first) + "\" height=\"" +
            std::to_string(picture.display->second) + "\"";
  }
  page += "></a>\n<div class=\"name\">" + name + "</div>\n";
  if (std::string email = value_of(picture, "E-mail"); !email.empty()) {
    page += "<div class=\"email\">" + escaped(email) + "</div>\n";
  }
  std::string others;
  for (const image_text& field : picture.fields) {
    if (field.key != "FirstName" && field.key != "LastName" && field.key != "E-mail") {
      others += "<dt>" + escaped(field.key) + "</dt><dd>" + escaped(field.value) + "</dd>\n";
    }
  }
  if (!others.empty()) {
    page += "<details><summary>more</summary><dl>\n" + others + "</dl></details>\n";
  }
  page += "</li>\n";
}

// The page's policy forbids every script and every load but images from its own place, so
// that a fault in the escaping still can't run anything or reach the network.
constexpr std::string_view page_head =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src 'self'; "
    "style-src 'unsafe-inline'\">\n"
    "<meta name=\"viewport\" content=\"width=device-width\">\n"
    "<title>Faces</title>\n"
    "<style>\n"
    "body { font-family: sans-serif; margin: 1em; }\n"
    "ul.faces { list-style: none; padding: 0; display: grid; gap: 1.5em;\n"
    "           grid-template-columns: repeat(auto-fill, 14em); }\n"
    "ul.faces li { overflow-wrap: anywhere; }\n"
    "ul.faces img { display: block; margin-bottom: 0.3em; }\n"
    ".name { font-weight: bold; }\n"
    ".email, details { font-size: 0.9em; }\n"
    "dt { font-style: italic; }\n"
    "dd { margin-left: 1em; }\n"
    "</style>\n"
    "</head>\n"
    "<body>\n";

}  // namespace

std::string index_page_html(std::vector<index_picture> pictures,
                            const std::vector<index_failure>& failures) {
  std::stable_sort(pictures.begin(), pictures.end(), comes_before);
  std::string page(page_head);
  page += "<h1>" + std::to_string(pictures.size()) +
          (pictures.size() == 1 ? " picture" : " pictures") + "</h1>\n<ul class=\"faces\">\n";
  for (const index_picture& picture : pictures) {
    add_picture(page, picture);
  }
  page += "</ul>\n";
  if (!failures.empty()) {
    page += "<h2>" + std::to_string(failures.size()) + " failed</h2>\n<ul class=\"failures\">\n";
    for (const index_failure& failure : failures) {
      page +=
          "<li><code>" + escaped(failure.file) + "</code>: " + escaped(failure.message) + "</li>\n";
    }
    page += "</ul>\n";
  }
  page += "</body>\n</html>\n";
  return page;
}

void write_index_page(int folder, const std::string& name, const std::string& path,
                      const std::vector<index_picture>& pictures,
                      const std::vector<index_failure>& failures) {
  std::string page = index_page_html(pictures, failures);
  pending_output output;
  pm_openoutputat(folder, name.c_str(), path.c_str(), output);
  if (std::fwrite(page.data(), 1, page.size(), output.stream) != page.size()) {
    pm_error("error writing '%s': %s", path.c_str(), std::strerror(errno));
  }
  pm_commitoutput(output);
}
