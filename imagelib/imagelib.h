#pragma once

// imagelib: a small library for programs that write graymaps. Each service has a header of
// its own, and this one takes them all:
//   pm_frame.h     the program's set-up and options, the run and its jobs, failures, warnings
//                  and a status line
//   pm_grid.h      graymaps in memory
//   pm_pgm.h       the PGM writer
//   pm_png.h       the PNG writer
//   pm_resample.h  resampling
//   pm_output.h    inputs opened by name, and outputs that appear whole or not at all
//   pm_text.h      text that travels with an image, and text made safe for a report
// A failure is reported with pm_error where it is found and ends the innermost frame: the
// job run by pm_runjob, else the run. The frames return what became of their body
// (pm_runprogram an exit status, pm_runjob whether the job finished); the other operations
// return their result, or end the run.

#include "pm_frame.h"
#include "pm_grid.h"
#include "pm_output.h"
#include "pm_pgm.h"
#include "pm_png.h"
#include "pm_resample.h"
#include "pm_text.h"
