#include "archive_input.h"
#include "input_start.h"
#include "pm_frame.h"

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

input_data open_input_data(byte_source& input) {
  if (starts_with_signature(peek_start(input, signature_bytes))) {
    end_without_archive();
  }
  return {};
}

void decompress_input(byte_source& input) {
  open_input_data(input);
}

const char* plain_bundle_kind(byte_source&) {
  return nullptr;
}

struct bundle_reading {};

void bundle_closer::operator()(bundle_reading* bundle) const {
  delete bundle;
}

bundle_holder open_bundle(byte_source) {
  end_without_archive();
}

bool next_member(bundle_reading&, bundle_member&) {
  end_without_archive();
}

byte_source open_member(bundle_reading&) {
  end_without_archive();
}
