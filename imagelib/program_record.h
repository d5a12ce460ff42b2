#pragma once

// Inside the library: the program that pgm_init recorded and the common options it found,
// which reports, the status line and the writers read.

#include "pm_frame.h"

pm_common_options& recorded_options();
const pm_program& recorded_program();
void record_program(const pm_program& program);
