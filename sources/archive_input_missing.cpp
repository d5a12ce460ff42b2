#include "archive_input.h"
#include "imagelib.h"
#include "input_start.h"

// This build was made without libarchive: compressed input is still recognised by its
// signature, so that it gets this message rather than a header error; bundles are read as
// the plain files they are.

namespace {

// The longest signature, xz's.
constexpr std::size_t signature_bytes = 6;

[[noreturn]] void end_without_archive() {
  pm_error("this facegray was built without compressed input support (libarchive)");
}

}  // namespace

input_content content_of(std::FILE* file) {
  return starts_with_signature(take_start(file, signature_bytes)) ? input_content::compressed
                                                                  : input_content::plain;
}

const char* open_input_data(stream_holder& input) {
  std::string start = take_start(input.get(), signature_bytes);
  if (starts_with_signature(start)) {
    end_without_archive();
  }
  put_back(input.get(), start);
  return nullptr;
}

void decompress_input(stream_holder& input) {
  open_input_data(input);
}

const char* plain_bundle_kind(std::FILE* stream, std::string start) {
  put_back(stream, start);
  return nullptr;
}

struct bundle_reading {};

void bundle_closer::operator()(bundle_reading* bundle) const {
  delete bundle;
}

bundle_holder open_bundle(stream_holder) {
  end_without_archive();
}

bool next_member(bundle_reading&, bundle_member&) {
  end_without_archive();
}

std::FILE* open_member(bundle_reading&) {
  end_without_archive();
}
