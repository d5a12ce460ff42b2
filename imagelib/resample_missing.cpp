#include "imagelib.h"
#include "report.h"

// This build was made without stb_image_resize.h.
sample_grid pm_resizearray(const sample_grid&, int, int, int) {
  pm_error("this %s was built without resampling (stb_image_resize.h)", recorded_program().name);
}
