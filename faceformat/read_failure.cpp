#include "read_failure.h"

#include <string>

#include "imagelib.h"

namespace {

// One slot is enough: the reader stops at the first failed read, and the run or the job ends
// there, so no second reason is ever waiting.
struct recorded_failure {
  std::FILE* stream = nullptr;
  std::string reason;
};

recorded_failure& last_failure() {
  static recorded_failure failure;
  return failure;
}

}  // namespace

void set_read_failure(std::FILE* stream, const std::string& reason) {
  last_failure() = recorded_failure{stream, reason};
}

void forget_read_failure(std::FILE* stream) {
  if (last_failure().stream == stream) {
    last_failure() = recorded_failure{};
  }
}

void end_run_if_read_failed(std::FILE* stream) {
  recorded_failure& failure = last_failure();
  if (stream != nullptr && failure.stream == stream) {
    std::string reason = failure.reason;
    failure = recorded_failure{};
    pm_error("%s", reason.c_str());
  }
}
