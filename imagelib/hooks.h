#pragma once

// Seams for tests and fuzzers, which must see a failure without the process ending. The
// program itself never includes this file.

#include <string>

// Receives the report of a failure as it would appear on standard error, without the final
// newline ("facegray: invalid header", or the usage text). The default writes it there and
// exits with status 1. A handler that returns makes the run abort, so a test's handler throws.
using pm_fatal_handler = void (*)(const std::string& report);

// Receives a warning's report the same way. The default writes it to standard error.
using pm_message_handler = void (*)(const std::string& report);

// Each returns the handler it replaces; nullptr restores the default.
pm_fatal_handler pm_set_fatal_handler(pm_fatal_handler handler);
pm_message_handler pm_set_message_handler(pm_message_handler handler);

// Resets what pgm_init's options set (--quiet, --plain), so that tests start alike.
void pm_reset_options();

// Frees every array that pm_allocarray has handed out, for fuzzers and tests that make many
// in one process; grids obtained before become invalid. The program never frees them.
void pm_free_arrays();
