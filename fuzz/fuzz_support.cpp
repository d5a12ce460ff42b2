#include "fuzz_support.h"

#include <array>
#include <cstdlib>

#include "hooks.h"

namespace {

// A fuzz input of a few KiB holds a few thousand samples at most, so a
// header that declares more can only end in "EOF / read error"; the cap also keeps each
// run's allocation small.
constexpr std::int64_t largest_fuzzed_samples = std::int64_t{1} << 14;

[[noreturn]] void throw_failure(const std::string& report) {
  throw fuzz_failure{report};
}

void drop_warning(const std::string&) {}

}  // namespace

void install_fuzz_handlers() {
  pm_set_fatal_handler(throw_failure);
  pm_set_message_handler(drop_warning);
  pm_reset_options();
}

fuzz_stream fuzz_input_stream(const std::uint8_t* data, std::size_t size) {
  // fmemopen only reads through the pointer in "r" mode; it takes it non-const all the same.
  static std::uint8_t no_bytes = 0;
  void* bytes = size == 0 ? &no_bytes : const_cast<std::uint8_t*>(data);
  fuzz_stream stream(fmemopen(bytes, size, "r"));
  if (!stream) {
    fuzz_finding("fmemopen failed");
  }
  return stream;
}

bool declares_too_many_samples(const face_header& header) {
  return std::int64_t{header.data_cols} * header.data_rows > largest_fuzzed_samples;
}

void fuzz_finding(const std::string& reason) {
  std::fprintf(stderr, "fuzz finding: %s\n", reason.c_str());
  std::abort();
}

void expect_reader_failure(const std::string& report) {
  constexpr std::array<std::string_view, 5> reader_failures = {
      "facegray: error reading header",
      "facegray: can't handle 'PicData' depth other than 8",
      "facegray: can't handle 'Image' depth other than 8",
      "facegray: invalid header",
      "facegray: EOF / read error",
  };
  for (std::string_view expected : reader_failures) {
    if (report == expected) {
      return;
    }
  }
  fuzz_finding("unexpected failure: " + report);
}
