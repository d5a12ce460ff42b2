// The resampler is one header; this file holds its code.
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "imagelib.h"

namespace {

// Sides up to 2^24 are exact as floats, which is how the resampler computes its scales.
constexpr int largest_resampled_side = 1 << 24;

// The resampler holds its buffer sizes, its strides and the offset of each output row in int,
// and sums its working memory in 32 bits: everything it forms must stay within this.
constexpr std::int64_t resampler_largest_offset = INT_MAX;

// A cubic filter reaches 2 pixels each side of its centre (in the smaller picture's pixels),
// so it takes 4 samples when enlarging and 4 × the reduction when reducing.
std::int64_t filter_taps(int from_length, int to_length) {
  if (to_length > from_length) {
    return 4;
  }
  return static_cast<std::int64_t>(std::ceil(4.0 * from_length / to_length)) + 1;
}

// The resampler's filter tables: one entry per output sample when enlarging, per input sample
// and margin when reducing.
std::int64_t filter_entries(int from_length, int to_length) {
  return to_length > from_length ? to_length : from_length + filter_taps(from_length, to_length);
}

// An upper bound of every size that the resampler forms for this resize, from the formulas of
// stb_image_resize.h 0.97, in 64 bits: its filter tables (8 bytes a range, 4 coefficients of 4
// bytes each), a row with its margins and the ring of output rows that reducing the height
// keeps, all floats, and the output's byte offsets, 2 bytes a sample.
std::int64_t resampler_bytes(int from_cols, int from_rows, int to_cols, int to_rows) {
  std::int64_t tables =
      24 * (filter_entries(from_cols, to_cols) + filter_entries(from_rows, to_rows));
  std::int64_t row_buffers = 4 * (from_cols + filter_taps(from_cols, to_cols)) +
                             std::int64_t{4} * to_cols * (filter_taps(from_rows, to_rows) + 3);
  std::int64_t output = std::int64_t{2} * to_cols * to_rows;
  return std::max(tables + row_buffers, output);
}

// Reducing a side, or keeping its length, the resampler normalizes its filter in steps that
// grow with the product of the old and new lengths: 11.6 s here for 200,000 samples to
// 100,000. This bound keeps a resize within about 2.5 s, and still takes a side of 65,536.
constexpr std::int64_t largest_reduction_steps = std::int64_t{1} << 32;

std::int64_t reduction_steps(int from_length, int to_length) {
  return to_length > from_length ? 0 : std::int64_t{from_length} * to_length;
}

template <typename T>
struct free_memory {
  void operator()(T* memory) const { std::free(memory); }
};
using sample_buffer = std::unique_ptr<std::uint16_t[], free_memory<std::uint16_t>>;

sample_buffer allocate_samples(std::size_t count) {
  void* samples = std::malloc(count * sizeof(std::uint16_t));
  if (samples == nullptr) {
    pm_error("out of memory allocating %zu bytes", count * sizeof(std::uint16_t));
  }
  return sample_buffer(static_cast<std::uint16_t*>(samples));
}

// A side that keeps its length is copied: a cubic filter at scale 1 would still blur it
// (Mitchell's weights are 1/18, 8/9, 1/18), while the box filter at scale 1 is the identity.
stbir_filter filter_for(int from_length, int to_length) {
  return from_length == to_length ? STBIR_FILTER_BOX : STBIR_FILTER_DEFAULT;
}

}  // namespace

gray_array pm_resizearray(const gray_array& array, int cols, int rows, int maxval) {
  if (cols < 1 || rows < 1 || cols > largest_resampled_side || rows > largest_resampled_side ||
      array.cols > largest_resampled_side || array.height > largest_resampled_side) {
    pm_error("can't allocate an array of %d by %d: too large", cols, rows);
  }
  if (maxval < 1 || maxval > pgm_largest_maxval) {
    pm_error("can't resample an array with maxval %d", maxval);
  }
  gray_array resized = pm_allocarray(cols, rows);
  gray_array_holder holding(&resized);
  if (resampler_bytes(array.cols, array.height, cols, rows) > resampler_largest_offset ||
      reduction_steps(array.cols, cols) > largest_reduction_steps ||
      reduction_steps(array.height, rows) > largest_reduction_steps) {
    pm_error("can't allocate an array of %d by %d: too large", cols, rows);
  }
  // 16 bits a sample hold any maxval, and the resampler reads and writes them faster than its
  // 32-bit samples or floats: at 96×128 to 108×128 a third of the time of either.
  auto from_cols = static_cast<std::size_t>(array.cols);
  auto from_rows = static_cast<std::size_t>(array.height);
  sample_buffer from = allocate_samples(from_cols * from_rows);
  auto top = static_cast<gray>(maxval);
  for (std::size_t row = 0; row < from_rows; ++row) {
    const gray* samples = array.rows[row];
    std::uint16_t* line = from.get() + row * from_cols;
    for (std::size_t col = 0; col < from_cols; ++col) {
      line[col] = static_cast<std::uint16_t>(std::min(samples[col], top));
    }
  }
  auto to_cols = static_cast<std::size_t>(cols);
  auto to_rows = static_cast<std::size_t>(rows);
  sample_buffer to = allocate_samples(to_cols * to_rows);
  // Clamped edges: a picture's border is not a mirror or a tile of its far side. The
  // resampler rounds half up, and clamps below 0 and above 65535 itself.
  if (stbir_resize(from.get(), array.cols, array.height, 0, to.get(), cols, rows, 0,
                   STBIR_TYPE_UINT16, 1, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                   STBIR_EDGE_CLAMP, filter_for(array.cols, cols), filter_for(array.height, rows),
                   STBIR_COLORSPACE_LINEAR, nullptr) == 0) {
    pm_error("out of memory resampling a picture of %d by %d", cols, rows);
  }
  from.reset();
  // A cubic filter overshoots at sharp edges; a sample may not pass maxval.
  for (std::size_t row = 0; row < to_rows; ++row) {
    const std::uint16_t* line = to.get() + row * to_cols;
    gray* samples = resized.rows[row];
    for (std::size_t col = 0; col < to_cols; ++col) {
      samples[col] = std::min<gray>(line[col], top);
    }
  }
  holding.release();
  return resized;
}
