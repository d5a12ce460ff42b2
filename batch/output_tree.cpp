/*
 * Walks a relative path down from the open output folder, making and opening each folder through
 * the descriptor of the one above. The deepest folder stays open in `folders.last` beside its
 * path, so a run of images with the same parent reuses it. The descriptor in an output_place is
 * borrowed: a later call that opens another parent closes it, unless it is the top folder's.
 */
#include "output_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "pm_frame.h"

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

// The descriptor held so far is closed before the other's is taken; the self-test keeps a folder
// moved onto itself open.
held_folder& held_folder::operator=(held_folder&& other) noexcept {
  if (this != &other) {
    if (descriptor >= 0) {
      close(descriptor);
    }
    descriptor = other.descriptor;
    other.descriptor = -1;
  }
  return *this;
}

output_folders open_output_folders(const std::string& folder) {
  output_folders folders;
  folders.top = open_output_folder(folder);
  folders.shown = folder;
  return folders;
}

output_place make_output_folders(output_folders& folders, const std::string& relative) {
  output_place place;
  place.shown = folders.shown + "/" + relative;
  std::size_t last_slash = relative.rfind('/');
  place.name = last_slash == std::string::npos ? relative : relative.substr(last_slash + 1);
  if (last_slash == std::string::npos) {
    place.folder = folders.top.descriptor;
    return place;
  }
  std::string_view parent(relative.data(), last_slash);
  if (folders.last.descriptor >= 0 && parent == folders.last_parent) {
    place.folder = folders.last.descriptor;
    return place;
  }
  // Dropped first: should a folder below fail, no stale one is left to be taken for it.
  folders.last = held_folder();
  folders.last_parent.clear();
  held_folder current;
  int above = folders.top.descriptor;
  std::size_t part_start = 0;
  while (part_start < last_slash) {
    std::size_t slash = relative.find('/', part_start);
    std::string part = relative.substr(part_start, slash - part_start);
    std::string made = folders.shown + "/" + relative.substr(0, slash);
    // EEXIST is accepted whatever has that name; the openat below tells whether it is a folder.
    if (mkdirat(above, part.c_str(), 0777) != 0 && errno != EEXIST) {
      pm_error("can't make folder '%s': %s", made.c_str(), std::strerror(errno));
    }
    held_folder below(openat(above, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (below.descriptor < 0) {
      // A link gives ELOOP, a file ENOTDIR: either way not a folder of ours.
      pm_error("can't make folder '%s': %s", made.c_str(),
               std::strerror(errno == ELOOP ? ENOTDIR : errno));
    }
    // Closes the folder opened in the step before, no longer needed once the one below it is open;
    // `above` must then follow `current`.
    current = std::move(below);
    above = current.descriptor;
    part_start = slash + 1;
  }
  folders.last = std::move(current);
  // Recorded only once each part is open, so the path and `last` agree.
  folders.last_parent = parent;
  place.folder = folders.last.descriptor;
  return place;
}
