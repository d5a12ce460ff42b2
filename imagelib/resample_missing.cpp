#include "imagelib.h"

// This build was made without stb_image_resize.h.
gray_array pm_resizearray(const gray_array&, int, int, int) {
  pm_error("this facegray was built without resampling (stb_image_resize.h)");
}
