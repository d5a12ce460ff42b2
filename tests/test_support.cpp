/*
 * Turns library failures into exceptions, builds inputs from strings, and runs functions or whole
 * programs in child processes whose results it reads back. The handlers must be installed before
 * the library is used; after that, warnings gather in one process-wide list until take_warnings
 * empties it. Input text becomes a temporary file or a memory stream, and written images come back
 * as bytes that parse_pgm can check. A program run goes from the scratch directory through fork
 * and prepare_child to exec, with optional tracing, and ends by rewinding the files the child
 * wrote. Most failures of the helpers themselves are std::runtime_error, which keeps them apart
 * from the library's fatal_error.
 */
#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "hooks.h"
#include "options.h"

namespace {

// The list is built on first use, so it is ready however early a warning arrives. It has no lock,
// so warnings must come from one thread at a time.
std::vector<std::string>& warnings() {
  static std::vector<std::string> reports;
  return reports;
}

// The exception unwinds through the library call that failed, so nothing after the failing point
// runs; failure_of catches it and returns the report.
void throw_fatal(const std::string& report) {
  throw fatal_error{report};
}

void collect_warning(const std::string& report) {
  warnings().push_back(report);
}

bool is_pgm_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Reads a PGM number after white space and comments; throws when there is none or it passes
// INT_MAX.
int pgm_number(std::string_view bytes, std::size_t& position) {
  while (position < bytes.size()) {
    if (bytes[position] == '#') {
      // The comment's newline is left for the next turn, which skips it as a blank, so comments
      // and white space may alternate. A comment without a newline runs to the end of the bytes.
      while (position < bytes.size() && bytes[position] != '\n') {
        ++position;
      }
    } else if (is_pgm_blank(bytes[position])) {
      ++position;
    } else {
      break;
    }
  }
  std::size_t start = position;
  long long value = 0;
  while (position < bytes.size() && bytes[position] >= '0' && bytes[position] <= '9') {
    value = value * 10 + (bytes[position++] - '0');
    // Checking after each digit keeps value at or below INT_MAX before the next multiplication, so
    // the long long can't overflow however many digits follow. 2147483647 passes; 2147483648
    // throws at its last digit.
    if (value > INT_MAX) {
      throw std::runtime_error("PGM number too large at byte " + std::to_string(start));
    }
  }
  // No digit was taken: the bytes ended, or something else stands here. A minus sign ends here
  // too, so the result is never negative.
  if (position == start) {
    throw std::runtime_error("PGM number missing at byte " + std::to_string(start));
  }
  return static_cast<int>(value);
}

// The pattern must end in XXXXXX. mkdtemp replaces those letters in place and creates the
// directory, so text has to be a writable copy and holds the real name afterwards.
std::filesystem::path fresh_path(const std::string& pattern) {
  std::string text = (std::filesystem::temp_directory_path() / pattern).string();
  if (mkdtemp(text.data()) == nullptr) {
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  }
  return text;
}

struct scratch_directories {
  std::vector<std::filesystem::path> paths;
  ~scratch_directories() {
    for (const auto& path : paths) {
      // The overload with an error code doesn't throw when a removal fails, so the destructor goes
      // on to the other directories.
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  }
};

stream_ptr scratch_stream() {
  stream_ptr stream(std::tmpfile());
  if (!stream) {
    throw std::runtime_error(std::string("tmpfile: ") + std::strerror(errno));
  }
  return stream;
}

std::string stream_bytes(std::FILE* stream) {
  // A child that wrote through an inherited descriptor moved the file offset it shares with this
  // stream, so reading has to start over from the beginning.
  std::rewind(stream);
  std::string bytes;
  char buffer[65536];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
    bytes.append(buffer, count);
  }
  return bytes;
}

// open_memstream allocates the buffer with malloc and leaves it to the caller, so it is released
// with free, not delete.
struct memory_output {
  char* bytes = nullptr;
  std::size_t size = 0;
  ~memory_output() { std::free(bytes); }
};

}  // namespace

void install_throwing_handlers() {
  pm_set_program(facegray_program);
  pm_set_fatal_handler(throw_fatal);
  pm_set_message_handler(collect_warning);
}

std::vector<std::string> take_warnings() {
  // The exchange leaves an empty list behind, so a warning is returned by one call only.
  return std::exchange(warnings(), {});
}

void PrintTo(const face_header& header, std::ostream* out) {
  *out << "PicData " << header.data_cols << " " << header.data_rows << " " << header.data_depth
       << ", Image " << header.image_cols << " " << header.image_rows << " " << header.image_depth;
}

stream_ptr stream_from(std::string_view bytes) {
  stream_ptr stream = scratch_stream();
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream.get()) != bytes.size()) {
    throw std::runtime_error("can't fill a scratch stream");
  }
  // Rewinding also flushes what fwrite buffered. A child that inherits the descriptor reads the
  // file itself and would otherwise miss those bytes.
  std::rewind(stream.get());
  return stream;
}

byte_source source_from(std::string_view bytes) {
  // release gives up ownership, so the stream isn't closed when the temporary pointer goes away
  // while the source still reads from it.
  return file_source(stream_from(bytes).release());
}

std::string rest_of(byte_source& source) {
  std::string rest;
  // The byte stays an int until EOF is ruled out; as a char, a data byte of 255 could look like
  // EOF.
  for (int byte = next_byte(source); byte != EOF; byte = next_byte(source)) {
    rest.push_back(static_cast<char>(byte));
  }
  return rest;
}

stream_ptr memory_stream(std::string_view bytes) {
  // fmemopen only reads through the pointer in "r" mode; it takes it non-const all the same.
  // Some C libraries refuse a buffer of size 0, but none refuse an empty one.
  static char no_bytes = 0;
  char* start = bytes.empty() ? &no_bytes : const_cast<char*>(bytes.data());
  stream_ptr stream(fmemopen(start, bytes.size(), "r"));
  if (!stream) {
    throw std::runtime_error(std::string("fmemopen: ") + std::strerror(errno));
  }
  return stream;
}

std::string face(const std::vector<std::string>& header_lines, std::string_view raster) {
  std::string text;
  for (const std::string& line : header_lines) {
    text += line + "\n";
  }
  text += "\n";
  text += raster;
  return text;
}

const std::string& two_by_two_face() {
  static const std::string file =
      face({"FirstName: Test", "PicData: 2 2 8", "Image: 2 2 8"}, "0001\n02ff\n");
  return file;
}

const std::string& large_face() {
  static const std::string file = [] {
    std::string raster;
    for (int row = 0; row < 256; ++row) {
      // Two hex digits make a sample, so 512 letters are 256 samples of 0xAA, or 170.
      raster += std::string(2 * 256, 'A') + "\n";
    }
    return face({"PicData: 256 256 8"}, raster);
  }();
  return file;
}

const sample_rows& two_by_two_rows() {
  // Must stay in step with the raster in two_by_two_face: its first line, 0001, holds samples 0
  // and 1 and comes last here; 02ff gives 2 and 255 and comes first.
  static const sample_rows rows = {{2, 255}, {0, 1}};
  return rows;
}

sample_rows rows_of(const pm_sample_grid& array) {
  sample_rows rows;
  for (int row = 0; row < array.height; ++row) {
    rows.emplace_back(array.rows[row], array.rows[row] + array.cols);
  }
  return rows;
}

sample_rows take_rows(pm_sample_grid& array) {
  sample_rows rows = rows_of(array);
  pm_freearray(array);
  return rows;
}

// The pointers lead into the vectors of rows, so rows must outlive them and must not be resized
// meanwhile.
std::vector<const pm_gray*> row_pointers(const sample_rows& rows) {
  std::vector<const pm_gray*> pointers;
  for (const auto& row : rows) {
    pointers.push_back(row.data());
  }
  return pointers;
}

std::string written_by(const std::function<void(std::FILE*)>& write) {
  // Declared before the stream so that it is destroyed after it: if write throws, the stream is
  // closed first, while its buffer still exists, and then the buffer is freed.
  memory_output output;
  stream_ptr stream(open_memstream(&output.bytes, &output.size));
  if (!stream) {
    throw std::runtime_error(std::string("open_memstream: ") + std::strerror(errno));
  }
  write(stream.get());
  // The buffer's address and size are only up to date after a flush or a close, so the stream is
  // closed before they are read. release keeps the deleter from closing it a second time.
  if (std::fclose(stream.release()) != 0) {
    throw std::runtime_error("can't close a memory stream");
  }
  return std::string(output.bytes, output.size);
}

std::string written_pgm(const pm_gray* const* rows, int cols, int height, int maxval,
                        int force_plain) {
  return written_by(
      [&](std::FILE* stream) { pgm_writepgm(stream, rows, cols, height, maxval, force_plain); });
}

std::string written_pgm(const sample_rows& rows, int maxval, int force_plain) {
  std::vector<const pm_gray*> pointers = row_pointers(rows);
  // The first row sets the width for all of them, so the rows must be equally long; a shorter one
  // would be read past its end. No rows give a 0 × 0 image.
  int cols = rows.empty() ? 0 : static_cast<int>(rows[0].size());
  return written_pgm(pointers.data(), cols, static_cast<int>(rows.size()), maxval, force_plain);
}

pgm_image image_of(std::string magic, const sample_rows& rows, int maxval) {
  pgm_image image{.magic = std::move(magic),
                  .width = rows.empty() ? 0 : static_cast<int>(rows[0].size()),
                  .height = static_cast<int>(rows.size()),
                  .maxval = maxval,
                  .samples = {}};
  for (const auto& row : rows) {
    image.samples.insert(image.samples.end(), row.begin(), row.end());
  }
  return image;
}

void PrintTo(const pgm_image& image, std::ostream* out) {
  *out << image.magic << " " << image.width << "x" << image.height << " maxval " << image.maxval
       << ", " << image.samples.size() << " samples:";
  for (unsigned sample : image.samples) {
    *out << " " << sample;
  }
}

pgm_image parse_pgm(std::string_view bytes) {
  pgm_image image;
  if (!bytes.starts_with("P5") && !bytes.starts_with("P2")) {
    throw std::runtime_error("not a P5 or P2 image");
  }
  image.magic = std::string(bytes.substr(0, 2));
  std::size_t position = 2;
  image.width = pgm_number(bytes, position);
  image.height = pgm_number(bytes, position);
  image.maxval = pgm_number(bytes, position);
  if (image.maxval < 1 || image.maxval > pgm_largest_maxval) {
    throw std::runtime_error("maxval out of range: " + std::to_string(image.maxval));
  }
  // Widening before the multiplication keeps the product out of int. A width or height of 0 is
  // accepted and gives a count of 0.
  auto count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  if (image.magic == "P2") {
    for (std::size_t index = 0; index < count; ++index) {
      image.samples.push_back(static_cast<unsigned>(pgm_number(bytes, position)));
    }
    // Blanks may follow the last plain sample, but a comment may not, although pgm_number skips
    // comments between samples.
    while (position < bytes.size() && is_pgm_blank(bytes[position])) {
      ++position;
    }
    if (position != bytes.size()) {
      throw std::runtime_error("bytes after the last plain sample");
    }
  } else {
    // Exactly one blank ends a binary header. Skipping more would eat samples, since a first
    // sample of 10 is the same byte as a newline.
    if (position >= bytes.size() || !is_pgm_blank(bytes[position])) {
      throw std::runtime_error("no single white space after maxval");
    }
    ++position;
    std::size_t sample_bytes = image.maxval > 255 ? 2 : 1;
    // The exact match rejects short and overlong rasters and keeps the indexes below in bounds. A
    // 3 × 2 image takes 6 bytes at maxval 255 and 12 at maxval 256.
    if (bytes.size() - position != count * sample_bytes) {
      throw std::runtime_error("raster holds " + std::to_string(bytes.size() - position) +
                               " bytes, not " + std::to_string(count * sample_bytes));
    }
    for (std::size_t index = 0; index < count; ++index) {
      // char may be signed, so without the cast the byte 0xff would become a huge unsigned sample
      // instead of 255.
      auto high = static_cast<unsigned char>(bytes[position]);
      if (sample_bytes == 1) {
        image.samples.push_back(high);
      } else {
        // The high byte comes first: 0x01 0x02 is 1 * 256 + 2 = 258.
        image.samples.push_back(high * 256u + static_cast<unsigned char>(bytes[position + 1]));
      }
      position += sample_bytes;
    }
  }
  for (std::size_t index = 0; index < count; ++index) {
    if (image.samples[index] > static_cast<unsigned>(image.maxval)) {
      throw std::runtime_error("sample " + std::to_string(index) + " is above maxval");
    }
  }
  return image;
}

std::string read_file(const std::string& path) {
  // A file that can't be opened gives an empty string, just as an empty file does.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) {
    throw std::runtime_error("can't write " + path);
  }
}

std::string make_scratch_directory() {
  // Built on the first call and destroyed at normal exit, which removes the directories. A run
  // that ends through abort leaves them in place.
  static scratch_directories made;
  std::filesystem::path path = fresh_path("facegray-test-XXXXXX");
  made.paths.push_back(path);
  return path.string();
}

// GCC announces AddressSanitizer with a macro, Clang through __has_feature. The feature test sits
// in a nested #if because a preprocessor without __has_feature can't parse its call, even behind a
// defined check.
bool built_with_sanitizers() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
  return true;
#endif
#endif
  return false;
}

std::string text_from_child(const std::function<bool()>& prepare,
                            const std::function<std::string()>& action) {
  int pipe_ends[2] = {-1, -1};
  if (pipe(pipe_ends) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  // Output still waiting in stdio's buffers would be copied into the child, where a flush would
  // write it a second time.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) {
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (child == 0) {
    close(pipe_ends[0]);
    if (!prepare()) {
      _exit(126);
    }
    std::string text = action();
    std::size_t written = 0;
    while (written < text.size()) {
      // A pipe may take only part of a long text, so the loop goes on from what was written.
      ssize_t count = write(pipe_ends[1], text.data() + written, text.size() - written);
      if (count <= 0) {
        _exit(125);
      }
      written += static_cast<std::size_t>(count);
    }
    // _exit skips static destructors and stdio's flushing. A plain exit would remove the parent's
    // scratch directories while the tests still use them.
    _exit(0);
  }
  // While the parent holds a writing end, the pipe never reports its end and the loop below would
  // wait forever.
  close(pipe_ends[1]);
  std::string text;
  char buffer[4096];
  ssize_t count = 0;
  // The pipe is drained before the child is waited for. The other way round, a text larger than
  // the pipe's capacity would block the child in write and the parent in waitpid.
  while ((count = read(pipe_ends[0], buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR)) {
    if (count > 0) {
      text.append(buffer, static_cast<std::size_t>(count));
    }
  }
  close(pipe_ends[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
    }
  }
  // The message shows the raw wait status, with the exit code in its second byte: a failed prepare
  // exits with 126 and reads as 126 * 256 = 32256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the child ended with status " + std::to_string(status));
  }
  return text;
}

std::string under_address_space_limit(std::size_t bytes,
                                      const std::function<std::string()>& action) {
  return text_from_child(
      [bytes] {
        // Set after the fork, so the test process keeps its own limit. The limit also counts the
        // mappings the child inherited, so bytes must cover them as well as what the action needs.
        rlimit limit{bytes, bytes};
        return setrlimit(RLIMIT_AS, &limit) == 0;
      },
      action);
}

std::string unmet_decoder_request() {
  // Unset or any value other than avx2 counts as met. Built for another processor family, the
  // check below drops out and a request for avx2 is always unmet.
  const char* asked = std::getenv("FACEGRAY_SIMD");
  if (asked == nullptr || std::string_view(asked) != "avx2") {
    return "";
  }
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") != 0) {
    return "";
  }
#endif
  return "FACEGRAY_SIMD=avx2 asks for the AVX2 decoder, but this processor has no AVX2, so the "
         "table decoder would run in its place";
}

namespace {

// Sets up the child's descriptors, limits and identity; returns false when a step fails.
bool prepare_child(const run_options& options, int input, int output, int errors,
                   const std::string& directory) {
  // An ignored signal stays ignored across exec, so the default is set explicitly too; otherwise
  // the program would inherit whatever the test runner had chosen.
  if (std::signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL) == SIG_ERR) {
    return false;
  }
  int stdin_source = options.stdin_descriptor >= 0 ? options.stdin_descriptor : input;
  // close and dup2 both return a negative value only on failure, so one comparison serves either
  // choice. The duplicates share their file offsets with the parent's streams.
  if ((options.close_stdin ? close(0) : dup2(stdin_source, 0)) < 0 ||
      (options.close_stdout ? close(1) : dup2(output, 1)) < 0 || dup2(errors, 2) < 0 ||
      chdir(directory.c_str()) != 0) {
    return false;
  }
  if (options.address_space_limit != 0) {
    rlimit limit{options.address_space_limit, options.address_space_limit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
      return false;
    }
  }
  if (options.file_size_limit != 0) {
    rlimit limit{options.file_size_limit, options.file_size_limit};
    // SIGXFSZ would kill the program by default. Ignored, which exec preserves, it lets the write
    // fail with EFBIG.
    if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      return false;
    }
  }
  if (options.user_id >= 0) {
    auto id = static_cast<uid_t>(options.user_id);
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. That is also why this step comes last here.
    if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

namespace {

// Follows the traced child's system calls until it has created its nth output temporary, then
// sends it the signal and lets it go: the signal is delivered as it returns from that call.
// Returns true with its wait status when the child ended before, waited for already.
bool signal_at_temporary(pid_t child, int signal_number, int nth, int& status) {
  // The first stop is the SIGSTOP that the child raises before exec, so the options are in place
  // before the program's first system call. TRACESYSGOOD marks system call stops, and EXITKILL
  // ends the child if the test process dies.
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status) ||
      ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    throw std::runtime_error(std::string("can't trace the program: ") + std::strerror(errno));
  }
  int created = 0;
  // Carries the verdict from a call's entry to its exit: the flags can be read only at entry,
  // success only at exit.
  bool exclusive_open = false;
  int pass_on = 0;
  while (ptrace(PTRACE_SYSCALL, child, nullptr, pass_on) == 0 &&
         waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
    pass_on = 0;
    // With TRACESYSGOOD a system call stop reports SIGTRAP with bit 0x80 set, 5 + 128 = 133, which
    // tells it from a real SIGTRAP.
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      // The exec's own trap is the tracer's; any other signal goes on to the program.
      pass_on = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info call{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof call, &call) <= 0) {
      throw std::runtime_error(std::string("can't read a system call: ") + std::strerror(errno));
    }
    if (call.op == PTRACE_SYSCALL_INFO_ENTRY) {
      // A hidden temporary is opened with O_EXCL, an unnamed one with O_TMPFILE.
      const auto flags = call.entry.args[2];
      // The third argument of openat holds the flags. O_TMPFILE contains the O_DIRECTORY bit, so
      // all its bits must match; testing for any of them would count plain directory opens.
      exclusive_open = call.entry.nr == SYS_openat &&
                       ((flags & O_EXCL) != 0 || (flags & O_TMPFILE) == O_TMPFILE);
    } else if (call.op == PTRACE_SYSCALL_INFO_EXIT && exclusive_open && call.exit.rval >= 0 &&
               ++created == nth) {
      // The child is still stopped at the call's exit, so the signal is already pending when the
      // detach lets it run. Failed opens don't reach the counter.
      kill(child, signal_number);
      ptrace(PTRACE_DETACH, child, nullptr, 0);
      return false;
    }
  }
  // A final status means waitpid has already reaped the child. If tracing broke off at a stop
  // instead, false leaves the waiting to run_program.
  return !WIFSTOPPED(status);
}

}  // namespace

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       std::string_view stdin_bytes, const std::string& directory,
                       const run_options& options) {
  stream_ptr input = stream_from(stdin_bytes);
  // The parent opens this path, so a relative one starts from the test's own directory, not from
  // the child's.
  const std::string stdout_path(options.stdout_path);
  stream_ptr output =
      stdout_path.empty() ? scratch_stream() : stream_ptr(std::fopen(stdout_path.c_str(), "w"));
  if (!output) {
    throw std::runtime_error("can't open " + stdout_path);
  }
  int output_descriptor = fileno(output.get());
  int pipe_ends[2] = {-1, -1};
  if (options.stdout_to_closed_pipe) {
    if (pipe(pipe_ends) != 0) {
      throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    // Closed before the fork, so no process holds a reading end and the program's first write
    // already fails or raises SIGPIPE.
    close(pipe_ends[0]);
    output_descriptor = pipe_ends[1];
  }
  stream_ptr errors = scratch_stream();
  // The pointers borrow from program and args, which stay unchanged until exec. The list must end
  // with a null pointer.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  pid_t child = fork();
  if (child < 0) {
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (child == 0) {
    // Opened before the child takes another identity, which may not reach the program through
    // the build's folders (a private temporary folder, say); executed through the descriptor,
    // only the program file's own permissions count. Closed on exec, it takes no descriptor
    // from the program.
    int program_descriptor = open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (program_descriptor < 0 || !prepare_child(options, fileno(input.get()), output_descriptor,
                                                 fileno(errors.get()), directory)) {
      // Set-up failures come back as the run's status, not as exceptions: 126 here, 124 for the
      // small file system, 125 for tracing, 127 when exec fails.
      _exit(126);
    }
    if (options.out_disk_bytes != 0) {
      std::string size = "size=" + std::to_string(options.out_disk_bytes);
      // The new mount namespace confines the file system to this child, and making the mounts
      // private first keeps the new one from spreading to the host. The relative "out" relies on
      // the chdir in prepare_child, and the folder must exist.
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("facegray-test", "out", "tmpfs", 0, size.c_str()) != 0) {
        _exit(124);
      }
    }
    if (options.ignored_signal != 0) {
      std::signal(options.ignored_signal, SIG_IGN);
    }
    // Stops the child until signal_at_temporary has set its options; without a tracer waiting for
    // it, the child would stay stopped.
    if (options.signal_at_temporary != 0 &&
        (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || raise(SIGSTOP) != 0)) {
      _exit(125);
    }
    fexecve(program_descriptor, argv.data(), environ);
    _exit(127);
  }
  if (pipe_ends[1] >= 0) {
    close(pipe_ends[1]);
  }
  int wait_status = 0;
  rusage usage{};
  bool ended = options.signal_at_temporary != 0 &&
               signal_at_temporary(child, options.signal_at_temporary, options.temporary_number,
                                   wait_status);
  // Skipped when the tracer has already reaped the child, since another wait would fail. usage
  // then stays zero, and so does peak_rss_kib.
  while (!ended && wait4(child, &wait_status, 0, &usage) < 0) {
    if (errno != EINTR) {
      throw std::runtime_error(std::string("wait4: ") + std::strerror(errno));
    }
  }
  run_result result;
  // A program killed by SIGPIPE, signal 13, gives 141, as a shell would report it.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  result.peak_rss_kib = usage.ru_maxrss;
  // A named output file is open for writing only, so it isn't read back. With the closed pipe the
  // scratch file is unused and the captured output is empty.
  if (stdout_path.empty()) {
    result.stdout_bytes = stream_bytes(output.get());
  }
  result.stderr_text = stream_bytes(errors.get());
  return result;
}

run_result run_in_scratch(const std::string& program, const std::vector<std::string>& args,
                          std::string_view stdin_bytes, std::string_view file_bytes,
                          const run_options& options) {
  std::string directory = make_scratch_directory();
  if (!file_bytes.empty()) {
    write_file(directory + "/in.fs", file_bytes);
  }
  return run_program(program, args, stdin_bytes, directory, options);
}

namespace {

// A fuzz input of a few KiB holds a few thousand samples at most, so a header that declares
// more can only end in "EOF / read error"; the cap also keeps each run's allocation small.
constexpr std::int64_t largest_fuzzed_samples = std::int64_t{1} << 14;

}  // namespace

void start_fuzz_input() {
  install_throwing_handlers();
  // Inputs run one after another in the same process, so leftover warnings or options would make a
  // result depend on the input before it.
  take_warnings();
  pm_reset_options();
  reset_program_options();
}

std::string_view fuzz_bytes(const std::uint8_t* data, std::size_t size) {
  // The view doesn't copy, so data must outlive it.
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

bool declares_too_many_samples(const face_header& header) {
  // Widened before multiplying, since 65536 × 65536 no longer fits an int. 128 × 128 is exactly
  // 16384 and still allowed; 128 × 129 is too many.
  return std::int64_t{header.data_cols} * header.data_rows > largest_fuzzed_samples;
}

void fuzz_finding(const std::string& reason) {
  std::fprintf(stderr, "fuzz finding: %s\n", reason.c_str());
  // abort raises SIGABRT, which a fuzzer records as a crash together with the input that caused
  // it.
  std::abort();
}

void expect_reader_failure(const std::string& report) {
  constexpr std::array<std::string_view, 5> reader_failures = {
      "facegray: error reading header",
      "facegray: can't handle 'PicData' depth other than 8",
      "facegray: can't handle 'Image' depth other than 8",
      "facegray: invalid header",
      "facegray: EOF / read error",
  };
  for (std::string_view expected : reader_failures) {
    // These reports must match in full, so extra text after one of them is a finding. So is the
    // "(no failure)" of failure_of, which means callers should come here only after a real
    // failure.
    if (report == expected) {
      return;
    }
  }
  // Compressed input and bundles add these, each with libarchive's reason or the bundle's
  // kind.
  constexpr std::array<std::string_view, 6> input_failures = {
      "facegray: the compressed data is damaged: ", "facegray: the bundle is damaged: ",
      "facegray: can't read the bundle: ",          "facegray: this is a compressed ",
      "facegray: this is a tar bundle; ",           "facegray: this is a cpio bundle; ",
  };
  for (std::string_view expected : input_failures) {
    if (report.starts_with(expected)) {
      return;
    }
  }
  fuzz_finding("unexpected failure: " + report);
}
