// A program of imagelib's own, linked to nothing else, that shows the library standing alone:
// it reads a binary PGM image and writes it as PNG.
//   imagelib_png_example [in.pgm] out.png     (standard input when in.pgm is absent or "-")

#include <climits>
#include <cstdio>

#include "imagelib.h"

namespace {

constexpr pm_program example{.name = "imagelib_png_example",
                             .version = "1",
                             .synopsis = "[in.pgm] out.png",
                             .groups = {},
                             .remove_outputs_on_interrupt = true};

bool blank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A header number after blanks and "#" comment lines, ended by one blank, which is taken too.
int header_number(std::FILE* in) {
  int c = std::getc(in);
  while (c == '#' || blank(c)) {
    if (c == '#') {
      do {
        c = std::getc(in);  // the rest of a comment line
      } while (c != '\n' && c != EOF);
    }
    if (c != EOF) {
      c = std::getc(in);
    }
  }
  long number = 0;
  for (; c >= '0' && c <= '9'; c = std::getc(in)) {
    number = number * 10 + (c - '0');
    if (number > INT_MAX) {
      pm_error("a number in the PGM header is too large");
    }
  }
  if (!blank(c)) {
    pm_error("not a binary PGM image: its header breaks off");
  }
  return static_cast<int>(number);
}

void convert(std::FILE* in, const char* out) {
  if (std::getc(in) != 'P' || std::getc(in) != '5') {
    pm_error("not a binary PGM image: it doesn't start with 'P5'");
  }
  int cols = header_number(in);
  int rows = header_number(in);
  int maxval = header_number(in);
  if (cols < 1 || rows < 1 || maxval < 1 || maxval > pgm_largest_maxval) {
    pm_error("can't take a PGM image of %d by %d with maxval %d", cols, rows, maxval);
  }
  pm_sample_grid grid = pm_allocarray(cols, rows);
  pm_sample_grid_holder holding(&grid);
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < cols; ++col) {
      int high = maxval > 255 ? std::getc(in) : 0;
      int low = std::getc(in);
      if (high == EOF || low == EOF) {
        pm_error("the PGM image's samples end before row %d is whole", row);
      }
      grid.rows[row][col] = static_cast<pm_gray>(high << 8 | low);
    }
  }
  pm_pending_output output;
  pm_openoutput(out, output);
  pm_writepng(output.stream, grid.rows, cols, rows, maxval, {});
  pm_commitoutput(output);
}

}  // namespace

int main(int argc, char** argv) {
  return pm_runprogram([&] {
    pgm_init(&argc, argv, example);
    if (argc < 2 || argc > 3) {
      pm_usage(example.synopsis);
    }
    std::FILE* in = argc == 3 ? pm_openr(argv[1]) : stdin;
    convert(in, argv[argc - 1]);
    pm_close(in);
  });
}
