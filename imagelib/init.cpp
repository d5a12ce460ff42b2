#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "interrupt.h"
#include "pm_frame.h"
#include "program_record.h"
#include "run_end.h"

namespace {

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
  return std::string("usage: ") + recorded_program().name + " " + synopsis +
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
  std::string text = usage_text(recorded_program().synopsis);
  for (const pm_option_group& group : recorded_program().groups) {
    text += std::string("\n") + group.heading + option_lines(group.options);
  }
  print_and_end(text);
}

void print_version(const char*) {
  print_and_end(std::string(recorded_program().name) + " " + recorded_program().version);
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
  for (const pm_option_group& group : recorded_program().groups) {
    for (const pm_option& option : group.options) {
      if (names_it(option)) {
        return &option;
      }
    }
  }
  return nullptr;
}

// The fewest single-letter insertions, deletions and changes that turn one word into the other.
std::size_t edit_distance(std::string_view from, std::string_view to) {
  std::vector<std::size_t> previous(to.size() + 1);
  std::vector<std::size_t> current(to.size() + 1);
  for (std::size_t column = 0; column <= to.size(); ++column) {
    previous[column] = column;
  }
  for (std::size_t row = 1; row <= from.size(); ++row) {
    current[0] = row;
    for (std::size_t column = 1; column <= to.size(); ++column) {
      std::size_t changed = previous[column - 1] + (from[row - 1] == to[column - 1] ? 0 : 1);
      current[column] = std::min({changed, previous[column] + 1, current[column - 1] + 1});
    }
    std::swap(previous, current);
  }
  return previous[to.size()];
}

// Two letters off is a slip of the fingers; a word of one or two letters is that far from
// nearly every option, so it is only taken as the start of one.
constexpr std::size_t likely_slip = 2;

// "; did you mean '--NAME'?" for the options the unknown word is likely meant as: those whose
// name starts with it, or else the closest of those a slip away from it; or "".
std::string option_hint(std::string_view word) {
  std::string_view name = word.substr(word.starts_with("--") ? 2 : 1);
  name = name.substr(0, name.find('='));
  std::vector<const char*> started;
  std::vector<const char*> closest;
  std::size_t closest_distance = likely_slip;
  auto weigh = [&](const pm_option& option) {
    if (!name.empty() && std::string_view(option.name).starts_with(name)) {
      started.push_back(option.name);
      return;
    }
    std::size_t distance = edit_distance(name, option.name);
    if (distance > closest_distance || distance >= name.size()) {
      return;
    }
    if (distance < closest_distance) {
      closest.clear();
      closest_distance = distance;
    }
    closest.push_back(option.name);
  };
  for (const pm_option& option : common_options) {
    weigh(option);
  }
  for (const pm_option_group& group : recorded_program().groups) {
    for (const pm_option& option : group.options) {
      weigh(option);
    }
  }
  const std::vector<const char*>& meant = started.empty() ? closest : started;
  if (meant.empty()) {
    return "";
  }
  std::string hint = "; did you mean ";
  for (std::size_t index = 0; index < meant.size(); ++index) {
    if (index > 0) {
      hint += index + 1 == meant.size() ? " or " : ", ";
    }
    hint += std::string("'--") + meant[index] + "'";
  }
  return hint + "?";
}

}  // namespace

void pgm_init(int* argc, char** argv, const pm_program& named) {
  record_program(named);
  if (named.remove_outputs_on_interrupt) {
    remove_temporaries_on_interrupt();
  }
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
      pm_error("unknown option '%s'; a file name that starts with '-' goes after '--'%s",
               argv[index], option_hint(word).c_str());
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
