#pragma once

// The test kit, shared by the tests and the fuzz targets: failures seen as exceptions,
// streams made from bytes, FaceSaver files made from short strings, grids as plain rows, one
// PGM parser, a runner for the built program, and the fuzz targets' own checks. It does not
// use GoogleTest, so that the fuzz targets link it without.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "byte_source.h"
#include "face_reader.h"
#include "imagelib.h"

// What the library's fatal handler throws here: the report as stderr would show it.
struct fatal_error {
  std::string report;
};

// Makes failures throw fatal_error and collects warnings; called before any library call.
void install_throwing_handlers();

// Returns and forgets the warnings reported since the last call.
std::vector<std::string> take_warnings();

// Runs the action and returns the report of the failure that it ends with, or
// "(no failure)".
template <typename Action>
std::string failure_of(Action action) {
  try {
    action();
  } catch (const fatal_error& failure) {
    return failure.report;
  }
  return "(no failure)";
}

// Names each test of a parameterized suite after its row's name, for the last argument of
// INSTANTIATE_TEST_SUITE_P; it takes GoogleTest's parameter info without naming its type.
struct name_of_row {
  template <typename Info>
  std::string operator()(const Info& param) const {
    return param.param.name;
  }
};

// Shows the header's six numbers when a test's comparison of two headers fails.
void PrintTo(const face_header& header, std::ostream* out);

struct file_closer {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using stream_ptr = std::unique_ptr<std::FILE, file_closer>;

// A stream that reads the given bytes, NULs included. It is a file, so it has a descriptor
// that a child process can inherit.
stream_ptr stream_from(std::string_view bytes);

// A stream that reads the bytes in place, without a file; they must outlive it.
stream_ptr memory_stream(std::string_view bytes);

// A source that reads the given bytes as a plain file is read: from a scratch file, through
// its descriptor.
byte_source source_from(std::string_view bytes);

// What is left of the source, read to its end.
std::string rest_of(byte_source& source);

// A FaceSaver file: each header line with a newline, the empty line, then the raster text.
std::string face(const std::vector<std::string>& header_lines, std::string_view raster);

// A picture of 2 × 2 samples, with a name line and a display size that asks for no scaling.
const std::string& two_by_two_face();

// A picture of 256 × 256 samples: its image is larger than stdio's output buffer, so a
// failing output shows at a write and not only when the stream is closed.
const std::string& large_face();

// A grid's samples row by row from the top.
using sample_rows = std::vector<std::vector<std::uint32_t>>;

// The samples of two_by_two_face, from the top: the file holds the bottom row first.
const sample_rows& two_by_two_rows();

// Copies the array's rows.
sample_rows rows_of(const pm_sample_grid& array);

// Copies the array's rows, then frees it.
sample_rows take_rows(pm_sample_grid& array);

// The rows as the writer takes them. Each row stays its own allocation, so that a writer
// that runs past the end of a row does not land in the next one.
std::vector<const pm_gray*> row_pointers(const sample_rows& rows);

// The bytes that pgm_writepgm writes for the rows; a failure ends as fatal_error.
// What the writer puts on a stream, read back from memory.
std::string written_by(const std::function<void(std::FILE*)>& write);

std::string written_pgm(const pm_gray* const* rows, int cols, int height, int maxval,
                        int force_plain);
std::string written_pgm(const sample_rows& rows, int maxval, int force_plain);

// A PGM image as a reader sees it; samples row by row from the top.
struct pgm_image {
  std::string magic;
  int width = 0;
  int height = 0;
  int maxval = 0;
  std::vector<unsigned> samples;
  bool operator==(const pgm_image&) const = default;
};

// The image that the rows make; the magic says binary (P5) or plain (P2).
pgm_image image_of(std::string magic, const sample_rows& rows, int maxval);

// Shows magic, size, maxval and the samples, when a comparison of two images fails.
void PrintTo(const pgm_image& image, std::ostream* out);

// Parses one P5 or P2 image that must fill the bytes exactly, every sample within maxval;
// throws std::runtime_error with the reason when it is malformed.
pgm_image parse_pgm(std::string_view bytes);

void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);

// A fresh directory under the system's temporary directory, removed with its files at exit.
std::string make_scratch_directory();

struct run_result {
  int status = -1;  // exit status, or 128 + signal number
  std::string stdout_bytes;
  std::string stderr_text;
  long peak_rss_kib = 0;  // the child's peak resident size, from its rusage
};

// How the child is set up before it runs the program; the defaults change nothing.
struct run_options {
  std::string_view stdout_path;  // standard output goes to this file, not captured
  int stdin_descriptor = -1;     // read as standard input in place of the bytes
  bool close_stdin = false;
  bool close_stdout = false;
  bool stdout_to_closed_pipe = false;   // a pipe whose reading end is already closed
  bool ignore_sigpipe = false;          // else SIGPIPE has its default action
  std::size_t address_space_limit = 0;  // RLIMIT_AS in bytes; 0 leaves it as it is
  int user_id = -1;                     // run as this user and group id (needs root)
  std::size_t file_size_limit = 0;      // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored so that
                                        // a write past it fails as on a full disk; 0: none
  // Sent once the program has created its `temporary_number`th output temporary (an openat
  // with O_EXCL or O_TMPFILE that succeeded), seen by tracing its system calls, so that it lands
  // while that temporary exists, before a byte of it is written; 0: none.
  int signal_at_temporary = 0;
  int temporary_number = 1;
  int ignored_signal = 0;  // set to be ignored before the program starts, as nohup does
  // The folder "out" in the directory becomes, for the program alone, an empty file system of
  // this many bytes, so that its writes fail as on a full disk (ENOSPC); needs root. 0: none.
  std::size_t out_disk_bytes = 0;
};

// True when the tests and the program are built with a sanitizer runtime.
bool built_with_sanitizers();

// Runs the action in a child process, once `prepare` has made the child ready there (it
// returns false when it can't), and returns the text the action returned. Throws
// std::runtime_error when the child can't be started, made ready, or doesn't end normally.
std::string text_from_child(const std::function<bool()>& prepare,
                            const std::function<std::string()>& action);

// Runs the action in a child process whose address space is limited to `bytes` and returns
// the text the action returned there, so that a size this machine could reserve fails as it
// would on a smaller one, whatever the kernel's overcommit policy. Throws std::runtime_error
// when the child can't be started or doesn't end normally.
std::string under_address_space_limit(std::size_t bytes,
                                      const std::function<std::string()>& action);

// Why this run can't test the decoder that FACEGRAY_SIMD names (avx2 on a processor without
// AVX2, where the table decoder runs in its place), or empty when it can.
std::string unmet_decoder_request();

// Runs the built program with the arguments in the directory, feeding stdin_bytes, set up as
// the options say. Standard output is captured unless options.stdout_path names a file for
// it (such as /dev/full).
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       std::string_view stdin_bytes, const std::string& directory,
                       const run_options& options = {});

// Runs the program in a fresh scratch directory, which holds file_bytes as in.fs unless
// they are empty.
run_result run_in_scratch(const std::string& program, const std::vector<std::string>& args,
                          std::string_view stdin_bytes, std::string_view file_bytes,
                          const run_options& options = {});

// For the fuzz targets and their replay program.

// Readies the library for one input: the throwing handlers, no warnings left from the last
// input, and no options.
void start_fuzz_input();

// The input's bytes as text.
std::string_view fuzz_bytes(const std::uint8_t* data, std::size_t size);

// True when the header declares more samples than a fuzz input can hold; such inputs are
// skipped after the header, and the end-to-end resource tests cover them instead.
bool declares_too_many_samples(const face_header& header);

// Stops the run with the reason: a finding for the fuzzer, a failed test for the replay.
[[noreturn]] void fuzz_finding(const std::string& reason);

// Stops the run unless the report is one that reading a FaceSaver file, compressed or in a
// bundle, may end with.
void expect_reader_failure(const std::string& report);
