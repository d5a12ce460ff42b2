#pragma once

// The files below a folder that a run converts, found the same way every time.

#include <sys/types.h>

#include <string>
#include <vector>

// Which folder a walk must not enter: the output folder, so that a run never reads its own
// images.
struct folder_identity {
  dev_t device = 0;
  ino_t inode = 0;
};

// A file met in a walk, or a folder below the walked one that could not be read.
struct walked_entry {
  std::string relative;  // the path below the walked folder, "a.edu/Ada.Lovelace.Z"
  std::string failure;   // for a folder that could not be read, what went wrong
};

// Lists the regular files below the folder, depth first, the names of each folder in the
// order of their bytes. Names that start with '.', symbolic links, and things that are
// neither files nor folders are passed over, and so is the skipped folder. Ends the run when
// the folder itself can't be read.
std::vector<walked_entry> walk_folder(const std::string& folder, const folder_identity& skipped);
