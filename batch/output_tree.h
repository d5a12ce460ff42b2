#pragma once

// The output folder and the folders below it that a walk or a bundle's members need, each
// held by its descriptor: once the output folder is opened, no path inside it is resolved
// again, so a folder swapped for a link can't lead an image out of it.

#include <string>

// Owns an open folder's descriptor and closes it.
struct held_folder {
  int descriptor = -1;
  held_folder() = default;
  explicit held_folder(int open_descriptor) : descriptor(open_descriptor) {}
  held_folder(held_folder&& other) noexcept : descriptor(other.descriptor) {
    other.descriptor = -1;
  }
  held_folder(const held_folder&) = delete;
  held_folder& operator=(const held_folder&) = delete;
  held_folder& operator=(held_folder&& other) noexcept;
  ~held_folder();
};

// Opens the output folder that the user named, following a link there (the user chose it).
// Ends the run when it can't be opened as a folder.
held_folder open_output_folder(const std::string& folder);

// The output folder, held open for the run, and the folder below it that the last image went
// into, kept open while the next images go there too: a tree of 1,000 faces in ten folders
// makes and opens each folder once, not once per face.
struct output_folders {
  held_folder top;
  std::string shown;        // the output folder as reports name it
  std::string last_parent;  // the relative path of the folder in `last`; empty: none held
  held_folder last;
};

// Opens the output folder that the user named, as `open_output_folder` does.
output_folders open_output_folders(const std::string& folder);

// Where one image goes: the folder that takes it (held by the output_folders it came from,
// open until the next call), its name there, and the path that reports show.
struct output_place {
  int folder = -1;
  std::string name;
  std::string shown;  // FOLDER/RELATIVE
};

// Makes the folders of the relative path's parent below the output folder, as needed, and
// returns where the image goes. Each folder is made and opened through the one above it
// without following a link, so a link in the output folder, there already or swapped in, can't
// lead the image out of it. Ends the run when a folder can't be made or something else is in
// the way.
output_place make_output_folders(output_folders& folders, const std::string& relative);
