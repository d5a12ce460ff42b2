#include "imagelib.h"

// This build was made without libpng.
void pm_writepng(std::FILE*, const gray* const*, int, int, int, const std::vector<image_text>&,
                 display_size) {
  pm_error("this facegray was built without PNG support (libpng)");
}
