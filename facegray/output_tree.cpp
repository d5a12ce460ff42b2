/*
 * Walks the parent folders of a relative path one at a time, holding a descriptor for the folder
 * reached so far and making and opening the next through it. The holder closes the last one on
 * return or when a failure throws.
 */
#include "output_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "imagelib.h"

namespace {

struct descriptor_holder {
  int descriptor = -1;
  ~descriptor_holder() {
    if (descriptor >= 0) {
      close(descriptor);
    }
  }
};

}  // namespace

std::string make_output_folders(const std::string& folder, const std::string& relative) {
  std::size_t last_slash = relative.rfind('/');
  if (last_slash == std::string::npos) {
    return folder + "/" + relative;
  }
  // Opened without O_NOFOLLOW, so the output folder itself may be a link; it must already exist.
  descriptor_holder current{open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (current.descriptor < 0) {
    pm_error("can't write into '%s': %s", folder.c_str(), std::strerror(errno));
  }
  std::size_t part_start = 0;
  // For "a/b/c.pgm" last_slash is 3: the turns take "a" and "b", then part_start is 4 and the loop
  // ends.
  while (part_start < last_slash) {
    std::size_t slash = relative.find('/', part_start);
    std::string part = relative.substr(part_start, slash - part_start);
    std::string made = folder + "/" + relative.substr(0, slash);
    // EEXIST passes here for anything of that name; the open below accepts only a real folder.
    if (mkdirat(current.descriptor, part.c_str(), 0777) != 0 && errno != EEXIST) {
      pm_error("can't make folder '%s': %s", made.c_str(), std::strerror(errno));
    }
    int below =
        openat(current.descriptor, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (below < 0) {
      // A link gives ELOOP, a file ENOTDIR: either way not a folder of ours.
      pm_error("can't make folder '%s': %s", made.c_str(),
               std::strerror(errno == ELOOP ? ENOTDIR : errno));
    }
    close(current.descriptor);
    current.descriptor = below;
    part_start = slash + 1;
  }
  return folder + "/" + relative;
}
