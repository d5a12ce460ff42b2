#include <cstdio>
#include <cstdlib>
#include <vector>

#include "convert.h"
#include "imagelib.h"

int main(int argc, char** argv) {
  pgm_init(&argc, argv);
  const command_options& options = pm_options();
  conversion how = conversion_of(options);

  if (options.outdir != nullptr) {
    if (options.output != nullptr) {
      pm_error("options '--output' and '--outdir' can't be used together");
    }
    convert_into_folder(std::vector<const char*>(argv + 1, argv + argc), options.outdir, how);
    std::exit(EXIT_SUCCESS);
  }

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
  convert_one(input, options.output, how);
  std::exit(EXIT_SUCCESS);
}
