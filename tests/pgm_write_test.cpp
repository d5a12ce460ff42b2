#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "imagelib.h"
#include "test_support.h"

namespace {

// The binary writer gathers rows into blocks of about 128 KiB: these shapes put several rows
// in one block with a part-filled last block, one wide row per block, and many narrow rows.
struct block_case {
  int cols = 0;
  int rows = 0;
  int maxval = 255;
};

std::string shape_name(const block_case& shape) {
  return std::to_string(shape.cols) + "x" + std::to_string(shape.rows) + "_maxval_" +
         std::to_string(shape.maxval);
}

void PrintTo(const block_case& shape, std::ostream* out) {
  *out << shape_name(shape);
}

class pgm_write_blocks : public testing::TestWithParam<block_case> {};

TEST_P(pgm_write_blocks, writes_every_row_once_in_order) {
  const block_case& shape = GetParam();
  sample_rows samples(static_cast<std::size_t>(shape.rows));
  std::string expected = "P5\n" + std::to_string(shape.cols) + " " + std::to_string(shape.rows) +
                         "\n" + std::to_string(shape.maxval) + "\n";
  for (int row = 0; row < shape.rows; ++row) {
    for (int col = 0; col < shape.cols; ++col) {
      auto value = static_cast<gray>((row * 7919 + col * 31) % (shape.maxval + 1));
      samples[static_cast<std::size_t>(row)].push_back(value);
      if (shape.maxval > 255) {
        expected += static_cast<char>(value >> 8);
      }
      expected += static_cast<char>(value & 0xFF);
    }
  }
  std::string bytes = written_pgm(samples, shape.maxval, 0);
  ASSERT_EQ(bytes.size(), expected.size());
  EXPECT_TRUE(bytes == expected);
}

INSTANTIATE_TEST_SUITE_P(shapes, pgm_write_blocks,
                         testing::Values(block_case{.cols = 50000, .rows = 5},
                                         block_case{.cols = 70000, .rows = 3, .maxval = 65535},
                                         block_case{.cols = 3, .rows = 100000, .maxval = 1000}),
                         [](const testing::TestParamInfo<block_case>& param) {
                           return shape_name(param.param);
                         });

}  // namespace
