#pragma once

// Running a planned batch: each picture of the plan converted as a job of its own, in the
// plan's order, so that one picture's failure ends only that picture.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "archive_input.h"
#include "folder_walk.h"
#include "input_plan.h"
#include "pm_frame.h"

// What became of a picture.
enum class picture_outcome {
  converted,
  failed,
  not_a_picture,       // a walked file or a member that is plainly no picture: passed over
  same_as_written,     // byte for byte the image already written under its name: passed over
  folder_passed_over,  // a folder reached before, not a picture
};

// What a job made of its picture, when it finished: converted, or same_as_written with why.
struct picture_result {
  picture_outcome outcome = picture_outcome::converted;
  std::string reason;
  // The file it wrote, so that the batch never reads it as an input.
  std::optional<file_identity> written;
};

// What is done with one picture: its entry, and its input opened (and decompressed when it is
// compressed), which the job owns and may close early.
using picture_job =
    std::function<picture_result(const planned_picture& picture, byte_source input)>;

// Whether a picture's failure, as its job reported it, ends the whole batch.
using batch_ender = std::function<bool(const pm_job_reports& failed)>;

// Told of each picture, in the plan's order, once it is done with: its outcome, and for one
// not converted the reason (its failure as reported, without program name and subject, or
// why it was passed over). A bundle inside a bundle is not told of; its pictures are.
using picture_settled = std::function<void(const planned_picture& picture, picture_outcome outcome,
                                           const std::string& reason)>;

// Told, when the run lists a bundle of the plan, how many more pictures the batch holds than
// the plan counted (its members, less the one its file counted for).
using pictures_found = std::function<void(std::size_t more)>;

// How a batch went.
struct batch_tally {
  std::size_t converted = 0;
  std::size_t failed = 0;
  std::size_t not_pictures = 0;  // passed over as not_a_picture
  std::size_t copies = 0;        // passed over as same_as_written
  std::size_t not_reached = 0;   // pictures of the batch left when it was ended
};

// Runs the job for each picture of the plan in order, each as a job of its own (pm_runjob)
// under its subject, so a failure ends only that picture, and warns about each link member.
// A walked file is opened through its folder's descriptor, without blocking, and must be a
// regular file then; a walked file or a member that is plainly no picture (why_not_a_picture)
// is passed over without a job, and so is a file the batch wrote. A member that is itself a
// bundle is unpacked into a folder named after it, four bundles deep at most. With
// `reports`, each job's reports are noted there too (see pm_runjob); after a job that failed,
// `ends_batch`, when given, may stop the batch; `settled`, when given, is told of every
// picture reached, failed in the plan or not. A regular file is opened once: a bundle's
// members are listed from it (list_bundle), `found` told of them, then converted as they are
// read again. With silent `reports`, nothing is shown: not the failures to read a bundle
// again, nor the warning for a link.
batch_tally for_each_picture(const picture_plan& plan, const picture_job& job,
                             pm_job_reports* reports = nullptr,
                             const batch_ender& ends_batch = nullptr,
                             const picture_settled& settled = nullptr,
                             const pictures_found& found = nullptr);

// Runs the job for each picture in the bundle that the stream holds (standard input), in one
// pass, as for_each_picture does for a bundle named `path`; its pictures have no output.
batch_tally for_each_member(byte_source bundle, const std::string& path, const picture_job& job,
                            pm_job_reports* reports = nullptr,
                            const picture_settled& settled = nullptr);
