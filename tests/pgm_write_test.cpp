#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "imagelib.h"
#include "test_support.h"

namespace {

// The binary writer gathers rows into blocks of about 128 KiB: these shapes put several rows
// in one block with a part-filled last block, one wide row per block, and many narrow rows;
// a width that is not a multiple of 16 leaves each row a tail after the 16-sample groups.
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
      auto value = static_cast<pm_gray>((row * 7919 + col * 31) % (shape.maxval + 1));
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
                                         block_case{.cols = 3, .rows = 100000, .maxval = 1000},
                                         block_case{.cols = 4099, .rows = 40}),
                         [](const testing::TestParamInfo<block_case>& param) {
                           return shape_name(param.param);
                         });

// Whatever the stream: what it holds from before must go out first, what is written after must
// follow the image, and the stream's position must count the image, for an image larger than
// the stream's buffer as for a small one.
enum class destination {
  file,    // a temporary file, its position set by a seek before the writer runs
  pipe,    // a pipe opened with fdopen, drained by a thread
  custom,  // a custom stream, which has no descriptor
};

struct destination_case {
  std::string name;
  destination where = destination::file;
  int cols = 0;
  int rows = 0;
};

void PrintTo(const destination_case& row, std::ostream* out) {
  *out << row.name;
}

ssize_t append_to_string(void* cookie, const char* bytes, std::size_t count) {
  static_cast<std::string*>(cookie)->append(bytes, count);
  return static_cast<ssize_t>(count);
}

class pgm_write_destinations : public testing::TestWithParam<destination_case> {};

TEST_P(pgm_write_destinations, keeps_the_text_around_the_image_in_order) {
  const destination_case& row = GetParam();
  std::vector<std::vector<pm_gray>> samples(static_cast<std::size_t>(row.rows));
  std::vector<const pm_gray*> table;
  std::string expected =
      "before\nheld\nP5\n" + std::to_string(row.cols) + " " + std::to_string(row.rows) + "\n255\n";
  for (int line = 0; line < row.rows; ++line) {
    for (int col = 0; col < row.cols; ++col) {
      auto value = static_cast<pm_gray>((line * 13 + col * 7) % 256);
      samples[static_cast<std::size_t>(line)].push_back(value);
      expected += static_cast<char>(value);
    }
    table.push_back(samples[static_cast<std::size_t>(line)].data());
  }
  expected += "after\n";

  std::string received;
  std::jthread drainer;
  stream_ptr stream;
  if (row.where == destination::file) {
    stream.reset(std::tmpfile());
  } else if (row.where == destination::pipe) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(ends), 0);
    stream.reset(fdopen(ends[1], "w"));
    drainer = std::jthread([descriptor = ends[0], &received] {
      char buffer[4096];
      for (ssize_t got; (got = ::read(descriptor, buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(got));
      }
      ::close(descriptor);
    });
  } else {
    stream.reset(fopencookie(&received, "w", {nullptr, append_to_string, nullptr, nullptr}));
  }
  ASSERT_NE(stream, nullptr);
  std::fputs("before\n", stream.get());
  if (row.where == destination::file) {
    // After a seek the stream counts its position itself instead of asking the descriptor.
    ASSERT_EQ(std::fseek(stream.get(), 0, SEEK_END), 0);
  }
  std::fputs("held\n", stream.get());
  pgm_writepgm(stream.get(), table.data(), row.cols, row.rows, 255, 0);
  std::fputs("after\n", stream.get());
  if (row.where == destination::file) {
    EXPECT_EQ(std::ftell(stream.get()), static_cast<long>(expected.size()));
    std::rewind(stream.get());
    for (int byte = std::getc(stream.get()); byte != EOF; byte = std::getc(stream.get())) {
      received += static_cast<char>(byte);
    }
  }
  stream.reset();
  if (drainer.joinable()) {
    drainer.join();
  }
  ASSERT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

INSTANTIATE_TEST_SUITE_P(
    destinations, pgm_write_destinations,
    testing::Values(destination_case{.name = "large_to_a_file", .cols = 1000, .rows = 300},
                    destination_case{.name = "small_to_a_file", .cols = 20, .rows = 10},
                    destination_case{.name = "large_to_a_pipe",
                                     .where = destination::pipe,
                                     .cols = 1000,
                                     .rows = 300},
                    destination_case{.name = "large_to_a_custom_stream",
                                     .where = destination::custom,
                                     .cols = 1000,
                                     .rows = 300}),
    [](const testing::TestParamInfo<destination_case>& param) { return param.param.name; });

}  // namespace
