#include "output_format.h"

#include <algorithm>
#include <cctype>

#include "imagelib.h"

namespace {

bool ends_with_any_case(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<long>(suffix.size()),
                    [](char wanted, char given) {
                      return std::tolower(static_cast<unsigned char>(given)) == wanted;
                    });
}

}  // namespace

const output_format* format_of_name(std::string_view name) {
  for (const output_format& format : output_formats) {
    if (ends_with_any_case(name, format.suffix)) {
      return &format;
    }
  }
  return nullptr;
}

const output_format& format_for_browsers() {
  return *std::ranges::find_if(
      output_formats, [](const output_format& format) { return format.shown_by_browsers; });
}

void write_in_format(std::FILE* output, const face_picture& picture, const output_format& format,
                     bool comments) {
  if (!format.built) {
    pm_error("this facegray was built without %s support (%s)", format.name, format.library);
  }
  format.write(output, picture, comments);
}
