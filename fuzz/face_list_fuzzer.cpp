// Fuzzes --list: whatever the bytes, the picture's line must be one strict JSON object on one
// line, with the file name it was given. The first bytes up to a newline also serve as the file
// name, so that names of any bytes are listed too.

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "face_fields.h"
#include "list_pictures.h"
#include "listing.h"
#include "test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  start_fuzz_input();
  std::string_view file = fuzz_bytes(data, size);
  picture_listing picture;
  picture.file = file.substr(0, std::min(file.find('\n'), std::size_t{64}));
  try {
    byte_source header_input = file_source(memory_stream(file).release());
    face_header header = read_face_header(header_input).header;
    if (declares_too_many_samples(header)) {
      return 0;
    }
    take_warnings();
    byte_source input = file_source(memory_stream(file).release());
    read_listing(input, picture);
  } catch (const fatal_error& failure) {
    expect_reader_failure(failure.report);
    picture.error = failure.report;
  }
  picture.warnings = take_warnings();
  std::string line = listing_line(picture);
  if (!line.ends_with("\n") || line.find('\n') != line.size() - 1) {
    fuzz_finding("listing is not one line: " + line);
  }
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception& error) {
    fuzz_finding(std::string("listing is not JSON: ") + error.what());
  }
  if (!parsed.is_object() || parsed["file"] != utf8_or_latin1(picture.file)) {
    fuzz_finding("listing lost its file name: " + line);
  }
  if (picture.error ? parsed["error"] != utf8_or_latin1(*picture.error)
                    : parsed["size"] != nlohmann::json{picture.cols, picture.rows}) {
    fuzz_finding("listing lost the picture's size or error: " + line);
  }
  return 0;
}
