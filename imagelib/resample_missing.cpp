#include "imagelib.h"
#include "report.h"

// This build was made without stb_image_resize.h.
gray_array pm_resizearray(const gray_array&, int, int, int) {
  pm_error("this %s was built without resampling (stb_image_resize.h)", recorded_program().name);
}
