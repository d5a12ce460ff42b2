// The shared library as a program that links it sees it: only its public header, the
// same picture from a path, a descriptor and memory, and failures as exceptions that leave
// the process running.

#include <facegray/facegray.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A 3 by 2 picture shown at 4 by 2: its file holds the bottom row first.
const std::string small_face =
    "FirstName: Ren\xe9\n"
    "LastName: \xc3\x89tienne  \n"
    "PicData: 3 2 8\n"
    "Image: 4 2 8\n"
    "FirstName: Ada\n"
    "\n"
    "0A0B0C\n"
    "FF1020\n";

// The second 'FirstName' line replaces the value of the first but keeps its place, so "Ada" still
// comes before 'LastName'. The two blanks after the last name are dropped.
const std::vector<facegray_field> small_face_fields = {{"FirstName", "Ada"},
                                                       {"LastName", "\xc3\x89tienne"}};
// Top row first: the file's last raster line, FF1020, gives the first three samples, and its first
// line, 0A0B0C, the last three.
const std::vector<std::uint8_t> small_face_samples = {0xFF, 0x10, 0x20, 0x0A, 0x0B, 0x0C};

// A file that can't be opened gives an empty string, not an error, so a caller has to check what
// it got.
std::string file_bytes(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// A file holding the bytes, removed with the record.
struct temporary_file {
  std::string path;
  explicit temporary_file(const std::string& bytes) {
    // mkstemp writes the chosen name over the X's, so this must be a writable array, and the path
    // is copied only after the call.
    char name[] = "/tmp/libfacegray_test_XXXXXX";
    int descriptor = mkstemp(name);
    path = name;
    // A failed mkstemp shows here too, since writing to descriptor -1 returns -1 and not the size.
    // ASSERT_EQ can't stand in a constructor, because it returns a value of type void.
    EXPECT_EQ(write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(descriptor);
  }
  ~temporary_file() { unlink(path.c_str()); }
};

void expect_small_face(const facegray_picture& picture) {
  EXPECT_EQ(picture.cols, 3);
  EXPECT_EQ(picture.rows, 2);
  EXPECT_EQ(picture.display_cols, 4);
  EXPECT_EQ(picture.display_rows, 2);
  // The loop indexes both lists by the expected size, so a shorter list must stop the check here.
  // That ends only this function; the calling test goes on.
  ASSERT_EQ(picture.fields.size(), small_face_fields.size());
  for (std::size_t field = 0; field < small_face_fields.size(); ++field) {
    EXPECT_EQ(picture.fields[field].key, small_face_fields[field].key);
    EXPECT_EQ(picture.fields[field].value, small_face_fields[field].value);
  }
  EXPECT_EQ(picture.samples, small_face_samples);
}

// What the message of a failed read is, and whether it says the input is no picture.
struct failure {
  std::string message;
  bool not_a_picture = false;
};

// Only facegray_error is caught; another exception leaves through here and fails the test by
// itself. A read that succeeds is recorded as a failure, and the empty record returned then
// mismatches any expected message.
template <typename Read>
failure failure_of(Read read) {
  try {
    read();
  } catch (const facegray_error& error) {
    // The text is copied into the record because what() points into an exception that ends with
    // this handler.
    return {error.what(), error.not_a_picture};
  }
  ADD_FAILURE() << "the read succeeded";
  return {};
}

TEST(libfacegray, path_descriptor_and_memory_read_alike) {
  // The first field is Latin-1, the second UTF-8: each is made UTF-8 on its own.
  expect_small_face(facegray_read_memory(small_face.data(), small_face.size()));
  temporary_file file(small_face);
  expect_small_face(facegray_read_path(file.path.c_str()));
  int descriptor = open(file.path.c_str(), O_RDONLY);
  ASSERT_GE(descriptor, 0);
  expect_small_face(facegray_read_descriptor(descriptor));
  // The descriptor is still the caller's, and open.
  EXPECT_EQ(lseek(descriptor, 0, SEEK_SET), 0);
  EXPECT_EQ(close(descriptor), 0);
}

TEST(libfacegray, descriptor_is_read_from_its_position) {
  temporary_file file("skipped" + small_face);
  int descriptor = open(file.path.c_str(), O_RDONLY);
  ASSERT_GE(descriptor, 0);
  // The prefix "skipped" is 7 bytes long, so the picture starts at offset 7. A reader that went
  // back to the start would take the prefix as part of the first key.
  ASSERT_EQ(lseek(descriptor, 7, SEEK_SET), 7);
  expect_small_face(facegray_read_descriptor(descriptor));
  close(descriptor);
}

TEST(libfacegray, compressed_picture_reads_as_its_plain_bytes) {
  std::string compressed = file_bytes(COMPRESSED_FACE_PATH);
  // These two bytes open a file made by compress. The check stops the test if the file is missing
  // or already plain, when the comparison below would prove nothing about decompression.
  ASSERT_TRUE(compressed.starts_with("\x1f\x9d"));
  facegray_picture picture = facegray_read_memory(compressed.data(), compressed.size());
  facegray_picture plain = facegray_read_path(PLAIN_FACE_PATH);
  EXPECT_EQ(picture.cols, plain.cols);
  EXPECT_EQ(picture.rows, plain.rows);
  EXPECT_EQ(picture.samples, plain.samples);
  EXPECT_FALSE(picture.samples.empty());
}

TEST(libfacegray, no_display_size_gives_the_stored_size) {
  // Without an 'Image' line the display size falls back to the 2 by 1 of 'PicData'. That line
  // itself is not reported as a field.
  std::string face = "PicData: 2 1 8\n\n0102\n";
  facegray_picture picture = facegray_read_memory(face.data(), face.size());
  EXPECT_EQ(picture.display_cols, 2);
  EXPECT_EQ(picture.display_rows, 1);
  EXPECT_TRUE(picture.fields.empty());
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct failure_case {
  const char* name;
  std::string bytes;
  std::string message;
  bool not_a_picture = false;
};

// GoogleTest finds this by the argument's type, so it must stay in the same namespace as
// failure_case. Without it a failing row would be printed as raw bytes.
void PrintTo(const failure_case& row, std::ostream* out) {
  *out << row.name;
}

class libfacegray_failures : public testing::TestWithParam<failure_case> {};

TEST_P(libfacegray_failures, throw_the_programs_message) {
  const failure_case& row = GetParam();
  failure found = failure_of([&] { facegray_read_memory(row.bytes.data(), row.bytes.size()); });
  EXPECT_EQ(found.message, row.message);
  EXPECT_EQ(found.not_a_picture, row.not_a_picture);
  // The library still reads after a failure.
  expect_small_face(facegray_read_memory(small_face.data(), small_face.size()));
}

// In short_raster, 2 by 2 samples need 8 hex digits and only 7 are there. The depth_16 and no_size
// rows have no raster at all, yet expect a header message: the header is judged before samples are
// read. Damaged compressed data leaves not_a_picture false, as its first bytes were recognised.
INSTANTIATE_TEST_SUITE_P(
    cases, libfacegray_failures,
    testing::Values(failure_case{"short_raster", "PicData: 2 2 8\n\n0001020", "EOF / read error"},
                    failure_case{"depth_16", "PicData: 2 2 16\n\n",
                                 "can't handle 'PicData' depth other than 8"},
                    failure_case{"no_size", "PicData: 0 2 8\n\n", "invalid header"},
                    failure_case{"png", "\x89PNG\r\n\x1a\n....",
                                 "not a FaceSaver picture: it is a PNG image", true},
                    failure_case{"no_picdata_line", "Name: x\n\n00\n",
                                 "not a FaceSaver picture: its header has no 'PicData' line", true},
                    failure_case{"empty", "", "not a FaceSaver picture: the file is empty", true},
                    failure_case{"damaged_compress_data",
                                 std::string("\x1f\x9d\x90\xff\xff\xff\xff", 7),
                                 "the compressed data is damaged: invalid compressed data"}),
    [](const testing::TestParamInfo<failure_case>& row) { return row.param.name; });

TEST(libfacegray, missing_file_names_the_path) {
  failure found = failure_of([] { facegray_read_path("/nonexistent/face.fs"); });
  EXPECT_EQ(found.message, "can't open '/nonexistent/face.fs': No such file or directory");
  EXPECT_FALSE(found.not_a_picture);
}

TEST(libfacegray, closed_descriptor_is_refused) {
  // No open file can have descriptor -1, so the refusal doesn't depend on what the process has
  // open.
  failure found = failure_of([] { facegray_read_descriptor(-1); });
  EXPECT_EQ(found.message, "can't read descriptor -1: Bad file descriptor");
}

TEST(libfacegray, version_is_the_projects) {
  // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
  // addresses.
  EXPECT_STREQ(facegray_version(), FACEGRAY_PROJECT_VERSION);
}

}  // namespace
