#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bundle_writer.h"
#include "test_support.h"

// --list and --index, run through the built program.

namespace {

const std::string program = FACEGRAY_PATH;

// The user that owns nothing, for the folder that no one may read: root reads any folder.
constexpr int nobody_id = 65534;

const std::string two_by_two = face({"FirstName: Test", "PicData: 2 2 8"}, "0001\n02ff\n");
const std::string warned = face({"PicData: 2 2 8", "Image: 3 2 8"}, "00010203");
const std::string short_raster = face({"PicData: 2 2 8"}, "0001\n02");
const std::string deep = face({"PicData: 2 2 16"}, "00010203");
// Bytes a naive writer would put into JSON as they are: quotes, backslashes, control bytes
// (the reader drops them), a Latin-1 name, a NUL that ends the reader's line, a key that
// comes twice, trailing blanks.
const std::string hostile = face(
    {"FirstName: Jos\xe9 \"J\\\"  ", "E-mail: a\x01\x1b[31mb", std::string("Note: cut\0here", 14),
     "FirstName: Andr\xc3\xa9", "PicData: 1 1 8", "Image: 0 5 8"},
    "7f");

struct list_case {
  std::string name;
  std::vector<std::string> args;
  std::map<std::string, std::string> files;  // written in the run's directory; "stdin" is fed
  std::string stdout_path;                   // standard output goes there, not captured
  int status = 0;
  std::string stdout_bytes;
  std::string stderr_text;
};

void PrintTo(const list_case& row, std::ostream* out) {
  *out << row.name;
}

const std::vector<list_case> list_cases = {
    {.name = "every_picture_listed_failures_in_their_lines_exit_1",
     .args = {"--list", "good.fs", "warned.fs", "short.fs", "deep.fs", "missing.fs", "hostile.fs"},
     .files = {{"good.fs", two_by_two},
               {"warned.fs", warned},
               {"short.fs", short_raster},
               {"deep.fs", deep},
               {"hostile.fs", hostile}},
     .status = 1,
     .stdout_bytes =
         R"({"file":"good.fs","output":"good.pgm","fields":{"FirstName":"Test"},"size":[2,2],"display":null,"warnings":[]})"
         "\n"
         R"({"file":"warned.fs","output":"warned.pgm","fields":{},"size":[2,2],"display":[3,2],"warnings":["warning, non-square pixels; to fix do a 'rasterfit -xscale 1.5'"]})"
         "\n"
         R"({"file":"short.fs","output":null,"error":"EOF / read error"})"
         "\n"
         R"({"file":"deep.fs","output":null,"error":"can't handle 'PicData' depth other than 8"})"
         "\n"
         R"({"file":"missing.fs","output":null,"error":"can't open 'missing.fs': No such file or directory"})"
         "\n"
         "{\"file\":\"hostile.fs\",\"output\":\"hostile.pgm\",\"fields\":{\"FirstName\":\"Andr\xc3\xa9\",\"E-mail\":\"a[31mb\","
         "\"Note\":\"cut\"},\"size\":[1,1],\"display\":null,\"warnings\":[]}\n"},
    {.name = "standard_input_without_files",
     .args = {"--list"},
     .files = {{"stdin", warned}},
     .stdout_bytes =
         R"({"file":"-","fields":{},"size":[2,2],"display":[3,2],"warnings":["warning, non-square pixels; to fix do a 'rasterfit -xscale 1.5'"]})"
         "\n"},
    {.name = "standard_input_only_once_and_quiet_drops_warnings",
     .args = {"-", "--list", "-quiet", "-"},
     .files = {{"stdin", warned}},
     .status = 1,
     .stdout_bytes = R"({"file":"-","fields":{},"size":[2,2],"display":[3,2],"warnings":[]})"
                     "\n"
                     R"({"file":"-","error":"standard input can't be read twice"})"
                     "\n"},
    {.name = "files_of_one_name_in_two_folders_are_both_listed",
     .args = {"--list", "a/x.fs", "b/x.fs"},
     .files = {{"a/x.fs", two_by_two}, {"b/x.fs", deep}},
     .status = 1,
     .stdout_bytes =
         R"({"file":"a/x.fs","output":"x.pgm","fields":{"FirstName":"Test"},"size":[2,2],"display":null,"warnings":[]})"
         "\n"
         R"({"file":"b/x.fs","output":null,"error":"can't handle 'PicData' depth other than 8"})"
         "\n"},
    // Where '--outdir' with the same options writes each picture: the first of a name keeps
    // it, a later one is not written (a copy of the same bytes passed over), and a file in a
    // walk that is no picture is passed over.
    {.name = "outputs_as_outdir_would_write_them",
     .args = {"--list", "--png", "a/x.fs", "b/x.face", "c/x", "t"},
     .files = {{"a/x.fs", two_by_two},
               {"b/x.face", two_by_two},
               {"c/x", warned},
               {"t/README.txt", "read me\n"},
               {"t/Thumbs.db", "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1 and more"}},
     .stdout_bytes =
         R"({"file":"a/x.fs","output":"x.png","fields":{"FirstName":"Test"},"size":[2,2],"display":null,"warnings":[]})"
         "\n"
         R"({"file":"b/x.face","output":null,"reason":"passed over: byte for byte the image already written to 'x.png'","fields":{"FirstName":"Test"},"size":[2,2],"display":null,"warnings":[]})"
         "\n"
         R"({"file":"c/x","output":null,"reason":"not written: 'x.png' comes from 'a/x.fs'","fields":{},"size":[2,2],"display":[3,2],"warnings":["warning, non-square pixels; to fix do a 'rasterfit -xscale 1.5'"]})"
         "\n"
         R"({"file":"t/README.txt","skipped":"its header has no 'PicData' line"})"
         "\n"
         R"({"file":"t/Thumbs.db","skipped":"it is a Windows compound file, such as Thumbs.db"})"
         "\n"},
    // With --name, each name comes from the header once it is read; the first keeps it, a
    // copy is passed over, and a picture without the key takes its file's name.
    {.name = "outputs_named_from_the_header",
     .args = {"--list", "--name", "{FirstName}", "a/x.fs", "b/z.fs", "c/y"},
     .files = {{"a/x.fs", two_by_two}, {"b/z.fs", two_by_two}, {"c/y", warned}},
     .stdout_bytes =
         R"({"file":"a/x.fs","output":"Test.pgm","fields":{"FirstName":"Test"},"size":[2,2],"display":null,"warnings":[]})"
         "\n"
         R"({"file":"b/z.fs","output":null,"reason":"passed over: byte for byte the image already written to 'Test.pgm'","fields":{"FirstName":"Test"},"size":[2,2],"display":null,"warnings":[]})"
         "\n"
         R"({"file":"c/y","output":"y.pgm","fields":{},"size":[2,2],"display":[3,2],"warnings":["warning, non-square pixels; to fix do a 'rasterfit -xscale 1.5'","warning, no 'FirstName' in the header; named after the file, 'y.pgm'"]})"
         "\n"},
    {.name = "list_refuses_output",
     .args = {"--list", "-o", "x.pgm", "good.fs"},
     .status = 1,
     .stderr_text = "facegray: options '--list' and '--output' can't be used together\n"},
    {.name = "list_refuses_outdir",
     .args = {"--outdir", ".", "--list", "good.fs"},
     .status = 1,
     .stderr_text = "facegray: options '--list' and '--outdir' can't be used together\n"},
    {.name = "list_refuses_index",
     .args = {"--list", "--index", "good.fs"},
     .status = 1,
     .stderr_text = "facegray: options '--list' and '--index' can't be used together\n"},
    {.name = "list_to_a_full_disk",
     .args = {"--list", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .stdout_path = "/dev/full",
     .status = 1,
     .stderr_text = "facegray: error writing standard output: No space left on device\n"},
    {.name = "index_needs_outdir",
     .args = {"--index", "good.fs"},
     .files = {{"good.fs", two_by_two}},
     .status = 1,
     .stderr_text = "facegray: option '--index' needs '--outdir'\n"},
};

class listing : public testing::TestWithParam<list_case> {};

TEST_P(listing, run) {
  const list_case& row = GetParam();
  std::string directory = make_scratch_directory();
  std::string stdin_bytes;
  for (const auto& [name, bytes] : row.files) {
    if (name == "stdin") {
      stdin_bytes = bytes;
    } else {
      std::filesystem::create_directories(
          std::filesystem::path(directory + "/" + name).parent_path());
      write_file(directory + "/" + name, bytes);
    }
  }
  run_result result =
      run_program(program, row.args, stdin_bytes, directory, {.stdout_path = row.stdout_path});
  EXPECT_EQ(result.status, row.status);
  EXPECT_EQ(result.stderr_text, row.stderr_text);
  EXPECT_EQ(result.stdout_bytes, row.stdout_bytes);
}

INSTANTIATE_TEST_SUITE_P(cases, listing, testing::ValuesIn(list_cases), name_of_row{});

// The page's lines about pictures and failures, from the first of the pictures' list on; the
// rest is fixed text that the in-process tests and the browser test cover.
std::vector<std::string> page_items(const std::string& page) {
  std::vector<std::string> items;
  for (std::size_t at = page.find("<li", page.find("id=\"pictures\"")); at != std::string::npos;
       at = page.find("<li", at + 1)) {
    std::size_t end = page.find('\n', at);
    items.push_back(page.substr(at, end - at));
  }
  return items;
}

struct index_case {
  std::string name;
  std::vector<std::string> args;
  int status = 0;
  std::string stderr_text;
  std::vector<std::string> outputs;  // every file in out/, sorted
  std::vector<std::string> items;    // the page's first line of each picture and failure
  std::size_t file_size_limit = 0;   // see run_options
};

const std::vector<index_case> index_cases = {
    {.name = "pictures_as_png_then_failures",
     .args = {"--outdir", "out", "--index", "good.fs", "short.fs", "warned.fs"},
     .status = 1,
     .stderr_text = "facegray: short.fs: EOF / read error\n"
                    "facegray: 1 picture has non-square pixels; '--fit' writes it square\n"
                    "facegray: 1 of 3 files failed\n",
     .outputs = {"good.png", "index.html", "people.html", "warned.png"},
     .items = {"<li id=\"letter-other\"><a id=\"p1\" href=\"good.png\"><img src=\"good.png\" "
               "alt=\"Test\" width=\"2\" height=\"2\" loading=\"lazy\" decoding=\"async\"></a>",
               "<li><a id=\"p2\" href=\"warned.png\"><img src=\"warned.png\" alt=\"warned.fs\" "
               "width=\"3\" height=\"2\" loading=\"lazy\" decoding=\"async\"></a>",
               "<li><code>short.fs</code>: EOF / read error</li>"}},
    {.name = "fit_shows_the_written_size_and_comments_stay_optional",
     .args = {"--outdir", "out", "--index", "--fit", "warned.fs"},
     .outputs = {"index.html", "people.html", "warned.png"},
     .items = {"<li id=\"letter-other\"><a id=\"p1\" href=\"warned.png\"><img src=\"warned.png\" "
               "alt=\"warned.fs\" width=\"3\" height=\"2\" loading=\"lazy\" "
               "decoding=\"async\"></a>"}},
    // One last name: the first names decide, against the order of the files.
    {.name = "same_last_name_ordered_by_first_name",
     .args = {"--outdir", "out", "--index", "a.fs", "b.fs"},
     .outputs = {"a.png", "b.png", "index.html", "people.html"},
     .items =
         {"<li id=\"letter-S\"><a id=\"p1\" href=\"b.png\"><img src=\"b.png\" alt=\"Amy Smith\" "
          "width=\"2\" height=\"2\" loading=\"lazy\" decoding=\"async\"></a>",
          "<li><a id=\"p2\" href=\"a.png\"><img src=\"a.png\" alt=\"Zoe Smith\" "
          "width=\"2\" height=\"2\" loading=\"lazy\" decoding=\"async\"></a>"}},
    // The page is larger than the room left, and than an output buffer, as on a full disk:
    // the run fails, and no page, not even part of one, is left.
    {.name = "page_that_finds_no_room",
     .args = {"--outdir", "out", "--index", "noted.fs"},
     .status = 1,
     .stderr_text = "facegray: error writing 'out/index.html': File too large\n",
     .outputs = {"noted.png"},
     .file_size_limit = 2000},
};

class index_run : public testing::TestWithParam<index_case> {};

TEST_P(index_run, writes_the_page) {
  const index_case& row = GetParam();
  if (!FACEGRAY_HAS_PNG || (!FACEGRAY_HAS_FIT && row.name.starts_with("fit"))) {
    GTEST_SKIP() << "this build lacks PNG output or resampling";
  }
  std::string directory = make_scratch_directory();
  std::filesystem::create_directory(directory + "/out");
  write_file(directory + "/good.fs", two_by_two);
  write_file(directory + "/warned.fs", warned);
  write_file(directory + "/short.fs", short_raster);
  write_file(directory + "/a.fs",
             face({"FirstName: Zoe", "LastName: Smith", "PicData: 2 2 8"}, "00010203"));
  std::vector<std::string> notes = {"PicData: 2 2 8"};
  for (int index = 0; index < 100; ++index) {
    notes.push_back("Note" + std::to_string(index) + ": " + std::string(60, 'n'));
  }
  write_file(directory + "/noted.fs", face(notes, "00010203"));
  write_file(directory + "/b.fs",
             face({"FirstName: Amy", "LastName: Smith", "PicData: 2 2 8"}, "00010203"));
  run_result result = run_program(program, row.args, "", directory,
                                  run_options{.file_size_limit = row.file_size_limit});
  EXPECT_EQ(result.status, row.status);
  EXPECT_EQ(result.stderr_text, row.stderr_text);
  EXPECT_EQ(result.stdout_bytes, "");
  std::vector<std::string> outputs;
  for (const auto& entry : std::filesystem::directory_iterator(directory + "/out")) {
    outputs.push_back(entry.path().filename().string());
  }
  std::sort(outputs.begin(), outputs.end());
  EXPECT_EQ(outputs, row.outputs);
  if (std::find(outputs.begin(), outputs.end(), "index.html") != outputs.end()) {
    EXPECT_EQ(page_items(read_file(directory + "/out/index.html")), row.items);
  }
  // Without --comments the PNG files keep no text: --index reads the fields for the page only.
  for (const std::string& name : outputs) {
    if (name.ends_with(".png")) {
      EXPECT_EQ(read_file(directory + "/out/" + name).find("tEXt"), std::string::npos) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(cases, index_run, testing::ValuesIn(index_cases), name_of_row{});

// The pages are kept from pictures before any takes a name: those that a bundle's pictures need
// as soon as the run lists it, though the plan counted the bundle as one picture.
TEST(index_bundle, pages_a_bundle_needs_are_kept_from_the_pictures_after_it) {
  if (!FACEGRAY_HAS_PNG || !FACEGRAY_HAS_ARCHIVE) {
    GTEST_SKIP() << "this build lacks PNG output or libarchive";
  }
  std::string directory = make_scratch_directory();
  std::filesystem::create_directories(directory + "/out");
  std::filesystem::create_directories(directory + "/d/index-2.html");
  write_file(directory + "/d/index-2.html/x.fs", two_by_two);
  std::vector<member_spec> members;
  for (int member = 0; member < 1001; ++member) {
    std::string name = std::to_string(member);
    name.append(".fs");
    members.push_back({name, two_by_two});
  }
  write_file(directory + "/big.tar", written_bundle("tar", "none", members));
  run_result result =
      run_program(program, {"--outdir", "out", "--index", "big.tar", "d/"}, "", directory);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderr_text,
            "facegray: d/index-2.html/x.fs: not written: 'out/index-2.html' is the index page\n"
            "facegray: 1 of 1002 files failed\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(directory + "/out/index-2.html"));
}

// A file is read once, when the run comes to it: a bundle replaced after the plan by a file
// that is none is read as what it holds then, and the page lists its failure. A named pipe
// listed first holds the run after the plan, until the bundle is replaced.
TEST(index_bundle, replaced_after_the_plan_is_read_as_it_stands) {
  if (!FACEGRAY_HAS_PNG || !FACEGRAY_HAS_ARCHIVE) {
    GTEST_SKIP() << "this build lacks PNG output or libarchive";
  }
  std::string directory = make_scratch_directory();
  std::filesystem::create_directory(directory + "/out");
  ASSERT_EQ(mkfifo((directory + "/first.fs").c_str(), 0600), 0);
  write_file(directory + "/b.tar", written_bundle("tar", "none",
                                                  {{"a.fs", two_by_two},
                                                   {"l.fs", "", spec_kind::symlink, "a.fs"},
                                                   {"c.fs", two_by_two}}));
  run_result result;
  std::thread run([&] {
    result =
        run_program(program, {"--outdir", "out", "--index", "first.fs", "b.tar"}, "", directory);
  });
  // Opening the pipe waits for the run to open it, which it does once the plan is made.
  int pipe_end = open((directory + "/first.fs").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(pipe_end, 0);
  write_file(directory + "/b.tar", "no bundle any more\n");
  EXPECT_EQ(write(pipe_end, two_by_two.data(), two_by_two.size()),
            static_cast<ssize_t>(two_by_two.size()));
  close(pipe_end);
  run.join();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderr_text,
            "facegray: b.tar: error reading header\n"
            "facegray: 1 of 2 files failed\n");
  EXPECT_EQ(page_items(read_file(directory + "/out/index.html")),
            (std::vector<std::string>{
                "<li id=\"letter-other\"><a id=\"p1\" href=\"first.png\"><img src=\"first.png\" "
                "alt=\"Test\" width=\"2\" height=\"2\" loading=\"lazy\" decoding=\"async\"></a>",
                "<li><code>b.tar</code>: error reading header</li>"}));
}

// A tree in the shape of the real archives: folders by domain, compressed files named
// First.Last, a compressed cpio bundle, a tar bundle with a member that climbs out, a link
// and a file that is not a picture, and two files of one name in two folders.
class archive_tree : public testing::Test {
 protected:
  void SetUp() override {
    if (!FACEGRAY_HAS_ARCHIVE) {
      GTEST_SKIP() << "this build has no libarchive; install libarchive-dev";
    }
    top = make_scratch_directory();
    std::map<std::string, std::string> files = {
        {"faces/cs.example.edu/Ada.Lovelace.Z",
         compressed_by("compress", person("Ada", "Lovelace"))},
        {"faces/math.example.edu/facedsp.cpio.Z",
         written_bundle("cpio", "compress", {{"gil", person("Gil", "")}, {"lenny", short_raster}})},
        {"faces/notes.txt", "hello\n"},
        {"faces/old.example.com/more.tar",
         written_bundle("tar", "none",
                        {{"x/Grace.fs", person("Grace", "Hopper")},
                         {"../up.fs", person("Up", "Climber")},
                         {"link", "", spec_kind::symlink, "/etc/passwd"}})},
        {"faces/other/Ada.Lovelace.Z", compressed_by("gzip", person("Ada", "Byron"))},
    };
    for (const auto& [name, bytes] : files) {
      std::filesystem::create_directories(std::filesystem::path(top + "/" + name).parent_path());
      write_file(top + "/" + name, bytes);
    }
  }

  static std::string person(const std::string& first, const std::string& last) {
    std::vector<std::string> lines = {"FirstName: " + first};
    if (!last.empty()) {
      lines.push_back("LastName: " + last);
    }
    lines.push_back("PicData: 2 2 8");
    lines.push_back("Image: 3 2 8");
    return face(lines, "0001\n02ff\n");
  }

  std::string top;
};

TEST_F(archive_tree, list_walks_folders_and_bundles_and_says_nothing_on_stderr) {
  run_result result = run_program(program, {"--list", "faces"}, "", top);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderr_text, "");
  const std::string non_square =
      R"("size":[2,2],"display":[3,2],"warnings":["warning, non-square pixels; to fix do a 'rasterfit -xscale 1.5'"]})"
      "\n";
  EXPECT_EQ(
      result.stdout_bytes,
      R"({"file":"faces/cs.example.edu/Ada.Lovelace.Z","output":"faces/cs.example.edu/Ada.Lovelace.pgm","fields":{"FirstName":"Ada","LastName":"Lovelace"},)" +
          non_square +
          R"({"file":"faces/math.example.edu/facedsp.cpio.Z","member":"gil","output":"faces/math.example.edu/facedsp/gil.pgm","fields":{"FirstName":"Gil"},)" +
          non_square +
          R"({"file":"faces/math.example.edu/facedsp.cpio.Z","member":"lenny","output":null,"error":"EOF / read error"})"
          "\n"
          R"({"file":"faces/notes.txt","skipped":"its header has no 'PicData' line"})"
          "\n"
          R"({"file":"faces/old.example.com/more.tar","member":"x/Grace.fs","output":"faces/old.example.com/more/x/Grace.pgm","fields":{"FirstName":"Grace","LastName":"Hopper"},)" +
          non_square +
          R"({"file":"faces/old.example.com/more.tar","member":"../up.fs","output":null,"reason":"not converted: the path is absolute or goes up with '..'","fields":{"FirstName":"Up","LastName":"Climber"},)" +
          non_square +
          R"({"file":"faces/other/Ada.Lovelace.Z","output":"faces/other/Ada.Lovelace.pgm","fields":{"FirstName":"Ada","LastName":"Byron"},)" +
          non_square);
}

TEST_F(archive_tree, index_links_each_picture_below_the_folder_and_lists_every_failure) {
  std::filesystem::create_directory(top + "/out");
  run_result result =
      run_program(program, {"--outdir", "out", "--index", "--quiet", "faces"}, "", top);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(
      result.stderr_text,
      "facegray: faces/math.example.edu/facedsp.cpio.Z: lenny: EOF / read error\n"
      "facegray: faces/old.example.com/more.tar: ../up.fs: not converted: the path is absolute or goes up with '..'\n"
      "facegray: 2 of 6 files failed\n");
  EXPECT_EQ(
      page_items(read_file(top + "/out/index.html")),
      (std::vector<std::string>{
          "<li id=\"letter-B\"><a id=\"p1\" href=\"faces/other/Ada.Lovelace.png\"><img src=\"faces/other/Ada.Lovelace.png\" alt=\"Ada Byron\" width=\"3\" height=\"2\" loading=\"lazy\" decoding=\"async\"></a>",
          "<li id=\"letter-H\"><a id=\"p2\" href=\"faces/old.example.com/more/x/Grace.png\"><img src=\"faces/old.example.com/more/x/Grace.png\" alt=\"Grace Hopper\" width=\"3\" height=\"2\" loading=\"lazy\" decoding=\"async\"></a>",
          "<li id=\"letter-L\"><a id=\"p3\" href=\"faces/cs.example.edu/Ada.Lovelace.png\"><img src=\"faces/cs.example.edu/Ada.Lovelace.png\" alt=\"Ada Lovelace\" width=\"3\" height=\"2\" loading=\"lazy\" decoding=\"async\"></a>",
          "<li id=\"letter-other\"><a id=\"p4\" href=\"faces/math.example.edu/facedsp/gil.png\"><img src=\"faces/math.example.edu/facedsp/gil.png\" alt=\"Gil\" width=\"3\" height=\"2\" loading=\"lazy\" decoding=\"async\"></a>",
          "<li><code>faces/math.example.edu/facedsp.cpio.Z: lenny</code>: EOF / read error</li>",
          "<li><code>faces/old.example.com/more.tar: ../up.fs</code>: not converted: the path is absolute or goes up with &#39;..&#39;</li>",
          "<li><code>faces/notes.txt</code>: its header has no &#39;PicData&#39; line</li>",
      }));
}

// A walked folder named like the page would keep the page from being written: with --index
// its pictures fail, and the page lists them; without it, the folder is converted.
TEST_F(archive_tree, folder_named_like_the_index_page_fails_its_pictures_with_index) {
  std::filesystem::create_directories(top + "/pages/index.html");
  write_file(top + "/pages/index.html/Ada.fs", person("Ada", "Lovelace"));
  std::filesystem::create_directory(top + "/out");
  std::filesystem::create_directory(top + "/out2");
  run_result result =
      run_program(program, {"--outdir", "out", "--index", "--quiet", "pages/"}, "", top);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderr_text,
            "facegray: pages/index.html/Ada.fs: not written: 'out/index.html' is the index page\n"
            "facegray: 1 of 1 files failed\n");
  EXPECT_EQ(page_items(read_file(top + "/out/index.html")),
            (std::vector<std::string>{"<li><code>pages/index.html/Ada.fs</code>: not written: "
                                      "&#39;out/index.html&#39; is the index page</li>"}));
  result = run_program(program, {"--outdir", "out2", "--quiet", "pages/"}, "", top);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(std::filesystem::exists(top + "/out2/index.html/Ada.pgm"));
}

// A folder that can't be read fails while the inputs are planned, before any picture is
// read: --list still gives it a line, silently, and --index lists it with the failures.
TEST_F(archive_tree, unreadable_folder_is_listed_and_indexed_as_failed) {
  std::filesystem::create_directories(top + "/faces/locked.example.org");
  std::filesystem::create_directory(top + "/out");
  run_options options;
  if (geteuid() == 0) {
    // Root reads any folder; the user that owns nothing can't read this one.
    options.user_id = nobody_id;
    std::filesystem::permissions(top, std::filesystem::perms::all);
    std::filesystem::permissions(top + "/out", std::filesystem::perms::all);
  }
  ASSERT_EQ(chmod((top + "/faces/locked.example.org").c_str(), 0), 0);
  run_result listed =
      run_program(program, {"--list", "faces/locked.example.org"}, "", top, options);
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.stderr_text, "");
  EXPECT_EQ(
      listed.stdout_bytes,
      R"({"file":"faces/locked.example.org","output":null,"error":"can't read folder 'faces/locked.example.org': Permission denied"})"
      "\n");
  run_result indexed = run_program(
      program, {"--outdir", "out", "--index", "--quiet", "faces/locked.example.org", "faces/other"},
      "", top, options);
  EXPECT_EQ(indexed.status, 1);
  EXPECT_EQ(
      page_items(read_file(top + "/out/index.html")),
      (std::vector<std::string>{
          "<li id=\"letter-B\"><a id=\"p1\" href=\"other/Ada.Lovelace.png\"><img src=\"other/Ada.Lovelace.png\" alt=\"Ada Byron\" width=\"3\" height=\"2\" loading=\"lazy\" decoding=\"async\"></a>",
          "<li><code>faces/locked.example.org</code>: can&#39;t read folder &#39;faces/locked.example.org&#39;: Permission denied</li>",
      }));
}

// A card as a picture page shows it, or a line of people.html: its anchor, and its picture or
// the page it links to.
struct shown_face {
  std::string anchor;
  std::string target;
  std::string name;
};

// The text after `key` up to the next `end`, from `at` on; `at` moves past it.
std::string next_value(const std::string& page, std::size_t& at, const std::string& key, char end) {
  at = page.find(key, at);
  if (at == std::string::npos) {
    return "";
  }
  at += key.size();
  std::size_t stop = page.find(end, at);
  std::string value = page.substr(at, stop - at);
  at = stop;
  return value;
}

std::vector<shown_face> cards_of(const std::string& page) {
  std::vector<shown_face> cards;
  // Cards' anchors are p1, p2, ...; the search box's link to people.html has an id too.
  for (std::size_t at = page.find("<a id=\"p"); at != std::string::npos;
       at = page.find("<a id=\"p", at)) {
    shown_face card;
    card.anchor = "p";
    card.anchor += next_value(page, at, "<a id=\"p", '"');
    card.target = next_value(page, at, "href=\"", '"');
    card.name = next_value(page, at, "<div class=\"name\">", '<');
    cards.push_back(card);
  }
  return cards;
}

std::vector<shown_face> people_of(const std::string& page) {
  std::vector<shown_face> people;
  for (std::size_t at = page.find("<a class=\"name\""); at != std::string::npos;
       at = page.find("<a class=\"name\"", at)) {
    shown_face person;
    std::string link = next_value(page, at, "<a class=\"name\" href=\"", '"');
    person.target = link.substr(0, link.find('#'));
    person.anchor = link.substr(link.find('#') + 1);
    person.name = next_value(page, at, ">", '<');
    people.push_back(person);
  }
  return people;
}

// The size the issue measured: 20,000 faces in 20 folders make 20 picture pages of 1,000
// cards, every face on exactly one, and people.html links each to the page that holds it.
TEST(index_of_an_archive, twenty_thousand_faces_in_pages_of_a_thousand) {
  if (!FACEGRAY_HAS_PNG) {
    GTEST_SKIP() << "this build has no PNG output; install libpng-dev and zlib1g-dev";
  }
  constexpr int faces = 20000;
  std::string directory = make_scratch_directory();
  for (int folder = 0; folder < 20; ++folder) {
    std::filesystem::create_directories(directory + "/faces/site" + std::to_string(folder));
  }
  for (int index = 0; index < faces; ++index) {
    std::string number = std::to_string(index);
    std::string last = std::string(1, static_cast<char>('A' + index % 26)) + "ast" + number;
    write_file(directory + "/faces/site" + std::to_string(index % 20) + "/p" + number + ".fs",
               face({"FirstName: F" + number, "LastName: " + last, "PicData: 1 1 8"}, "7f"));
  }
  std::filesystem::create_directory(directory + "/out");
  run_result result =
      run_program(program, {"--outdir", "out", "--index", "--quiet", "faces"}, "", directory);
  ASSERT_EQ(result.status, 0) << result.stderr_text;
  EXPECT_EQ(result.stderr_text, "");

  std::vector<std::string> pages;
  for (const auto& entry : std::filesystem::directory_iterator(directory + "/out")) {
    if (entry.path().extension() == ".html") {
      pages.push_back(entry.path().filename().string());
    }
  }
  std::sort(pages.begin(), pages.end());
  std::vector<std::string> expected_pages = {"index.html", "people.html"};
  for (int page = 2; page <= 20; ++page) {
    expected_pages.push_back("index-" + std::to_string(page) + ".html");
  }
  std::sort(expected_pages.begin(), expected_pages.end());
  ASSERT_EQ(pages, expected_pages);

  std::map<std::string, shown_face> cards;  // by anchor, the target being the page
  std::map<std::string, int> pictures;      // how many cards show each
  for (int page = 1; page <= 20; ++page) {
    std::string name = page == 1 ? "index.html" : "index-" + std::to_string(page) + ".html";
    std::vector<shown_face> page_cards = cards_of(read_file(directory + "/out/" + name));
    EXPECT_EQ(page_cards.size(), 1000u) << name;
    for (shown_face& card : page_cards) {
      ++pictures[card.target];
      EXPECT_TRUE(cards.emplace(card.anchor, shown_face{card.anchor, name, card.name}).second)
          << card.anchor << " twice";
    }
  }
  EXPECT_EQ(pictures.size(), std::size_t{faces});
  for (const auto& [picture, count] : pictures) {
    ASSERT_EQ(count, 1) << picture;
    ASSERT_TRUE(std::filesystem::exists(directory + "/out/" + picture)) << picture;
  }
  std::vector<shown_face> people = people_of(read_file(directory + "/out/people.html"));
  EXPECT_EQ(people.size(), std::size_t{faces});
  std::map<std::string, int> linked;
  for (const shown_face& person : people) {
    ++linked[person.anchor];
    auto card = cards.find(person.anchor);
    ASSERT_NE(card, cards.end()) << person.anchor;
    ASSERT_EQ(person.target, card->second.target) << person.anchor;
    ASSERT_EQ(person.name, card->second.name) << person.anchor;
  }
  EXPECT_EQ(linked.size(), std::size_t{faces});
}

// Every page's name counts among the names claimed: a picture in a walked folder named like
// people.html fails, and the pages are written.
TEST_F(archive_tree, folder_named_like_people_html_fails_its_pictures_with_index) {
  std::filesystem::create_directories(top + "/pages/people.html");
  write_file(top + "/pages/people.html/Ada.fs", person("Ada", "Lovelace"));
  std::filesystem::create_directory(top + "/out");
  run_result result = run_program(program, {"--outdir", "out", "--index", "pages/"}, "", top);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderr_text,
            "facegray: pages/people.html/Ada.fs: not written: 'out/people.html' is the index "
            "page\n"
            "facegray: 1 of 1 files failed\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(top + "/out/people.html"));
  EXPECT_TRUE(std::filesystem::is_regular_file(top + "/out/index.html"));
}

}  // namespace
