#include "output_claims.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

// Names claimed in the output folder in the order the pictures are listed.

namespace {

struct claims_case {
  std::string name;
  std::vector<std::pair<std::string, std::string>> claims;  // path, subject, in order
  std::vector<std::string> clashes;                         // each claim's, "" when it got it
  std::string reserved;                                     // a name kept for the index page first
};

void PrintTo(const claims_case& row, std::ostream* out) {
  *out << row.name;
}

const std::vector<claims_case> claims_cases = {
    {.name = "first_of_one_name_keeps_it",
     .claims = {{"x.pgm", "a/x.fs"}, {"x.pgm", "b/x.Z"}, {"x.pgm", "c/x"}},
     .clashes = {"", "not written: 'out/x.pgm' comes from 'a/x.fs'",
                 "not written: 'out/x.pgm' comes from 'a/x.fs'"}},
    {.name = "same_name_in_other_folders",
     .claims = {{"a/x.pgm", "t/a/x.fs"}, {"b/x.pgm", "t/b/x.fs"}, {"x.pgm", "x.fs"}},
     .clashes = {"", "", ""}},
    {.name = "file_where_another_needs_a_folder",
     .claims = {{"b.pgm", "b.tar: b"}, {"b.pgm/c.pgm", "b.tar: b.pgm/c"}},
     .clashes = {"", "not written: 'out/b.pgm' comes from 'b.tar: b'"}},
    {.name = "folder_that_another_needs_first",
     .claims = {{"b.pgm/c.pgm", "b.tar: b.pgm/c"}, {"b.pgm", "b.tar: b"}},
     .clashes = {"", "not written: 'out/b.pgm' comes from 'b.tar: b.pgm/c'"}},
    {.name = "deeper_folder_taken_by_a_file",
     .claims = {{"a/b", "one"}, {"a/b/c/d", "two"}, {"a/e/f", "three"}},
     .clashes = {"", "not written: 'out/a/b' comes from 'one'", ""}},
    {.name = "picture_where_the_index_page_is",
     .claims = {{"index.html/x.pgm", "t/index.html/x.fs"}, {"index.html", "t/index.html"}},
     .clashes = {"not written: 'out/index.html' is the index page",
                 "not written: 'out/index.html' is the index page"},
     .reserved = "index.html"},
};

class claims_order : public testing::TestWithParam<claims_case> {};

TEST_P(claims_order, gives_each_name_to_its_first_claimant) {
  const claims_case& row = GetParam();
  output_claims claims{.folder = "out"};
  if (!row.reserved.empty()) {
    reserve_output(claims, row.reserved, "the index page");
  }
  std::vector<std::string> clashes;
  for (const auto& [path, subject] : row.claims) {
    clashes.push_back(claim_output(claims, path, subject).clash);
  }
  EXPECT_EQ(clashes, row.clashes);
}

INSTANTIATE_TEST_SUITE_P(cases, claims_order, testing::ValuesIn(claims_cases), name_of_row{});

// A later claim of a name learns the digest of what the first wrote there, if it was noted:
// a copy is told from a clash by it.
TEST(claim_output, tells_a_later_claim_the_digest_written) {
  output_claims claims{.folder = "out"};
  output_claim first = claim_output(claims, "a/gil.pgm", "a.tar: gil");
  EXPECT_EQ(claim_output(claims, "a/gil.pgm", "b.tar: gil").first_digest, std::nullopt);
  note_output_digest(claims, first.part, output_digest("P5 bytes"));
  output_claim later = claim_output(claims, "a/gil.pgm", "c/gil.fs");
  EXPECT_EQ(later.clash, "not written: 'out/a/gil.pgm' comes from 'a.tar: gil'");
  EXPECT_EQ(later.first_digest, output_digest("P5 bytes"));
  EXPECT_NE(output_digest("P5 bytes"), output_digest("P5 bytez"));
  // A folder's claim has no digest to tell.
  EXPECT_EQ(claim_output(claims, "a", "d").first_digest, std::nullopt);
}

// The table holds each part once: a path of 64,000 parts is 64,000 entries, not the sum of
// every prefix's length.
TEST(claim_output, holds_each_part_of_a_deep_path_once) {
  output_claims claims;
  std::string deep;
  for (int part = 0; part < 64000; ++part) {
    deep += "a/";
  }
  EXPECT_EQ(claim_output(claims, deep + "x.pgm", "deep").clash, "");
  EXPECT_EQ(claims.parts.size(), 64002U);
  EXPECT_EQ(claim_output(claims, deep + "x.pgm", "again").clash.size(),
            std::string("not written: '' comes from 'deep'").size() + deep.size() + 5);
}

}  // namespace
