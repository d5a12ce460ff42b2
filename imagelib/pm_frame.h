#pragma once

// The program frame and its messages: the program's set-up and option table, the frames that a
// failure unwinds to (the run, and the jobs within it), failures, warnings and a status line.
// A failure is reported with pm_error where it is found and ends the innermost frame.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One option of a program: given as --name or -name (or -letter), with a value when it has a
// value name. The program's apply function records it.
struct pm_option {
  const char* name = nullptr;
  char letter = 0;                   // also given as -letter, or 0
  const char* value_name = nullptr;  // what the value is called in --help; nullptr: no value
  const char* help = nullptr;        // the rest of its --help line
  void (*apply)(const char* value) = nullptr;
};

// Options that --help shows together under a heading of their own.
struct pm_option_group {
  const char* heading = nullptr;
  std::span<const pm_option> options;
};

// What a program tells the library about itself: the name that starts every report, the
// version, the argument synopsis, and its own options, which --help lists after the
// library's (quiet, plain, help, version).
struct pm_program {
  const char* name = "";
  const char* version = "";
  const char* synopsis = "";
  std::span<const pm_option_group> groups;
  // Whether an interrupt (SIGINT, SIGTERM, SIGHUP) removes the output files still being
  // written before the process ends by that signal; pgm_init then installs the handlers.
  bool remove_outputs_on_interrupt = false;
  // The environment variable that, set to "scalar", keeps the library to its portable code
  // where it has code for particular processors, so that a program's tests can run both; or
  // nullptr, for the fastest code the processor runs.
  const char* simd_variable = nullptr;
};

// The options that every program built on the library takes.
struct pm_common_options {
  bool quiet = false;  // --quiet: no warnings
  bool plain = false;  // --plain: the ASCII form of PGM
};

// Records the program and takes the options out of the command line (lowering *argc): each
// with one or two dashes, anywhere before "--", which is taken out too. --help and --version
// print and end the run with status 0; a word that starts with '-' and names no option ends
// the run. Installs the interrupt handlers first when the program asks for them.
void pgm_init(int* argc, char** argv, const pm_program& program);

// The library's options that pgm_init recorded.
const pm_common_options& pm_options();

// Runs the program's body: a failure anywhere in it unwinds the body, so that whatever it
// holds is released (an output being written is removed), then the report goes to standard
// error and the run ends with status 1. A std::bad_alloc fails the run as "out of memory".
// Returns the exit status, 0 when the body returns.
int pm_runprogram(const std::function<void()>& body);

// Reports the program's usage with the argument synopsis and ends the run with status 1.
[[noreturn]] void pm_usage(const char* synopsis);

// Reports a printf-style message on standard error and ends the run with status 1.
[[noreturn]] [[gnu::format(printf, 1, 2)]] void pm_error(const char* format, ...);

// Reports a printf-style warning on standard error, unless --quiet was given, and returns.
[[gnu::format(printf, 1, 2)]] void pm_message(const char* format, ...);

// What a job reported, when its caller collects the reports instead of showing them: each
// text as it would follow "PROGRAM: SUBJECT: " on standard error.
struct pm_job_reports {
  bool silent = true;  // false: the reports still go to standard error, and are noted here
  std::vector<std::string> warnings;  // --quiet leaves them out here too
  std::string failure;                // empty when the job finished
  int failure_errno = 0;              // errno when the failure was reported, or 0
};

// Runs the job with its failures confined to it: every report made meanwhile names the
// subject ("PROGRAM: SUBJECT: message"), warnings too, and a failure ends the job after its
// report instead of ending the run; a std::bad_alloc fails it as "out of memory". The subject
// that was in force before is restored afterwards. With `collected`, the reports go there
// and not to standard error. Returns whether the job finished. What the job holds must be
// released by destructors, since a failure leaves it by an exception.
bool pm_runjob(const char* subject, const std::function<void()>& job,
               pm_job_reports* collected = nullptr);

// Whether pm_showstatus shows anything: standard error is a terminal and --quiet wasn't given.
bool pm_canshowstatus();

// Shows one line on standard error, after the program's name, in place of the one shown before
// (carriage return, the text, clear to the end of the line), for a terminal to follow a long
// run. Every report clears the line first, so that it stays a line of its own. Shows nothing
// unless pm_canshowstatus.
void pm_showstatus(std::string_view text);

// Clears the line that pm_showstatus shows, if one is shown.
void pm_clearstatus();
