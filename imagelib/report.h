#pragma once

// Shared inside the library: the one exit point for failed runs and the options record that
// pgm_init fills.

#include <string>

#include "imagelib.h"

// Hands the report to the fatal handler; by default it goes to standard error and the run
// ends with status 1.
[[noreturn]] void end_failed_run(const std::string& report);

command_options& recorded_options();

// Removes the output temporaries that are still open; the run is ending with a failure.
void remove_open_temporaries();
