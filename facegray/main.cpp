#include <cstdio>
#include <utility>
#include <vector>

#include "convert.h"
#include "imagelib.h"
#include "options.h"

namespace {

void run(int argc, char** argv) {
  pgm_init(&argc, argv, facegray_program);
  const facegray_options& options = program_options();
  if (options.outdir != nullptr && options.output != nullptr) {
    pm_error("options '--output' and '--outdir' can't be used together");
  }
  conversion how = conversion_of(options);

  if (options.outdir != nullptr) {
    convert_into_folder(std::vector<const char*>(argv + 1, argv + argc), options.outdir, how);
    return;
  }

  // The file is opened before the count is checked, so a first argument that can't be
  // opened is reported as such even when more arguments follow.
  input_holder input(argc > 1 ? pm_openr(argv[1]) : stdin);
  int expected_argc = argc > 1 ? 2 : 1;
  if (argc != expected_argc) {
    pm_usage(program_synopsis);
  }
  convert_one(std::move(input), options.output, how);
}

}  // namespace

int main(int argc, char** argv) {
  return pm_runprogram([&] { run(argc, argv); });
}
