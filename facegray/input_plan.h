#pragma once

// The pictures that a run over files, folders and bundles converts, found before any of them
// is converted: where each one's image goes is then known for all of them, so two that would
// take the same name are refused before anything is written.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "archive_input.h"
#include "folder_walk.h"
#include "imagelib.h"

// One picture: a file (compressed or not) or a bundle's member, or a link member, which is
// only warned about.
struct planned_picture {
  // The file: as given, or a file met in a walk as the folder given and its path below it
  // ("faces/a.edu/Ada.Lovelace.Z"); for a member, the bundle.
  std::string path;
  bool in_bundle = false;  // a member of the bundle at `path`, or a link member
  std::string member;      // the member's path as the bundle holds it
  // Where its image goes, relative to the output folder ("a.edu/Ada.Lovelace.pgm"); empty
  // for a picture that failed or a link.
  std::string output;
  input_content content = input_content::plain;  // for a file, what it holds
  // What went wrong, for a picture that failed while the plan was made (and was reported
  // then): it is counted as failed and never converted. Empty for the others.
  std::string failure;
  bool link = false;        // a link member: warned about when reached; not a picture
  std::string link_target;  // for a link, where it points
};

struct picture_plan {
  std::vector<planned_picture> pictures;  // in the order of the inputs, walks and bundles
};

// How the inputs are planned.
struct planning {
  const char* extension = ".pgm";  // ".pgm" or ".png", for the output names
  std::string folder;              // the output folder, as the clash message names it
  folder_identity skipped;         // the output folder, which walks don't enter
  // The pictures are only read (--list): failures are noted in the plan without being
  // reported, and two pictures may have the same output name.
  bool listing = false;
  // With --index, the names of the pages in the output folder for a run of so many pictures,
  // which no picture may take or need as a folder.
  std::function<std::vector<std::string>(std::size_t pictures)> pages;
};

// Finds the pictures that the named files, folders and bundles hold. A file's image goes to
// its name (output_name), a walked file's to its path below the folder, a member's to its
// path in the bundle below the bundle's own folder, if it was walked to. What can't be
// converted is reported now under its name and marked failed: a folder that can't be read, a
// bundle whose list of members can't be read, a member whose path is absolute or has a ".."
// part. Ends the run when two pictures would write the same image, or one would write where
// another needs a folder.
picture_plan plan_pictures(const std::vector<const char*>& inputs, const planning& how);

// How many pictures the plan counts: every entry but the links, failed ones included.
std::size_t picture_count(const picture_plan& plan);

// The name a picture's reports carry: "FILE", or "BUNDLE: MEMBER".
std::string subject_of(const planned_picture& picture);

// What is done with one picture: its entry, and its input opened (and decompressed when it is
// compressed), which the job owns and may close early.
using picture_job = std::function<void(const planned_picture& picture, stream_holder input)>;

// Whether a picture's failure, as its job reported it, ends the whole batch.
using batch_ender = std::function<bool(const job_reports& failed)>;

// Told of each picture, in the plan's order, once it is done with: whether it was converted,
// and if not, why (its failure as reported, without program name and subject).
using picture_settled =
    std::function<void(const planned_picture& picture, bool converted, const std::string& failure)>;

// Runs the job for each picture of the plan in order, each as a job of its own (pm_runjob)
// under its subject, so a failure ends only that picture, and warns about each link member.
// With `reports`, each job's reports are noted there too (see pm_runjob); after a job that
// failed, `ends_batch`, when given, may stop the batch; `settled`, when given, is told of
// every picture reached, failed in the plan or not. With silent `reports`, nothing is shown:
// not the failures to read a bundle again, nor the warning for a link. Returns how many
// pictures were converted: those that failed, and those not reached, are the rest of
// picture_count.
std::size_t for_each_picture(const picture_plan& plan, const picture_job& job,
                             job_reports* reports = nullptr,
                             const batch_ender& ends_batch = nullptr,
                             const picture_settled& settled = nullptr);
