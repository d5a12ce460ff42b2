#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "pm_frame.h"
#include "pm_output.h"

std::FILE* pm_openr(const char* name) {
  if (std::string_view(name) == "-") {
    return stdin;
  }
  std::FILE* stream = std::fopen(name, "rb");
  if (stream == nullptr) {
    pm_error("can't open '%s': %s", name, std::strerror(errno));
  }
  // fopen succeeds on a directory and only the first read fails; say what is wrong up front.
  struct stat status {};
  if (fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(stream);
    pm_error("can't open '%s': %s", name, std::strerror(EISDIR));
  }
  return stream;
}

void pm_close(std::FILE* stream) {
  // Output that the buffer still holds is written here, so for standard output a failed
  // close is a failed write: a full disk or a closed descriptor.
  bool is_output = stream == stdout;
  if (std::fclose(stream) == EOF) {
    if (is_output) {
      pm_error("error writing standard output: %s", std::strerror(errno));
    }
    pm_error("error closing file: %s", std::strerror(errno));
  }
}
