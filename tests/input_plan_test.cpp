#include "input_plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "batch_run.h"
#include "bundle_writer.h"
#include "hooks.h"
#include "test_support.h"

// Plans over files, folders and bundles, and the pass that hands each picture to a job.

namespace {

// Writes each file below the folder, making the folders it needs.
void write_tree(const std::string& top, const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) {
    std::filesystem::create_directories(std::filesystem::path(top + "/" + name).parent_path());
    write_file(top + "/" + name, bytes);
  }
}

// A plan entry in one line: subject, then "-> output", "failed" or "link".
std::string line_of(const planned_picture& picture) {
  std::string line = subject_of(picture);
  if (picture.link) {
    line += " link to " + picture.link_target;
  } else if (!picture.failure.empty()) {
    line += " failed: " + picture.failure;
  } else {
    line += " -> " + picture.output;
  }
  return line;
}

std::vector<std::string> lines_of(const picture_plan& plan) {
  std::vector<std::string> lines;
  for (const planned_picture& picture : plan.pictures) {
    lines.push_back(line_of(picture));
  }
  return lines;
}

// Runs the plan from the folder, so that its paths are relative as a user gives them.
struct in_folder {
  explicit in_folder(const std::string& folder) : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~in_folder() { std::filesystem::current_path(previous); }
  std::filesystem::path previous;
};

const std::string gil = two_by_two_face();

// Failures are noted as standard error would show them, and the handler returns, so that
// each one unwinds to its job as in the program.
std::vector<std::string>& noted_failures() {
  static std::vector<std::string> reports;
  return reports;
}

void note_failure(const std::string& report) {
  noted_failures().push_back(report);
}

struct noting_failures {
  noting_failures() { noted_failures().clear(); }
  ~noting_failures() { pm_set_fatal_handler(previous); }
  pm_fatal_handler previous = pm_set_fatal_handler(note_failure);
};

TEST(plan_pictures, tree_of_compressed_files_and_bundles) {
  std::string top = make_scratch_directory();
  write_tree(top,
             {
                 {"faces/a.edu/Ada.Lovelace.Z", compressed_by("compress", gil)},
                 {"faces/a.edu/Alan.Turing", gil},
                 {"faces/b.edu/Ada.Lovelace.gz", compressed_by("gzip", gil)},
                 {"faces/b.edu/facedsp.cpio.Z",
                  written_bundle("cpio", "compress", {{"gil", gil}, {"lenny", gil}})},
                 {"faces/b.edu/.notes", "x"},
                 {"faces/c.edu/x.tar.gz", written_bundle("tar", "gzip",
                                                         {{"./p/", "", spec_kind::folder},
                                                          {"./p/q.fs", gil},
                                                          {"./p/r", "", spec_kind::symlink, "q.fs"},
                                                          {"../up", gil},
                                                          {"/tmp/abs", gil}})},
                 {"faces/c.edu/notes.txt", "not a picture"},
                 {"single.fs.bz2", compressed_by("bzip2", gil)},
                 {"out/old.pgm", "x"},
             });
  in_folder here(top);
  noting_failures noting;
  picture_plan plan =
      plan_pictures({"faces/", "single.fs.bz2"}, {.extension = ".png", .folder = "out"});
  // The plan lists the files without opening them: what each holds is told when the run
  // reads it, once.
  EXPECT_EQ(lines_of(plan), (std::vector<std::string>{
                                "faces/a.edu/Ada.Lovelace.Z -> a.edu/Ada.Lovelace.png",
                                "faces/a.edu/Alan.Turing -> a.edu/Alan.Turing.png",
                                "faces/b.edu/Ada.Lovelace.gz -> b.edu/Ada.Lovelace.png",
                                "faces/b.edu/facedsp.cpio.Z -> b.edu/facedsp.cpio.png",
                                "faces/c.edu/notes.txt -> c.edu/notes.txt.png",
                                "faces/c.edu/x.tar.gz -> c.edu/x.tar.png",
                                "single.fs.bz2 -> single.png",
                            }));
  EXPECT_EQ(picture_count(plan.pictures), 7U);
  EXPECT_TRUE(noted_failures().empty());

  // Every picture reaches the job decompressed, in the plan's order, a bundle's members below
  // a folder named after it; the link is warned about, the failed members are reported when
  // their bundle is listed and counted without a job, and the walked file that is no picture
  // is passed over without one.
  std::vector<std::string> converted;
  std::vector<std::string> failed;
  std::vector<std::string> passed_over;
  std::size_t found = 0;
  batch_tally tally = for_each_picture(
      plan,
      [&](const planned_picture& picture, byte_source input) {
        converted.push_back(line_of(picture));
        face_header header = read_face_header(input).header;
        pm_sample_grid grid = read_face_raster(input, header);
        EXPECT_EQ(take_rows(grid), two_by_two_rows()) << subject_of(picture);
        return picture_result{};
      },
      nullptr, nullptr,
      [&](const planned_picture& picture, picture_outcome outcome, const std::string& reason) {
        if (outcome == picture_outcome::not_a_picture) {
          passed_over.push_back(subject_of(picture) + ": " + reason);
        } else if (outcome == picture_outcome::failed) {
          failed.push_back(line_of(picture));
        }
      },
      [&](std::size_t more) { found += more; });
  EXPECT_EQ(converted, (std::vector<std::string>{
                           "faces/a.edu/Ada.Lovelace.Z -> a.edu/Ada.Lovelace.png",
                           "faces/a.edu/Alan.Turing -> a.edu/Alan.Turing.png",
                           "faces/b.edu/Ada.Lovelace.gz -> b.edu/Ada.Lovelace.png",
                           "faces/b.edu/facedsp.cpio.Z: gil -> b.edu/facedsp/gil.png",
                           "faces/b.edu/facedsp.cpio.Z: lenny -> b.edu/facedsp/lenny.png",
                           "faces/c.edu/x.tar.gz: ./p/q.fs -> c.edu/x/p/q.png",
                           "single.fs.bz2 -> single.png",
                       }));
  EXPECT_EQ(failed, (std::vector<std::string>{
                        "faces/c.edu/x.tar.gz: ../up failed: not converted: the path is absolute "
                        "or goes up with '..'",
                        "faces/c.edu/x.tar.gz: /tmp/abs failed: not converted: the path is "
                        "absolute or goes up with '..'"}));
  EXPECT_EQ(tally.converted, 7U);  // all but notes.txt, ../up and /tmp/abs
  EXPECT_EQ(tally.failed, 2U);
  EXPECT_EQ(tally.not_pictures, 1U);
  EXPECT_EQ(tally.not_reached, 0U);
  EXPECT_EQ(found, 3U);  // two in facedsp.cpio.Z, three in x.tar.gz, less one for each file
  EXPECT_EQ(passed_over,
            (std::vector<std::string>{"faces/c.edu/notes.txt: its header has no 'PicData' line"}));
  EXPECT_EQ(noted_failures(),
            (std::vector<std::string>{
                "facegray: faces/c.edu/x.tar.gz: ../up: not converted: the path is absolute or "
                "goes up with '..'",
                "facegray: faces/c.edu/x.tar.gz: /tmp/abs: not converted: the path is absolute "
                "or goes up with '..'"}));
  EXPECT_EQ(take_warnings(),
            (std::vector<std::string>{
                "facegray: faces/c.edu/x.tar.gz: ./p/r: warning, link to 'q.fs' not converted"}));
}

// A bundle is read once, its members converted as they are met: one cut short gets its
// members before the cut converted, and fails as one picture more.
TEST(plan_pictures, bundle_cut_short_converts_what_comes_before_and_fails_as_one_more) {
  std::string top = make_scratch_directory();
  // Cut in the second member's header: a's header and data take two blocks of 512 bytes.
  std::string bundle = written_bundle("tar", "none", {{"a", gil}, {"b", gil}});
  bundle.resize(1024 + 100);
  write_tree(top, {{"cut.tar", bundle}, {"gil", gil}});
  in_folder here(top);
  noting_failures noting;
  picture_plan plan = plan_pictures({"cut.tar", "gil"}, {.folder = "out"});
  std::vector<std::string> converted;
  batch_tally tally = for_each_picture(plan, [&](const planned_picture& picture, byte_source) {
    converted.push_back(subject_of(picture));
    return picture_result{};
  });
  EXPECT_EQ(noted_failures(),
            (std::vector<std::string>{
                "facegray: cut.tar: can't read the bundle: Truncated tar archive"}));
  EXPECT_EQ(converted, (std::vector<std::string>{"cut.tar: a", "gil"}));
  EXPECT_EQ(tally.converted, 2U);
  EXPECT_EQ(tally.failed, 1U);
  EXPECT_EQ(tally.not_reached, 0U);
}

// The bundle is read through the file opened: one put in its place while it is read (as an
// archive tool replaces a file) changes nothing of what is converted.
TEST(plan_pictures, bundle_replaced_while_it_is_read_is_read_as_opened) {
  std::string top = make_scratch_directory();
  write_tree(top,
             {{"pack.tar", written_bundle("tar", "none", {{"a", gil}, {"b", gil}, {"c", gil}})},
              {"other.tar", written_bundle("tar", "none", {{"x", gil}})}});
  in_folder here(top);
  noting_failures noting;
  picture_plan plan = plan_pictures({"pack.tar"}, {.folder = "out"});
  std::vector<std::string> converted;
  batch_tally tally = for_each_picture(
      plan,
      [&](const planned_picture& picture, byte_source) {
        converted.push_back(picture.member);
        return picture_result{};
      },
      nullptr, nullptr, nullptr,
      // Before the second member's job; there is nothing to put in place after.
      [&](std::size_t) {
        std::error_code gone;
        std::filesystem::rename("other.tar", "pack.tar", gone);
      });
  EXPECT_EQ(converted, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(tally.converted, 3U);
  EXPECT_EQ(noted_failures(), std::vector<std::string>{});
}

// The system's limits, to the byte: a whole path of PATH_MAX - 1 bytes and parts of NAME_MAX
// bytes are made; one byte more is not.
TEST(output_path_problem, holds_to_the_systems_limits) {
  std::string part(255, 'p');
  EXPECT_EQ(output_path_problem("out", part + "/" + part), "");
  EXPECT_EQ(output_path_problem("out", part + "p/x"),
            "a part of its output path is longer than 255 bytes, the system's limit");
  EXPECT_EQ(output_path_problem("", "x/" + part + "p"),
            "a part of its output path is longer than 255 bytes, the system's limit");
  std::string longest;
  while (longest.size() + part.size() + 1 < 4095 - 4) {
    longest += part + "/";
  }
  longest += std::string(4095 - 4 - longest.size(), 'x');
  ASSERT_EQ(longest.size(), 4091U);
  EXPECT_EQ(output_path_problem("out", longest), "");
  EXPECT_EQ(output_path_problem("out", longest + "x"),
            "its output path is longer than 4095 bytes, the system's limit");
  EXPECT_EQ(output_path_problem("", longest + "xxxx"), "");
  EXPECT_EQ(output_path_problem("", longest + "xxxxx"),
            "its output path is longer than 4095 bytes, the system's limit");
}

}  // namespace
