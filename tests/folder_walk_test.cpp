#include "folder_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

// Walks: the order, and what is passed over.

namespace {

folder_identity identity_of(const std::string& folder) {
  struct stat status {};
  EXPECT_EQ(stat(folder.c_str(), &status), 0);
  return {status.st_dev, status.st_ino};
}

std::vector<std::string> relatives(const std::vector<walked_entry>& entries) {
  std::vector<std::string> paths;
  for (const walked_entry& entry : entries) {
    paths.push_back(entry.failure.empty() ? entry.relative
                                          : entry.relative + " ! " + entry.failure);
  }
  return paths;
}

TEST(walk_folder, sorts_by_bytes_and_passes_over_dots_links_others_and_the_output) {
  std::string top = make_scratch_directory();
  for (const char* file : {"b/Zed", "b/abe", "b/\xc3\xa9mile", "b/_x", "B", "a.edu/x.Z",
                           ".hidden/x", "b/.dot", "out/old.pgm", "a.edu/c/d/e"}) {
    std::filesystem::create_directories(std::filesystem::path(top + "/" + file).parent_path());
    write_file(top + "/" + file, "x");
  }
  std::filesystem::create_directory(top + "/empty");
  std::filesystem::create_symlink(top + "/B", top + "/b/link_to_file");
  std::filesystem::create_directory_symlink(top + "/a.edu", top + "/link_to_folder");
  ASSERT_EQ(mkfifo((top + "/b/fifo").c_str(), 0600), 0);

  std::vector<walked_entry> entries = walk_folder(top, identity_of(top + "/out"));
  EXPECT_EQ(relatives(entries), (std::vector<std::string>{"B", "a.edu/c/d/e", "a.edu/x.Z", "b/Zed",
                                                          "b/_x", "b/abe", "b/\xc3\xa9mile"}));
}

TEST(walk_folder, of_the_output_folder_itself_finds_nothing) {
  std::string top = make_scratch_directory();
  write_file(top + "/old.pgm", "x");
  EXPECT_TRUE(walk_folder(top, identity_of(top)).empty());
}

TEST(walk_folder, lists_a_folder_below_that_cant_be_read) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "root reads any folder; the end-to-end tests run this as another user";
  }
  std::string top = make_scratch_directory();
  std::filesystem::create_directory(top + "/a");
  write_file(top + "/a/x", "x");
  write_file(top + "/b", "x");
  ASSERT_EQ(chmod((top + "/a").c_str(), 0), 0);
  std::vector<walked_entry> entries = walk_folder(top, {});
  chmod((top + "/a").c_str(), 0700);
  EXPECT_EQ(relatives(entries),
            (std::vector<std::string>{"a ! can't read folder: Permission denied", "b"}));
}

TEST(walk_folder, that_is_missing_ends_the_run) {
  EXPECT_EQ(failure_of([] { walk_folder("/nonexistent/faces", {}); }),
            "facegray: can't read folder '/nonexistent/faces': No such file or directory");
}

}  // namespace
