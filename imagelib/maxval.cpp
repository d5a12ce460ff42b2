#include "pm_frame.h"
#include "pm_grid.h"

int pm_bitstomaxval(int bits) {
  // 31 bits is the most that an int holds as 2^bits - 1.
  if (bits < 0 || bits > 31) {
    pm_error("can't have %d bits per sample", bits);
  }
  return static_cast<int>((std::uint32_t{1} << bits) - 1);
}
