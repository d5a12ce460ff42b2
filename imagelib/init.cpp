#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "hooks.h"
#include "imagelib.h"
#include "report.h"

namespace {

[[noreturn]] void print_help();
[[noreturn]] void print_version();

// One row per option: it drives parsing, --help and so the man page's check against --help.
// The usage report shows the options of the first group; --help shows both groups.
struct option_row {
  bool archive;            // in the second group, the options for writing files
  const char* name;        // given as -name or --name
  char letter;             // also given as -letter, or 0
  const char* value_name;  // what the value is called in --help; nullptr: takes no value
  const char* help;
  void (*apply)(command_options& options, const char* value);
};

constexpr option_row option_table[] = {
    {false, "quiet", 0, nullptr, "don't show warnings",
     [](command_options& options, const char*) { options.quiet = true; }},
    {false, "plain", 0, nullptr, "write the plain (ASCII) PGM form instead of the binary one",
     [](command_options& options, const char*) { options.plain = true; }},
    {false, "help", 'h', nullptr, "show this help and exit",
     [](command_options&, const char*) { print_help(); }},
    {false, "version", 0, nullptr, "show the version and exit",
     [](command_options&, const char*) { print_version(); }},
    {true, "output", 'o', "FILE", "write the image to FILE instead of standard output (-o FILE)",
     [](command_options& options, const char* value) { options.output = value; }},
    {true, "outdir", 0, "DIR", "convert every fsfile given into DIR, as DIR/NAME.pgm",
     [](command_options& options, const char* value) { options.outdir = value; }},
    {true, "png", 0, nullptr, "write PNG instead of PGM (also for an --output name ending in .png)",
     [](command_options& options, const char*) { options.png = true; }},
    {true, "comments", 0, nullptr, "keep the header's other lines, such as the name, in the image",
     [](command_options& options, const char*) { options.comments = true; }},
    {true, "fit", 0, nullptr, "write the picture at its 'Image:' size, so its pixels are square",
     [](command_options& options, const char*) { options.fit = true; }},
};

std::string option_label(const option_row& row) {
  std::string label = std::string("--") + row.name;
  if (row.value_name != nullptr) {
    label += std::string(" ") + row.value_name;
  }
  return label;
}

// The rows of one group, each help text in a column after the longest label of the group.
std::string option_lines(bool archive) {
  std::size_t width = 0;
  for (const option_row& row : option_table) {
    if (row.archive == archive) {
      width = std::max(width, option_label(row).size());
    }
  }
  std::string text;
  for (const option_row& row : option_table) {
    if (row.archive == archive) {
      std::string label = option_label(row);
      text += "\n  " + label + std::string(width - label.size() + 2, ' ') + row.help;
    }
  }
  return text;
}

std::string usage_text(const char* synopsis) {
  return std::string("usage: " PROGRAM_NAME " ") + synopsis +
         "\n"
         "options (one or two leading dashes; \"--\" ends the options):" +
         option_lines(false);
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

void print_help() {
  print_and_exit(usage_text(program_synopsis) +
                 "\n"
                 "writing files (" PROGRAM_NAME " --outdir DIR [options] fsfile...):" +
                 option_lines(true));
}

void print_version() {
  print_and_exit(PROGRAM_NAME " " PROGRAM_VERSION);
}

// The row that a word beginning with '-' names: --name or -name, --name=value or
// -name=value, or -letter. Sets `value` to what follows '=', or nullptr.
const option_row* find_option(std::string_view word, const char*& value) {
  std::string_view name = word.substr(word.starts_with("--") ? 2 : 1);
  value = nullptr;
  if (std::size_t equals = name.find('='); equals != std::string_view::npos) {
    value = name.data() + equals + 1;
    name = name.substr(0, equals);
  }
  for (const option_row& row : option_table) {
    bool by_letter = name.size() == 1 && !word.starts_with("--") && name[0] == row.letter;
    if (name == row.name || by_letter) {
      return &row;
    }
  }
  return nullptr;
}

}  // namespace

command_options& recorded_options() {
  static command_options options;
  return options;
}

const command_options& pm_options() {
  return recorded_options();
}

void pm_reset_options() {
  recorded_options() = command_options{};
}

void pgm_init(int* argc, char** argv) {
  int kept = 1;
  bool options_ended = false;
  for (int index = 1; index < *argc; ++index) {
    std::string_view word = argv[index];
    // "-" alone names standard input, and every word after "--" is a file name.
    if (options_ended || word == "-" || !word.starts_with("-")) {
      argv[kept++] = argv[index];
      continue;
    }
    if (word == "--") {
      options_ended = true;
      continue;
    }
    const char* value = nullptr;
    const option_row* row = find_option(word, value);
    if (row == nullptr) {
      pm_error("unknown option '%s'; a file name that starts with '-' goes after '--'",
               argv[index]);
    }
    if (row->value_name == nullptr && value != nullptr) {
      pm_error("option '--%s' takes no value", row->name);
    }
    if (row->value_name != nullptr && value == nullptr) {
      if (index + 1 == *argc) {
        pm_error("option '--%s' needs a value", row->name);
      }
      value = argv[++index];
    }
    row->apply(recorded_options(), value);
  }
  argv[kept] = nullptr;
  *argc = kept;
}

void pm_usage(const char* synopsis) {
  end_failed_run(usage_text(synopsis));
}
