#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "face_reader.h"
#include "hooks.h"
#include "reference_raster.h"
#include "test_support.h"

// The block decoder against the byte-at-a-time reference: the same bytes must give the same
// grid or the same failure, and leave the stream at the same place.

namespace {

// How the raster's bytes reach the decoder.
enum class delivery {
  file,     // a temporary file, read through a full buffer
  trickle,  // a custom stream whose reads return 1 to 13 bytes at a time
  failing,  // a custom stream whose one read at fail_at reports an error, then goes on
  pipe,     // the reading end of a pipe opened with fdopen, fed by a thread as it drains
};

struct raster_shape {
  std::string name;
  int cols = 1;
  int rows = 1;
  bool lower_case = false;
  std::string line_end = "\n";
  int noise_percent = 0;  // chance of 1 to 3 non-digit bytes before each digit
  int digits_cut = 0;     // digits left off the end, with the line end after them
  delivery how = delivery::file;
  std::size_t fail_at = 0;
  bool line_first = false;  // a line read first, as the header is, so the input holds bytes
                            // read ahead when the raster starts
};

void PrintTo(const raster_shape& shape, std::ostream* out) {
  *out << shape.name;
}

// Each row of the raster is made from random samples; the noise is any byte but a hex digit.
std::string make_raster(const raster_shape& shape, std::mt19937& random) {
  const char* digits = shape.lower_case ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string noise_bytes;
  for (int byte = 0; byte < 256; ++byte) {
    if (!std::isxdigit(byte)) {
      noise_bytes += static_cast<char>(byte);
    }
  }
  std::uniform_int_distribution<int> sample(0, 255);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> run(1, 3);
  std::uniform_int_distribution<std::size_t> pick(0, noise_bytes.size() - 1);
  auto digit_count = 2 * static_cast<long>(shape.cols) * shape.rows - shape.digits_cut;
  std::string raster;
  long written = 0;
  for (int row = 0; row < shape.rows && written < digit_count; ++row) {
    for (int col = 0; col < 2 * shape.cols && written < digit_count; ++col) {
      if (percent(random) < shape.noise_percent) {
        for (int count = run(random); count > 0; --count) {
          raster += noise_bytes[pick(random)];
        }
      }
      int value = sample(random);
      raster += digits[col % 2 == 0 ? value / 16 : value % 16];
      ++written;
    }
    if (written < digit_count) {
      raster += shape.line_end;
    }
  }
  return raster;
}

// A custom stream over a byte string, for the trickling and failing deliveries.
struct cookie_source {
  std::string bytes;
  std::size_t position = 0;
  delivery how = delivery::trickle;
  std::size_t fail_at = 0;
  bool failed = false;
  std::mt19937 random{7};
};

ssize_t cookie_read(void* cookie, char* buffer, std::size_t size) {
  auto& source = *static_cast<cookie_source*>(cookie);
  if (source.how == delivery::failing && !source.failed && source.position >= source.fail_at) {
    source.failed = true;
    return -1;
  }
  std::size_t count = std::min(size, source.bytes.size() - source.position);
  if (source.how == delivery::trickle) {
    count = std::min(count, std::uniform_int_distribution<std::size_t>(1, 13)(source.random));
  }
  if (source.how == delivery::failing && !source.failed) {
    count = std::min(count, source.fail_at - source.position);
  }
  std::memcpy(buffer, source.bytes.data() + source.position, count);
  source.position += count;
  return static_cast<ssize_t>(count);
}

struct opened_stream {
  stream_ptr stream;
  std::unique_ptr<cookie_source> source;  // outlives nothing that reads it: declared after
  std::jthread feeder;  // done before the reading end closes, since the test reads to the end
};

opened_stream open_stream(const raster_shape& shape, const std::string& bytes) {
  opened_stream opened;
  if (shape.how == delivery::file) {
    opened.stream = stream_from(bytes);
    return opened;
  }
  if (shape.how == delivery::pipe) {
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0) {
      throw std::runtime_error("pipe failed");
    }
    opened.stream.reset(fdopen(ends[0], "r"));
    opened.feeder = std::jthread([descriptor = ends[1], bytes] {
      for (std::size_t done = 0; done < bytes.size();) {
        ssize_t written = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (written <= 0) {
          break;
        }
        done += static_cast<std::size_t>(written);
      }
      ::close(descriptor);
    });
    return opened;
  }
  opened.source = std::make_unique<cookie_source>();
  opened.source->bytes = bytes;
  opened.source->how = shape.how;
  opened.source->fail_at = shape.fail_at;
  cookie_io_functions_t functions{};
  functions.read = cookie_read;
  opened.stream.reset(fopencookie(opened.source.get(), "r", functions));
  return opened;
}

// What one decoder made of the bytes: the rows or the failure, and all that it left unread.
struct outcome {
  sample_rows rows;
  std::string failure;
  std::string rest;
  bool operator==(const outcome&) const = default;
};

void PrintTo(const outcome& result, std::ostream* out) {
  *out << (result.failure.empty() ? "rows" : result.failure) << ", " << result.rest.size()
       << " bytes left";
}

// Reads what the stream still gives.
std::string rest_of_stream(std::FILE* stream) {
  std::string rest;
  for (int byte = std::getc(stream); byte != EOF; byte = std::getc(stream)) {
    rest += static_cast<char>(byte);
  }
  return rest;
}

// The reference decodes from the stream itself.
outcome reference_decode(const raster_shape& shape, const std::string& bytes,
                         const face_header& header) {
  opened_stream opened = open_stream(shape, bytes);
  outcome result;
  if (shape.line_first) {
    std::array<char, 64> line{};
    if (std::fgets(line.data(), static_cast<int>(line.size()), opened.stream.get()) == nullptr) {
      throw std::runtime_error("no first line");
    }
  }
  try {
    result.rows = reference_read_face_raster(opened.stream.get(), header);
  } catch (const fatal_error& failure) {
    result.failure = failure.report;
  }
  result.rest = rest_of_stream(opened.stream.get());
  return result;
}

// The block decoder reads through a source over the stream, as the program reads a file; what
// it leaves is what the source holds read ahead, then what the stream still gives.
outcome block_decode(const raster_shape& shape, const std::string& bytes,
                     const face_header& header) {
  opened_stream opened = open_stream(shape, bytes);
  std::FILE* stream = opened.stream.release();
  byte_source input = file_source(stream);
  outcome result;
  if (shape.line_first) {
    std::array<char, 64> line{};
    if (read_line(input, line.data(), static_cast<int>(line.size())) == nullptr) {
      throw std::runtime_error("no first line");
    }
  }
  try {
    pm_sample_grid grid = read_face_raster(input, header);
    result.rows = take_rows(grid);
  } catch (const fatal_error& failure) {
    result.failure = failure.report;
  }
  result.rest.assign(reinterpret_cast<const char*>(input.next),
                     static_cast<std::size_t>(input.end - input.next));
  result.rest += rest_of_stream(stream);
  return result;
}

// The block decoder reads 128 KiB at a time: 300 × 300 samples and 1 × 70000 take several
// blocks, so pairs and skipped bytes fall across their ends.
const std::vector<raster_shape> shapes = {
    {.name = "one_sample", .cols = 1, .rows = 1},
    {.name = "small_upper_case", .cols = 7, .rows = 5},
    {.name = "typical_picture", .cols = 96, .rows = 128},
    {.name = "lower_case_cr_lf", .cols = 33, .rows = 20, .lower_case = true, .line_end = "\r\n"},
    {.name = "no_line_ends", .cols = 300, .rows = 300, .line_end = ""},
    {.name = "several_blocks_with_noise", .cols = 300, .rows = 300, .noise_percent = 5},
    {.name = "one_column_many_blocks",
     .cols = 1,
     .rows = 70000,
     .lower_case = true,
     .line_end = "\r\n"},
    {.name = "mostly_noise", .cols = 40, .rows = 30, .noise_percent = 90},
    {.name = "noise_across_blocks", .cols = 200, .rows = 400, .noise_percent = 60},
    {.name = "short_by_one_digit", .cols = 9, .rows = 4, .digits_cut = 1},
    {.name = "short_by_one_row", .cols = 300, .rows = 300, .noise_percent = 2, .digits_cut = 600},
    {.name = "short_across_a_block", .cols = 1, .rows = 70000, .digits_cut = 70000},
    {.name = "trickling_reads",
     .cols = 250,
     .rows = 260,
     .noise_percent = 3,
     .how = delivery::trickle},
    {.name = "trickling_and_short",
     .cols = 25,
     .rows = 26,
     .noise_percent = 30,
     .digits_cut = 3,
     .how = delivery::trickle},
    {.name = "read_error_early", .cols = 20, .rows = 20, .how = delivery::failing, .fail_at = 100},
    {.name = "read_error_after_a_block",
     .cols = 300,
     .rows = 300,
     .how = delivery::failing,
     .fail_at = 140000},
    // Blocks are sized to what the stream holds plus whole buffers: a line read first leaves
    // bytes held, and a pipe returns what the feeder has written so far.
    {.name = "line_read_first", .cols = 300, .rows = 300, .noise_percent = 1, .line_first = true},
    {.name = "trickling_after_a_line",
     .cols = 250,
     .rows = 260,
     .how = delivery::trickle,
     .line_first = true},
    {.name = "through_a_pipe", .cols = 300, .rows = 300, .noise_percent = 2, .how = delivery::pipe},
    {.name = "through_a_pipe_after_a_line",
     .cols = 1,
     .rows = 70000,
     .line_end = "\r\n",
     .how = delivery::pipe,
     .line_first = true},
    {.name = "short_through_a_pipe",
     .cols = 300,
     .rows = 300,
     .digits_cut = 601,
     .how = delivery::pipe,
     .line_first = true},
};

// Read first when a shape asks for it; longer than a digit pair, and holding digits itself.
const std::string first_line = "PicData: 300 300 8\n";

// What follows the raster, which neither decoder may read.
const std::string after_the_raster = "  9F\r\nzz 0";

class raster_differential : public testing::TestWithParam<raster_shape> {};

TEST_P(raster_differential, block_decoder_matches_the_reference) {
  if (std::string unmet = unmet_decoder_request(); !unmet.empty()) {
    GTEST_SKIP() << unmet;
  }
  const raster_shape& shape = GetParam();
  face_header header{.data_cols = shape.cols, .data_rows = shape.rows, .data_depth = 8};
  for (unsigned seed = 1; seed <= 3; ++seed) {
    std::mt19937 random(seed);
    bool complete = shape.digits_cut == 0 && shape.how != delivery::failing;
    std::string bytes = (shape.line_first ? first_line : "") + make_raster(shape, random) +
                        (shape.digits_cut == 0 ? after_the_raster : "");
    outcome expected = reference_decode(shape, bytes, header);
    outcome actual = block_decode(shape, bytes, header);
    // The reference itself must show the case meant: a whole grid and the bytes after the
    // raster untouched, or the failure.
    ASSERT_EQ(expected.failure, complete ? "" : "facegray: EOF / read error") << "seed " << seed;
    if (complete) {
      ASSERT_EQ(expected.rest, after_the_raster) << "seed " << seed;
    }
    ASSERT_EQ(actual, expected) << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(shapes, raster_differential, testing::ValuesIn(shapes), name_of_row());

}  // namespace
