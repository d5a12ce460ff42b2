#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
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

// What stands at an output's name in the output folder is never followed, opened or waited
// on: a link (to a file outside, or dangling), a named pipe, a folder, a socket and, where the
// tests may make one, a device each fail their picture, saying what is there, and stay as they
// were; the rest converts.
TEST_F(archives, what_stands_at_an_output_name_fails_its_picture_and_is_left_alone) {
  std::string top = make_scratch_directory();
  std::filesystem::create_directories(top + "/out/folder.pgm");
  std::filesystem::create_directories(top + "/outside");
  write_file(top + "/outside/victim", "victim");
  std::filesystem::create_symlink("../outside/victim", top + "/out/link.pgm");
  // The bundle's members go into out/b.
  std::filesystem::create_directories(top + "/out/b");
  std::filesystem::create_symlink("../../outside/created", top + "/out/b/dangling.pgm");
  ASSERT_EQ(mkfifo((top + "/out/pipe.pgm").c_str(), 0600), 0);
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socket_path = top + "/out/socket.pgm";
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(listener);
  std::vector<std::string> args = {"--outdir",  "out",       "link.fs", "pipe.fs",
                                   "folder.fs", "socket.fs", "b.tar"};
  std::string expected_text =
      "facegray: link.fs: can't write 'out/link.pgm': it is a symbolic link\n"
      "facegray: pipe.fs: can't write 'out/pipe.pgm': it is a named pipe\n"
      "facegray: folder.fs: can't write 'out/folder.pgm': it is a folder\n"
      "facegray: socket.fs: can't write 'out/socket.pgm': it is a socket\n"
      "facegray: b.tar: dangling.fs: can't write 'out/b/dangling.pgm': it is a symbolic link\n";
  // Only root may make a device node.
  bool device = geteuid() == 0;
  if (device) {
    ASSERT_EQ(mknod((top + "/out/device.pgm").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    args.push_back("device.fs");
    expected_text += "facegray: device.fs: can't write 'out/device.pgm': it is a device\n";
  }
  for (const char* name : {"link.fs", "pipe.fs", "folder.fs", "socket.fs", "device.fs"}) {
    write_file(top + "/" + name, face_of(1));
  }
  write_file(top + "/b.tar",
             written_bundle("tar", "none", {{"dangling.fs", face_of(2)}, {"fine.fs", face_of(3)}}));
  run_result result = run_program(program, args, "", top);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderr_text, expected_text + (device ? "facegray: 6 of 7 files failed\n"
                                                        : "facegray: 5 of 6 files failed\n"));
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_EQ(tree_of(top + "/outside"), (std::map<std::string, std::string>{{"victim", "victim"}}));
  EXPECT_EQ(tree_of(top + "/out"), (std::map<std::string, std::string>{
                                       {"b/dangling.pgm", "-> ../../outside/created"},
                                       {"b/fine.pgm", converted(face_of(3))},
                                       {"link.pgm", "-> ../outside/victim"},
                                   }));
  struct stat status {};
  ASSERT_EQ(lstat((top + "/out/pipe.pgm").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  ASSERT_EQ(lstat((top + "/out/socket.pgm").c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_TRUE(std::filesystem::is_directory(top + "/out/folder.pgm"));
  if (device) {
    ASSERT_EQ(lstat((top + "/out/device.pgm").c_str(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
  }
}

// A folder below the output folder swapped for a link out of it, and back, over and over while
// a large bundle converts into it: the pictures that meet the link fail, the others go into
// the real folder, and nothing ever lands outside. A second link out, never swapped, takes the
// first member, so a link is met whatever the timing; the swaps stop when the run ends.
TEST_F(archives, folder_swapped_for_a_link_during_a_run_leads_nothing_out) {
  constexpr int members = 3000;
  std::string top = make_scratch_directory();
  // The bundle's members go into out/b.
  std::filesystem::create_directories(top + "/out/b/real");
  std::filesystem::create_directories(top + "/outside");
  std::filesystem::create_directory_symlink("../../outside", top + "/out/b/sub");
  std::filesystem::create_directory_symlink("../../outside", top + "/out/b/fixed");
  std::vector<member_spec> specs = {{"fixed/x.fs", face_of(1)}};
  for (int index = 0; index < members; ++index) {
    specs.push_back({"sub/" + std::to_string(index) + ".fs", face_of(index % 200)});
  }
  write_file(top + "/b.tar", written_bundle("tar", "none", specs));
  std::atomic<bool> done = false;
  run_result result;
  std::thread run([&] {
    result = run_program(program, {"--outdir", "out", "b.tar"}, "", top);
    done = true;
  });
  std::string sub = top + "/out/b/sub";
  std::string real = top + "/out/b/real";
  std::mt19937 random(19);
  std::uniform_int_distribution<int> pause_us(0, 300);
  int swaps = 0;
  while (!done) {
    usleep(static_cast<useconds_t>(pause_us(random)));
    // Link out: the folder back in its place.
    if (unlink(sub.c_str()) == 0 && rename(real.c_str(), sub.c_str()) != 0) {
      break;
    }
    usleep(static_cast<useconds_t>(pause_us(random)));
    // Folder in: the link in its place. A run that made a folder of its own in the moment
    // between leaves it there, which ends the swaps but not the row.
    if (rename(sub.c_str(), real.c_str()) != 0 || symlink("../../outside", sub.c_str()) != 0) {
      break;
    }
    ++swaps;
  }
  run.join();
  std::printf("%d swaps during the run\n", swaps);
  EXPECT_TRUE(std::filesystem::is_empty(top + "/outside"));
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(top)) {
    beside.push_back(entry.path().filename().string());
  }
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"b.tar", "out", "outside"}));
  EXPECT_TRUE(result.status == 0 || result.status == 1) << result.status;
  EXPECT_EQ(result.stdout_bytes, "");
  // Every report is a picture that met the link, or whose folder the swaps moved or replaced
  // while it was being written (which a new folder made in the moment between two swaps can
  // be), and the count.
  std::istringstream lines(result.stderr_text);
  std::string line;
  int failed = 0;
  while (std::getline(lines, line)) {
    if (line.starts_with("facegray: b.tar: fixed/")) {
      EXPECT_EQ(line,
                "facegray: b.tar: fixed/x.fs: can't make folder 'out/b/fixed': Not a directory");
      ++failed;
    } else if (line.starts_with("facegray: b.tar: sub/")) {
      EXPECT_TRUE(line.ends_with(": can't make folder 'out/b/sub': Not a directory") ||
                  line.ends_with(": can't make folder 'out/b/sub': No such file or directory") ||
                  (line.find(": can't write 'out/b/sub/") != std::string::npos &&
                   line.ends_with(".pgm': No such file or directory")))
          << line;
      ++failed;
    } else {
      EXPECT_EQ(line, "facegray: " + std::to_string(failed) + " of 3001 files failed");
    }
  }
  EXPECT_GE(failed, 1);
  // Whatever converted is whole, in one of the two folders, with no temporary left.
  std::size_t pictures = 0;
  for (auto entry = std::filesystem::recursive_directory_iterator(top + "/out");
       entry != std::filesystem::recursive_directory_iterator(); ++entry) {
    if (entry->is_regular_file() && !entry->is_symlink()) {
      EXPECT_FALSE(entry->path().filename().string().starts_with(".")) << entry->path();
      EXPECT_EQ(parse_pgm(read_file(entry->path().string())).width, 2) << entry->path();
      ++pictures;
    }
  }
  EXPECT_EQ(pictures + static_cast<std::size_t>(failed), static_cast<std::size_t>(members) + 1);
}

// An archive in the shape that survives: domain folders of First.Last.Z files, two bundles
// whose members have bare names, a stray copy beside its .Z (one the same, one not), notes,
// thumbnails and a photo, a linked folder from outside, a loop, a link to nothing and damaged
// faces. One run converts every picture to where its path says, fails the damaged ones and
// the later of a clash alone, and passes over the rest, counted.
void write_real_archive(const std::string& top) {
  const std::string short_raster = face({"FirstName: Dan", "PicData: 2 2 8"}, "0001\n02");
  const std::string deep = face({"FirstName: Deep", "PicData: 2 2 16"}, "00010203");
  write_tree(
      top,
      {
          {"faces/att.com/Bjorn.Brown.Z", compressed_by("compress", face_of(1))},
          {"faces/att.com/Ada.Lovelace.Z", compressed_by("compress", face_of(2))},
          {"faces/att.com/Ada.Lovelace", face_of(2)},
          {"faces/bellcore.com/Bjorn.Brown.Z", compressed_by("compress", face_of(3))},
          {"faces/bellcore.com/Carl.Diaz.Z", compressed_by("compress", face_of(4))},
          {"faces/bellcore.com/Carl.Diaz", face_of(5)},
          {"faces/bellcore.com/Dan.Short.Z", compressed_by("compress", short_raster)},
          {"faces/bellcore.com/Deep.Face", deep},
          {"faces/facedsp.cpio.Z",
           written_bundle("cpio", "compress", {{"gil", face_of(6)}, {"lenny", face_of(7)}})},
          {"faces/facedsp-1989.cpio.Z", written_bundle("cpio", "compress", {{"gil", face_of(8)}})},
          {"faces/old.tar.gz",
           written_bundle("tar", "gzip",
                          {{"x/Eve.Adams.fs", face_of(9)}, {"x/notes.txt", "who is who\n"}})},
          {"faces/README.txt", "Faces of the net, by domain.\n\nSend yours.\n"},
          {"faces/Thumbs.db", "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1 thumbnails"},
          {"faces/empty", ""},
          {"faces/photo.jpg", "\xff\xd8\xff\xe0 JFIF"},
          {"faces/.hidden/Ada.Lovelace", face_of(11)},
          {"elsewhere/linked.com/Fay.Gold.Z", compressed_by("compress", face_of(10))},
      });
  std::filesystem::create_directory_symlink("../elsewhere/linked.com", top + "/faces/linked.com");
  std::filesystem::create_directory_symlink("..", top + "/faces/att.com/up");
  std::filesystem::create_symlink("nowhere", top + "/faces/dangling");
}

TEST_F(archives, archive_as_found_converts_in_one_run) {
  std::string top = make_scratch_directory();
  write_real_archive(top);
  std::filesystem::create_directory(top + "/out");
  run_result result = run_program(program, {"--outdir", "out", "faces"}, "", top);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderr_text,
            "facegray: faces/att.com/up: warning, folder passed over: it was reached before as "
            "'faces'\n"
            "facegray: faces/dangling: can't open 'faces/dangling': No such file or directory\n"
            "facegray: faces/bellcore.com/Carl.Diaz.Z: not written: "
            "'out/faces/bellcore.com/Carl.Diaz.pgm' comes from 'faces/bellcore.com/Carl.Diaz'\n"
            "facegray: faces/bellcore.com/Dan.Short.Z: EOF / read error\n"
            "facegray: faces/bellcore.com/Deep.Face: can't handle 'PicData' depth other than 8\n"
            "facegray: 5 files that are not FaceSaver pictures were passed over\n"
            "facegray: 1 picture was passed over: it is byte for byte the image already written "
            "under its name\n"
            "facegray: 4 of 14 files failed\n");
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_EQ(tree_of(top + "/out"),
            (std::map<std::string, std::string>{
                {"faces/att.com/Ada.Lovelace.pgm", converted(face_of(2))},
                {"faces/att.com/Bjorn.Brown.pgm", converted(face_of(1))},
                {"faces/bellcore.com/Bjorn.Brown.pgm", converted(face_of(3))},
                {"faces/bellcore.com/Carl.Diaz.pgm", converted(face_of(5))},
                {"faces/facedsp-1989/gil.pgm", converted(face_of(8))},
                {"faces/facedsp/gil.pgm", converted(face_of(6))},
                {"faces/facedsp/lenny.pgm", converted(face_of(7))},
                {"faces/linked.com/Fay.Gold.pgm", converted(face_of(10))},
                {"faces/old/x/Eve.Adams.pgm", converted(face_of(9))},
            }));

  // The same run with nothing to fix but the archive itself: the strays and junk alone
  // leave the status 0.
  std::filesystem::remove(top + "/faces/bellcore.com/Carl.Diaz");
  std::filesystem::remove(top + "/faces/bellcore.com/Dan.Short.Z");
  std::filesystem::remove(top + "/faces/bellcore.com/Deep.Face");
  std::filesystem::remove(top + "/faces/dangling");
  std::filesystem::remove_all(top + "/out");
  std::filesystem::create_directory(top + "/out");
  result = run_program(program, {"--outdir", "out", "--quiet", "faces/"}, "", top);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.stderr_text, "");
  EXPECT_EQ(read_file(top + "/out/bellcore.com/Carl.Diaz.pgm"), converted(face_of(4)));
}

// Bundles inside bundles are unpacked into a folder named after the member, four bundles
// deep; a fifth fails as one picture, and nothing in it is read as a picture.
// A bundle is read from its file's one opening: to look at its start, to list it and to
// convert it, each reading from the start whatever the one before left read ahead; plain and
// compressed, larger than any read ahead.
TEST_F(archives, bundle_larger_than_a_read_converts_every_member) {
  const std::vector<member_spec> members = {
      {"big1", large_face()}, {"small", face_of(1)}, {"big2", large_face()}, {"last", face_of(2)}};
  for (const char* compression : {"none", "compress", "gzip"}) {
    for (const char* format : {"tar", "cpio"}) {
      std::string top = make_scratch_directory();
      write_file(top + "/faces.tar", written_bundle(format, compression, members));
      std::filesystem::create_directory(top + "/out");
      run_result result = run_program(program, {"--outdir", "out", "faces.tar"}, "", top);
      EXPECT_EQ(result.status, 0) << format << ", " << compression << ": " << result.stderr_text;
      EXPECT_EQ(tree_of(top + "/out"), (std::map<std::string, std::string>{
                                           {"faces/big1.pgm", converted(large_face())},
                                           {"faces/small.pgm", converted(face_of(1))},
                                           {"faces/big2.pgm", converted(large_face())},
                                           {"faces/last.pgm", converted(face_of(2))},
                                       }))
          << format << ", " << compression;
    }
  }
}

TEST_F(archives, bundles_inside_bundles_unpack_four_deep) {
  std::string top = make_scratch_directory();
  std::string inner = written_bundle("tar", "gzip", {{"gil", face_of(1)}});
  std::string level =
      written_bundle("tar", "none", {{"sub/two.tar.gz", inner}, {"lenny", face_of(2)}});
  write_file(top + "/outer.tar", level);
  for (const char* name : {"l2.cpio", "l3.cpio", "l4.cpio"}) {
    level = written_bundle("cpio", "none", {{name, level}});
  }
  write_file(top + "/deep.cpio", level);
  std::filesystem::create_directory(top + "/out");
  run_result result = run_program(program, {"--outdir", "out", "outer.tar", "deep.cpio"}, "", top);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderr_text,
            "facegray: deep.cpio: l4.cpio: l3.cpio: l2.cpio: sub/two.tar.gz: not unpacked: "
            "bundles inside bundles are unpacked 4 deep at most\n"
            "facegray: 1 of 4 files failed\n");
  EXPECT_EQ(tree_of(top + "/out"), (std::map<std::string, std::string>{
                                       {"outer/sub/two/gil.pgm", converted(face_of(1))},
                                       {"outer/lenny.pgm", converted(face_of(2))},
                                       {"deep/l4/l3/l2/lenny.pgm", converted(face_of(2))},
                                   }));
}

// An archive often holds a folder beside the bundle it was unpacked from, so their pictures
// take the same names: a member that is byte for byte the image already written from the
// folder is passed over, one that differs fails; --list says the same without writing.
TEST_F(archives, folder_beside_its_bundle_keeps_each_name_once) {
  std::string top = make_scratch_directory();
  write_tree(top, {{"b/same.fs", face_of(1)},
                   {"b/other.fs", face_of(2)},
                   {"b.tar", written_bundle("tar", "none",
                                            {{"same.fs", face_of(1)},
                                             {"other.fs", face_of(3)},
                                             {"new.fs", face_of(4)}})}});
  std::filesystem::create_directory(top + "/out");
  run_result result = run_program(program, {"--outdir", "out", "b", "b.tar"}, "", top);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderr_text,
            "facegray: b.tar: other.fs: not written: 'out/b/other.pgm' comes from "
            "'b/other.fs'\n"
            "facegray: 1 picture was passed over: it is byte for byte the image already written "
            "under its name\n"
            "facegray: 1 of 5 files failed\n");
  EXPECT_EQ(tree_of(top + "/out"), (std::map<std::string, std::string>{
                                       {"b/same.pgm", converted(face_of(1))},
                                       {"b/other.pgm", converted(face_of(2))},
                                       {"b/new.pgm", converted(face_of(4))},
                                   }));
  run_result listed = run_program(program, {"--list", "b", "b.tar"}, "", top);
  for (
      const char* shown :
      {R"("member":"same.fs","output":null,"reason":"passed over: byte for byte the image already written to 'b/same.pgm'")",
       R"("member":"other.fs","output":null,"reason":"not written: 'b/other.pgm' comes from 'b/other.fs'")",
       R"("member":"new.fs","output":"b/new.pgm")"}) {
    EXPECT_NE(listed.stdout_bytes.find(shown), std::string::npos) << shown << " in\n"
                                                                  << listed.stdout_bytes;
  }
}

// A bundle is read once, each member converted as it is met: a member that finds no room ends
// the batch, and the members after it, met only as the bundle is read on, count as not tried,
// as the files after the bundle do.
TEST_F(archives, full_disk_in_a_bundle_counts_the_members_not_tried) {
  std::string top = make_scratch_directory();
  write_tree(top, {{"b.tar", written_bundle("tar", "none",
                                            {{"a.fs", face_of(1)},
                                             {"big.fs", large_face()},
                                             {"c.fs", face_of(3)},
                                             {"d/e.fs", face_of(4)}})},
                   {"f.fs", face_of(5)}});
  std::filesystem::create_directory(top + "/out");
  run_result result = run_program(program, {"--outdir", "out", "b.tar", "f.fs"}, "", top,
                                  run_options{.file_size_limit = 20000});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderr_text,
            "facegray: b.tar: big.fs: error writing image: File too large\n"
            "facegray: 4 of 5 files failed\n");
  EXPECT_EQ(tree_of(top + "/out"),
            (std::map<std::string, std::string>{{"b/a.pgm", converted(face_of(1))}}));
}

// Each hard-linked name of a picture gets its image and its card on the index pages, claimed
// as a picture's name is: one whose name a folder holds fails alone, named in the report.
TEST_F(archives, hard_linked_names_each_get_the_image_and_a_card) {
  std::string top = make_scratch_directory();
  write_tree(top, {{"b.tar", written_bundle("tar", "none",
                                            {{"a.fs", face_of(1)},
                                             {"b.fs", "", spec_kind::hardlink, "a.fs"},
                                             {"c.fs", "", spec_kind::hardlink, "a.fs"}})}});
  std::filesystem::create_directories(top + "/out/b/c.png");
  run_result result = run_program(program, {"--index", "--outdir", "out", "b.tar"}, "", top);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderr_text,
            "facegray: b.tar: c.fs: can't write 'out/b/c.png': it is a folder\n"
            "facegray: 1 of 2 files failed\n");
  std::string image = read_file(top + "/out/b/a.png");
  EXPECT_EQ(read_file(top + "/out/b/b.png"), image);
  std::string page = read_file(top + "/out/index.html");
  EXPECT_NE(page.find("src=\"b/a.png\""), std::string::npos) << page;
  EXPECT_NE(page.find("src=\"b/b.png\""), std::string::npos) << page;
  EXPECT_NE(page.find("b.tar: c.fs"), std::string::npos) << page;
}

// A member whose output path is longer than the system takes, or has a part longer than a
// file name may be, fails before anything is made for it, and cheaply: a 64,000-part path
// needs neither its 64,000 folders nor memory for every prefix.
TEST_F(archives, path_bomb_fails_its_member_before_anything_is_made) {
  if (built_with_sanitizers()) {
    GTEST_SKIP() << "RLIMIT_AS leaves no room for the sanitizer's shadow memory";
  }
  std::string top = make_scratch_directory();
  std::string deep;
  for (int part = 0; part < 64000; ++part) {
    deep += "a/";
  }
  write_file(top + "/bomb.tar.gz", written_bundle("tar", "gzip",
                                                  {{deep + "x.fs", face_of(1)},
                                                   {std::string(256, 'b') + "/x.fs", face_of(2)},
                                                   {"ok.fs", face_of(3)}}));
  std::filesystem::create_directory(top + "/out");
  run_result result = run_program(program, {"--outdir", "out", "bomb.tar.gz"}, "", top,
                                  {.address_space_limit = std::size_t{256} << 20});
  EXPECT_EQ(result.status, 1);
  std::string expected = "facegray: bomb.tar.gz: ";
  expected += deep;
  expected +=
      "x.fs: not converted: its output path is longer than 4095 bytes, the system's limit\n";
  expected += "facegray: bomb.tar.gz: ";
  expected += std::string(256, 'b');
  expected +=
      "/x.fs: not converted: a part of its output path is longer than 255 bytes, the "
      "system's limit\n";
  expected += "facegray: 2 of 3 files failed\n";
  EXPECT_EQ(result.stderr_text, expected);
  EXPECT_EQ(tree_of(top + "/out"),
            (std::map<std::string, std::string>{{"bomb/ok.pgm", converted(face_of(3))}}));
  EXPECT_FALSE(std::filesystem::exists(top + "/out/bomb/a"));
}

// A walked file is opened through its folder without blocking and must still be the regular
// file the walk listed: a FIFO put in its place, or a link to a file the user may not mean to
// publish, fails that file alone, and a bundle's pictures with it. The swap comes at a set moment:
// the run waits on the FIFO named first, after the walk, until the swap is done.
TEST_F(archives, walked_file_swapped_after_the_walk_fails_alone) {
  std::string top = make_scratch_directory();
  write_tree(top, {{"tree/a.fs", face_of(1)},
                   {"tree/b.fs", face_of(2)},
                   {"tree/c.fs", face_of(3)},
                   {"tree/d.tar", written_bundle("tar", "none", {{"gil", face_of(6)}})},
                   {"secret", face_of(4)}});
  ASSERT_EQ(mkfifo((top + "/hold").c_str(), 0600), 0);
  std::filesystem::create_directory(top + "/out");
  std::thread swapper([&] {
    int hold = open((top + "/hold").c_str(), O_WRONLY | O_CLOEXEC);  // the run has walked
    std::filesystem::remove(top + "/tree/b.fs");
    mkfifo((top + "/tree/b.fs").c_str(), 0600);
    std::filesystem::remove(top + "/tree/c.fs");
    std::filesystem::create_symlink(top + "/secret", top + "/tree/c.fs");
    std::filesystem::remove(top + "/tree/d.tar");
    mkfifo((top + "/tree/d.tar").c_str(), 0600);
    std::string bytes = face_of(5);
    EXPECT_EQ(write(hold, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(hold);
  });
  run_result result = run_program(program, {"--outdir", "out", "hold", "tree/"}, "", top);
  swapper.join();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderr_text,
            "facegray: tree/b.fs: can't open 'tree/b.fs': a FIFO stands where a file was listed\n"
            "facegray: tree/c.fs: can't open 'tree/c.fs': a symbolic link stands where a file was "
            "listed\n"
            "facegray: tree/d.tar: can't open 'tree/d.tar': a FIFO stands where a file was "
            "listed\n"
            "facegray: 3 of 5 files failed\n");
  EXPECT_EQ(tree_of(top + "/out"), (std::map<std::string, std::string>{
                                       {"hold.pgm", converted(face_of(5))},
                                       {"a.pgm", converted(face_of(1))},
                                   }));
}

// --list reads a bundle from standard input too, compressed or not, member by member.
TEST_F(archives, list_reads_a_bundle_from_standard_input) {
  for (const char* filter : {"gzip", "none"}) {
    run_result result = run_in_scratch(
        program, {"--list"},
        written_bundle("tar", filter, {{"gil", face_of(1)}, {"notes", "hello\n"}}), "");
    EXPECT_EQ(result.status, 0) << filter;
    EXPECT_EQ(result.stderr_text, "") << filter;
    EXPECT_EQ(
        result.stdout_bytes,
        R"({"file":"-","member":"gil","fields":{"FirstName":"Face1"},"size":[2,2],"display":null,"warnings":[]})"
        "\n"
        R"({"file":"-","member":"notes","skipped":"its header has no 'PicData' line"})"
        "\n")
        << filter;
  }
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

// Bundles converted into the output folder: what lands there, and what is reported.
struct bundle_case {
  std::string name;
  std::function<std::map<std::string, std::string>()> files;  // made by the real tools
  std::vector<std::string> args;                              // after "--outdir out"
  int status = 0;
  std::string stderr_text;
  std::map<std::string, int> outputs;  // every file in out/: the face_of seed it converts
};

void PrintTo(const bundle_case& row, std::ostream* out) {
  *out << row.name;
}

// A member path of 555 bytes, in parts that each fit a file name.
const std::string long_member_path =
    std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(150, 'c') + ".fs";
const std::string long_output_path =
    std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(150, 'c') + ".pgm";

// A cpio bundle of two pictures, a.fs and b.fs, in the form given, with a field of one
// member's header written over: the first header when `second` is false. Field offsets are
// those of the newc and crc header: the data's size at 54, the name's at 94.
std::string cpio_with_field(const std::string& form, bool second, std::size_t offset,
                            const std::string& digits) {
  std::string bundle = written_bundle(form, "none", {{"a.fs", face_of(1)}, {"b.fs", face_of(2)}});
  std::size_t header = second ? bundle.find("07070", 6) : 0;
  bundle.replace(header + offset, digits.size(), digits);
  return bundle;
}

// Three names of one picture, the last in a folder, and a picture of its own.
std::vector<member_spec> hard_linked_members() {
  return {{"a.fs", face_of(1)},
          {"b.fs", "", spec_kind::hardlink, "a.fs"},
          {"d/", "", spec_kind::folder},
          {"d/c.fs", "", spec_kind::hardlink, "a.fs"},
          {"e.fs", face_of(2)}};
}

const std::vector<bundle_case> bundle_cases = {
    // libarchive warns that the name can't be put in this locale's characters; the member
    // still converts, under the name's bytes.
    {.name = "non_ascii_member_name",
     .files =
         [] {
           return std::map<std::string, std::string>{
               {"b.tar", written_bundle("tar-pax", "none", {{"\xc3\xa9.fs", face_of(1)}})}};
         },
     .args = {"b.tar"},
     .outputs = {{"b/\xc3\xa9.pgm", 1}}},
    // Its first 512 bytes hold no NUL byte: only the magic number tells it from text.
    {.name = "cpio_whose_first_member_path_passes_500_bytes",
     .files =
         [] {
           return std::map<std::string, std::string>{
               {"b.cpio", written_bundle("cpio", "none", {{long_member_path, face_of(2)}})}};
         },
     .args = {"b.cpio"},
     .outputs = {{"b/" + long_output_path, 2}}},
    // Hard-linked names each get the picture, as extracting the bundle gives each the file:
    // newc and crc cpio carry the data with the last name, odc cpio and tar with the first.
    {.name = "newc_cpio_hard_links",
     .files =
         [] {
           return std::map<std::string, std::string>{
               {"b.cpio", written_bundle("cpio", "none", hard_linked_members())}};
         },
     .args = {"b.cpio"},
     .outputs = {{"b/a.pgm", 1}, {"b/b.pgm", 1}, {"b/d/c.pgm", 1}, {"b/e.pgm", 2}}},
    {.name = "crc_cpio_hard_links",
     .files =
         [] {
           return std::map<std::string, std::string>{
               {"b.cpio", written_bundle("cpio-crc", "none", hard_linked_members())}};
         },
     .args = {"b.cpio"},
     .outputs = {{"b/a.pgm", 1}, {"b/b.pgm", 1}, {"b/d/c.pgm", 1}, {"b/e.pgm", 2}}},
    {.name = "odc_cpio_hard_links",
     .files =
         [] {
           return std::map<std::string, std::string>{
               {"b.cpio", written_bundle("cpio-odc", "none", hard_linked_members())}};
         },
     .args = {"b.cpio"},
     .outputs = {{"b/a.pgm", 1}, {"b/b.pgm", 1}, {"b/d/c.pgm", 1}, {"b/e.pgm", 2}}},
    {.name = "tar_hard_links",
     .files =
         [] {
           return std::map<std::string, std::string>{
               {"b.tar", written_bundle("tar", "none", hard_linked_members())}};
         },
     .args = {"b.tar"},
     .outputs = {{"b/a.pgm", 1}, {"b/b.pgm", 1}, {"b/d/c.pgm", 1}, {"b/e.pgm", 2}}},
    // A hard link to a member that is no picture is only warned about.
    {.name = "hard_link_to_a_member_that_is_no_picture",
     .files =
         [] {
           return std::map<std::string, std::string>{
               {"b.tar", written_bundle("tar", "none",
                                        {{"d/", "", spec_kind::folder},
                                         {"l.fs", "", spec_kind::hardlink, "d/"},
                                         {"e.fs", face_of(2)}})}};
         },
     .args = {"b.tar"},
     .stderr_text = "facegray: b.tar: l.fs: warning, link to 'd/' not converted\n",
     .outputs = {{"b/e.pgm", 2}}},
    // Bundles that declare more than they hold say so, naming the member where they can; the
    // members before the damage are converted, as extracting the bundle would give them.
    {.name = "cpio_member_declaring_4_gib_of_data",
     .files =
         [] {
           return std::map<std::string, std::string>{
               {"b.cpio", cpio_with_field("cpio", false, 54, "FFFFFFFF")}};
         },
     .args = {"b.cpio"},
     .status = 1,
     .stderr_text = "facegray: b.cpio: can't read the bundle: 'a.fs' declares 4294967295 bytes of "
                    "data, past the end of the bundle\n"
                    "facegray: 1 of 1 files failed\n"},
    {.name = "cpio_member_declaring_a_name_of_2_gib",
     .files =
         [] {
           return std::map<std::string, std::string>{
               {"b.cpio", cpio_with_field("cpio", true, 94, "7FFFFFFF")}};
         },
     .args = {"b.cpio"},
     .status = 1,
     .stderr_text = "facegray: b.cpio: can't read the bundle: a header declares a name or data "
                    "past the end of the data\n"
                    "facegray: 1 of 2 files failed\n",
     .outputs = {{"b/a.pgm", 1}}},
    {.name = "crc_member_declaring_a_name_of_2_gib",
     .files =
         [] {
           return std::map<std::string, std::string>{
               {"b.cpio", cpio_with_field("cpio-crc", true, 94, "7FFFFFFF")}};
         },
     .args = {"b.cpio"},
     .status = 1,
     .stderr_text = "facegray: b.cpio: can't read the bundle: a header declares a name or data "
                    "past the end of the data\n"
                    "facegray: 1 of 2 files failed\n",
     .outputs = {{"b/a.pgm", 1}}},
    {.name = "two_bundles_in_a_row",
     .files =
         [] {
           return std::map<std::string, std::string>{
               {"a.tar",
                written_bundle("tar", "none", {{"x.fs", face_of(1)}, {"y.fs", face_of(2)}})},
               {"b.tar", written_bundle("tar", "none", {{"z.fs", face_of(3)}})}};
         },
     .args = {"a.tar", "b.tar"},
     .outputs = {{"a/x.pgm", 1}, {"a/y.pgm", 2}, {"b/z.pgm", 3}}},
};

class bundle_run : public archives, public testing::WithParamInterface<bundle_case> {};

TEST_P(bundle_run, converts_its_members) {
  const bundle_case& row = GetParam();
  std::string top = make_scratch_directory();
  write_tree(top, row.files());
  std::filesystem::create_directory(top + "/out");
  std::vector<std::string> args = {"--outdir", "out"};
  args.insert(args.end(), row.args.begin(), row.args.end());
  run_result result = run_program(program, args, "", top);
  EXPECT_EQ(result.status, row.status);
  EXPECT_EQ(result.stderr_text, row.stderr_text);
  EXPECT_EQ(result.stdout_bytes, "");
  std::map<std::string, std::string> expected;
  for (const auto& [path, seed] : row.outputs) {
    expected[path] = converted(face_of(seed));
  }
  EXPECT_EQ(tree_of(top + "/out"), expected);
}

INSTANTIATE_TEST_SUITE_P(cases, bundle_run, testing::ValuesIn(bundle_cases), name_of_row{});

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
    {.name = "compress_with_reserved_flags_set",
     .args = {"in.fs"},
     .input =
         [] {
           std::string data = compressed_by("compress", face_of(1));
           data[2] = static_cast<char>(data[2] | 0x60);
           EXPECT_EQ(decompressed_by_compress(data), face_of(1));
           return data;
         },
     .uncompressed = face_of(1)},
    {.name = "compress_with_the_first_reserved_flag_set",
     .input =
         [] {
           std::string data = compressed_by("compress", face_of(1));
           data[2] = static_cast<char>(data[2] | 0x20);
           return data;
         },
     .uncompressed = face_of(1)},
    {.name = "empty_gzip_holds_no_header",
     .input = [] { return compressed_by("gzip", ""); },
     .status = 1,
     .stderr_text = "facegray: error reading header\n"},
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
    // An uncompressed bundle is no picture either: without '--outdir' only its first member
    // would be read.
    {.name = "tar_bundle_needs_outdir",
     .input =
         [] {
           return written_bundle("tar", "none", {{"gil", face_of(1)}, {"lenny", face_of(2)}});
         },
     .status = 1,
     .stderr_text =
         "facegray: this is a tar bundle; use '--outdir DIR' to convert the pictures in it\n"},
    {.name = "cpio_bundle_named_needs_outdir",
     .args = {"in.fs"},
     .input =
         [] {
           return written_bundle("cpio", "none", {{"gil", face_of(1)}});
         },
     .status = 1,
     .stderr_text =
         "facegray: this is a cpio bundle; use '--outdir DIR' to convert the pictures in it\n"},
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
