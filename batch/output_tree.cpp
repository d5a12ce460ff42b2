#include "output_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "imagelib.h"

held_folder::~held_folder() {
  if (descriptor >= 0) {
    close(descriptor);
  }
}

held_folder open_output_folder(const std::string& folder) {
  held_folder held(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (held.descriptor < 0) {
    pm_error("can't write into '%s': %s", folder.c_str(), std::strerror(errno));
  }
  return held;
}

output_place make_output_folders(int top, const std::string& folder, const std::string& relative) {
  output_place place;
  place.shown = folder + "/" + relative;
  place.folder.descriptor = fcntl(top, F_DUPFD_CLOEXEC, 0);
  if (place.folder.descriptor < 0) {
    pm_error("can't write into '%s': %s", folder.c_str(), std::strerror(errno));
  }
  std::size_t last_slash = relative.rfind('/');
  std::size_t part_start = 0;
  while (last_slash != std::string::npos && part_start < last_slash) {
    std::size_t slash = relative.find('/', part_start);
    std::string part = relative.substr(part_start, slash - part_start);
    std::string made = folder + "/" + relative.substr(0, slash);
    int current = place.folder.descriptor;
    if (mkdirat(current, part.c_str(), 0777) != 0 && errno != EEXIST) {
      pm_error("can't make folder '%s': %s", made.c_str(), std::strerror(errno));
    }
    int below = openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (below < 0) {
      // A link gives ELOOP, a file ENOTDIR: either way not a folder of ours.
      pm_error("can't make folder '%s': %s", made.c_str(),
               std::strerror(errno == ELOOP ? ENOTDIR : errno));
    }
    close(current);
    place.folder.descriptor = below;
    part_start = slash + 1;
  }
  place.name = last_slash == std::string::npos ? relative : relative.substr(last_slash + 1);
  return place;
}
