// The resampler is one header; this file holds its code.
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "imagelib.h"

namespace {

// The resampler indexes its buffers with int byte offsets, and a row of floats with its
// filter margins must stay well inside them; this bound keeps every offset it forms small.
constexpr int largest_resampled_side = 1 << 24;

struct free_floats {
  void operator()(float* floats) const { std::free(floats); }
};
using float_buffer = std::unique_ptr<float[], free_floats>;

// With both sides within largest_resampled_side, count × 4 bytes stays far inside 64 bits.
float_buffer allocate_floats(std::size_t count) {
  void* floats = std::malloc(count * sizeof(float));
  if (floats == nullptr) {
    pm_error("out of memory allocating %zu bytes", count * sizeof(float));
  }
  return float_buffer(static_cast<float*>(floats));
}

// Resamples each of `lines` lines of `from_length` floats to `to_length` floats, writing line
// i of the result as column i of a table `lines` wide: the next pass then runs along the
// other axis, again over lines. One line at a time keeps the resampler's own buffers and
// offsets as small as one line, whatever the picture's size.
void resample_lines_transposed(const float* from, std::size_t lines, int from_length, int to_length,
                               float* to) {
  auto to_size = static_cast<std::size_t>(to_length);
  float_buffer line = allocate_floats(to_size);
  for (std::size_t index = 0; index < lines; ++index) {
    const float* source = from + index * static_cast<std::size_t>(from_length);
    if (stbir_resize_float_generic(source, from_length, 1, 0, line.get(), to_length, 1, 0, 1,
                                   STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                                   STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR, nullptr) == 0) {
      pm_error("out of memory resampling a line of %d samples", to_length);
    }
    for (std::size_t at = 0; at < to_size; ++at) {
      to[at * lines + index] = line[at];
    }
  }
}

}  // namespace

gray_array pm_resizearray(const gray_array& array, int cols, int rows, int maxval) {
  if (cols < 1 || rows < 1 || cols > largest_resampled_side || rows > largest_resampled_side ||
      array.cols > largest_resampled_side || array.height > largest_resampled_side) {
    pm_error("can't allocate an array of %d by %d: too large", cols, rows);
  }
  gray_array resized = pm_allocarray(cols, rows);
  gray_array_holder holding(&resized);
  auto from_cols = static_cast<std::size_t>(array.cols);
  auto from_rows = static_cast<std::size_t>(array.height);
  auto to_cols = static_cast<std::size_t>(cols);
  auto to_rows = static_cast<std::size_t>(rows);
  float_buffer samples = allocate_floats(from_cols * from_rows);
  for (std::size_t row = 0; row < from_rows; ++row) {
    std::copy(array.rows[row], array.rows[row] + from_cols, samples.get() + row * from_cols);
  }
  // Across first, giving to_cols lines of from_rows; then down, giving the rows again.
  float_buffer across = allocate_floats(to_cols * from_rows);
  resample_lines_transposed(samples.get(), from_rows, array.cols, cols, across.get());
  samples.reset();
  float_buffer down = allocate_floats(to_cols * to_rows);
  resample_lines_transposed(across.get(), to_cols, array.height, rows, down.get());
  auto top = static_cast<float>(maxval);
  for (std::size_t row = 0; row < to_rows; ++row) {
    for (std::size_t col = 0; col < to_cols; ++col) {
      float value = std::clamp(down[row * to_cols + col], 0.0f, top);
      resized.rows[row][col] = static_cast<gray>(std::lround(value));
    }
  }
  holding.release();
  return resized;
}
