#pragma once

// Shared inside the library: the one exit point for failed runs and the options that
// pgm_init sets.

#include <string>

// Hands the report to the fatal handler; by default it goes to standard error and the run
// ends with status 1.
[[noreturn]] void end_failed_run(const std::string& report);

struct library_options {
  bool quiet = false;        // --quiet: no warnings
  bool force_plain = false;  // --plain: the ASCII form of PGM
};

library_options& current_options();
