#pragma once

// The files below a folder that a run converts, found the same way every time.

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

// A file or folder as the system knows it, whatever the path it was reached by.
struct file_identity {
  dev_t device = 0;
  ino_t inode = 0;
  auto operator<=>(const file_identity&) const = default;
};

// The folders a run has walked, and the path each was first reached by, so that a loop of
// links, or two links to one folder, is walked once.
using walked_folders = std::map<file_identity, std::string>;

// What a walk meets below the folder.
enum class walked_kind {
  file,     // a regular file, or a symbolic link to one
  failure,  // a folder that could not be read, or a link that leads nowhere
  revisit,  // a folder reached before, passed over
};

struct walked_entry {
  std::string relative{};  // the path below the walked folder, "a.edu/Ada.Lovelace.Z"
  walked_kind kind = walked_kind::file;
  std::string message{};   // for a failure, its report; for a revisit, why it is passed over
  bool link = false;       // the file was reached through a symbolic link of that name
  file_identity folder{};  // the folder the file stands in, as the walk found it
};

// Lists the regular files below the folder, depth first, the names of each folder in the
// order of their bytes. Symbolic links are followed: a link to a file is listed under the
// link's name, a link to a folder is walked. Names that start with '.' and things that are
// neither files nor folders are passed over; so is a folder already in `visited` (noted as
// a revisit), and every folder walked is added to it. Ends the run when the folder itself
// can't be read.
std::vector<walked_entry> walk_folder(const std::string& folder, walked_folders& visited);
