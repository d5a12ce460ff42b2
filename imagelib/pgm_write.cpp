#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pm_frame.h"
#include "pm_pgm.h"

namespace {

// The plain form's line limit, from the published PGM format.
constexpr std::size_t plain_line_limit = 70;

// The binary form holds a sample in one byte up to this maxval, and in two beyond it.
constexpr int largest_one_byte_maxval = 255;

void write_or_fail(std::FILE* stream, const void* bytes, std::size_t count) {
  if (count != 0 && std::fwrite(bytes, 1, count, stream) != count) {
    pm_error("error writing image: %s", std::strerror(errno));
  }
}

void write_text_or_fail(std::FILE* stream, const std::string& text) {
  write_or_fail(stream, text.data(), text.size());
}

// Rows are gathered into blocks of about this size, so that a narrow picture still goes out
// in few large writes; a row wider than this is written on its own.
constexpr std::size_t write_block_bytes = 128 * 1024;

void pack_row(const pm_gray* samples, std::size_t cols, std::size_t bytes_per_sample,
              unsigned char* bytes) {
  if (bytes_per_sample == 1) {
    for (std::size_t col = 0; col < cols; ++col) {
      bytes[col] = static_cast<unsigned char>(samples[col]);
    }
  } else {
    for (std::size_t col = 0; col < cols; ++col) {
      bytes[2 * col] = static_cast<unsigned char>(samples[col] >> 8);
      bytes[2 * col + 1] = static_cast<unsigned char>(samples[col] & 0xFF);
    }
  }
}

void write_binary_rows(std::FILE* stream, const pm_gray* const* grid, std::size_t cols, int rows,
                       int maxval) {
  std::size_t bytes_per_sample = maxval > largest_one_byte_maxval ? 2 : 1;
  std::size_t row_bytes = cols * bytes_per_sample;
  auto row_count = static_cast<std::size_t>(rows);
  std::size_t rows_per_block =
      std::min(std::max<std::size_t>(1, write_block_bytes / row_bytes), row_count);
  std::vector<unsigned char> block(rows_per_block * row_bytes);
  std::size_t filled = 0;
  for (int row = 0; row < rows; ++row) {
    pack_row(grid[row], cols, bytes_per_sample, block.data() + filled);
    filled += row_bytes;
    if (filled == block.size() || row == rows - 1) {
      write_or_fail(stream, block.data(), filled);
      filled = 0;
    }
  }
}

// Samples separated by blanks, a new line whenever the next sample would pass the limit,
// and every row starting on a line of its own.
void write_plain_rows(std::FILE* stream, const pm_gray* const* grid, std::size_t cols, int rows) {
  std::string text;
  for (int row = 0; row < rows; ++row) {
    const pm_gray* samples = grid[row];
    text.clear();
    std::size_t line_length = 0;
    for (std::size_t col = 0; col < cols; ++col) {
      std::string sample = std::to_string(samples[col]);
      if (line_length != 0 && line_length + 1 + sample.size() > plain_line_limit) {
        text += '\n';
        line_length = 0;
      }
      if (line_length != 0) {
        text += ' ';
        ++line_length;
      }
      text += sample;
      line_length += sample.size();
    }
    text += '\n';
    write_text_or_fail(stream, text);
  }
}

}  // namespace

void pgm_writepgm(std::FILE* stream, const pm_gray* const* grid, int cols, int rows, int maxval,
                  int force_plain) {
  pgm_writepgmtext(stream, grid, cols, rows, maxval, force_plain, {});
}

void pgm_writepgmtext(std::FILE* stream, const pm_gray* const* grid, int cols, int rows, int maxval,
                      int force_plain, const std::vector<pm_image_text>& texts) {
  if (cols < 1 || rows < 1 || maxval < 1 || maxval > pgm_largest_maxval) {
    pm_error("can't write a PGM image of %d by %d with maxval %d", cols, rows, maxval);
  }
  bool plain = force_plain != 0 || pm_options().plain;
  std::string header = std::string(plain ? "P2" : "P5") + "\n";
  for (const pm_image_text& text : texts) {
    header += "# " + text.key + ": " + text.value + "\n";
  }
  write_text_or_fail(stream, header + std::to_string(cols) + " " + std::to_string(rows) + "\n" +
                                 std::to_string(maxval) + "\n");
  auto width = static_cast<std::size_t>(cols);
  if (plain) {
    write_plain_rows(stream, grid, width, rows);
  } else {
    write_binary_rows(stream, grid, width, rows, maxval);
  }
}
