#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "face_reader.h"
#include "hooks.h"
#include "imagelib.h"
#include "test_support.h"

namespace {

const std::string program = FACEGRAY_PATH;

// The user that owns nothing, for the file that no one may read: root reads any file.
constexpr int nobody_id = 65534;

const std::string& two_by_two = two_by_two_face();

struct fault_case {
  std::string name;
  std::vector<std::string> args;
  std::string stdin_bytes;
  std::string file_bytes;  // written to in.fs in the run's directory
  run_options options;
  int status = 1;
  std::string stderr_text;
};

void PrintTo(const fault_case& row, std::ostream* out) {
  *out << row.name;
}

const std::vector<fault_case> fault_cases = {
    {.name = "stdin_closed",
     .options = {.close_stdin = true},
     .stderr_text = "facegray: error reading header\n"},
    {.name = "stdout_closed",
     .stdin_bytes = two_by_two,
     .options = {.close_stdout = true},
     .stderr_text = "facegray: error writing standard output: Bad file descriptor\n"},
    // The input file then takes descriptor 1, so standard output is open, but for reading.
    {.name = "stdout_closed_input_takes_its_descriptor",
     .args = {"in.fs"},
     .file_bytes = two_by_two,
     .options = {.close_stdout = true},
     .stderr_text = "facegray: error writing standard output: Bad file descriptor\n"},
    {.name = "broken_pipe_kills_by_sigpipe",
     .stdin_bytes = large_face(),
     .options = {.stdout_to_closed_pipe = true},
     .status = 128 + SIGPIPE},
    {.name = "broken_pipe_with_sigpipe_ignored_small",
     .stdin_bytes = two_by_two,
     .options = {.stdout_to_closed_pipe = true, .ignore_sigpipe = true},
     .stderr_text = "facegray: error writing standard output: Broken pipe\n"},
    {.name = "broken_pipe_with_sigpipe_ignored_large",
     .stdin_bytes = large_face(),
     .options = {.stdout_to_closed_pipe = true, .ignore_sigpipe = true},
     .stderr_text = "facegray: error writing image: Broken pipe\n"},
};

class fault : public testing::TestWithParam<fault_case> {};

TEST_P(fault, ends_the_run_with_a_message) {
  const fault_case& row = GetParam();
  run_result result =
      run_in_scratch(program, row.args, row.stdin_bytes, row.file_bytes, row.options);
  EXPECT_EQ(result.status, row.status);
  EXPECT_EQ(result.stderr_text, row.stderr_text);
  EXPECT_EQ(result.stdout_bytes, "");
}

INSTANTIATE_TEST_SUITE_P(cases, fault, testing::ValuesIn(fault_cases), name_of_row());

TEST(fault_end_to_end, file_readable_by_no_one) {
  std::string directory = make_scratch_directory();
  std::string path = directory + "/in.fs";
  write_file(path, two_by_two);
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  ASSERT_EQ(chmod(directory.c_str(), 0755), 0);
  run_options options;
  if (geteuid() == 0) {
    options.user_id = nobody_id;
  }
  run_result result = run_program(program, {"in.fs"}, "", directory, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderr_text, "facegray: can't open 'in.fs': Permission denied\n");
  EXPECT_EQ(result.stdout_bytes, "");
}

// A descriptor that yields the bytes and then fails with EIO, as a bad disk would: it reads
// this process's own memory through /proc/self/mem, and the bytes end where an unmapped page
// begins. The child inherits it and reads this process's memory, not its own.
struct failing_descriptor {
  int descriptor = -1;
  void* mapping = MAP_FAILED;
  std::size_t mapped_bytes = 0;
  ~failing_descriptor() {
    if (descriptor >= 0) {
      close(descriptor);
    }
    if (mapping != MAP_FAILED) {
      munmap(mapping, mapped_bytes);
    }
  }
};

void fill_failing_descriptor(failing_descriptor& failing, const std::string& bytes) {
  auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::size_t data_pages = (bytes.size() + page - 1) / page * page;
  failing.mapping =
      mmap(nullptr, data_pages + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(failing.mapping, MAP_FAILED);
  failing.mapped_bytes = data_pages;
  auto* start = static_cast<char*>(failing.mapping);
  ASSERT_EQ(munmap(start + data_pages, page), 0);
  char* data = start + data_pages - bytes.size();
  std::memcpy(data, bytes.data(), bytes.size());
  failing.descriptor = open("/proc/self/mem", O_RDONLY);
  ASSERT_GE(failing.descriptor, 0) << std::strerror(errno);
  auto offset = reinterpret_cast<off_t>(data);
  // The bytes read back, and the next read fails rather than ending.
  std::string probe(bytes.size() + 1, '\0');
  ASSERT_EQ(pread(failing.descriptor, probe.data(), probe.size(), offset),
            static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(pread(failing.descriptor, probe.data(), 1, offset + static_cast<off_t>(bytes.size())),
            -1);
  ASSERT_EQ(errno, EIO);
  ASSERT_EQ(lseek(failing.descriptor, offset, SEEK_SET), offset);
}

TEST(fault_end_to_end, read_error_in_the_header_and_in_the_raster) {
  struct read_error_case {
    std::string bytes_before_the_error;
    std::string stderr_text;
  };
  const std::vector<read_error_case> cases = {
      {"PicData: 2 2 8\nFirstNa", "facegray: error reading header\n"},
      {"PicData: 2 2 8\n\n0001\n0", "facegray: EOF / read error\n"},
  };
  for (const read_error_case& row : cases) {
    failing_descriptor failing;
    fill_failing_descriptor(failing, row.bytes_before_the_error);
    run_result result =
        run_in_scratch(program, {}, "", "", run_options{.stdin_descriptor = failing.descriptor});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.stderr_text, row.stderr_text);
    EXPECT_EQ(result.stdout_bytes, "");
  }
}

// A stream over the bytes whose reads fail, as a bad disk's do, once `cut` of them have
// been read.
struct cut_stream_state {
  std::string bytes;
  std::size_t cut = 0;
  std::size_t position = 0;
};

ssize_t read_until_cut(void* cookie, char* buffer, std::size_t size) {
  auto* state = static_cast<cut_stream_state*>(cookie);
  if (state->position >= state->cut) {
    errno = EIO;
    return -1;
  }
  std::size_t count = std::min(size, state->cut - state->position);
  std::memcpy(buffer, state->bytes.data() + state->position, count);
  state->position += count;
  return static_cast<ssize_t>(count);
}

// Accepts `cut` bytes, then fails as a full disk does.
ssize_t write_until_cut(void* cookie, const char* buffer, std::size_t size) {
  auto* state = static_cast<cut_stream_state*>(cookie);
  std::size_t count = std::min(size, state->cut - state->position);
  state->bytes.append(buffer, count);
  state->position += count;
  if (count < size) {
    errno = ENOSPC;
  }
  return static_cast<ssize_t>(count);
}

stream_ptr cut_stream(cut_stream_state& state, const char* mode) {
  cookie_io_functions_t functions{read_until_cut, write_until_cut, nullptr, nullptr};
  stream_ptr stream(fopencookie(&state, mode, functions));
  if (!stream) {
    throw std::runtime_error("fopencookie failed");
  }
  return stream;
}

// Converts as the program does, writing to memory; returns the image or the failure report.
std::string convert_in_process(stream_ptr stream) {
  byte_source input = file_source(stream.release());
  std::string result;
  try {
    auto [header, maxval, non_square] = read_face_header(input);
    pm_sample_grid grid = read_face_raster(input, header);
    result = written_pgm(grid.rows, header.data_cols, header.data_rows, maxval, 0);
    pm_freearray(grid);
  } catch (const fatal_error& failure) {
    result = failure.report;
  }
  return result;
}

// Every byte of a small file is in turn the one where reading fails: before the header's
// empty line that must be a header error, before the last needed digit a raster error, and
// after it the whole, correct picture.
TEST(fault_in_process, input_that_fails_at_every_byte) {
  const std::string file = "FirstName: Test\nPicData: 2 2 8\nImage: 3 2 8\n\n0001\n02ff\n";
  constexpr std::size_t header_bytes = 45;  // through the empty line
  constexpr std::size_t needed_bytes = 54;  // through the last digit of the last sample
  ASSERT_EQ(file.substr(header_bytes - 2, 3), "\n\n0");
  ASSERT_EQ(file.substr(needed_bytes - 1, 2), "f\n");
  const pgm_image image = image_of("P5", two_by_two_rows(), 255);
  for (std::size_t cut = 0; cut <= file.size(); ++cut) {
    SCOPED_TRACE("fails at byte " + std::to_string(cut));
    cut_stream_state state{.bytes = file, .cut = cut};
    std::string outcome = convert_in_process(cut_stream(state, "r"));
    EXPECT_EQ(take_warnings().size(), cut >= header_bytes ? 1u : 0u);
    if (cut < header_bytes) {
      EXPECT_EQ(outcome, "facegray: error reading header");
    } else if (cut < needed_bytes) {
      EXPECT_EQ(outcome, "facegray: EOF / read error");
    } else {
      EXPECT_EQ(parse_pgm(outcome), image);
    }
  }
}

// Output that fails at any byte, binary or plain, ends the run with the writer's message.
TEST(fault_in_process, output_that_fails_at_every_byte) {
  std::vector<const pm_gray*> rows = row_pointers(two_by_two_rows());
  struct form {
    int force_plain;
    pgm_image image;
  };
  for (const form& output : {form{0, image_of("P5", two_by_two_rows(), 255)},
                             form{1, image_of("P2", two_by_two_rows(), 255)}}) {
    for (std::size_t cut = 0;; ++cut) {
      SCOPED_TRACE("plain " + std::to_string(output.force_plain) + ", fails at byte " +
                   std::to_string(cut));
      cut_stream_state state{.cut = cut};
      stream_ptr stream = cut_stream(state, "w");
      std::setvbuf(stream.get(), nullptr, _IONBF, 0);
      try {
        pgm_writepgm(stream.get(), rows.data(), 2, 2, 255, output.force_plain);
      } catch (const fatal_error& failure) {
        EXPECT_EQ(failure.report, "facegray: error writing image: No space left on device");
        continue;
      }
      EXPECT_EQ(parse_pgm(state.bytes), output.image);
      break;
    }
  }
}

}  // namespace
