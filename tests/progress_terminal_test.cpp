#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

// The progress line of a batch, on a terminal and not elsewhere. The tests take the delay before
// the first line away (FACEGRAY_PROGRESS_DELAY_MS=0), so that the first picture shows it however
// fast the run is; what the run writes is then certain but for the updates that the rate allows
// in between, which the checks leave open.

namespace {

const std::string program = FACEGRAY_PATH;

const std::string good = face({"PicData: 2 2 8"}, "00010203");
const std::string short_raster = face({"PicData: 2 2 8"}, "000102");

// A folder with a good picture, a short one and a good one, converted in that order.
std::string three_pictures() {
  std::string directory = make_scratch_directory();
  std::filesystem::create_directory(directory + "/out");
  write_file(directory + "/a.fs", good);
  write_file(directory + "/b.fs", short_raster);
  write_file(directory + "/c.fs", good);
  return directory;
}

const std::vector<std::string> batch = {"--outdir", "out", "a.fs", "b.fs", "c.fs"};

const std::string messages =
    "facegray: b.fs: EOF / read error\n"
    "facegray: 1 of 3 files failed\n";

struct terminal_run {
  int status = -1;
  std::string bytes;  // all that the terminal got, standard output and error alike
};

// Runs the program on a pseudo-terminal in raw mode, so that its bytes arrive as written, with
// the progress delay set to `delay_ms`.
terminal_run run_on_terminal(const std::vector<std::string>& args, const std::string& directory,
                             const char* delay_ms) {
  struct termios raw {};
  cfmakeraw(&raw);
  int terminal = -1;
  pid_t child = forkpty(&terminal, nullptr, &raw, nullptr);
  if (child < 0) {
    throw std::runtime_error("forkpty failed");
  }
  if (child == 0) {
    if (chdir(directory.c_str()) != 0) {
      _exit(126);
    }
    setenv("FACEGRAY_PROGRESS_DELAY_MS", delay_ms, 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  terminal_run run;
  char buffer[4096];
  for (;;) {
    ssize_t count = read(terminal, buffer, sizeof buffer);
    if (count > 0) {
      run.bytes.append(buffer, static_cast<std::size_t>(count));
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program has ended and closed its side
    }
  }
  close(terminal);
  int status = 0;
  waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

const std::regex progress_line("\r(facegray: [0-9,]+ of [0-9,]+ pictures, [0-9,]+ failed)\x1b\\[K");
const std::string cleared = "\r\x1b[K";

// The bytes with every progress line and every clearing taken out: what stays on the screen.
std::string without_progress(const std::string& bytes) {
  std::string kept = std::regex_replace(bytes, progress_line, "");
  for (std::size_t at = kept.find(cleared); at != std::string::npos; at = kept.find(cleared)) {
    kept.erase(at, cleared.size());
  }
  return kept;
}

TEST(progress_terminal, line_kept_in_place_and_cleared_before_every_message) {
  std::string directory = three_pictures();
  terminal_run run = run_on_terminal(batch, directory, "0");
  EXPECT_EQ(run.status, 1);
  // The first picture is due at once; the line goes before the message of the second.
  EXPECT_TRUE(
      run.bytes.starts_with("\rfacegray: 1 of 3 pictures, 0 failed\x1b[K\r\x1b[K"
                            "facegray: b.fs: EOF / read error\n"))
      << run.bytes;
  EXPECT_EQ(without_progress(run.bytes), messages) << run.bytes;
  // No line is left standing: each is replaced by the next, or cleared, before anything else.
  std::string rest = run.bytes;
  for (std::smatch found; std::regex_search(rest, found, progress_line);) {
    rest = found.suffix();
    EXPECT_TRUE(rest.starts_with("\r")) << run.bytes;
  }
}

TEST(progress_terminal, cleared_at_the_end_of_a_run_without_closing_lines) {
  std::string directory = three_pictures();
  write_file(directory + "/b.fs", good);
  terminal_run run = run_on_terminal(batch, directory, "0");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.bytes.starts_with("\rfacegray: 1 of 3 pictures, 0 failed\x1b[K")) << run.bytes;
  EXPECT_TRUE(run.bytes.ends_with(cleared)) << run.bytes;
  EXPECT_EQ(without_progress(run.bytes), "") << run.bytes;
}

TEST(progress_terminal, quiet_shows_no_line) {
  std::string directory = three_pictures();
  std::vector<std::string> args = batch;
  args.push_back("--quiet");
  terminal_run run = run_on_terminal(args, directory, "0");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.bytes, messages);
}

TEST(progress_terminal, pipe_gets_no_line) {
  std::string directory = three_pictures();
  setenv("FACEGRAY_PROGRESS_DELAY_MS", "0", 1);
  run_result result = run_program(program, batch, "", directory);
  unsetenv("FACEGRAY_PROGRESS_DELAY_MS");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderr_text, messages);
  EXPECT_EQ(result.stdout_bytes, "");
}

// A single picture is no batch: its run stays as it was, line for line.
TEST(progress_terminal, single_picture_shows_no_line) {
  std::string directory = three_pictures();
  terminal_run run = run_on_terminal({"-o", "out/a.pgm", "b.fs"}, directory, "0");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.bytes, "facegray: EOF / read error\n");
}

}  // namespace
