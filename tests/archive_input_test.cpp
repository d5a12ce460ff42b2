#include "archive_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive_input_hooks.h"
#include "bundle_writer.h"
#include "compression_filters_hooks.h"
#include "face_reader.h"
#include "test_support.h"

// Compressed input and bundles, read in process from data that the real tools compress.

namespace {

byte_source held(std::string_view bytes) {
  return source_from(bytes);
}

// The picture that the source holds, read as a conversion reads it.
sample_rows picture_of(byte_source& input) {
  face_header header = read_face_header(input).header;
  pm_sample_grid grid = read_face_raster(input, header);
  return take_rows(grid);
}

// A picture of 64 × 64 samples that vary, so that its compressed data is a few KiB.
// Hex digits that vary, so that their compressed data is about half their size.
std::string noisy_digits(std::size_t count) {
  std::string digits;
  std::uint32_t state = 1993;
  while (digits.size() < count) {
    state = state * 1103515245 + 12345;
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", state >> 24);
    digits += pair;
  }
  digits.resize(count);
  return digits;
}

// A picture of 64 × 64 samples that vary: its compressed data is a few KiB.
const std::string& noisy_face() {
  static const std::string file = face({"PicData: 64 64 8"}, noisy_digits(2 * 64 * 64));
  return file;
}

// Larger ones, whose damage lies past what decompressing their start reads ahead, so that
// the reader meets it: in the raster, and in a header of many lines.
std::string long_raster_face() {
  return face({"PicData: 512 512 8"}, noisy_digits(2 * 512 * 512));
}

std::string long_header_face() {
  std::vector<std::string> lines;
  for (int line = 0; line < 8000; ++line) {
    lines.push_back("Note: " + noisy_digits(40 + static_cast<std::size_t>(line % 7)));
  }
  lines.push_back("PicData: 2 2 8");
  return face(lines, "00010203");
}

const std::vector<std::string> tools = {"gzip", "compress", "bzip2", "xz"};

class compressed_input : public testing::TestWithParam<std::string> {};

TEST_P(compressed_input, reads_as_the_uncompressed_picture) {
  byte_source input = held(compressed_by(GetParam(), two_by_two_face()));
  int compressed = input.descriptor;
  decompress_input(input);
  EXPECT_NE(input.descriptor, compressed);
  EXPECT_EQ(picture_of(input), two_by_two_rows());
}

TEST_P(compressed_input, is_recognised_by_its_content) {
  byte_source file = held(compressed_by(GetParam(), two_by_two_face()));
  int compressed = file.descriptor;
  EXPECT_TRUE(open_input_data(file).compressed);
  EXPECT_NE(file.descriptor, compressed);
  EXPECT_EQ(picture_of(file), two_by_two_rows());
}

// Bundles of each kind and compression, each holding one picture.
TEST_P(compressed_input, holding_a_bundle_is_refused_naming_it) {
  const std::vector<member_spec> members = {{"gil", two_by_two_face()}};
  for (std::string format : {"tar", "cpio"}) {
    byte_source input = held(written_bundle(format, GetParam(), members));
    EXPECT_EQ(failure_of([&] { decompress_input(input); }),
              "facegray: this is a compressed " + format +
                  " bundle; use '--outdir DIR' to convert the pictures in it");
    byte_source file = held(written_bundle(format, GetParam(), members));
    EXPECT_STREQ(open_input_data(file).bundle, format.c_str());
  }
}

// A libarchive built without a compression's own code answers so, and would run an outside
// program on the data.
int support_through_a_program(archive*) {
  return ARCHIVE_WARN;
}

// The compression's row answers as such a library does while the record lives.
struct library_without {
  std::string name;
  filter_support kept;
  explicit library_without(std::string compression)
      : name(std::move(compression)),
        kept(replace_filter_support(name.c_str(), support_through_a_program)) {}
  library_without(const library_without&) = delete;
  library_without& operator=(const library_without&) = delete;
  ~library_without() { replace_filter_support(name.c_str(), kept); }
};

// A file that needs the compression, plain, as a bundle or as a bundle's member, fails naming
// it, and the plan's look at its start leaves it to that failure.
class lacking_compression : public testing::TestWithParam<std::string> {};

TEST_P(lacking_compression, fails_naming_it) {
  library_without missing(GetParam());
  const std::string failure =
      "facegray: this facegray's libarchive was built without " + GetParam() + " support";
  byte_source input = held(compressed_by(GetParam(), two_by_two_face()));
  EXPECT_EQ(failure_of([&] { decompress_input(input); }), failure);
  byte_source file = held(compressed_by(GetParam(), two_by_two_face()));
  EXPECT_EQ(failure_of([&] { open_input_data(file); }), failure);
  const std::vector<member_spec> members = {{"gil", two_by_two_face()}};
  EXPECT_EQ(failure_of([&] { open_bundle(held(written_bundle("tar", GetParam(), members))); }),
            failure);
  bundle_holder bundle = open_bundle(
      held(written_bundle("tar", "none", {{"gil", compressed_by(GetParam(), two_by_two_face())}})));
  bundle_member member;
  ASSERT_TRUE(next_member(*bundle, member));
  EXPECT_EQ(failure_of([&] {
              byte_source data = open_member(*bundle);
              picture_of(data);
            }),
            failure);
}

INSTANTIATE_TEST_SUITE_P(tools, compressed_input, testing::ValuesIn(tools),
                         [](const testing::TestParamInfo<std::string>& param) {
                           return param.param;
                         });

// compress (.Z) is decoded without libarchive.
INSTANTIATE_TEST_SUITE_P(tools, lacking_compression, testing::Values("gzip", "bzip2", "xz"),
                         [](const testing::TestParamInfo<std::string>& param) {
                           return param.param;
                         });

struct plain_case {
  std::string name;
  std::string bytes;
};

void PrintTo(const plain_case& row, std::ostream* out) {
  *out << row.name;
}

// Inputs that are not compressed, some of them starting like a signature: each must be left
// as the same source, reading every byte from the first.
const std::vector<plain_case> plain_cases = {
    {"picture", two_by_two_face()},
    {"empty", ""},
    {"first_byte_of_two_signatures", "\x1f\nPicData: 1 1 8\n\n00"},
    {"gzip_signature_without_deflate", "\x1f\x8b\x07 not gzip\n" + two_by_two_face()},
    {"bzip2_signature_in_a_header_line", "BZhello: a line\n" + two_by_two_face()},
    {"bzip2_signature_at_the_end", "BZh"},
    {"xz_signature_cut_short",
     "\xfd"
     "7zX"},
    {"compress_signature_alone", "\x1f\x9d"},
};

class plain_input : public testing::TestWithParam<plain_case> {};

TEST_P(plain_input, keeps_its_source_and_every_byte) {
  const plain_case& row = GetParam();
  byte_source input = held(row.bytes);
  int file = input.descriptor;
  decompress_input(input);
  ASSERT_EQ(input.descriptor, file);
  EXPECT_EQ(rest_of(input), row.bytes);
}

INSTANTIATE_TEST_SUITE_P(starts, plain_input, testing::ValuesIn(plain_cases), name_of_row{});

// The start of a stream that arrives through a pipe in pieces is taken from more than one
// read, and kept for the reader all the same.
TEST(plain_input, keeps_the_bytes_of_two_reads_of_a_pipe) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::string bytes = "BZhello: a line\n" + two_by_two_face();
  ASSERT_EQ(write(ends[1], bytes.data(), 2), 2);
  std::thread rest([&] {
    usleep(20000);
    ASSERT_EQ(write(ends[1], bytes.data() + 2, bytes.size() - 2),
              static_cast<ssize_t>(bytes.size() - 2));
    close(ends[1]);
  });
  byte_source input = file_source(fdopen(ends[0], "rb"));
  decompress_input(input);
  EXPECT_EQ(rest_of(input), bytes);
  rest.join();
}

// What the batch's look at a file's start finds: "tar" or "cpio" for a bundle, "picture"
// for anything else, decompressed when it is compressed.
std::string kind_of_bytes(std::string_view bytes) {
  byte_source file = held(bytes);
  const char* kind = open_input_data(file).bundle;
  return kind == nullptr ? "picture" : kind;
}

TEST(open_input_data, plain_files_and_plain_bundles) {
  EXPECT_EQ(kind_of_bytes(two_by_two_face()), "picture");
  EXPECT_EQ(kind_of_bytes(""), "picture");
  const std::vector<member_spec> members = {{"gil", two_by_two_face()}};
  EXPECT_EQ(kind_of_bytes(written_bundle("tar", "none", members)), "tar");
  EXPECT_EQ(kind_of_bytes(written_bundle("cpio", "none", members)), "cpio");
}

// A start that declares a member's name of 2 GiB is no bundle, plain or compressed: taken as
// one, libarchive would make a buffer of that size to read the name into.
TEST(open_input_data, a_cpio_start_declaring_a_name_of_gigabytes_is_no_bundle) {
  std::string cpio = written_bundle("cpio", "none", {{"gil", two_by_two_face()}});
  ASSERT_EQ(cpio.substr(0, 6), "070701");
  cpio.replace(94, 8, "81888888");
  EXPECT_EQ(kind_of_bytes(cpio), "picture");
  EXPECT_EQ(kind_of_bytes(compressed_by("compress", cpio)), "picture");
  // The crc form has the same header, with another magic number.
  cpio.replace(0, 6, "070702");
  EXPECT_EQ(kind_of_bytes(cpio), "picture");
}

struct damage_case {
  std::string name;
  std::string bytes;
  std::string failure;
};

void PrintTo(const damage_case& row, std::ostream* out) {
  *out << row.name;
}

std::string cut(std::string bytes, std::size_t keep) {
  bytes.resize(keep);
  return bytes;
}

std::string with_byte(std::string bytes, std::size_t at, char byte) {
  bytes[at] = byte;
  return bytes;
}

std::string cut_in_half(const std::string& bytes) {
  return cut(bytes, bytes.size() / 2);
}

const std::string noisy_gzip = compressed_by("gzip", noisy_face());

const std::vector<damage_case> damage_cases = {
    {"gzip_cut", cut_in_half(noisy_gzip),
     "facegray: the compressed data is damaged: truncated gzip input"},
    // The first block, right after the 10-byte header, says it is of the reserved type 3.
    {"gzip_with_an_invalid_block", with_byte(noisy_gzip, 10, '\x07'),
     "facegray: the compressed data is damaged: gzip decompression failed"},
    // Too short for libarchive's test of a gzip header, so read as it is.
    {"gzip_cut_in_its_header", cut(noisy_gzip, 5), "facegray: error reading header"},
    {"bzip2_cut", cut_in_half(compressed_by("bzip2", noisy_face())),
     "facegray: the compressed data is damaged: truncated bzip2 input"},
    {"xz_cut", cut_in_half(compressed_by("xz", noisy_face())),
     "facegray: the compressed data is damaged: Lzma library error:  No progress is possible"},
    // 9-bit codes: 'a', then 300, where the table holds only 256.
    {"compress_with_a_code_past_the_table",
     std::string{'\x1f', '\x9d', '\x90', 'a', static_cast<char>(300 << 1 & 0xff),
                 static_cast<char>(300 >> 7)},
     "facegray: the compressed data is damaged: invalid compressed data"},
    // compress writes no end marker: a cut stream just ends.
    {"compress_cut", cut_in_half(compressed_by("compress", noisy_face())),
     "facegray: EOF / read error"},
    {"gzip_cut_in_the_raster", cut_in_half(compressed_by("gzip", long_raster_face())),
     "facegray: the compressed data is damaged: truncated gzip input"},
    {"gzip_cut_in_the_header", cut_in_half(compressed_by("gzip", long_header_face())),
     "facegray: the compressed data is damaged: truncated gzip input"},
};

class damaged_input : public testing::TestWithParam<damage_case> {};

TEST_P(damaged_input, fails_with_libarchives_reason) {
  const damage_case& row = GetParam();
  byte_source input = held(row.bytes);
  EXPECT_EQ(failure_of([&] {
              decompress_input(input);
              picture_of(input);
            }),
            row.failure);
}

INSTANTIATE_TEST_SUITE_P(data, damaged_input, testing::ValuesIn(damage_cases), name_of_row{});

// .Z pictures of 2 MiB whose damage or failed read lies past what is decoded before a second
// thread decodes ahead, and past the pieces that thread holds: each is read with the thread and
// without it (FACEGRAY_LZW_AHEAD=off), and must give the same bytes and fail at the same point.
std::string wide_face(const std::string& row) {
  std::string raster;
  for (int line = 0; line < 1024; ++line) {
    raster += row + "\n";
  }
  return face({"PicData: 1024 1024 8"}, raster);
}

// Its table grows slowly, so that bytes of all ones past the start are a code past it.
const std::string& plain_wide_face() {
  static const std::string file = wide_face(std::string(2 * 1024, 'A'));
  return file;
}

const std::string& noisy_wide_face() {
  static const std::string file = face({"PicData: 1024 1024 8"}, noisy_digits(2 * 1024 * 1024));
  return file;
}

// The strings of the plain face's table grow by a byte a code, so the codes of the last eighth
// make the last quarter or so of the data.
std::string with_ones_near_the_end(std::string bytes) {
  std::size_t at = bytes.size() * 7 / 8;
  bytes.replace(at, 4, 4, '\xff');
  return bytes;
}

struct far_damage_case {
  std::string name;
  std::string original;
  std::string bytes;
  std::size_t readable = std::string::npos;  // the file's reads fail with EIO past this many
  std::string failure;
};

void PrintTo(const far_damage_case& row, std::ostream* out) {
  *out << row.name;
}

struct read_through {
  std::string bytes;
  std::string failure;
};

// A .Z-compressed tar of the picture alone, as its one member "face".
std::string compressed_bundle_of(const std::string& picture) {
  return compressed_by("compress", written_bundle("tar", "none", {{"face", picture}}));
}

// The member's bytes up to the failure or the end, as a reader takes them, a byte at a time,
// from the bundle of one member that the bytes hold.
read_through read_through_failure(const far_damage_case& row) {
  byte_source input = held(row.bytes);
  if (row.readable != std::string::npos) {
    input.read = [read = input.read, left = row.readable](byte_source& self, unsigned char* into,
                                                          std::size_t size) mutable {
      if (left == 0) {
        self.failed_errno = EIO;
        return std::size_t{0};
      }
      std::size_t got = read(self, into, std::min(size, left));
      left -= got;
      return got;
    };
  }
  read_through result;
  result.failure = failure_of([&] {
    bundle_holder bundle = open_bundle(std::move(input));
    bundle_member member;
    next_member(*bundle, member);
    byte_source data = open_member(*bundle);
    for (int byte = next_byte(data); byte != EOF; byte = next_byte(data)) {
      result.bytes.push_back(static_cast<char>(byte));
    }
  });
  return result;
}

// Damage past the first MiB of a .Z bundle's data, which a second thread decodes ahead: the
// member's reader meets it where decoding on one thread meets it, with the same failure.
class far_damage : public testing::TestWithParam<far_damage_case> {};

TEST_P(far_damage, is_met_where_decoding_on_one_thread_meets_it) {
  const far_damage_case& row = GetParam();
  read_through ahead = read_through_failure(row);
  const char* before = std::getenv("FACEGRAY_LZW_AHEAD");
  const std::string kept_value = before != nullptr ? before : "";
  setenv("FACEGRAY_LZW_AHEAD", "off", 1);
  read_through alone = read_through_failure(row);
  if (before != nullptr) {
    setenv("FACEGRAY_LZW_AHEAD", kept_value.c_str(), 1);
  } else {
    unsetenv("FACEGRAY_LZW_AHEAD");
  }
  for (const read_through* read : {&ahead, &alone}) {
    SCOPED_TRACE(read == &ahead ? "ahead" : "alone");
    EXPECT_EQ(read->failure, row.failure);
    EXPECT_GT(read->bytes.size(), std::size_t{1} << 20);
    EXPECT_LT(read->bytes.size(), row.original.size());
    EXPECT_TRUE(row.original.starts_with(read->bytes));
  }
  EXPECT_EQ(ahead.bytes.size(), alone.bytes.size());
}

const far_damage_case far_damage_cases[] = {
    {.name = "code_past_the_table",
     .original = plain_wide_face(),
     .bytes = with_ones_near_the_end(compressed_bundle_of(plain_wide_face())),
     .failure = "facegray: the bundle is damaged: invalid compressed data"},
    {.name = "cut",
     .original = noisy_wide_face(),
     .bytes = cut(compressed_bundle_of(noisy_wide_face()), 700 * 1024),
     .failure = "facegray: the bundle is damaged: Truncated tar archive"},
    {.name = "failed_read",
     .original = noisy_wide_face(),
     .bytes = compressed_bundle_of(noisy_wide_face()),
     .readable = 700 * 1024,
     .failure = "facegray: the bundle is damaged: Input/output error"},
};

INSTANTIATE_TEST_SUITE_P(lzw, far_damage, testing::ValuesIn(far_damage_cases), name_of_row{});

const std::string& inner_bundle() {
  static const std::string bytes = written_bundle("tar", "none", {{"x", "y"}});
  return bytes;
}

std::string bundle_bytes(std::string_view filter) {
  return written_bundle("tar", filter,
                        {{"faces/", "", spec_kind::folder},
                         {"faces/gil", two_by_two_face()},
                         {"faces/lenny.gz", compressed_by("gzip", two_by_two_face())},
                         {"faces/link", "", spec_kind::symlink, "gil"},
                         {"faces/hard", "", spec_kind::hardlink, "faces/gil"},
                         {"null", "", spec_kind::device},
                         {"inner.tar", inner_bundle()}});
}

TEST(bundle, lists_its_members_and_reads_each_decompressed) {
  bundle_holder bundle = open_bundle(held(bundle_bytes("xz")));
  struct seen {
    std::string path;
    member_kind kind;
    std::string target;
    bool operator==(const seen&) const = default;
  };
  std::vector<seen> members;
  bundle_member member;
  while (next_member(*bundle, member)) {
    members.push_back({member.path, member.kind, member.link_target});
    if (member.path == "faces/gil" || member.path == "faces/lenny.gz") {
      byte_source data = open_member(*bundle);
      EXPECT_EQ(picture_of(data), two_by_two_rows()) << member.path;
    }
    if (member.path == "inner.tar") {
      byte_source data = open_member(*bundle);
      EXPECT_EQ(rest_of(data), inner_bundle());
    }
  }
  EXPECT_EQ(members, (std::vector<seen>{{"faces/", member_kind::folder, ""},
                                        {"faces/gil", member_kind::file, ""},
                                        {"faces/lenny.gz", member_kind::file, ""},
                                        {"faces/link", member_kind::link, "gil"},
                                        {"faces/hard", member_kind::link, "faces/gil"},
                                        {"null", member_kind::other, ""},
                                        {"inner.tar", member_kind::file, ""}}));
}

// How reading the picture of the bundle's next member ends; the member must be there.
std::string next_member_failure(bundle_reading& bundle, bundle_member& member) {
  if (!next_member(bundle, member)) {
    return "(no member)";
  }
  return failure_of([&] {
    byte_source data = open_member(bundle);
    picture_of(data);
  });
}

// The bytes as a pipe gives them, with no size to look at.
byte_source piped(std::string bytes) {
  auto held_bytes = std::make_shared<std::string>(std::move(bytes));
  auto taken = std::make_shared<std::size_t>(0);
  return reader_source([held_bytes, taken](byte_source&, unsigned char* into, std::size_t size) {
    std::size_t count = std::min(size, held_bytes->size() - *taken);
    std::memcpy(into, held_bytes->data() + *taken, count);
    *taken += count;
    return count;
  });
}

// A member cut short by the end of the bundle: a file's member says so as its header is
// read, naming it; one from a pipe fails as its data is read, and so does the bundle then.
TEST(bundle, cut_short_fails_the_member) {
  std::string bytes = written_bundle("tar", "none", {{"big", large_face()}, {"gil", "x"}});
  bundle_member member;
  bundle_holder from_file = open_bundle(held(cut(bytes, 512 + 100000)));
  EXPECT_EQ(failure_of([&] { next_member(*from_file, member); }),
            "facegray: can't read the bundle: 'big' declares " +
                std::to_string(large_face().size()) + " bytes of data, past the end of the bundle");
  bundle_holder from_pipe = open_bundle(piped(cut(bytes, 512 + 100000)));
  EXPECT_EQ(next_member_failure(*from_pipe, member),
            "facegray: the bundle is damaged: Truncated tar archive");
  EXPECT_TRUE(bundle_damaged(*from_pipe));
  EXPECT_EQ(failure_of([&] { next_member(*from_pipe, member); }),
            "facegray: can't read the bundle: Truncated tar archive");
}

// A compressed member cut short by the end of a damaged bundle: the bundle is named.
TEST(bundle, cut_in_a_compressed_member_names_the_bundle) {
  std::string bytes =
      written_bundle("tar", "none", {{"big.gz", compressed_by("gzip", noisy_face())}});
  bundle_holder bundle = open_bundle(piped(cut(bytes, 512 + 2000)));
  bundle_member member;
  EXPECT_EQ(next_member_failure(*bundle, member),
            "facegray: the bundle is damaged: Truncated tar archive");
}

// A tar.Z bundle read while its data is decoded ahead: members read through, members passed
// over, short (from the pieces decoded ahead) and long (the thread stopped), and the padding
// after each.
TEST(bundle, compressed_gives_each_member_read_after_others_passed_over) {
  std::string odd = face({"PicData: 3 1 8"}, "0A0B0C");
  std::string bytes = written_bundle("tar", "compress",
                                     {{"first", noisy_wide_face()},
                                      {"passed short", noisy_digits(72 * 1024)},
                                      {"passed", plain_wide_face()},
                                      {"odd", odd},
                                      {"passed too", noisy_wide_face()},
                                      {"last", noisy_wide_face()}});
  bundle_holder bundle = open_bundle(held(bytes));
  std::vector<std::string> read;
  bundle_member member;
  while (next_member(*bundle, member)) {
    if (!member.path.starts_with("passed")) {
      byte_source data = open_member(*bundle);
      read.push_back(rest_of(data));
    }
  }
  EXPECT_TRUE(read == (std::vector<std::string>{noisy_wide_face(), odd, noisy_wide_face()}));
}

// A failure in a member read far enough that the bundle's .Z data is decoded ahead, with the
// next member's data waiting in the pieces ahead: leaving the bundle stops the thread.
TEST(bundle, left_by_a_failure_while_its_data_is_decoded_ahead) {
  std::string bytes =
      written_bundle("tar", "compress",
                     {{"short", cut(plain_wide_face(), 600 * 1024)}, {"next", noisy_wide_face()}});
  EXPECT_EQ(failure_of([&] {
              bundle_holder bundle = open_bundle(held(bytes));
              bundle_member member;
              next_member(*bundle, member);
              byte_source data = open_member(*bundle);
              picture_of(data);
            }),
            "facegray: EOF / read error");
}

// A bundle left while the thread decoding its .Z data ahead has filled every piece and sleeps
// for a free one: stopping the thread must wake it, or leaving the bundle never returns.
TEST(bundle, left_while_its_data_decoded_ahead_waits_for_room) {
  const std::string big = noisy_digits(std::size_t{3} << 20);
  std::string bytes = written_bundle("tar", "compress", {{"big", big}});
  std::string start(std::size_t{300} << 10, '\0');
  {
    bundle_holder bundle = open_bundle(held(bytes));
    bundle_member member;
    ASSERT_TRUE(next_member(*bundle, member));
    byte_source data = open_member(*bundle);
    ASSERT_EQ(read_bytes(data, reinterpret_cast<unsigned char*>(start.data()), start.size()),
              start.size());
    wait_until_decoding_ahead_sleeps(*bundle);
  }
  EXPECT_TRUE(big.starts_with(start));
}

TEST(bundle, that_is_not_one_fails_to_list) {
  EXPECT_EQ(failure_of([&] {
              bundle_holder bundle = open_bundle(held(two_by_two_face()));
              bundle_member member;
              next_member(*bundle, member);
            }),
            "facegray: can't read the bundle: Unrecognized archive format");
}

}  // namespace
