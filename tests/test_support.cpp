#include "test_support.h"

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

namespace {

std::vector<std::string>& warnings() {
  static std::vector<std::string> reports;
  return reports;
}

void throw_fatal(const std::string& report) {
  throw fatal_error{report};
}

void collect_warning(const std::string& report) {
  warnings().push_back(report);
}

// Reads a PGM header number after white space and comments.
int header_number(std::string_view bytes, std::size_t& position) {
  while (position < bytes.size()) {
    char c = bytes[position];
    if (c == '#') {
      while (position < bytes.size() && bytes[position] != '\n') {
        ++position;
      }
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++position;
    } else {
      break;
    }
  }
  std::size_t start = position;
  long value = 0;
  while (position < bytes.size() && bytes[position] >= '0' && bytes[position] <= '9' &&
         value < 1'000'000) {
    value = value * 10 + (bytes[position++] - '0');
  }
  if (position == start) {
    throw std::runtime_error("PGM header number missing at byte " + std::to_string(start));
  }
  return static_cast<int>(value);
}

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

std::string slurp(std::FILE* stream) {
  std::rewind(stream);
  std::string bytes;
  char buffer[65536];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
    bytes.append(buffer, count);
  }
  return bytes;
}

}  // namespace

void install_throwing_handlers() {
  pm_set_fatal_handler(throw_fatal);
  pm_set_message_handler(collect_warning);
}

std::vector<std::string> take_warnings() {
  return std::exchange(warnings(), {});
}

sample_rows take_rows(gray_array& array) {
  sample_rows rows;
  for (int row = 0; row < array.height; ++row) {
    rows.emplace_back(array.rows[row], array.rows[row] + array.cols);
  }
  pm_freearray(array);
  return rows;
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
  std::rewind(stream.get());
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

pgm_image parse_pgm(std::string_view bytes) {
  pgm_image image;
  if (bytes.size() < 2 || (bytes.substr(0, 2) != "P5" && bytes.substr(0, 2) != "P2")) {
    throw std::runtime_error("not a P5 or P2 image");
  }
  image.magic = std::string(bytes.substr(0, 2));
  std::size_t position = 2;
  image.width = header_number(bytes, position);
  image.height = header_number(bytes, position);
  image.maxval = header_number(bytes, position);
  if (image.maxval < 1 || image.maxval > 65535) {
    throw std::runtime_error("maxval out of range: " + std::to_string(image.maxval));
  }
  auto count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  if (image.magic == "P2") {
    for (std::size_t index = 0; index < count; ++index) {
      image.samples.push_back(static_cast<unsigned>(header_number(bytes, position)));
    }
    while (position < bytes.size() && std::strchr(" \t\r\n", bytes[position]) != nullptr) {
      ++position;
    }
    if (position != bytes.size()) {
      throw std::runtime_error("bytes after the last plain sample");
    }
    return image;
  }
  if (position >= bytes.size() || std::strchr(" \t\r\n", bytes[position]) == nullptr) {
    throw std::runtime_error("no single white space after maxval");
  }
  ++position;
  std::size_t sample_bytes = image.maxval > 255 ? 2 : 1;
  if (bytes.size() - position != count * sample_bytes) {
    throw std::runtime_error("raster holds " + std::to_string(bytes.size() - position) +
                             " bytes, not " + std::to_string(count * sample_bytes));
  }
  for (std::size_t index = 0; index < count; ++index) {
    auto high = static_cast<unsigned char>(bytes[position]);
    if (sample_bytes == 1) {
      image.samples.push_back(high);
    } else {
      image.samples.push_back(high * 256u + static_cast<unsigned char>(bytes[position + 1]));
    }
    position += sample_bytes;
  }
  return image;
}

std::string read_file(const std::string& path) {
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
  static scratch_directories made;
  std::filesystem::path path = fresh_path("facegray-test-XXXXXX");
  made.paths.push_back(path);
  return path.string();
}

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

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       std::string_view stdin_bytes, const std::string& directory,
                       const std::string& stdout_path) {
  return run_program_with(program, args, stdin_bytes, directory,
                          run_options{.stdout_path = stdout_path});
}

namespace {

// Sets up the child's descriptors, limits and identity; returns false when a step fails.
bool prepare_child(const run_options& options, int input, int output, int errors,
                   const std::string& directory) {
  if (std::signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL) == SIG_ERR) {
    return false;
  }
  int stdin_source = options.stdin_descriptor >= 0 ? options.stdin_descriptor : input;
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
  if (options.user_id >= 0) {
    auto id = static_cast<uid_t>(options.user_id);
    if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

run_result run_program_with(const std::string& program, const std::vector<std::string>& args,
                            std::string_view stdin_bytes, const std::string& directory,
                            const run_options& options) {
  stream_ptr input = stream_from(stdin_bytes);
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
    close(pipe_ends[0]);
    output_descriptor = pipe_ends[1];
  }
  stream_ptr errors = scratch_stream();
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
    if (!prepare_child(options, fileno(input.get()), output_descriptor, fileno(errors.get()),
                       directory)) {
      _exit(126);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (pipe_ends[1] >= 0) {
    close(pipe_ends[1]);
  }
  int wait_status = 0;
  rusage usage{};
  while (wait4(child, &wait_status, 0, &usage) < 0) {
    if (errno != EINTR) {
      throw std::runtime_error(std::string("wait4: ") + std::strerror(errno));
    }
  }
  run_result result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  result.peak_rss_kib = usage.ru_maxrss;
  if (stdout_path.empty()) {
    result.stdout_bytes = slurp(output.get());
  }
  result.stderr_text = slurp(errors.get());
  return result;
}
