#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "bundle_writer.h"
#include "test_support.h"

// Compressed input, folders and bundles, run through the built program as a user would.

namespace {

const std::string program = FACEGRAY_PATH;

// The user that owns nothing, for the folder that no one may read: root reads any folder.
constexpr int nobody_id = 65534;

// A 2 × 2 picture of its own for each seed, so that a picture written under another's name
// shows.
std::string face_of(int seed) {
  char raster[16];
  std::snprintf(raster, sizeof raster, "%02x%02x\n%02x%02x\n", seed, seed + 1, seed + 2, seed + 3);
  return face({"FirstName: Face" + std::to_string(seed), "PicData: 2 2 8"}, raster);
}

// What the program writes for the uncompressed file with the arguments.
std::string converted(const std::string& file, const std::vector<std::string>& args = {}) {
  run_result result = run_in_scratch(program, args, file, "");
  EXPECT_EQ(result.status, 0) << result.stderr_text;
  return result.stdout_bytes;
}

void write_tree(const std::string& top, const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) {
    std::filesystem::create_directories(std::filesystem::path(top + "/" + name).parent_path());
    write_file(top + "/" + name, bytes);
  }
}

// Every file and link below the folder, by its path below it: a file's bytes, "-> TARGET"
// for a link. Folders show only through what they hold.
std::map<std::string, std::string> tree_of(const std::string& top) {
  std::map<std::string, std::string> found;
  for (auto entry = std::filesystem::recursive_directory_iterator(top);
       entry != std::filesystem::recursive_directory_iterator(); ++entry) {
    std::string relative = entry->path().lexically_relative(top).string();
    if (entry->is_symlink()) {
      found[relative] = "-> " + std::filesystem::read_symlink(entry->path()).string();
    } else if (entry->is_regular_file()) {
      found[relative] = read_file(entry->path().string());
    }
  }
  return found;
}

class archives : public testing::Test {
 protected:
  void SetUp() override {
    if (!FACEGRAY_HAS_ARCHIVE) {
      GTEST_SKIP() << "this build has no libarchive; install libarchive-dev";
    }
  }
};

TEST_F(archives, tree_in_the_shape_of_the_real_ones_converts_in_one_run) {
  std::string top = make_scratch_directory();
  write_tree(
      top, {
               {"faces/cs.example.edu/Ada.Lovelace.Z", compressed_by("compress", face_of(1))},
               {"faces/cs.example.edu/Alan.Turing.Z", compressed_by("compress", face_of(2))},
               {"faces/math.example.edu/Ada.Byron.Z", compressed_by("compress", face_of(3))},
               {"faces/math.example.edu/facedsp.cpio.Z",
                written_bundle("cpio", "compress", {{"gil", face_of(4)}, {"lenny", face_of(5)}})},
               {"faces/old.example.com/more.tar.gz",
                written_bundle("tar", "gzip",
                               {{"x/", "", spec_kind::folder}, {"x/Grace.Hopper.fs", face_of(6)}})},
               {"faces/old.example.com/Edsger.fs", face_of(7)},
               {"faces/old.example.com/Niklaus.Wirth.bz2", compressed_by("bzip2", face_of(8))},
               {"faces/old.example.com/Barbara.Liskov.xz", compressed_by("xz", face_of(9))},
               {"faces/old.example.com/index.html", "<html>not a picture</html>\n"},
               {"faces/.cache/Ada.Lovelace.Z", compressed_by("compress", face_of(10))},
           });
  std::filesystem::create_directory(top + "/out");
  run_result result = run_program(program, {"--outdir", "out", "faces/"}, "", top);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.stderr_text,
            "facegray: 1 file that is not a FaceSaver picture was passed over\n");
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_EQ(tree_of(top + "/out"),
            (std::map<std::string, std::string>{
                {"cs.example.edu/Ada.Lovelace.pgm", converted(face_of(1))},
                {"cs.example.edu/Alan.Turing.pgm", converted(face_of(2))},
                {"math.example.edu/Ada.Byron.pgm", converted(face_of(3))},
                {"math.example.edu/facedsp/gil.pgm", converted(face_of(4))},
                {"math.example.edu/facedsp/lenny.pgm", converted(face_of(5))},
                {"old.example.com/more/x/Grace.Hopper.pgm", converted(face_of(6))},
                {"old.example.com/Edsger.pgm", converted(face_of(7))},
                {"old.example.com/Niklaus.Wirth.pgm", converted(face_of(8))},
                {"old.example.com/Barbara.Liskov.pgm", converted(face_of(9))},
            }));
}

// The output folder may lie in the tree, or be it: it is walked like any folder, its images
// are passed over as not pictures, and what a run writes it never reads, even where the
// walk lists an image of an earlier run that this one replaces before reaching it.
TEST_F(archives, output_folder_inside_the_tree_is_walked_and_its_images_passed_over) {
  std::string top = make_scratch_directory();
  write_tree(top, {{"faces/a/gil.Z", compressed_by("compress", face_of(1))},
                   {"faces/a/gil.pgm", "P5\n1 1\n255\n\x01"}});
  std::filesystem::create_directory(top + "/faces/out");
  run_result inside = run_program(program, {"--outdir", "faces/out", "faces"}, "", top);
  EXPECT_EQ(inside.status, 0);
  EXPECT_EQ(inside.stderr_text,
            "facegray: 1 file that is not a FaceSaver picture was passed over\n");
  run_result again = run_program(program, {"--outdir", "faces/out", "faces"}, "", top);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.stderr_text,
            "facegray: 2 files that are not FaceSaver pictures were passed over\n");
  EXPECT_EQ(tree_of(top + "/faces/out"),
            (std::map<std::string, std::string>{{"faces/a/gil.pgm", converted(face_of(1))}}));

  // Beside the sources: a/gil.Z writes a/gil.pgm, which the walk listed before it was
  // replaced and reads only after.
  run_result beside = run_program(program, {"--outdir", "faces", "faces/"}, "", top);
  EXPECT_EQ(beside.status, 0);
  EXPECT_EQ(beside.stderr_text,
            "facegray: 2 files that are not FaceSaver pictures were passed over\n");
  EXPECT_EQ(read_file(top + "/faces/a/gil.pgm"), converted(face_of(1)));
}

// Members that would write outside the folder: a path that goes up, an absolute one, a link
// out and a file through a folder of the link's name, and a file through a link that was in
// the folder already. Nothing is written outside it.
TEST_F(archives, hostile_bundle_writes_nothing_outside_the_output_folder) {
  std::string top = make_scratch_directory();
  std::string victim = top + "/victim";
  std::filesystem::create_directories(victim);
  std::filesystem::create_directories(top + "/out/evil");
  std::filesystem::create_directory_symlink(victim, top + "/out/evil/before");
  write_file(top + "/evil.tar", written_bundle("tar", "none",
                                               {{"../escape", face_of(1)},
                                                {victim + "/absolute", face_of(2)},
                                                {"link", "", spec_kind::symlink, victim},
                                                {"link/through", face_of(3)},
                                                {"hard", "", spec_kind::hardlink, "../escape"},
                                                {"before/x", face_of(4)},
                                                {"ok", face_of(5)}}));
  run_result result = run_program(program, {"--outdir", "out", "evil.tar"}, "", top);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderr_text,
            "facegray: evil.tar: ../escape: not converted: the path is absolute or goes up with "
            "'..'\n"
            "facegray: evil.tar: " +
                victim +
                "/absolute: not converted: the path is absolute or goes up with '..'\n"
                "facegray: evil.tar: link: warning, link to '" +
                victim +
                "' not converted\n"
                "facegray: evil.tar: hard: warning, link to '../escape' not converted\n"
                "facegray: evil.tar: before/x: can't make folder 'out/evil/before': Not a "
                "directory\n"
                "facegray: 3 of 5 files failed\n");
  EXPECT_TRUE(std::filesystem::is_empty(victim));
  EXPECT_FALSE(std::filesystem::exists(top + "/escape.pgm"));
  EXPECT_EQ(tree_of(top + "/out"), (std::map<std::string, std::string>{
                                       {"evil/before", "-> " + victim},
                                       {"evil/link/through.pgm", converted(face_of(3))},
                                       {"evil/ok.pgm", converted(face_of(5))},
                                   }));
}

// A folder in the tree that can't be read counts as one failed picture; the rest converts.
TEST_F(archives, folder_that_cant_be_read_fails_as_one_picture) {
  std::string top = make_scratch_directory();
  write_tree(top, {{"faces/a/gil", face_of(1)}, {"faces/b/lenny", face_of(2)}});
  std::filesystem::create_directories(top + "/out");
  ASSERT_EQ(chmod((top + "/faces/b").c_str(), 0), 0);
  run_options options;
  if (geteuid() == 0) {
    // Root reads any folder; the run must be another user's, who may write into out.
    options.user_id = nobody_id;
    std::filesystem::permissions(top, std::filesystem::perms::all);
    std::filesystem::permissions(top + "/out", std::filesystem::perms::all);
  }
  run_result result = run_program(program, {"--outdir", "out", "faces"}, "", top, options);
  chmod((top + "/faces/b").c_str(), 0700);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderr_text,
            "facegray: faces/b: can't read folder: Permission denied\n"
            "facegray: 1 of 2 files failed\n");
  EXPECT_EQ(tree_of(top + "/out"),
            (std::map<std::string, std::string>{{"faces/a/gil.pgm", converted(face_of(1))}}));
}

TEST_F(archives, quiet_silences_the_link_warning) {
  std::string top = make_scratch_directory();
  std::filesystem::create_directories(top + "/out");
  write_file(top + "/b.tar",
             written_bundle("tar", "none",
                            {{"gil", face_of(1)}, {"lenny", "", spec_kind::symlink, "gil"}}));
  run_result result = run_program(program, {"--quiet", "--outdir", "out", "b.tar"}, "", top);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.stderr_text, "");
}

// A whole file's outcome, converted by itself: from standard input, or from in.fs when the
// arguments end with it. A run that succeeds writes what the uncompressed file gives.
struct single_case {
  std::string name;
  std::vector<std::string> args;
  std::function<std::string()> input;  // made when the test runs, by the real tools
  std::string uncompressed;            // for a run that succeeds
  int status = 0;
  std::string stderr_text;
};

void PrintTo(const single_case& row, std::ostream* out) {
  *out << row.name;
}

std::string cut_in_half(std::string bytes) {
  bytes.resize(bytes.size() / 2);
  return bytes;
}

const std::vector<std::string> every_option = {"--plain", "--comments", "--quiet", "--fit"};

const std::vector<single_case> single_cases = {
    {.name = "gzip_on_standard_input",
     .input = [] { return compressed_by("gzip", face_of(1)); },
     .uncompressed = face_of(1)},
    {.name = "compress_file",
     .args = {"in.fs"},
     .input = [] { return compressed_by("compress", face_of(1)); },
     .uncompressed = face_of(1)},
    {.name = "bzip2_with_options",
     .args = every_option,
     .input = [] { return compressed_by("bzip2", face_of(1)); },
     .uncompressed = face_of(1)},
    {.name = "xz_with_a_warning",
     .input =
         [] {
           return compressed_by("xz", face({"PicData: 2 2 8", "Image: 3 2 8"}, "00010203"));
         },
     .uncompressed = face({"PicData: 2 2 8", "Image: 3 2 8"}, "00010203"),
     .stderr_text = "facegray: warning, non-square pixels; to fix do a 'rasterfit -xscale 1.5'\n"},
    {.name = "damaged_gzip",
     .input =
         [] {
           // The first block, after the 10-byte header, is of the reserved type 3.
           std::string bytes = compressed_by("gzip", large_face());
           bytes[10] = '\x07';
           return bytes;
         },
     .status = 1,
     .stderr_text = "facegray: the compressed data is damaged: gzip decompression failed\n"},
    {.name = "truncated_gzip",
     .args = {"in.fs"},
     .input = [] { return cut_in_half(compressed_by("gzip", large_face())); },
     .status = 1,
     .stderr_text = "facegray: the compressed data is damaged: truncated gzip input\n"},
    {.name = "truncated_compress_just_ends",
     .input = [] { return cut_in_half(compressed_by("compress", large_face())); },
     .status = 1,
     .stderr_text = "facegray: EOF / read error\n"},
    {.name = "compressed_bundle_needs_outdir",
     .input =
         [] {
           return written_bundle("cpio", "gzip", {{"gil", face_of(1)}});
         },
     .status = 1,
     .stderr_text = "facegray: this is a compressed cpio bundle; use '--outdir DIR' to convert "
                    "the pictures in it\n"},
};

class single_input : public testing::TestWithParam<single_case> {};

TEST_P(single_input, converts_as_the_uncompressed_file) {
  if (!FACEGRAY_HAS_ARCHIVE) {
    GTEST_SKIP() << "this build has no libarchive; install libarchive-dev";
  }
  const single_case& row = GetParam();
  bool named = !row.args.empty() && row.args.back() == "in.fs";
  std::string input = row.input();
  run_result result = run_in_scratch(program, row.args, named ? "" : input, named ? input : "");
  std::vector<std::string> plain_args = row.args;
  if (named) {
    plain_args.pop_back();
  }
  EXPECT_EQ(result.status, row.status);
  EXPECT_EQ(result.stdout_bytes, row.status == 0 ? converted(row.uncompressed, plain_args) : "");
  EXPECT_EQ(result.stderr_text, row.stderr_text);
}

INSTANTIATE_TEST_SUITE_P(cases, single_input, testing::ValuesIn(single_cases), name_of_row{});

}  // namespace
