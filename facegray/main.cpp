#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "convert.h"
#include "list_pictures.h"
#include "name_template.h"
#include "options.h"
#include "pm_frame.h"
#include "pm_output.h"

namespace {

// Returns false when the run must end with status 1 without a message of its own: a listing
// in which some picture failed says so in its lines.
bool run(int argc, char** argv) {
  pgm_init(&argc, argv, facegray_program);
  const facegray_options& options = program_options();
  if (options.list) {
    // The listing converts nothing, so an option that says where to write has no place.
    for (auto [given, name] :
         {std::pair{options.output != nullptr, "--output"},
          std::pair{options.outdir != nullptr, "--outdir"}, std::pair{options.index, "--index"}}) {
      if (given) {
        pm_error("options '--list' and '%s' can't be used together", name);
      }
    }
    if (options.name != nullptr) {
      parse_name_template(options.name);  // refused before anything is read
    }
    return list_pictures(std::vector<const char*>(argv + 1, argv + argc), conversion_of(options)) ==
           0;
  }
  if (options.outdir != nullptr && options.output != nullptr) {
    pm_error("options '--output' and '--outdir' can't be used together");
  }
  if (options.index && options.outdir == nullptr) {
    pm_error("option '--index' needs '--outdir'");
  }
  if (options.name != nullptr && options.outdir == nullptr) {
    pm_error("option '--name' needs '--outdir' or '--list'");
  }
  conversion how = conversion_of(options);

  if (options.outdir != nullptr) {
    convert_into_folder(std::vector<const char*>(argv + 1, argv + argc), options.outdir, how);
    return true;
  }

  // The file is opened before the count is checked, so a first argument that can't be
  // opened is reported as such even when more arguments follow.
  byte_source input = file_source(argc > 1 ? pm_openr(argv[1]) : stdin);
  int expected_argc = argc > 1 ? 2 : 1;
  if (argc != expected_argc) {
    pm_usage(program_synopsis);
  }
  convert_one(std::move(input), options.output, how);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool whole = true;
  int status = pm_runprogram([&] { whole = run(argc, argv); });
  return status == EXIT_SUCCESS && !whole ? EXIT_FAILURE : status;
}
