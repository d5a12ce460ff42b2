/*
 * Lists the regular files of a folder tree by recursion over open descriptors. walk_folder opens
 * the top folder and enters it in the caller's visited map; walk_into then sorts each folder's
 * names, looks at each one and either appends an entry to the shared walk state or descends. Dead
 * links, subfolders that can't be opened and folders met again become entries, so the walk goes on
 * past them, while a failure to list an opened folder ends the run.
 */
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

#include "pm_frame.h"

namespace {

struct folder_closer {
  void operator()(DIR* folder) const { closedir(folder); }
};
using folder_holder = std::unique_ptr<DIR, folder_closer>;

// The folder's names, in the order of their bytes, without the ones that start with '.'.
std::vector<std::string> sorted_names(DIR* folder) {
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, so errno is cleared before each call to
  // tell the two apart.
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

struct walk {
  std::string shown_prefix;  // the walked folder as given, ending in '/'
  // Belongs to the caller, so folders met in earlier walks with the same map count as visited too.
  walked_folders& visited;
  std::vector<walked_entry> found{};
};

// Walks the open folder whose path below the walked one is `prefix` (empty or ending in '/').
// The folder is opened through its descriptor, so the names listed are the ones read.
void walk_into(int descriptor, const std::string& prefix, walk& state) {
  folder_holder folder(fdopendir(descriptor));
  if (!folder) {
    // The stream takes over the descriptor only on success, so it is closed here; errno is saved
    // first because close may change it.
    int reason = errno;
    close(descriptor);
    pm_error("can't read folder: %s", std::strerror(reason));
  }
  file_identity here;
  if (struct stat status{}; fstat(dirfd(folder.get()), &status) == 0) {
    here = {status.st_dev, status.st_ino};
  }
  for (const std::string& name : sorted_names(folder.get())) {
    struct stat status {};
    if (fstatat(dirfd(folder.get()), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;  // gone since the folder was listed
    }
    std::string relative = prefix + name;
    bool link = S_ISLNK(status.st_mode);
    // The first look describes the link itself; this one overwrites status with its target, which
    // the tests below then judge.
    if (link && fstatat(dirfd(folder.get()), name.c_str(), &status, 0) != 0) {
      state.found.push_back({.relative = relative,
                             .kind = walked_kind::failure,
                             .message = "can't open '" + state.shown_prefix + relative +
                                        "': " + std::strerror(errno)});
      continue;
    }
    if (S_ISREG(status.st_mode)) {
      state.found.push_back({.relative = relative, .link = link, .folder = here});
    } else if (S_ISDIR(status.st_mode)) {
      // Entered before descending, so a link inside "top" that points back to "top" finds it here
      // and becomes a revisit instead of an endless loop.
      auto [first, added] = state.visited.emplace(file_identity{status.st_dev, status.st_ino},
                                                  state.shown_prefix + relative);
      if (!added) {
        state.found.push_back(
            {.relative = relative,
             .kind = walked_kind::revisit,
             .message = "folder passed over: it was reached before as '" + first->second + "'"});
        continue;
      }
      int below = openat(dirfd(folder.get()), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (below < 0) {
        state.found.push_back(
            {.relative = relative,
             .kind = walked_kind::failure,
             .message = std::string("can't read folder: ") + std::strerror(errno)});
        continue;
      }
      // walk_into takes over the descriptor; this folder's own stays open until the call returns.
      walk_into(below, relative + "/", state);
    }
  }
}

}  // namespace

std::vector<walked_entry> walk_folder(const std::string& folder, walked_folders& visited) {
  int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    pm_error("can't read folder '%s': %s", folder.c_str(), std::strerror(errno));
  }
  // Both "pics" and "pics/" give the prefix "pics/", so messages show "pics/a/b" for the relative
  // path "a/b".
  walk state{.shown_prefix = folder.ends_with('/') ? folder : folder + "/", .visited = visited};
  struct stat status {};
  if (fstat(descriptor, &status) == 0) {
    auto [first, added] = visited.emplace(file_identity{status.st_dev, status.st_ino}, folder);
    if (!added) {
      // walk_into, which would otherwise close the descriptor, is not reached on this path.
      close(descriptor);
      state.found.push_back(
          {.kind = walked_kind::revisit,
           .message = "folder passed over: it was reached before as '" + first->second + "'"});
      return state.found;
    }
  }
  walk_into(descriptor, "", state);
  return state.found;
}
