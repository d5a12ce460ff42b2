#include "batch_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
  const picture_copier& copy;
  batch_tally tally{};
  // The pictures the batch holds, the members of bundles met as the run read them included,
  // and those dealt with, so that the pictures the batch never reached are known.
  std::size_t pictures = 0;
  std::size_t pictures_done = 0;
  // The member of a bundle of the plan being converted, counted as a picture of the batch.
  const planned_picture* counted_member = nullptr;
  bool ended = false;
  std::set<file_identity> written{};
  // The folder of the last walked file, held open for the files after it in the same folder.
  std::string open_folder_path{};
  descriptor_holder open_folder{};
  file_identity open_folder_identity{};

  bool shown() const { return reports == nullptr || !reports->silent; }

  // Counts the picture of the plan, or the member being converted, as dealt with.
  void count_done(const planned_picture& picture) {
    const std::vector<planned_picture>& planned = plan->pictures;
    if ((!planned.empty() && &picture >= &planned.front() && &picture <= &planned.back()) ||
        &picture == counted_member) {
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

  // The picture's job failed: settled so, and the batch ended when the failure ends it.
  void settle_failed(const planned_picture& picture) {
    settle(picture, picture_outcome::failed, reports != nullptr ? reports->failure : "");
    ended = ended || (ends_batch && reports != nullptr && ends_batch(*reports));
  }

  // Runs the step as the picture's job and returns what it made; a step that returns no
  // result found a bundle, whose pictures are settled on their own.
  std::optional<picture_result> run(const planned_picture& picture,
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
      return result;
    }
    settle_failed(picture);
    return std::nullopt;
  }

  void warn_link(const planned_picture& picture) {
    // A listing shows nothing but its lines, and a link is not a picture.
    if (shown()) {
      pm_runjob(subject_of(picture).c_str(), [&] {
        pm_message("warning, link to '%s' not converted", picture.link_target.c_str());
      });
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
  // one time it is read: a bundle's members are then converted as they are read.
  void run_file(const planned_picture& picture) {
    bundle_holder bundle;
    run(picture, [&]() -> std::optional<picture_result> {
      std::optional<file_identity> opened;
      byte_source input =
          picture.walked ? open_walked(picture, opened) : open_named(picture, opened);
      if (was_written(input, opened)) {
        if (picture.named) {
          pm_error("can't read '%s': this run wrote it", picture.path.c_str());
        }
        return picture_result{picture_outcome::not_a_picture, "this run wrote it", {}, {}};
      }
      if (picture.regular) {
        const int descriptor = input.descriptor;
        if (input_data data = open_input_data(input); data.bundle != nullptr) {
          // Read from its start again through a copy of the descriptor opened, so that the
          // reading is of the file whose start was looked at; a compressed one from its
          // compressed bytes, which libarchive decompresses as it reads the members.
          descriptor_holder bundle_file;
          bundle_file.descriptor = copy_of(descriptor, picture);
          from_start(bundle_file.descriptor, picture.path);
          bundle = open_bundle(source_of_held(bundle_file));
          return std::nullopt;
        }
      }
      if (!picture.named) {
        if (std::string why = why_not_a_picture(input); !why.empty()) {
          return picture_result{picture_outcome::not_a_picture, why, {}, {}};
        }
      }
      return job(picture, std::move(input));
    });
    if (bundle) {
      convert_bundle(picture, *bundle);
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

  void convert_bundle(const planned_picture& file, bundle_reading& bundle);
  std::optional<picture_result> run_member(const planned_picture& picture,
                                           const std::function<byte_source()>& open, int depth);
  void copy_image(const planned_picture& name, const std::string& image);
  void unpack(const planned_picture& container, byte_source data, int depth);
};

// The picture's job on a member of a bundle `depth` bundles deep, whose data `open` gives: a
// member that is a bundle itself is unpacked into a folder named after it.
std::optional<picture_result> batch_run::run_member(const planned_picture& picture,
                                                    const std::function<byte_source()>& open,
                                                    int depth) {
  return run(picture, [&]() -> std::optional<picture_result> {
    byte_source input = open();
    if (plain_bundle_kind(input) != nullptr) {
      if (depth >= deepest_bundle) {
        pm_error("not unpacked: bundles inside bundles are unpacked %d deep at most",
                 deepest_bundle);
      }
      unpack(picture, std::move(input), depth + 1);
      return std::nullopt;
    }
    if (std::string why = why_not_a_picture(input); !why.empty()) {
      return picture_result{picture_outcome::not_a_picture, why, {}, {}};
    }
    return job(picture, std::move(input));
  });
}

// The member's own data, read as it is met.
std::function<byte_source()> data_of(bundle_reading& bundle) {
  return [&bundle] { return open_member(bundle); };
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
      picture.link_target = member.link_target;
      warn_link(picture);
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
    run_member(picture, data_of(*bundle), depth);
  }
}

// The hard-linked names of one file in a bundle, by its first name. tar and odc cpio carry the
// file's data with the first name, newc and crc cpio with the last, the names before declaring
// none: those wait until the data comes.
struct linked_file {
  bool carried = false;                  // the name with the data has been met
  std::string image;                     // where its image went, when it was converted
  std::vector<planned_picture> waiting;  // names met before the data, the first name first
};

// Whether the member is a name of several given no data: in a cpio bundle, the data comes
// with a later name.
bool waits_for_data(const bundle_member& member) {
  return member.kind == member_kind::file && member.size == 0 && member.links > 1;
}

// Writes the image of the name that carried the data under another name, as a job of that
// name's: a failure is settled as a failed picture, a copy is not counted.
void batch_run::copy_image(const planned_picture& name, const std::string& image) {
  if (!copy) {
    return;
  }
  std::optional<picture_result> result;
  if (pm_runjob(
          subject_of(name).c_str(), [&] { result = copy(name, image); }, reports)) {
    if (result && result->written) {
      written.insert(*result->written);
    }
    return;
  }
  settle_failed(name);
}

// The data of a name that declares none.
byte_source no_data() {
  return reader_source([](byte_source&, unsigned char*, std::size_t) -> std::size_t { return 0; });
}

// Converts the members of one bundle of the plan as they are read, each counted as a picture
// of the batch, the first in place of the bundle's file.
void batch_run::convert_bundle(const planned_picture& file, bundle_reading& bundle) {
  std::map<std::string, linked_file> linked;
  std::vector<std::string> waiting_in_order;  // the first names of files whose data is awaited
  bool counted_one = false;
  auto count_member = [&] {
    ++pictures;
    if (counted_one && found) {
      found(1);
    }
    counted_one = true;
  };
  // The member's job on its data; then the names of its file that waited get its image.
  auto convert = [&](const planned_picture& member, const std::function<byte_source()>& open,
                     linked_file& names) {
    count_member();
    counted_member = &member;
    std::optional<picture_result> result;
    if (member.failure.empty()) {
      result = run_member(member, open, 1);
    } else {
      settle(member, picture_outcome::failed, member.failure);
    }
    counted_member = nullptr;
    names.carried = true;
    if (result && result->outcome == picture_outcome::converted) {
      names.image = result->output;
      for (const planned_picture& name : names.waiting) {
        if (!ended) {
          copy_image(name, names.image);
        }
      }
    }
    names.waiting.clear();
  };
  for (;;) {
    if (bundle_damaged(bundle)) {
      return;  // the member that met the damage failed, and said why
    }
    bundle_member member;
    bool more = false;
    std::string failure = failure_of_step(
        file.path, [&] { more = next_member(bundle, member); }, shown());
    if (!failure.empty()) {
      // What was read before the damage is converted; the bundle fails as one picture more.
      count_member();
      settle(file, picture_outcome::failed, failure);
      return;
    }
    if (!more) {
      break;
    }
    if (ended) {
      pictures += member.kind == member_kind::file ? 1 : 0;  // not reached
      continue;
    }
    if (member.kind != member_kind::file && member.kind != member_kind::link) {
      continue;  // folders are made as the files in them need them; nothing else is read
    }
    planned_picture entry = member_entry(file, member, plan->how);
    if (member.kind == member_kind::file) {
      if (entry.output.empty()) {
        // Its image has nowhere to go, so a link to it is no picture.
        linked.erase(member.path);
        linked_file none;
        convert(entry, data_of(bundle), none);
        continue;
      }
      linked_file& names = linked[member.path];
      names = linked_file{};
      if (waits_for_data(member)) {
        names.waiting.push_back(std::move(entry));
        waiting_in_order.push_back(member.path);
      } else {
        convert(entry, data_of(bundle), names);
      }
      continue;
    }
    auto names = member.hard_link ? linked.find(member.link_target) : linked.end();
    if (names == linked.end() || entry.output.empty()) {
      warn_link(entry);
      continue;
    }
    entry.link = false;
    entry.link_target.clear();
    if (member.size > 0) {
      convert(entry, data_of(bundle), names->second);
    } else if (!names->second.carried) {
      names->second.waiting.push_back(std::move(entry));
    } else if (!names->second.image.empty()) {
      copy_image(entry, names->second.image);
    }
  }
  // Names whose data never came: the first is read as the empty file it is.
  for (const std::string& first_name : waiting_in_order) {
    linked_file& names = linked[first_name];
    if (names.waiting.empty()) {
      continue;
    }
    if (ended) {
      ++pictures;  // not reached
      continue;
    }
    planned_picture first = std::move(names.waiting.front());
    names.waiting.erase(names.waiting.begin());
    convert(first, no_data, names);
  }
}

}  // namespace

batch_tally for_each_picture(const picture_plan& plan, const picture_job& job,
                             pm_job_reports* reports, const batch_ender& ends_batch,
                             const picture_settled& settled, const pictures_found& found,
                             const picture_copier& copy) {
  batch_run batch{.plan = &plan,
                  .job = job,
                  .reports = reports,
                  .ends_batch = ends_batch,
                  .settled = settled,
                  .found = found,
                  .copy = copy,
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
  const picture_copier no_copy;
  const picture_plan no_plan;
  batch_run batch{.plan = &no_plan,
                  .job = job,
                  .reports = reports,
                  .ends_batch = no_ender,
                  .settled = settled,
                  .found = none_found,
                  .copy = no_copy};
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
            picture.link_target = member.link_target;
            batch.warn_link(picture);
          } else if (member.kind == member_kind::file) {
            batch.run_member(picture, data_of(*reading), 1);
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
