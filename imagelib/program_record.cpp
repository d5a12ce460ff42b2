/*
 * Holds one options record and a pointer to the current program, shared by the accessors below.
 */
#include "program_record.h"

#include "hooks.h"

namespace {

const pm_program unnamed_program{};
// Points at an empty program until one is recorded, so reads always have a target.
const pm_program* program = &unnamed_program;

}  // namespace

pm_common_options& recorded_options() {
  static pm_common_options options;
  return options;
}

const pm_program& recorded_program() {
  return *program;
}

// Keeps only the address, so `named` must outlive every later read.
void record_program(const pm_program& named) {
  program = &named;
}

const pm_common_options& pm_options() {
  return recorded_options();
}

void pm_reset_options() {
  recorded_options() = pm_common_options{};
}

void pm_set_program(const pm_program& named) {
  record_program(named);
}
