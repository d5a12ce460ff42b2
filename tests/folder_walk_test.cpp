#include "folder_walk.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

// Walks: the order, the links followed, and what is passed over.

namespace {

std::vector<std::string> relatives(const std::vector<walked_entry>& entries) {
  std::vector<std::string> paths;
  for (const walked_entry& entry : entries) {
    switch (entry.kind) {
      case walked_kind::file:
        paths.push_back(entry.link ? entry.relative + " (link)" : entry.relative);
        break;
      case walked_kind::failure:
        paths.push_back(entry.relative + " ! " + entry.message);
        break;
      case walked_kind::revisit:
        paths.push_back(entry.relative + " ~ " + entry.message);
        break;
    }
  }
  return paths;
}

// Links are followed: a file's under the link's name, a folder's walked, unless it was
// walked before; a link that leads nowhere is a failure. The output folder is walked like any.
TEST(walk_folder, sorts_by_bytes_follows_links_and_passes_over_dots_and_others) {
  std::string top = make_scratch_directory();
  for (const char* file : {"b/Zed", "b/abe", "b/\xc3\xa9mile", "b/_x", "B", "a.edu/x.Z",
                           ".hidden/x", "b/.dot", "out/old.pgm", "a.edu/c/d/e", "z/f"}) {
    std::filesystem::create_directories(std::filesystem::path(top + "/" + file).parent_path());
    write_file(top + "/" + file, "x");
  }
  std::filesystem::create_directory(top + "/empty");
  std::filesystem::create_symlink(top + "/B", top + "/b/link_to_file");
  std::filesystem::create_directory_symlink(top + "/a.edu", top + "/link_to_folder");
  std::filesystem::create_directory_symlink(top + "/z", top + "/b/y");
  std::filesystem::create_symlink(top + "/nowhere", top + "/b/dangling");
  ASSERT_EQ(mkfifo((top + "/b/fifo").c_str(), 0600), 0);

  walked_folders visited;
  std::vector<walked_entry> entries = walk_folder(top, visited);
  EXPECT_EQ(
      relatives(entries),
      (std::vector<std::string>{
          "B", "a.edu/c/d/e", "a.edu/x.Z", "b/Zed", "b/_x", "b/abe",
          "b/dangling ! can't open '" + top + "/b/dangling': No such file or directory",
          "b/link_to_file (link)", "b/y/f", "b/\xc3\xa9mile",
          "link_to_folder ~ folder passed over: it was reached before as '" + top + "/a.edu'",
          "out/old.pgm", "z ~ folder passed over: it was reached before as '" + top + "/b/y'"}));
}

// A loop of links is walked once; a second walk of a folder already walked finds it passed
// over whole.
TEST(walk_folder, reaches_each_folder_once) {
  std::string top = make_scratch_directory();
  write_file(top + "/x", "x");
  std::filesystem::create_directory_symlink(top, top + "/loop");
  walked_folders visited;
  EXPECT_EQ(relatives(walk_folder(top + "/", visited)),
            (std::vector<std::string>{
                "loop ~ folder passed over: it was reached before as '" + top + "/'", "x"}));
  EXPECT_EQ(
      relatives(walk_folder(top, visited)),
      (std::vector<std::string>{" ~ folder passed over: it was reached before as '" + top + "/'"}));
}

// The user that owns nothing: root reads any folder, so a walk that must meet one it can't
// read runs as this user when the tests run as root.
constexpr uid_t nobody_id = 65534;

// Runs the action in a child process as that user, when the tests run as root, or else here;
// returns the text that the action returned.
std::string as_a_user_who_may_not_read(const std::function<std::string()>& action) {
  if (geteuid() != 0) {
    return action();
  }
  return text_from_child(
      [] { return setgroups(0, nullptr) == 0 && setgid(nobody_id) == 0 && setuid(nobody_id) == 0; },
      [&]() -> std::string {
        try {
          return action();
        } catch (const fatal_error& failure) {
          return failure.report;
        }
      });
}

TEST(walk_folder, lists_a_folder_below_that_cant_be_read) {
  std::string top = make_scratch_directory();
  std::filesystem::create_directory(top + "/a");
  write_file(top + "/a/x", "x");
  write_file(top + "/b", "x");
  ASSERT_EQ(chmod(top.c_str(), 0755), 0);
  ASSERT_EQ(chmod((top + "/b").c_str(), 0644), 0);
  ASSERT_EQ(chmod((top + "/a").c_str(), 0), 0);
  std::string walked = as_a_user_who_may_not_read([&] {
    std::string lines;
    walked_folders visited;
    for (const std::string& line : relatives(walk_folder(top, visited))) {
      lines += line + "\n";
    }
    return lines;
  });
  chmod((top + "/a").c_str(), 0700);
  EXPECT_EQ(walked, "a ! can't read folder: Permission denied\nb\n");
}

TEST(walk_folder, that_is_missing_ends_the_run) {
  walked_folders visited;
  EXPECT_EQ(failure_of([&] { walk_folder("/nonexistent/faces", visited); }),
            "facegray: can't read folder '/nonexistent/faces': No such file or directory");
}

}  // namespace
