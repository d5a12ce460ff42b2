#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hooks.h"
#include "imagelib.h"
#include "interrupt.h"
#include "report.h"

namespace {

const pm_program unnamed_program{};
const pm_program* program = &unnamed_program;

void print_help(const char*);
void print_version(const char*);

// The options that every program takes. The usage report lists these; --help lists them and
// then each group of the program's own.
constexpr pm_option common_options[] = {
    {"quiet", 0, nullptr, "don't show warnings",
     [](const char*) { recorded_options().quiet = true; }},
    {"plain", 0, nullptr, "write the plain (ASCII) PGM form instead of the binary one",
     [](const char*) { recorded_options().plain = true; }},
    {"help", 'h', nullptr, "show this help and exit", print_help},
    {"version", 0, nullptr, "show the version and exit", print_version},
};

std::string option_label(const pm_option& option) {
  std::string label = std::string("--") + option.name;
  if (option.value_name != nullptr) {
    label += std::string(" ") + option.value_name;
  }
  return label;
}

// The rows of one group, each help text in a column after the group's longest label.
std::string option_lines(std::span<const pm_option> options) {
  std::size_t width = 0;
  for (const pm_option& option : options) {
    width = std::max(width, option_label(option).size());
  }
  std::string text;
  for (const pm_option& option : options) {
    std::string label = option_label(option);
    text += "\n  " + label + std::string(width - label.size() + 2, ' ') + option.help;
  }
  return text;
}

std::string usage_text(const char* synopsis) {
  return std::string("usage: ") + program->name + " " + synopsis +
         "\n"
         "options (one or two leading dashes; \"--\" ends the options):" +
         option_lines(common_options);
}

// --help and --version answer on standard output; a reader that went away or a full disk
// must still fail the run.
void print_and_end(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) == EOF || std::fputc('\n', stdout) == EOF ||
      std::fflush(stdout) == EOF) {
    pm_error("error writing standard output: %s", std::strerror(errno));
  }
  end_run(EXIT_SUCCESS);
}

void print_help(const char*) {
  std::string text = usage_text(program->synopsis);
  for (const pm_option_group& group : program->groups) {
    text += std::string("\n") + group.heading + option_lines(group.options);
  }
  print_and_end(text);
}

void print_version(const char*) {
  print_and_end(std::string(program->name) + " " + program->version);
}

// The option that a word beginning with '-' names: --name or -name, --name=value or
// -name=value, or -letter. Sets `value` to what follows '=', or nullptr.
const pm_option* find_option(std::string_view word, const char*& value) {
  std::string_view name = word.substr(word.starts_with("--") ? 2 : 1);
  value = nullptr;
  if (std::size_t equals = name.find('='); equals != std::string_view::npos) {
    value = name.data() + equals + 1;
    name = name.substr(0, equals);
  }
  auto names_it = [&](const pm_option& option) {
    bool by_letter = name.size() == 1 && !word.starts_with("--") && name[0] == option.letter;
    return name == option.name || by_letter;
  };
  for (const pm_option& option : common_options) {
    if (names_it(option)) {
      return &option;
    }
  }
  for (const pm_option_group& group : program->groups) {
    for (const pm_option& option : group.options) {
      if (names_it(option)) {
        return &option;
      }
    }
  }
  return nullptr;
}

}  // namespace

pm_common_options& recorded_options() {
  static pm_common_options options;
  return options;
}

const pm_program& recorded_program() {
  return *program;
}

const pm_common_options& pm_options() {
  return recorded_options();
}

void pm_reset_options() {
  recorded_options() = pm_common_options{};
}

void pm_set_program(const pm_program& named) {
  program = &named;
}

void pgm_init(int* argc, char** argv, const pm_program& named) {
  program = &named;
  remove_temporaries_on_interrupt();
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
    const pm_option* option = find_option(word, value);
    if (option == nullptr) {
      pm_error("unknown option '%s'; a file name that starts with '-' goes after '--'",
               argv[index]);
    }
    if (option->value_name == nullptr && value != nullptr) {
      pm_error("option '--%s' takes no value", option->name);
    }
    if (option->value_name != nullptr && value == nullptr) {
      if (index + 1 == *argc) {
        pm_error("option '--%s' needs a value", option->name);
      }
      value = argv[++index];
    }
    option->apply(value);
  }
  argv[kept] = nullptr;
  *argc = kept;
}

void pm_usage(const char* synopsis) {
  end_failed_run(usage_text(synopsis));
}
