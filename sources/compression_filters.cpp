#include "compression_filters.h"

#include <archive.h>

#include <array>
#include <cstring>
#include <memory>

#include "compression_filters_hooks.h"
#include "pm_frame.h"

namespace {

// compress (.Z) is not among them: the program decodes it itself (lzw_decode.h).
struct compression_filter {
  const char* name;
  std::string_view signature;
  filter_support support;
  bool checked = false;  // whether the libarchive linked in has been asked
  bool present = false;  // its support call succeeded without an outside program
};

std::array<compression_filter, 3>& filters() {
  static std::array<compression_filter, 3> rows = {{
      {"gzip", std::string_view("\x1f\x8b", 2), archive_read_support_filter_gzip},
      {"bzip2", "BZh", archive_read_support_filter_bzip2},
      {"xz",
       std::string_view("\xfd"
                        "7zXZ\0",
                        6),
       archive_read_support_filter_xz},
  }};
  return rows;
}

struct archive_freer {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

// A library built without a compression's own code answers ARCHIVE_WARN and would run an
// outside program on the data instead: that counts as missing, so that what a file's bytes
// start with never runs a program. The answer is asked once, on a reader of its own.
bool is_present(compression_filter& filter) {
  if (!filter.checked) {
    std::unique_ptr<archive, archive_freer> probe(archive_read_new());
    if (!probe) {
      pm_error("out of memory allocating a decompressor");
    }
    filter.present = filter.support(probe.get()) == ARCHIVE_OK;
    filter.checked = true;
  }
  return filter.present;
}

const compression_filter* missing_filter_for(std::string_view start) {
  for (compression_filter& filter : filters()) {
    if (start.starts_with(filter.signature) && !is_present(filter)) {
      return &filter;
    }
  }
  return nullptr;
}

}  // namespace

void refuse_missing_filter(std::string_view start) {
  if (const compression_filter* filter = missing_filter_for(start)) {
    pm_error("this facegray's libarchive was built without %s support", filter->name);
  }
}

bool needs_missing_filter(std::string_view start) {
  return missing_filter_for(start) != nullptr;
}

void support_filters(archive* reader) {
  for (compression_filter& filter : filters()) {
    if (is_present(filter)) {
      filter.support(reader);
    }
  }
}

filter_support replace_filter_support(const char* name, filter_support support) {
  for (compression_filter& filter : filters()) {
    if (std::strcmp(filter.name, name) == 0) {
      filter_support replaced = filter.support;
      filter.support = support;
      filter.checked = false;
      return replaced;
    }
  }
  return nullptr;
}
