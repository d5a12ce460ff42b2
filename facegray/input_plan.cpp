#include "input_plan.h"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "imagelib.h"
#include "output_name.h"

namespace {

// Reports the failure now, under the subject, without ending the run (or only notes it when
// it isn't shown); returns its text.
std::string report_failure(const std::string& subject, const std::string& message,
                           bool shown = true) {
  job_reports reports;
  reports.silent = !shown;
  pm_runjob(
      subject.c_str(), [&] { pm_error("%s", message.c_str()); }, &reports);
  return reports.failure;
}

// Runs the step as a job under the subject; returns the text of its failure, or "".
std::string failure_of_step(const std::string& subject, const std::function<void()>& step,
                            bool shown = true) {
  job_reports reports;
  reports.silent = !shown;
  pm_runjob(subject.c_str(), step, &reports);
  return reports.failure;
}

planned_picture failed_input(const std::string& path, const std::string& failure) {
  planned_picture picture;
  picture.path = path;
  picture.failure = failure;
  return picture;
}

// What the file holds; a file that can't be opened counts as plain, and converting it then
// reports why it can't be opened.
input_content content_of_file(const std::string& path) {
  stream_holder file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    return input_content::plain;
  }
  return content_of(file.get());
}

// Adds the bundle's members; `folder` is where they go below the output folder, empty or
// ending in '/'.
void plan_bundle(const std::string& path, const std::string& folder, const planning& how,
                 picture_plan& plan) {
  std::vector<bundle_member> members;
  std::string failure = failure_of_step(
      path,
      [&] {
        bundle_holder bundle = open_bundle(stream_holder(pm_openr(path.c_str())));
        bundle_member member;
        while (next_member(*bundle, member)) {
          members.push_back(member);
        }
      },
      !how.listing);
  if (!failure.empty()) {
    plan.pictures.push_back(failed_input(path, failure));
    return;
  }
  for (const bundle_member& member : members) {
    planned_picture picture;
    picture.path = path;
    picture.in_bundle = true;
    picture.member = member.path;
    if (member.kind == member_kind::link) {
      picture.link = true;
      picture.link_target = member.link_target;
    } else if (member.kind != member_kind::file) {
      continue;  // folders are made as the files in them need them; nothing else is read
    } else if (std::optional<std::string> tidy = tidy_member_path(member.path)) {
      picture.output = folder + output_path(*tidy, how.extension);
    } else if (!how.listing) {  // a listing writes nothing, so any path may be read
      picture.failure = report_failure(subject_of(picture),
                                       "not converted: the path is absolute or goes up with '..'");
    }
    plan.pictures.push_back(picture);
  }
}

// Adds the file at path, whose image goes to `relative` below the output folder. Only a
// regular file is tested for its content: a pipe or a device would lose what the test reads.
void plan_file(const std::string& path, const std::string& relative, bool regular,
               const planning& how, picture_plan& plan) {
  input_content content = regular ? content_of_file(path) : input_content::plain;
  if (content == input_content::bundle) {
    std::size_t slash = relative.rfind('/');
    plan_bundle(path, slash == std::string::npos ? "" : relative.substr(0, slash + 1), how, plan);
    return;
  }
  planned_picture picture;
  picture.path = path;
  picture.output = output_path(relative, how.extension);
  picture.content = content;
  plan.pictures.push_back(picture);
}

void plan_folder(const std::string& folder, const planning& how, picture_plan& plan) {
  std::vector<walked_entry> entries;
  std::string failure = failure_of_step(
      folder, [&] { entries = walk_folder(folder, how.skipped); }, !how.listing);
  if (!failure.empty()) {
    plan.pictures.push_back(failed_input(folder, failure));
    return;
  }
  std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  for (const walked_entry& entry : entries) {
    if (!entry.failure.empty()) {
      plan.pictures.push_back(
          failed_input(prefix + entry.relative,
                       report_failure(prefix + entry.relative, entry.failure, !how.listing)));
      continue;
    }
    plan_file(prefix + entry.relative, entry.relative, true, how, plan);
  }
}

// Ends the run when two pictures' images would take the same path, or one's path is a folder
// that another's needs, or an index page's.
void refuse_clashes(const picture_plan& plan, const planning& how) {
  // A page is a file without a picture.
  std::map<std::string, const planned_picture*> files;
  std::map<std::string, const planned_picture*> folders;
  if (how.pages) {
    for (std::string& page : how.pages(picture_count(plan))) {
      files.emplace(std::move(page), nullptr);
    }
  }
  auto clash = [&](const planned_picture* first, const planned_picture& second,
                   const std::string& output) {
    std::string target = how.folder + "/" + output;
    if (first == nullptr) {
      pm_error("the index page and '%s' would both be written to '%s'", subject_of(second).c_str(),
               target.c_str());
    }
    pm_error("'%s' and '%s' would both be written to '%s'", subject_of(*first).c_str(),
             subject_of(second).c_str(), target.c_str());
  };
  for (const planned_picture& picture : plan.pictures) {
    if (picture.output.empty()) {
      continue;
    }
    auto [file, added] = files.emplace(picture.output, &picture);
    if (!added) {
      clash(file->second, picture, picture.output);
    }
    if (auto folder = folders.find(picture.output); folder != folders.end()) {
      clash(folder->second, picture, picture.output);
    }
    for (std::size_t slash = picture.output.find('/'); slash != std::string::npos;
         slash = picture.output.find('/', slash + 1)) {
      std::string needed = picture.output.substr(0, slash);
      if (auto other = files.find(needed); other != files.end()) {
        clash(other->second, picture, needed);
      }
      folders.emplace(needed, &picture);
    }
  }
}

// Runs the job on each picture in turn, as for_each_picture does.
struct batch_run {
  const picture_job& job;
  job_reports* reports = nullptr;
  const batch_ender& ends_batch;
  const picture_settled& settled;
  std::size_t converted = 0;
  bool ended = false;

  bool shown() const { return reports == nullptr || !reports->silent; }

  void settle(const planned_picture& picture, bool finished, const std::string& failure) const {
    if (settled) {
      settled(picture, finished, failure);
    }
  }

  // Runs the step as the picture's job; returns whether it finished.
  bool run(const planned_picture& picture, const std::function<void()>& step) {
    std::string subject = subject_of(picture);
    if (pm_runjob(subject.c_str(), step, reports)) {
      ++converted;
      settle(picture, true, "");
      return true;
    }
    settle(picture, false, reports != nullptr ? reports->failure : "");
    ended = ends_batch && reports != nullptr && ends_batch(*reports);
    return false;
  }

  // The pictures [first, last) fail with the bundle's failure, links aside.
  void fail_rest(std::vector<planned_picture>::const_iterator first,
                 std::vector<planned_picture>::const_iterator last,
                 const std::string& failure) const {
    for (auto picture = first; picture != last; ++picture) {
      if (!picture->link) {
        settle(*picture, false, failure);
      }
    }
  }
};

// Converts the pictures of one bundle, [first, last) in the plan, reading it once more. A
// failure to read the bundle fails the pictures not yet reached.
void convert_bundle(std::vector<planned_picture>::const_iterator first,
                    std::vector<planned_picture>::const_iterator last, batch_run& batch) {
  const std::string& path = first->path;
  bundle_holder bundle;
  std::string failure = failure_of_step(
      path, [&] { bundle = open_bundle(stream_holder(pm_openr(path.c_str()))); }, batch.shown());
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
    } else if (picture->failure.empty()) {
      batch.run(*picture, [&] { batch.job(*picture, stream_holder(open_member(*bundle))); });
    } else {
      batch.settle(*picture, false, picture->failure);
    }
    ++picture;
  }
}

}  // namespace

std::string subject_of(const planned_picture& picture) {
  return picture.in_bundle ? picture.path + ": " + picture.member : picture.path;
}

std::size_t picture_count(const picture_plan& plan) {
  std::size_t count = 0;
  for (const planned_picture& picture : plan.pictures) {
    count += picture.link ? 0U : 1U;
  }
  return count;
}

picture_plan plan_pictures(const std::vector<const char*>& inputs, const planning& how) {
  picture_plan plan;
  for (const char* input : inputs) {
    struct stat status {};
    // A name on the command line is followed if it is a link: the user chose it.
    bool found = stat(input, &status) == 0;
    if (found && S_ISDIR(status.st_mode)) {
      plan_folder(input, how, plan);
    } else {
      std::string_view path = input;
      plan_file(input, std::string(path.substr(path.rfind('/') + 1)),
                found && S_ISREG(status.st_mode), how, plan);
    }
  }
  if (!how.listing) {
    refuse_clashes(plan, how);
  }
  return plan;
}

std::size_t for_each_picture(const picture_plan& plan, const picture_job& job, job_reports* reports,
                             const batch_ender& ends_batch, const picture_settled& settled) {
  batch_run batch{.job = job, .reports = reports, .ends_batch = ends_batch, .settled = settled};
  for (auto picture = plan.pictures.begin(); picture != plan.pictures.end() && !batch.ended;) {
    if (picture->in_bundle) {
      auto last = picture;
      while (last != plan.pictures.end() && last->in_bundle && last->path == picture->path) {
        ++last;
      }
      convert_bundle(picture, last, batch);
      picture = last;
      continue;
    }
    if (picture->failure.empty()) {
      batch.run(*picture, [&] {
        stream_holder input(pm_openr(picture->path.c_str()));
        if (picture->content == input_content::compressed) {
          decompress_input(input);
        }
        job(*picture, std::move(input));
      });
    } else {
      batch.settle(*picture, false, picture->failure);
    }
    ++picture;
  }
  return batch.converted;
}
