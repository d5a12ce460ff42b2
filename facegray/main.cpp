#include <cstdio>
#include <cstdlib>

#include "face_reader.h"
#include "imagelib.h"

int main(int argc, char** argv) {
  pgm_init(&argc, argv);

  std::FILE* input = stdin;
  int expected_argc = 1;
  // The file is opened before the count is checked, so a first argument that can't be
  // opened is reported as such even when more arguments follow.
  if (argc > 1) {
    input = pm_openr(argv[1]);
    expected_argc = 2;
  }
  if (argc != expected_argc) {
    pm_usage(program_synopsis);
  }

  auto [header, maxval] = read_face_header(input);
  sample_grid grid = read_face_raster(input, header);
  pm_close(input);

  pgm_writepgm(stdout, grid.rows, header.data_cols, header.data_rows, maxval, 0);
  pm_close(stdout);
  pm_freearray(grid);
  std::exit(EXIT_SUCCESS);
}
