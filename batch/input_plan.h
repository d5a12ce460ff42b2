#pragma once

// The files that a run over files and folders converts, listed before any of them is
// converted, so that nothing a run writes is read by it; a bundle's members are listed when the
// run reads it (member_entry). Each picture then claims its name in the output folder as it is
// converted, in the order listed (output_claims.h), when the plan is run (batch_run.h).

#include <cstddef>
#include <string>
#include <vector>

#include "archive_input.h"
#include "folder_walk.h"

// One picture: a file (compressed or not) or a bundle's member, or a link member, which is
// only warned about, or a folder passed over.
struct planned_picture {
  // The file: as given, or a file met in a walk as the folder given and its path below it
  // ("faces/a.edu/Ada.Lovelace.Z"); for a member, the bundle.
  std::string path;
  bool in_bundle = false;  // a member of the bundle at `path`, or a link member
  // The member's path as the bundle holds it; for a member of a bundle inside the bundle, the
  // paths from the outer one in, joined by ": ".
  std::string member;
  // Where its image goes, relative to the output folder ("a.edu/Ada.Lovelace.pgm"); empty
  // for a picture that failed or a link.
  std::string output;
  // A regular file: what it holds (a picture, plain or compressed, or a bundle) is told when
  // the run opens it, the one time it is read.
  bool regular = false;
  // For a regular file, the folder below the output folder where its members go should it
  // be a bundle, ending in '/' (bundle_folder_name).
  std::string bundle_folder;
  // What went wrong, for a picture that failed while the plan was made (and was reported
  // then): it is counted as failed and never converted. Empty for the others.
  std::string failure;
  bool link = false;        // a link member: warned about when reached; not a picture
  std::string link_target;  // for a link, where it points
  // Named on the command line: never passed over as not a picture, whatever it holds.
  bool named = false;
  // Met in a walk: opened through its folder, which must be the one the walk found.
  bool walked = false;
  bool through_link = false;  // walked to through a symbolic link of its name
  file_identity folder;       // for a walked file, its folder
  // A folder reached a second time in a walk: passed over with this reason, not a picture.
  std::string passed_over;
  // When listing: why '--outdir' would not write the picture (then output is empty), though
  // it is read.
  std::string not_written;
};

// How the inputs are planned.
struct planning {
  const char* extension = ".pgm";  // ".pgm" or ".png", for the output names
  std::string folder{};            // the output folder, as messages name it; empty for --list
  // The pictures are only read (--list): failures are noted in the plan without being
  // reported.
  bool listing = false;
};

struct picture_plan {
  std::vector<planned_picture> pictures;  // in the order of the inputs and walks
  planning how;                           // as planned, for the bundles listed as they are met
};

// Finds the files that the named files and folders hold, without opening them: a file is read
// once, when the run comes to it, and a bundle's members are met then (member_entry). Names
// keep the inputs' shape: a named file's image goes to its name (output_name); a walked
// folder's files go below its own last name, or straight into the output folder when it is
// named with a trailing '/' or as "." (walked_folder_name); a bundle's members go below a
// folder named after it (bundle_folder_name), beside where its image would be. What can't be
// converted is reported now under its name and marked failed: a folder that can't be read, a
// link that leads nowhere, an output path longer than the system allows. A folder reached
// twice is warned about (noted, when listing) and passed over.
picture_plan plan_pictures(const std::vector<const char*>& inputs, const planning& how);

// The entry of a bundle's member, the plan's file `bundle_file`: its image goes below
// bundle_file.bundle_folder. A file that can't be written (its path absolute, going up with "..",
// or too long) is reported now and marked failed, as plan_pictures does for a file (only noted,
// when listing). A link is marked as one; a hard link whose path can be written gets its
// output too, for the image of the file it names.
planned_picture member_entry(const planned_picture& bundle_file, const bundle_member& member,
                             const planning& how);

// How many pictures the entries count: every entry but the links and the folders passed over,
// failed ones included. A bundle's file counts as one until the
// run lists its members.
std::size_t picture_count(const std::vector<planned_picture>& pictures);

// The name a picture's reports carry: "FILE", or "BUNDLE: MEMBER".
std::string subject_of(const planned_picture& picture);

// Why an output path can't be made below the folder: longer than the system takes, or with a
// part longer than a file name may be; empty when it can.
std::string output_path_problem(const std::string& folder, const std::string& output);
