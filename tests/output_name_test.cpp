#include "output_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// Output names: one compression suffix, then one FaceSaver extension, and nothing else.

namespace {

struct name_case {
  std::string input;
  std::string output;
};

TEST(output_name, drops_one_compression_suffix_then_one_facesaver_extension) {
  const std::vector<name_case> cases = {
      {"Ada.Lovelace.Z", "Ada.Lovelace.pgm"},
      {"Ada.Lovelace", "Ada.Lovelace.pgm"},
      {"x.tar.fs", "x.tar.pgm"},
      {"gil", "gil.pgm"},
      {"LENNY.FS", "LENNY.pgm"},
      {"a.Face", "a.pgm"},
      {"a.fac", "a.pgm"},
      {"a.fs.gz", "a.pgm"},
      {"a.face.bz2", "a.pgm"},
      {"a.fac.xz", "a.pgm"},
      {"a.fs.fs", "a.fs.pgm"},  // one extension only
      {"a.Z.Z", "a.Z.pgm"},     // one suffix only
      {"a.z", "a.z.pgm"},       // suffixes as written
      {"a.GZ", "a.GZ.pgm"},
      {"a.gz.fs", "a.gz.pgm"},  // the suffix comes last or not at all
      {"a.tar.gz", "a.tar.pgm"},
      {"a.pgm", "a.pgm.pgm"},
      {"dotted.", "dotted..pgm"},
      {".fs", ".fs.pgm"},  // a suffix that is the whole name stays
      {".Z", ".Z.pgm"},
      {".hidden.fs", ".hidden.pgm"},
      {"x.fsx", "x.fsx.pgm"},
  };
  for (const name_case& row : cases) {
    EXPECT_EQ(output_name(row.input, ".pgm"), row.output) << row.input;
  }
  EXPECT_EQ(output_name("Ada.Lovelace.Z", ".png"), "Ada.Lovelace.png");
}

TEST(output_path, keeps_the_folders_and_names_the_last_part) {
  EXPECT_EQ(output_path("some.edu/First.Last.Z", ".pgm"), "some.edu/First.Last.pgm");
  EXPECT_EQ(output_path("a.fs/b.fs/c.fs", ".png"), "a.fs/b.fs/c.png");
  EXPECT_EQ(output_path("gil", ".pgm"), "gil.pgm");
}

// A bundle's members go into a folder named after it: one compression suffix, then the
// bundle's own, or tar's short forms whole.
TEST(bundle_folder_name, drops_the_compression_then_the_bundle_suffix) {
  const std::vector<name_case> cases = {
      {"facedsp.cpio.Z", "facedsp"},
      {"more.tar.gz", "more"},
      {"x.tgz", "x"},
      {"x.TAZ", "x"},
      {"x.tbz2", "x"},
      {"x.txz", "x"},
      {"b.tar", "b"},
      {"b.CPIO", "b"},
      {"bundle", "bundle"},
      {"b.tar.bz2", "b"},
      {"b.tar.xz", "b"},
      {"b.gz", "b"},
      {"b.tar.tar", "b.tar"},
      {"b.tgz.Z", "b.tgz"},
      {".tar", ".tar"},
      {"two.fs.tar", "two.fs"},
      {"a.tar.z", "a.tar.z"},
  };
  for (const name_case& row : cases) {
    EXPECT_EQ(bundle_folder_name(row.input), row.output) << row.input;
  }
}

// A walked folder keeps its own name, as rsync gives it, unless it is named with a trailing
// slash or as "." or "..".
TEST(walked_folder_name, is_the_last_part_unless_the_contents_are_meant) {
  const std::vector<name_case> cases = {
      {"faces", "faces"},
      {"faces/att.com", "att.com"},
      {"/srv/faces", "faces"},
      {"faces/", ""},
      {"faces//", ""},
      {".", ""},
      {"..", ""},
      {"faces/.", ""},
      {"faces/..", ""},
      {"/", ""},
      {".faces", ".faces"},
      {"a/...", "..."},
  };
  for (const name_case& row : cases) {
    EXPECT_EQ(walked_folder_name(row.input), row.output) << row.input;
  }
}

struct member_case {
  std::string path;
  std::optional<std::string> tidy;
};

TEST(tidy_member_path, takes_out_empty_and_dot_parts_and_refuses_what_leads_out) {
  const std::vector<member_case> cases = {
      {"gil", "gil"},
      {"./faces/gil", "faces/gil"},
      {"faces//./gil", "faces/gil"},
      {"faces/gil/", "faces/gil"},
      {"..a/b..", "..a/b.."},
      {"/tmp/x", std::nullopt},
      {"//x", std::nullopt},
      {"../x", std::nullopt},
      {"a/../b", std::nullopt},
      {"a/..", std::nullopt},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"./", std::nullopt},
  };
  for (const member_case& row : cases) {
    EXPECT_EQ(tidy_member_path(row.path), row.tidy) << row.path;
  }
}

}  // namespace
