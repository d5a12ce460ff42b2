#pragma once

// Files in and out: inputs opened by name, and outputs that appear whole or not at all.

#include <cstdio>
#include <memory>
#include <string>

// Opens a file for reading; "-" means standard input. Ends the run when it can't be opened
// or names a directory.
std::FILE* pm_openr(const char* name);

// Flushes and closes the stream; ends the run when either fails.
void pm_close(std::FILE* stream);

// An output file that appears whole or not at all: the writes go to a new temporary file in
// the target's folder, which takes the target's name only when everything has been written:
// an unnamed file (O_TMPFILE) linked at the name, for a target that doesn't exist yet where the
// file system makes one, else a hidden one renamed over the target. The temporary is made,
// linked, renamed and removed through its folder's descriptor, never by a path resolved
// again. The record owns the temporary: unless committed, it is removed when the
// record goes, and an interrupt removes it too when the program asked for that (pm_program).
struct pm_pending_output {
  std::FILE* stream = nullptr;
  std::string target;       // as reports name it; the file that a linked target names, once open
  int folder = -1;          // the target's folder, held open while the temporary exists
  bool owns_folder = true;  // false when the caller holds `folder` open and closes it
  std::string name;         // the target's name in that folder
  std::string temporary;    // its name there; empty once committed or discarded, or for a device
  bool unnamed = false;     // the temporary is an unnamed file, and has no name until committed
  bool checked_at_commit = false;  // what stands at the name is checked when the link finds it
  int interrupt_slot = -1;
  std::unique_ptr<char[]> buffer;  // the stream's, given so that stdio need not stat the file
  pm_pending_output() = default;
  pm_pending_output(const pm_pending_output&) = delete;
  pm_pending_output& operator=(const pm_pending_output&) = delete;
  ~pm_pending_output();
};

// Creates the temporary for the target. An existing target keeps its permission bits; one
// that is a symbolic link is written through, the link kept; a device or pipe is written
// into directly. Ends the run when the target is
// a folder, an existing file that the user may not write, or the temporary can't be created.
void pm_openoutput(const char* target, pm_pending_output& output);

// Creates the temporary for the file `name` in the folder open as `folder` (which the record
// does not take: it must stay open until the output is committed or discarded), named `shown`
// in reports. Nothing there is followed or opened: an existing
// regular file keeps its permission bits and is replaced; anything else there (a symbolic
// link, a folder, a named pipe, a device, a socket) ends the run with what it is. Where the
// temporary is an unnamed file, what stands at the name is found only by the commit.
void pm_openoutputat(int folder, const char* name, const char* shown, pm_pending_output& output);

// Closes the temporary and renames it over the target, or links it there. Ends the run when
// either fails, after removing the temporary; the target is then left as it was.
void pm_commitoutput(pm_pending_output& output);

// Closes and removes the temporary, leaving the target as it was; never fails.
void pm_discardoutput(pm_pending_output& output);
