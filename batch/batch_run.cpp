#include "batch_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "job_step.h"
#include "not_a_picture.h"
#include "output_name.h"
#include "path_parts.h"
#include "pm_frame.h"
#include "pm_output.h"

namespace {

// Bundles inside bundles are unpacked this deep, the outermost counted: an archive nests a
// bundle or two, and each level more only costs a hostile one's reader.
constexpr int deepest_bundle = 4;

// The kind of thing that stands where a regular file was listed.
const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return "a device";
  }
  if (S_ISDIR(mode)) {
    return "a folder";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  return "something other than a file";
}

// Sets the file's place to its start, to read it again.
void from_start(int descriptor, const std::string& path) {
  if (lseek(descriptor, 0, SEEK_SET) != 0) {
    pm_error("can't read '%s': %s", path.c_str(), std::strerror(errno));
  }
}

struct descriptor_holder {
  int descriptor = -1;
  descriptor_holder() = default;
  descriptor_holder(const descriptor_holder&) = delete;
  descriptor_holder& operator=(const descriptor_holder&) = delete;
  ~descriptor_holder() {
    if (descriptor >= 0) {
      close(descriptor);
    }
  }
};

// A source that reads the held descriptor and owns it from now on.
byte_source source_of_held(descriptor_holder& file) {
  const int descriptor = file.descriptor;
  file.descriptor = -1;
  return descriptor_source(descriptor);
}

// Runs the job on each picture in turn, as for_each_picture does.
struct batch_run {
  const picture_plan* plan = nullptr;
  const picture_job& job;
  pm_job_reports* reports = nullptr;
  const batch_ender& ends_batch;
  const picture_settled& settled;
  const pictures_found& found;
  batch_tally tally{};
  // The pictures the batch holds, those of bundles listed as the run reached them included,
  // and those dealt with, so that the pictures the batch never reached are known.
  std::size_t pictures = 0;
  std::size_t pictures_done = 0;
  // The members of the bundle being converted, listed when the run reached it.
  const std::vector<planned_picture>* listed = nullptr;
  bool ended = false;
  std::set<file_identity> written{};
  // The folder of the last walked file, held open for the files after it in the same folder.
  std::string open_folder_path{};
  descriptor_holder open_folder{};
  file_identity open_folder_identity{};

  bool shown() const { return reports == nullptr || !reports->silent; }

  // Counts the picture of the plan, or of the bundle being converted, as dealt with.
  void count_done(const planned_picture& picture) {
    auto holds = [&](const std::vector<planned_picture>* entries) {
      return entries != nullptr && !entries->empty() && &picture >= &entries->front() &&
             &picture <= &entries->back();
    };
    if (holds(&plan->pictures) || holds(listed)) {
      ++pictures_done;
    }
  }

  void settle(const planned_picture& picture, picture_outcome outcome, const std::string& reason) {
    if (outcome != picture_outcome::folder_passed_over) {
      count_done(picture);
    }
    switch (outcome) {
      case picture_outcome::converted:
        ++tally.converted;
        break;
      case picture_outcome::failed:
        ++tally.failed;
        break;
      case picture_outcome::not_a_picture:
        ++tally.not_pictures;
        break;
      case picture_outcome::same_as_written:
        ++tally.copies;
        break;
      case picture_outcome::folder_passed_over:
        break;
    }
    if (settled) {
      settled(picture, outcome, reason);
    }
  }

  // Runs the step as the picture's job; a step that returns no result unpacked a bundle,
  // whose pictures were settled on their own.
  void run(const planned_picture& picture,
           const std::function<std::optional<picture_result>()>& step) {
    std::string subject = subject_of(picture);
    std::optional<picture_result> result;
    if (pm_runjob(
            subject.c_str(), [&] { result = step(); }, reports)) {
      if (result) {
        if (result->written) {
          written.insert(*result->written);
        }
        settle(picture, result->outcome, result->reason);
      } else {
        count_done(picture);
      }
      return;
    }
    settle(picture, picture_outcome::failed, reports != nullptr ? reports->failure : "");
    ended = ended || (ends_batch && reports != nullptr && ends_batch(*reports));
  }

  // The pictures [first, last) fail with the bundle's failure, links aside.
  void fail_rest(std::vector<planned_picture>::const_iterator first,
                 std::vector<planned_picture>::const_iterator last, const std::string& failure) {
    for (auto picture = first; picture != last; ++picture) {
      if (!picture->link && !picture->shared) {
        settle(*picture, picture_outcome::failed, failure);
      }
    }
  }

  // Opens a walked file through its folder as the walk found it, without following a link
  // the walk didn't see and without blocking, and only when it is a regular file still;
  // `opened` is set to what was opened.
  byte_source open_walked(const planned_picture& picture, std::optional<file_identity>& opened) {
    std::string_view path = picture.path;
    std::string folder_name(folder_part(path));
    if (folder_name.size() > 1) {
      folder_name.pop_back();
    }
    if (open_folder.descriptor < 0 || folder_name != open_folder_path) {
      if (open_folder.descriptor >= 0) {
        close(open_folder.descriptor);
      }
      open_folder_path = folder_name;
      open_folder.descriptor = open(folder_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (open_folder.descriptor < 0) {
        pm_error("can't open '%s': %s", picture.path.c_str(), std::strerror(errno));
      }
      struct stat status {};
      if (fstat(open_folder.descriptor, &status) != 0) {
        pm_error("can't open '%s': %s", picture.path.c_str(), std::strerror(errno));
      }
      open_folder_identity = {status.st_dev, status.st_ino};
    }
    if (open_folder_identity != picture.folder) {
      pm_error("can't open '%s': its folder was replaced after it was listed",
               picture.path.c_str());
    }
    std::string name(last_part(path));
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (picture.through_link ? 0 : O_NOFOLLOW);
    descriptor_holder file;
    file.descriptor = openat(open_folder.descriptor, name.c_str(), flags);
    if (file.descriptor < 0) {
      if (errno == ELOOP && !picture.through_link) {
        pm_error("can't open '%s': a symbolic link stands where a file was listed",
                 picture.path.c_str());
      }
      pm_error("can't open '%s': %s", picture.path.c_str(), std::strerror(errno));
    }
    struct stat status {};
    if (fstat(file.descriptor, &status) != 0) {
      pm_error("can't open '%s': %s", picture.path.c_str(), std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) {
      pm_error("can't open '%s': %s stands where a file was listed", picture.path.c_str(),
               kind_of(status.st_mode));
    }
    opened = file_identity{status.st_dev, status.st_ino};
    return source_of_held(file);
  }

  // Opens a file named on the command line, as pm_openr does, noting what was opened in
  // `opened`; standard input through pm_openr itself.
  byte_source open_named(const planned_picture& picture, std::optional<file_identity>& opened) {
    const char* path = picture.path.c_str();
    if (picture.path == "-") {
      return file_source(pm_openr(path));
    }
    descriptor_holder file;
    file.descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (file.descriptor < 0) {
      pm_error("can't open '%s': %s", path, std::strerror(errno));
    }
    struct stat status {};
    if (fstat(file.descriptor, &status) == 0) {
      // A folder opens, and only its first read would fail; say what is wrong up front.
      if (S_ISDIR(status.st_mode)) {
        pm_error("can't open '%s': %s", path, std::strerror(EISDIR));
      }
      opened = file_identity{status.st_dev, status.st_ino};
    }
    return source_of_held(file);
  }

  // Whether the batch wrote the file: `opened` is its identity when the opening found it.
  bool was_written(const byte_source& input, std::optional<file_identity> opened) const {
    if (written.empty()) {
      return false;
    }
    if (!opened) {
      struct stat status {};
      if (fstat(input.descriptor, &status) != 0) {
        return false;
      }
      opened = file_identity{status.st_dev, status.st_ino};
    }
    return written.contains(*opened);
  }

  // The picture's job on a file of the plan. A regular file's start is looked at here, the
  // one time it is read: a bundle's members are listed from it, to be converted after.
  void run_file(const planned_picture& picture) {
    std::vector<planned_picture> members;
    bool bundle = false;
    descriptor_holder bundle_file;
    run(picture, [&]() -> std::optional<picture_result> {
      std::optional<file_identity> opened;
      byte_source input =
          picture.walked ? open_walked(picture, opened) : open_named(picture, opened);
      if (was_written(input, opened)) {
        if (picture.named) {
          pm_error("can't read '%s': this run wrote it", picture.path.c_str());
        }
        return picture_result{picture_outcome::not_a_picture, "this run wrote it", {}};
      }
      if (picture.regular) {
        const int descriptor = input.descriptor;
        if (input_data data = open_input_data(input); data.bundle != nullptr) {
          // A bundle is read again from its start to convert it, through a copy of the
          // descriptor opened, so that every reading is of the file whose start was looked
          // at. So is a compressed one to list it: listing from the compressed bytes passes
          // over the members' data without writing it out (archive_input.cpp), where the
          // source at hand now decompresses all of it.
          bundle_file.descriptor = copy_of(descriptor, picture);
          if (data.compressed) {
            input = descriptor_source(copy_of(descriptor, picture));
            from_start(input.descriptor, picture.path);
          }
          members = list_bundle(std::move(input), picture, *plan);
          bundle = true;
          return std::nullopt;
        }
      }
      if (!picture.named) {
        if (std::string why = why_not_a_picture(input); !why.empty()) {
          return picture_result{picture_outcome::not_a_picture, why, {}};
        }
      }
      return job(picture, std::move(input));
    });
    if (bundle) {
      convert_listed_bundle(members, bundle_file);
    }
  }

  // A copy of the file's descriptor, to read it again. The copies share one place in the
  // file, so each reading sets it to the start as it begins (from_start), and no sooner.
  static int copy_of(int descriptor, const planned_picture& picture) {
    int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
      pm_error("can't read '%s': %s", picture.path.c_str(), std::strerror(errno));
    }
    return copy;
  }

  void convert_listed_bundle(const std::vector<planned_picture>& members,
                             descriptor_holder& bundle_file);
  void run_member(const planned_picture& picture, bundle_reading& bundle, int depth);
  void unpack(const planned_picture& container, byte_source data, int depth);
};

// The picture's job on a member of a bundle `depth` bundles deep: a member that is a bundle
// itself is unpacked into a folder named after it.
void batch_run::run_member(const planned_picture& picture, bundle_reading& bundle, int depth) {
  run(picture, [&]() -> std::optional<picture_result> {
    byte_source input = open_member(bundle);
    if (plain_bundle_kind(input) != nullptr) {
      if (depth >= deepest_bundle) {
        pm_error("not unpacked: bundles inside bundles are unpacked %d deep at most",
                 deepest_bundle);
      }
      unpack(picture, std::move(input), depth + 1);
      return std::nullopt;
    }
    if (std::string why = why_not_a_picture(input); !why.empty()) {
      return picture_result{picture_outcome::not_a_picture, why, {}};
    }
    return job(picture, std::move(input));
  });
}

// Converts the pictures of the bundle inside the container member, `depth` bundles deep,
// reading it once: it was not listed with the plan.
void batch_run::unpack(const planned_picture& container, byte_source data, int depth) {
  std::string folder;
  if (!container.output.empty()) {
    std::string_view output = container.output;
    std::string_view member_name = last_part(container.member);
    member_name = member_name.substr(
        member_name.rfind(": ") == std::string_view::npos ? 0 : member_name.rfind(": ") + 2);
    folder = std::string(folder_part(output)) + bundle_folder_name(member_name) + "/";
  }
  bundle_holder bundle = open_bundle(std::move(data));
  bundle_member member;
  while (!ended && next_member(*bundle, member)) {
    planned_picture picture;
    picture.path = container.path;
    picture.in_bundle = true;
    picture.member = container.member + ": " + member.path;
    if (member.kind == member_kind::link) {
      if (shown()) {
        pm_runjob(subject_of(picture).c_str(), [&] {
          pm_message("warning, link to '%s' not converted", member.link_target.c_str());
        });
      }
      continue;
    }
    if (member.kind != member_kind::file) {
      continue;
    }
    if (!container.output.empty()) {
      std::optional<std::string> tidy = tidy_member_path(member.path);
      if (!tidy) {
        run(picture, [&]() -> std::optional<picture_result> {
          pm_error("not converted: the path is absolute or goes up with '..'");
        });
        continue;
      }
      picture.output = folder + output_path(*tidy, plan->how.extension);
      std::string problem = output_path_problem(plan->how.folder, picture.output);
      if (!problem.empty()) {
        run(picture, [&]() -> std::optional<picture_result> {
          pm_error("not converted: %s", problem.c_str());
        });
        continue;
      }
    }
    run_member(picture, *bundle, depth);
  }
}

// Converts the pictures of one bundle, [first, last) as listed, reading its file once more
// from the start. A failure to read the bundle fails the pictures not yet reached.
void convert_bundle(std::vector<planned_picture>::const_iterator first,
                    std::vector<planned_picture>::const_iterator last,
                    descriptor_holder& bundle_file, batch_run& batch) {
  const std::string& path = first->path;
  bundle_holder bundle;
  std::string failure = failure_of_step(
      path,
      [&] {
        from_start(bundle_file.descriptor, path);
        bundle = open_bundle(source_of_held(bundle_file));
      },
      batch.shown());
  if (!failure.empty()) {
    batch.fail_rest(first, last, failure);
    return;
  }
  for (auto picture = first; picture != last && !batch.ended;) {
    bundle_member member;
    bool more = false;
    failure = failure_of_step(
        path, [&] { more = next_member(*bundle, member); }, batch.shown());
    if (!failure.empty()) {
      batch.fail_rest(picture, last, failure);
      return;
    }
    bool listed = member.kind == member_kind::file || member.kind == member_kind::link;
    if (!more || (listed && member.path != picture->member)) {
      batch.fail_rest(picture, last,
                      report_failure(path, "the bundle changed while it was read", batch.shown()));
      return;
    }
    if (!listed) {
      continue;
    }
    if (picture->link) {
      // A listing shows nothing but its lines, and a link is not a picture.
      if (batch.shown()) {
        pm_runjob(subject_of(*picture).c_str(), [&] {
          pm_message("warning, link to '%s' not converted", picture->link_target.c_str());
        });
      }
    } else if (picture->shared) {
      // Converted with the name that carries the data.
    } else if (picture->failure.empty()) {
      batch.run_member(*picture, *bundle, 1);
    } else {
      batch.settle(*picture, picture_outcome::failed, picture->failure);
    }
    ++picture;
  }
}

void batch_run::convert_listed_bundle(const std::vector<planned_picture>& members,
                                      descriptor_holder& bundle_file) {
  // The bundle's file counted as one picture of the plan and is done; its members count now.
  const std::size_t held = picture_count(members);
  pictures += held;
  if (found && held > 0) {
    found(held - 1);
  }
  if (members.empty()) {
    return;
  }
  listed = &members;
  convert_bundle(members.begin(), members.end(), bundle_file, *this);
  listed = nullptr;
}

}  // namespace

batch_tally for_each_picture(const picture_plan& plan, const picture_job& job,
                             pm_job_reports* reports, const batch_ender& ends_batch,
                             const picture_settled& settled, const pictures_found& found) {
  batch_run batch{.plan = &plan,
                  .job = job,
                  .reports = reports,
                  .ends_batch = ends_batch,
                  .settled = settled,
                  .found = found,
                  .pictures = picture_count(plan.pictures)};
  auto picture = plan.pictures.begin();
  for (; picture != plan.pictures.end() && !batch.ended; ++picture) {
    if (!picture->passed_over.empty()) {
      batch.settle(*picture, picture_outcome::folder_passed_over, picture->passed_over);
    } else if (picture->failure.empty()) {
      batch.run_file(*picture);
    } else {
      batch.settle(*picture, picture_outcome::failed, picture->failure);
    }
  }
  batch_tally tally = batch.tally;
  tally.not_reached = batch.pictures - batch.pictures_done;
  return tally;
}

batch_tally for_each_member(byte_source bundle, const std::string& path, const picture_job& job,
                            pm_job_reports* reports, const picture_settled& settled) {
  const batch_ender no_ender;
  const pictures_found none_found;
  const picture_plan no_plan;
  batch_run batch{.plan = &no_plan,
                  .job = job,
                  .reports = reports,
                  .ends_batch = no_ender,
                  .settled = settled,
                  .found = none_found};
  planned_picture container;
  container.path = path;
  container.in_bundle = true;
  std::string failure = failure_of_step(
      path,
      [&] {
        bundle_holder reading = open_bundle(std::move(bundle));
        bundle_member member;
        while (next_member(*reading, member)) {
          planned_picture picture = container;
          picture.member = member.path;
          if (member.kind == member_kind::link) {
            if (batch.shown()) {
              pm_runjob(subject_of(picture).c_str(), [&] {
                pm_message("warning, link to '%s' not converted", member.link_target.c_str());
              });
            }
          } else if (member.kind == member_kind::file) {
            batch.run_member(picture, *reading, 1);
          }
        }
      },
      batch.shown());
  if (!failure.empty()) {
    container.in_bundle = false;
    batch.settle(container, picture_outcome::failed, failure);
  }
  return batch.tally;
}
