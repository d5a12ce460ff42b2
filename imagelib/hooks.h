#pragma once

// Seams for tests and fuzzers, which must see a failure without the process ending. The
// program itself never includes this file.

#include <cstddef>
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

// Resets what pgm_init's options set, so that tests start alike.
void pm_reset_options();

// Ends the run unless an array of cols × rows elements of element_size bytes, and its row
// table, can be sized without overflow; pm_allocarray checks its samples this way.
void pm_checkarraysize(int cols, int rows, std::size_t element_size);
