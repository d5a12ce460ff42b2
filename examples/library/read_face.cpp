// Prints what the facegray library reads from each file named: the stored size, the display
// size, the header's fields and the mean gray value. A file that can't be read is reported
// with facegray's message, and the status is then 1.

#include <facegray/facegray.h>

#include <cstdint>
#include <cstdio>
#include <numeric>

int main(int argc, char** argv) {
  int status = 0;
  for (int arg = 1; arg < argc; ++arg) {
    try {
      facegray_picture picture = facegray_read_path(argv[arg]);
      std::uint64_t sum =
          std::accumulate(picture.samples.begin(), picture.samples.end(), std::uint64_t{0});
      std::printf("%s: %dx%d, shown at %dx%d, mean gray %llu\n", argv[arg], picture.cols,
                  picture.rows, picture.display_cols, picture.display_rows,
                  static_cast<unsigned long long>(sum / picture.samples.size()));
      for (const facegray_field& field : picture.fields) {
        std::printf("  %s: %s\n", field.key.c_str(), field.value.c_str());
      }
    } catch (const facegray_error& error) {
      std::fprintf(stderr, "%s: %s\n", argv[arg], error.what());
      status = 1;
    }
  }
  return status;
}
