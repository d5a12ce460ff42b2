#pragma once

// Shared by the tests: failures seen as exceptions, streams made from bytes, FaceSaver files
// made from short strings, a PGM parser and a runner for the built program.

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "face_reader.h"
#include "imagelib.h"

// What the library's fatal handler throws in tests: the report as stderr would show it.
struct fatal_error {
  std::string report;
};

// Makes failures throw fatal_error and collects warnings; called once before any test.
void install_throwing_handlers();

// Returns and forgets the warnings reported since the last call.
std::vector<std::string> take_warnings();

struct file_closer {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using stream_ptr = std::unique_ptr<std::FILE, file_closer>;

// An array's samples row by row from the top.
using sample_rows = std::vector<std::vector<std::uint32_t>>;

// Copies the array's rows, then frees it.
sample_rows take_rows(gray_array& array);

// Shows the header's six numbers when a test's comparison of two headers fails.
void PrintTo(const face_header& header, std::ostream* out);

// A stream that reads the given bytes, NULs included.
stream_ptr stream_from(std::string_view bytes);

// A FaceSaver file: each header line with a newline, the empty line, then the raster text.
std::string face(const std::vector<std::string>& header_lines, std::string_view raster);

// A PGM image as a reader sees it; samples row by row from the top.
struct pgm_image {
  std::string magic;
  int width = 0;
  int height = 0;
  int maxval = 0;
  std::vector<unsigned> samples;
  bool operator==(const pgm_image&) const = default;
};

// Parses one P5 or P2 image that must fill the bytes exactly; throws std::runtime_error
// with the reason when it is malformed.
pgm_image parse_pgm(std::string_view bytes);

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);

// A fresh directory under the system's temporary directory, removed with its files at exit.
std::string make_scratch_directory();

struct run_result {
  int status = -1;  // exit status, or 128 + signal number
  std::string stdout_bytes;
  std::string stderr_text;
  long peak_rss_kib = 0;  // the child's peak resident size, from its rusage
};

// How the child is set up before it runs the program; the defaults give run_program's.
struct run_options {
  std::string_view stdout_path;  // standard output goes to this file, not captured
  int stdin_descriptor = -1;     // read as standard input in place of the bytes
  bool close_stdin = false;
  bool close_stdout = false;
  bool stdout_to_closed_pipe = false;   // a pipe whose reading end is already closed
  bool ignore_sigpipe = false;          // else SIGPIPE has its default action
  std::size_t address_space_limit = 0;  // RLIMIT_AS in bytes; 0 leaves it as it is
  int user_id = -1;                     // run as this user and group id (needs root)
};

// True when the tests and the program are built with a sanitizer runtime.
bool built_with_sanitizers();

// Runs the built program with the arguments in the directory, feeding stdin_bytes. Standard
// output is captured, or goes to stdout_path (such as /dev/full) when one is given.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       std::string_view stdin_bytes, const std::string& directory,
                       const std::string& stdout_path = "");
run_result run_program_with(const std::string& program, const std::vector<std::string>& args,
                            std::string_view stdin_bytes, const std::string& directory,
                            const run_options& options);
