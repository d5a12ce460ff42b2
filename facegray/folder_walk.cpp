#include "folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imagelib.h"

namespace {

struct folder_closer {
  void operator()(DIR* folder) const { closedir(folder); }
};
using folder_holder = std::unique_ptr<DIR, folder_closer>;

// The folder's names, in the order of their bytes, without the ones that start with '.'.
std::vector<std::string> sorted_names(DIR* folder) {
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] != '.') {
      names.emplace_back(entry->d_name);
    }
    errno = 0;
  }
  if (errno != 0) {
    pm_error("can't read folder: %s", std::strerror(errno));
  }
  // std::string compares as unsigned bytes, the order that doesn't depend on the locale.
  std::sort(names.begin(), names.end());
  return names;
}

// Walks the open folder whose path below the walked one is `prefix` (empty or ending in '/').
// A folder below it is opened through the descriptor without following a link, so a folder
// replaced by a link while the walk runs is not entered either.
void walk_into(int descriptor, const std::string& prefix, const folder_identity& skipped,
               std::vector<walked_entry>& found) {
  folder_holder folder(fdopendir(descriptor));
  if (!folder) {
    int reason = errno;
    close(descriptor);
    pm_error("can't read folder: %s", std::strerror(reason));
  }
  for (const std::string& name : sorted_names(folder.get())) {
    struct stat status {};
    if (fstatat(dirfd(folder.get()), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;  // gone since the folder was listed
    }
    std::string relative = prefix + name;
    if (S_ISREG(status.st_mode)) {
      found.push_back({relative, ""});
    } else if (S_ISDIR(status.st_mode)) {
      if (status.st_dev == skipped.device && status.st_ino == skipped.inode) {
        continue;
      }
      int below = openat(dirfd(folder.get()), name.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (below < 0) {
        found.push_back({relative, std::string("can't read folder: ") + std::strerror(errno)});
        continue;
      }
      walk_into(below, relative + "/", skipped, found);
    }
  }
}

}  // namespace

std::vector<walked_entry> walk_folder(const std::string& folder, const folder_identity& skipped) {
  int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    pm_error("can't read folder '%s': %s", folder.c_str(), std::strerror(errno));
  }
  struct stat status {};
  std::vector<walked_entry> found;
  if (fstat(descriptor, &status) == 0 && status.st_dev == skipped.device &&
      status.st_ino == skipped.inode) {
    close(descriptor);
    return found;
  }
  walk_into(descriptor, "", skipped, found);
  return found;
}
