#include "input_plan.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "job_step.h"
#include "output_name.h"
#include "path_parts.h"
#include "pm_frame.h"

namespace {

planned_picture failed_input(const std::string& path, const std::string& failure) {
  planned_picture picture;
  picture.path = path;
  picture.failure = failure;
  return picture;
}

struct planner {
  const planning& how;
  picture_plan& plan;
  walked_folders visited;
};

// The picture can't be written: it fails now, reported under its name, or, when listing,
// it is still read and only noted.
void fail_writing(const planning& how, planned_picture& picture, const std::string& why) {
  picture.output.clear();
  if (how.listing) {
    picture.not_written = why;
  } else {
    picture.failure = report_failure(subject_of(picture), why);
  }
}

// Notes why the picture can't be written, when its output path can't be made: reported now
// unless listing.
void check_output_path(const planning& how, planned_picture& picture) {
  std::string problem = output_path_problem(how.folder, picture.output);
  if (!problem.empty()) {
    fail_writing(how, picture, "not converted: " + problem);
  }
}

// Adds the file at path, whose image goes to `relative` below the output folder, less its
// suffixes. A regular file is read when the run comes to it, which tells a bundle from a
// picture; a pipe or a device is read as a picture, since a test of its start would lose
// what it read.
void plan_file(planner& state, const std::string& path, const std::string& relative, bool regular,
               planned_picture picture) {
  picture.path = path;
  picture.output = output_path(relative, state.how.extension);
  picture.regular = regular;
  if (regular) {
    picture.bundle_folder =
        std::string(folder_part(relative)) + bundle_folder_name(last_part(relative)) + "/";
  }
  check_output_path(state.how, picture);
  state.plan.pictures.push_back(std::move(picture));
}

void plan_folder(planner& state, const std::string& folder) {
  std::vector<walked_entry> entries;
  std::string failure = failure_of_step(
      folder, [&] { entries = walk_folder(folder, state.visited); }, !state.how.listing);
  if (!failure.empty()) {
    state.plan.pictures.push_back(failed_input(folder, failure));
    return;
  }
  std::string shown = folder.ends_with('/') ? folder : folder + "/";
  std::string own_name = walked_folder_name(folder);
  std::string below = own_name.empty() ? "" : own_name + "/";
  for (const walked_entry& entry : entries) {
    std::string path = entry.relative.empty() ? folder : shown + entry.relative;
    switch (entry.kind) {
      case walked_kind::failure:
        state.plan.pictures.push_back(
            failed_input(path, report_failure(path, entry.message, !state.how.listing)));
        break;
      case walked_kind::revisit: {
        planned_picture passed;
        passed.path = path;
        passed.passed_over = entry.message;
        if (!state.how.listing) {
          pm_runjob(path.c_str(), [&] { pm_message("warning, %s", entry.message.c_str()); });
        }
        state.plan.pictures.push_back(passed);
        break;
      }
      case walked_kind::file: {
        planned_picture walked;
        walked.walked = true;
        walked.through_link = entry.link;
        walked.folder = entry.folder;
        plan_file(state, path, below + entry.relative, true, walked);
        break;
      }
    }
  }
}

}  // namespace

std::string subject_of(const planned_picture& picture) {
  return picture.in_bundle ? picture.path + ": " + picture.member : picture.path;
}

std::size_t picture_count(const std::vector<planned_picture>& pictures) {
  std::size_t count = 0;
  for (const planned_picture& picture : pictures) {
    count += picture.link || !picture.passed_over.empty() ? 0U : 1U;
  }
  return count;
}

std::string output_path_problem(const std::string& folder, const std::string& output) {
  // Both limits count bytes; PATH_MAX holds the terminating NUL.
  std::size_t length = folder.empty() ? output.size() : folder.size() + 1 + output.size();
  if (length >= PATH_MAX) {
    return "its output path is longer than " + std::to_string(PATH_MAX - 1) +
           " bytes, the system's limit";
  }
  std::size_t start = 0;
  while (start <= output.size()) {
    std::size_t slash = output.find('/', start);
    std::size_t end = slash == std::string::npos ? output.size() : slash;
    if (end - start > NAME_MAX) {
      return "a part of its output path is longer than " + std::to_string(NAME_MAX) +
             " bytes, the system's limit";
    }
    if (slash == std::string::npos) {
      break;
    }
    start = slash + 1;
  }
  return "";
}

picture_plan plan_pictures(const std::vector<const char*>& inputs, const planning& how) {
  picture_plan plan{.pictures = {}, .how = how};
  planner state{.how = how, .plan = plan, .visited = {}};
  for (const char* input : inputs) {
    struct stat status {};
    // A name on the command line is followed if it is a link: the user chose it.
    bool found = stat(input, &status) == 0;
    if (found && S_ISDIR(status.st_mode)) {
      plan_folder(state, input);
    } else {
      planned_picture named;
      named.named = true;
      plan_file(state, input, std::string(last_part(input)), found && S_ISREG(status.st_mode),
                named);
    }
  }
  return plan;
}

planned_picture member_entry(const planned_picture& bundle_file, const bundle_member& member,
                             const planning& how) {
  planned_picture picture;
  picture.path = bundle_file.path;
  picture.in_bundle = true;
  picture.member = member.path;
  picture.walked = bundle_file.walked;
  picture.through_link = bundle_file.through_link;
  picture.folder = bundle_file.folder;
  std::optional<std::string> tidy = tidy_member_path(member.path);
  if (member.kind == member_kind::link) {
    picture.link = true;
    picture.link_target = member.link_target;
    if (member.hard_link && tidy) {
      picture.output = bundle_file.bundle_folder + output_path(*tidy, how.extension);
    }
  } else if (tidy) {
    picture.output = bundle_file.bundle_folder + output_path(*tidy, how.extension);
    check_output_path(how, picture);
  } else {
    fail_writing(how, picture, "not converted: the path is absolute or goes up with '..'");
  }
  return picture;
}
