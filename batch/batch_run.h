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
  // Where it wrote the image, relative to the output folder: for the names hard-linked to it.
  std::string output;
};

// What is done with one picture: its entry, and its input opened (and decompressed when it is
// compressed), which the job owns and may close early.
using picture_job =
    std::function<picture_result(const planned_picture& picture, byte_source input)>;

// What is done with a hard-linked name of a bundle's file once the name that carries the
// file's data has been converted: its entry, and where that name's image was written (its
// picture_result's output). It writes the image under the name's output too, as extracting the
// bundle gives each name the file.
using picture_copier =
    std::function<picture_result(const planned_picture& name, const std::string& image)>;

// Whether a picture's failure, as its job reported it, ends the whole batch.
using batch_ender = std::function<bool(const pm_job_reports& failed)>;

// Told of each picture, in the plan's order, once it is done with: its outcome, and for one
// not converted the reason (its failure as reported, without program name and subject, or
// why it was passed over). A bundle inside a bundle is not told of; its pictures are.
using picture_settled = std::function<void(const planned_picture& picture, picture_outcome outcome,
                                           const std::string& reason)>;

// Told, as the run reads a bundle of the plan, of each picture more that the batch holds than
// the plan counted (a bundle's file counts as one, which its first member takes), before the
// picture's job: `more` is 1.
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
// picture reached, failed in the plan or not. A regular file is opened once, and a bundle's
// members converted as they are read, each told to `found`, in one reading. The hard-linked
// names of one file get its image through `copy` once the name carrying the data is converted
// (in newc and crc cpio the last: the names before wait for it); a copy that fails is settled
// as a failed picture, one that succeeds is not settled, and without `copy` the names are
// passed over. A bundle that turns out damaged fails as one picture more, after the members
// read before the damage. After a picture that ends the batch, the rest of the bundle's
// members are counted as not reached. With silent `reports`, nothing is shown: not the
// failures to read a bundle, nor the warning for a link.
batch_tally for_each_picture(const picture_plan& plan, const picture_job& job,
                             pm_job_reports* reports = nullptr,
                             const batch_ender& ends_batch = nullptr,
                             const picture_settled& settled = nullptr,
                             const pictures_found& found = nullptr,
                             const picture_copier& copy = nullptr);

// Runs the job for each picture in the bundle that the stream holds (standard input), in one
// pass, as for_each_picture does for a bundle named `path`; its pictures have no output.
batch_tally for_each_member(byte_source bundle, const std::string& path, const picture_job& job,
                            pm_job_reports* reports = nullptr,
                            const picture_settled& settled = nullptr);
