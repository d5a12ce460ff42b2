#pragma once

// Seams for tests and fuzzers, which must see a failure without the process ending. The
// program itself never includes this file.

#include <cstddef>
#include <string>

#include "pm_frame.h"

// Receives the report of every failure, in a run or in a job, as it would appear on standard
// error without the final newline ("PROGRAM: message", or the usage text). The default
// writes it there. Once it returns, the failure unwinds to pm_runprogram or pm_runjob, or ends
// the process with status 1 outside them; a test's handler throws instead.
using pm_fatal_handler = void (*)(const std::string& report);

// Receives a warning's report the same way. The default writes it to standard error.
using pm_message_handler = void (*)(const std::string& report);

// Each returns the handler it replaces; nullptr restores the default.
pm_fatal_handler pm_set_fatal_handler(pm_fatal_handler handler);
pm_message_handler pm_set_message_handler(pm_message_handler handler);

// Resets what pgm_init's options set, so that tests start alike.
void pm_reset_options();

// Names the program in reports, as pgm_init does, for tests that don't call it.
void pm_set_program(const pm_program& program);

// Ends the run unless an array of cols × rows elements of element_size bytes, and its row
// table, can be sized without overflow; pm_allocarray checks its samples this way.
void pm_checkarraysize(int cols, int rows, std::size_t element_size);

// Chooses again, as the first resize does, between the library's code for particular
// processors and its portable code: portable when the environment variable that the program
// names for it reads "scalar", or when the processor lacks AVX2. Returns whether it chose
// the portable code.
bool pm_choose_simd();

// Makes the library take its portable code (true), or its code for this processor where the
// processor runs it (false), whatever the environment says; tests run both paths this way.
void pm_set_portable_code(bool portable);

// Makes the kernel seem to refuse (true) the link of an unnamed output by its descriptor, as
// one before 6.10 refuses it to a user without privilege, so that the commit links it through
// its /proc path from then on; or not (false), the link by descriptor asked for again. Tests
// run both ways this way.
void pm_refuse_links_by_descriptor(bool refused);
