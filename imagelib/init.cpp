#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "imagelib.h"
#include "report.h"

namespace {

std::string usage_text(const char* synopsis) {
  return std::string("usage: " PROGRAM_NAME " ") + synopsis +
         "\n"
         "options (one or two leading dashes; \"--\" ends the options):\n"
         "  --quiet    don't show warnings\n"
         "  --plain    write the plain (ASCII) PGM form instead of the binary one\n"
         "  --help     show this help and exit\n"
         "  --version  show the version and exit";
}

// --help and --version answer on standard output; a reader that went away or a full disk
// must still fail the run.
[[noreturn]] void print_and_exit(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) == EOF || std::fputc('\n', stdout) == EOF ||
      std::fflush(stdout) == EOF) {
    pm_error("error writing standard output: %s", std::strerror(errno));
  }
  std::exit(EXIT_SUCCESS);
}

// Returns the option that the word names, with one or two dashes, or an empty view.
std::string_view option_name(std::string_view word) {
  if (word.starts_with("--")) {
    word.remove_prefix(2);
  } else if (word.starts_with("-")) {
    word.remove_prefix(1);
  } else {
    return {};
  }
  for (std::string_view option : {"quiet", "plain", "help", "version"}) {
    if (word == option) {
      return option;
    }
  }
  return {};
}

}  // namespace

void pgm_init(int* argc, char** argv) {
  int kept = 1;
  bool options_ended = false;
  for (int index = 1; index < *argc; ++index) {
    std::string_view word = argv[index];
    std::string_view option = options_ended ? std::string_view{} : option_name(word);
    if (!options_ended && word == "--") {
      options_ended = true;
    } else if (option == "quiet") {
      current_options().quiet = true;
    } else if (option == "plain") {
      current_options().force_plain = true;
    } else if (option == "help") {
      print_and_exit(usage_text(PROGRAM_SYNOPSIS));
    } else if (option == "version") {
      print_and_exit(PROGRAM_NAME " " PROGRAM_VERSION);
    } else {
      argv[kept++] = argv[index];
    }
  }
  argv[kept] = nullptr;
  *argc = kept;
}

void pm_usage(const char* synopsis) {
  end_failed_run(usage_text(synopsis));
}
