#include "simd_path.h"

#include <cstdlib>
#include <string_view>

#include "hooks.h"
#include "program_record.h"

namespace {

simd_path fastest_path() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0 ? simd_path::avx2 : simd_path::portable;
#else
  return simd_path::portable;
#endif
}

// The fastest path, or the portable one when the environment variable that the program names
// reads "scalar", so that the tests run both on any machine. Any other value is taken as
// none: the variable can only narrow the choice.
simd_path path_from_environment() {
  const char* variable = recorded_program().simd_variable;
  const char* asked = variable != nullptr ? std::getenv(variable) : nullptr;
  if (asked != nullptr && std::string_view(asked) == "scalar") {
    return simd_path::portable;
  }
  return fastest_path();
}

}  // namespace

simd_path& simd_path_in_force() {
  static simd_path path = path_from_environment();
  return path;
}

bool pm_choose_simd() {
  simd_path_in_force() = path_from_environment();
  return simd_path_in_force() == simd_path::portable;
}

void pm_set_portable_code(bool portable) {
  simd_path_in_force() = portable ? simd_path::portable : fastest_path();
}
