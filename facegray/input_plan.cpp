#include "input_plan.h"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "imagelib.h"
#include "output_name.h"

namespace {

planned_picture failed_input(const std::string& path) {
  planned_picture picture;
  picture.path = path;
  picture.failed = true;
  return picture;
}

// Reports the failure now, under the subject, without ending the run.
void report_failure(const std::string& subject, const std::string& message) {
  pm_runjob(subject.c_str(), [&] { pm_error("%s", message.c_str()); });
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
  bool listed = pm_runjob(path.c_str(), [&] {
    bundle_holder bundle = open_bundle(stream_holder(pm_openr(path.c_str())));
    bundle_member member;
    while (next_member(*bundle, member)) {
      members.push_back(member);
    }
  });
  if (!listed) {
    plan.pictures.push_back(failed_input(path));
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
    } else {
      picture.failed = true;
      report_failure(subject_of(picture),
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
  if (!pm_runjob(folder.c_str(), [&] { entries = walk_folder(folder, how.skipped); })) {
    plan.pictures.push_back(failed_input(folder));
    return;
  }
  std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  for (const walked_entry& entry : entries) {
    if (!entry.failure.empty()) {
      plan.pictures.push_back(failed_input(prefix + entry.relative));
      report_failure(prefix + entry.relative, entry.failure);
      continue;
    }
    plan_file(prefix + entry.relative, entry.relative, true, how, plan);
  }
}

// Ends the run when two pictures' images would take the same path, or one's path is a folder
// that another's needs.
void refuse_clashes(const picture_plan& plan, const planning& how) {
  std::map<std::string, const planned_picture*> files;
  std::map<std::string, const planned_picture*> folders;
  auto clash = [&](const planned_picture& first, const planned_picture& second,
                   const std::string& output) {
    pm_error("'%s' and '%s' would both be written to '%s'", subject_of(first).c_str(),
             subject_of(second).c_str(), (how.folder + "/" + output).c_str());
  };
  for (const planned_picture& picture : plan.pictures) {
    if (picture.output.empty()) {
      continue;
    }
    auto [file, added] = files.emplace(picture.output, &picture);
    if (!added) {
      clash(*file->second, picture, picture.output);
    }
    if (auto folder = folders.find(picture.output); folder != folders.end()) {
      clash(*folder->second, picture, picture.output);
    }
    for (std::size_t slash = picture.output.find('/'); slash != std::string::npos;
         slash = picture.output.find('/', slash + 1)) {
      std::string needed = picture.output.substr(0, slash);
      if (auto other = files.find(needed); other != files.end()) {
        clash(*other->second, picture, needed);
      }
      folders.emplace(needed, &picture);
    }
  }
}

// Converts the pictures of one bundle, [first, last) in the plan, reading it once more.
std::size_t convert_bundle(std::vector<planned_picture>::const_iterator first,
                           std::vector<planned_picture>::const_iterator last,
                           const picture_job& job) {
  const std::string& path = first->path;
  std::size_t failed = 0;
  auto fail_rest = [&](std::vector<planned_picture>::const_iterator from) {
    for (; from != last; ++from) {
      failed += from->link ? 0U : 1U;
    }
  };
  bundle_holder bundle;
  if (!pm_runjob(path.c_str(),
                 [&] { bundle = open_bundle(stream_holder(pm_openr(path.c_str()))); })) {
    fail_rest(first);
    return failed;
  }
  for (auto picture = first; picture != last;) {
    bundle_member member;
    bool more = false;
    if (!pm_runjob(path.c_str(), [&] { more = next_member(*bundle, member); })) {
      fail_rest(picture);
      return failed;
    }
    if (!more || ((member.kind == member_kind::file || member.kind == member_kind::link) &&
                  member.path != picture->member)) {
      report_failure(path, "the bundle changed while it was read");
      fail_rest(picture);
      return failed;
    }
    if (member.kind != member_kind::file && member.kind != member_kind::link) {
      continue;
    }
    std::string subject = subject_of(*picture);
    if (picture->link) {
      pm_runjob(subject.c_str(), [&] {
        pm_message("warning, link to '%s' not converted", picture->link_target.c_str());
      });
    } else if (picture->failed) {
      ++failed;
    } else if (!pm_runjob(subject.c_str(),
                          [&] { job(*picture, stream_holder(open_member(*bundle))); })) {
      ++failed;
    }
    ++picture;
  }
  return failed;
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
  refuse_clashes(plan, how);
  return plan;
}

std::size_t for_each_picture(const picture_plan& plan, const picture_job& job) {
  std::size_t failed = 0;
  for (auto picture = plan.pictures.begin(); picture != plan.pictures.end();) {
    if (picture->in_bundle) {
      auto last = picture;
      while (last != plan.pictures.end() && last->in_bundle && last->path == picture->path) {
        ++last;
      }
      failed += convert_bundle(picture, last, job);
      picture = last;
      continue;
    }
    if (picture->failed) {
      ++failed;
    } else if (!pm_runjob(picture->path.c_str(), [&] {
                 stream_holder input(pm_openr(picture->path.c_str()));
                 if (picture->content == input_content::compressed) {
                   decompress_input(input);
                 }
                 job(*picture, std::move(input));
               })) {
      ++failed;
    }
    ++picture;
  }
  return failed;
}
