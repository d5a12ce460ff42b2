#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imagelib.h"
#include "report.h"

namespace {

// The permissions a new file gets from a shell's redirection: read and write for all, less
// the umask. umask can only be read by setting it, so it is set back at once.
mode_t new_file_mode() {
  static const mode_t mode = [] {
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// The hidden temporary beside the target: ".NAME.XXXXXX" in the target's directory, where
// rename can replace the target in one step.
std::string temporary_template(const std::string& target) {
  std::size_t slash = target.rfind('/');
  std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return directory + "." + name + ".XXXXXX";
}

// The temporaries not yet renamed or removed, so that a failure that ends the run removes
// them on its way out; a job's failure removes its own as it unwinds.
std::vector<std::string>& open_temporaries() {
  static std::vector<std::string> paths;
  return paths;
}

void forget_temporary(const std::string& path) {
  std::vector<std::string>& paths = open_temporaries();
  std::erase(paths, path);
}

}  // namespace

void remove_open_temporaries() {
  for (const std::string& path : open_temporaries()) {
    unlink(path.c_str());
  }
  open_temporaries().clear();
}

pending_output pm_openoutput(const char* target) {
  pending_output output;
  output.target = target;
  output.temporary = temporary_template(output.target);
  // mkstemp creates the file exclusively under a name no one can guess, so a link planted
  // beside the target can't redirect the write.
  int descriptor = mkstemp(output.temporary.data());
  if (descriptor < 0) {
    pm_error("can't write '%s': %s", target, std::strerror(errno));
  }
  open_temporaries().push_back(output.temporary);
  output.stream = fdopen(descriptor, "wb");
  if (output.stream == nullptr || fchmod(descriptor, new_file_mode()) != 0) {
    int reason = errno;
    if (output.stream == nullptr) {
      close(descriptor);
    }
    pm_discardoutput(output);
    pm_error("can't write '%s': %s", target, std::strerror(reason));
  }
  return output;
}

void pm_commitoutput(pending_output& output) {
  std::FILE* stream = output.stream;
  output.stream = nullptr;
  if (std::fclose(stream) != 0) {
    int reason = errno;
    pm_discardoutput(output);
    pm_error("error writing image: %s", std::strerror(reason));
  }
  if (std::rename(output.temporary.c_str(), output.target.c_str()) != 0) {
    int reason = errno;
    pm_discardoutput(output);
    pm_error("can't write '%s': %s", output.target.c_str(), std::strerror(reason));
  }
  forget_temporary(output.temporary);
  output.temporary.clear();
}

void pm_discardoutput(pending_output& output) {
  if (output.stream != nullptr) {
    std::fclose(output.stream);
    output.stream = nullptr;
  }
  if (!output.temporary.empty()) {
    unlink(output.temporary.c_str());
    forget_temporary(output.temporary);
    output.temporary.clear();
  }
}
