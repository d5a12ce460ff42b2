#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <gtest/gtest.h>
#include <stb/stb_image_resize.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "hooks.h"
#include "imagelib.h"
#include "test_support.h"

namespace {

// The picture that every case resizes: noise for the most part, with a sharp step and a
// checkered patch where a cubic filter overshoots the most, and (for a maxval below the
// samples) samples that must first be taken down to maxval.
sample_rows test_picture(int cols, int rows, int maxval, pm_gray largest_sample) {
  std::mt19937 random(static_cast<std::uint32_t>(cols * 7919 + rows));
  std::uniform_int_distribution<pm_gray> noise(0, largest_sample);
  sample_rows picture(static_cast<std::size_t>(rows),
                      std::vector<pm_gray>(static_cast<std::size_t>(cols)));
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < cols; ++col) {
      pm_gray& sample = picture[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
      if (col % 16 < 4) {
        sample = (col / 2 + row / 2) % 2 == 0 ? 0 : static_cast<pm_gray>(maxval);
      } else if (row % 16 < 3) {
        sample = col % 16 < 10 ? 0 : largest_sample;
      } else {
        sample = noise(random);
      }
    }
  }
  return picture;
}

// stb_image_resize.h as this library called it before it had a resampler of its own: 16-bit
// samples taken down to maxval, the default filters (Catmull-Rom enlarging, Mitchell reducing),
// edges clamped, a side that keeps its length through the box filter, which copies it.
sample_rows resized_by_stb(const sample_rows& from, int cols, int rows, int maxval) {
  const int from_cols = static_cast<int>(from[0].size());
  const int from_rows = static_cast<int>(from.size());
  std::vector<std::uint16_t> in;
  for (const std::vector<pm_gray>& line : from) {
    for (pm_gray sample : line) {
      in.push_back(
          static_cast<std::uint16_t>(std::min<pm_gray>(sample, static_cast<pm_gray>(maxval))));
    }
  }
  std::vector<std::uint16_t> out(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows));
  auto filter = [](int from_length, int to_length) {
    return from_length == to_length ? STBIR_FILTER_BOX : STBIR_FILTER_DEFAULT;
  };
  int done = stbir_resize(in.data(), from_cols, from_rows, 0, out.data(), cols, rows, 0,
                          STBIR_TYPE_UINT16, 1, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                          STBIR_EDGE_CLAMP, filter(from_cols, cols), filter(from_rows, rows),
                          STBIR_COLORSPACE_LINEAR, nullptr);
  EXPECT_NE(done, 0);
  sample_rows resized;
  for (int row = 0; row < rows; ++row) {
    auto start = out.begin() + static_cast<std::ptrdiff_t>(row) * cols;
    std::vector<pm_gray> line;
    for (auto sample = start; sample != start + cols; ++sample) {
      line.push_back(std::min<pm_gray>(*sample, static_cast<pm_gray>(maxval)));
    }
    resized.push_back(line);
  }
  return resized;
}

struct size_case {
  std::string name;
  int from_cols = 0;
  int from_rows = 0;
  int cols = 0;
  int rows = 0;
  int maxval = 255;
  pm_gray largest_sample = 255;
};

// In this order on purpose: the resampler keeps each side's weights while the sizes stay, so
// cases that share a side's old length with the case before but not its new one, or the
// reverse, catch weights kept too long.
const std::vector<size_case> size_cases = {
    {"face_wider", 96, 128, 108, 128},
    {"face_wider_again", 96, 128, 108, 128},
    {"face_wider_still", 96, 128, 120, 128},
    {"face_narrower", 108, 128, 96, 128},
    {"face_shorter", 96, 128, 96, 114},
    {"face_shorter_from_more", 96, 140, 96, 114},
    {"both_enlarged", 7, 5, 19, 13},
    {"both_reduced", 50, 40, 13, 7},
    {"wider_and_shorter", 30, 20, 45, 9},
    {"narrower_and_taller", 45, 9, 30, 20},
    {"taller_only", 40, 30, 40, 70},
    {"reduced_far", 300, 200, 7, 3},
    {"maxval_65535", 33, 21, 50, 15, 65535, 65535},
    {"samples_above_maxval", 20, 20, 27, 13, 200, 1000},
    {"samples_above_maxval_rows_kept", 20, 20, 27, 20, 200, 1000},
    {"one_pixel_to_many", 1, 1, 5, 3},
    {"one_column_shorter", 1, 9, 1, 4},
    {"one_column_wider", 1, 9, 6, 9},
    {"one_row_to_one_pixel", 17, 1, 1, 1},
    {"one_row_longer", 9, 1, 30, 1},
    {"to_one_row_and_column", 23, 31, 1, 1},
    // The longest reduction accepted: 65,536 × 65,535 stays within 2^32.
    {"longest_reduction", 65536, 1, 65535, 1},
    {"long_enlargement", 3, 2, 1 << 20, 2},
};

sample_rows resized_by_us(const sample_rows& from, const size_case& row) {
  pm_sample_grid array = pm_allocarray(row.from_cols, row.from_rows);
  pm_sample_grid_holder holding(&array);
  for (std::size_t line = 0; line < from.size(); ++line) {
    std::copy(from[line].begin(), from[line].end(), array.rows[line]);
  }
  pm_sample_grid resized = pm_resizearray(array, row.cols, row.rows, row.maxval);
  return take_rows(resized);
}

bool processor_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

// The resampler's two paths: its portable code, and the code for this processor (the same
// where the processor lacks AVX2).
const bool portable_and_fastest[] = {true, false};

// The filters agree in all but rounding: sums that the two work out in a different order, or
// with the samples scaled to 0..1 as stb does, may fall either side of a half. One test runs
// the cases in their order, in one process, for the weights kept from case to case, on each
// path in turn.
TEST(resample, no_sample_is_more_than_one_level_from_stb) {
  for (bool portable : portable_and_fastest) {
    SCOPED_TRACE(portable ? "portable code" : "code for this processor");
    pm_set_portable_code(portable);
    for (const size_case& row : size_cases) {
      SCOPED_TRACE(row.name);
      sample_rows from = test_picture(row.from_cols, row.from_rows, row.maxval, row.largest_sample);
      sample_rows ours = resized_by_us(from, row);
      sample_rows reference = resized_by_stb(from, row.cols, row.rows, row.maxval);
      ASSERT_EQ(ours.size(), reference.size());
      std::int64_t largest_difference = 0;
      std::size_t differing = 0;
      for (std::size_t line = 0; line < ours.size(); ++line) {
        ASSERT_EQ(ours[line].size(), reference[line].size());
        for (std::size_t col = 0; col < ours[line].size(); ++col) {
          std::int64_t difference =
              std::llabs(std::int64_t{ours[line][col]} - reference[line][col]);
          largest_difference = std::max(largest_difference, difference);
          differing += difference != 0 ? 1 : 0;
        }
      }
      EXPECT_LE(largest_difference, 1) << differing << " samples differ";
    }
  }
  pm_choose_simd();
}

// The paths take the same sums in the same order, so a picture is the same whichever runs:
// a level lost to rounding on one path alone is within what the comparison with stb allows,
// and shows here.
TEST(resample, both_paths_give_the_same_samples) {
  if (!processor_has_avx2()) {
    GTEST_SKIP() << "this processor has no AVX2, so both paths are the portable one";
  }
  for (const size_case& row : size_cases) {
    SCOPED_TRACE(row.name);
    sample_rows from = test_picture(row.from_cols, row.from_rows, row.maxval, row.largest_sample);
    pm_set_portable_code(true);
    sample_rows portable = resized_by_us(from, row);
    pm_set_portable_code(false);
    EXPECT_EQ(resized_by_us(from, row), portable);
  }
  pm_choose_simd();
}

// The program's variable can only narrow the choice: "scalar" asks for the portable code,
// and any other value, or none, leaves the code for the processor.
TEST(resample, simd_variable_scalar_alone_takes_the_portable_code) {
  const char* before = std::getenv("FACEGRAY_SIMD");
  const std::string kept_value = before != nullptr ? before : "";
  struct variable_case {
    const char* value = nullptr;  // nullptr: unset
    bool portable = false;        // whether the portable code is taken on an AVX2 processor
  };
  const variable_case cases[] = {
      {"scalar", true}, {"avx2", false}, {"Scalar", false}, {"", false}, {nullptr, false}};
  for (const variable_case& row : cases) {
    SCOPED_TRACE(row.value != nullptr ? row.value : "unset");
    if (row.value != nullptr) {
      setenv("FACEGRAY_SIMD", row.value, 1);
    } else {
      unsetenv("FACEGRAY_SIMD");
    }
    EXPECT_EQ(pm_choose_simd(), row.portable || !processor_has_avx2());
  }
  if (before != nullptr) {
    setenv("FACEGRAY_SIMD", kept_value.c_str(), 1);
  } else {
    unsetenv("FACEGRAY_SIMD");
  }
  pm_choose_simd();
}

}  // namespace
