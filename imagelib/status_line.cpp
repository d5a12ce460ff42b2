#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "pm_frame.h"
#include "pm_text.h"
#include "program_record.h"

namespace {

// Whether a line is on the terminal now, which the next report must clear first.
bool line_shown = false;

// Carriage return, then the line, then clear to its end: a shorter text leaves nothing of a
// longer one behind.
constexpr std::string_view line_start = "\r";
constexpr std::string_view line_end = "\x1b[K";

void write_to_terminal(const std::string& bytes) {
  // A terminal that takes no more must not fail the run: the line is a courtesy.
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

bool pm_canshowstatus() {
  static const bool terminal = isatty(STDERR_FILENO) == 1;
  return terminal && !recorded_options().quiet;
}

void pm_showstatus(std::string_view text) {
  if (!pm_canshowstatus()) {
    return;
  }
  write_to_terminal(std::string(line_start) + recorded_program().name + ": " + pm_printable(text) +
                    std::string(line_end));
  line_shown = true;
}

void pm_clearstatus() {
  if (!line_shown) {
    return;
  }
  write_to_terminal(std::string(line_start) + std::string(line_end));
  line_shown = false;
}
