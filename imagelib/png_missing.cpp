/*
 * Satisfies callers of pm_writepng at link time, and fails each call with a report.
 */
#include "pm_frame.h"
#include "pm_png.h"
#include "program_record.h"

// This build was made without libpng.
void pm_writepng(std::FILE*, const pm_gray* const*, int, int, int,
                 const std::vector<pm_image_text>&, pm_display_size, const pm_png_choices&) {
  // Inside pm_runjob this ends only that job; the stream is left unwritten.
  pm_error("this %s was built without PNG support (libpng)", recorded_program().name);
}
