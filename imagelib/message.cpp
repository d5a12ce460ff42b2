#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "hooks.h"
#include "imagelib.h"
#include "report.h"

namespace {

void write_to_stderr(const std::string& report) {
  std::fprintf(stderr, "%s\n", report.c_str());
}

[[noreturn]] void write_and_exit(const std::string& report) {
  write_to_stderr(report);
  std::exit(EXIT_FAILURE);
}

pm_fatal_handler fatal_handler = write_and_exit;
pm_message_handler message_handler = write_to_stderr;

// While pm_runjob runs a job: the name that every report carries, and a failure ends the job
// by this exception instead of ending the run.
const char* job_subject = nullptr;
struct job_failure {};

[[gnu::format(printf, 1, 0)]] std::string format_report(const char* format, std::va_list args) {
  std::va_list measuring;
  va_copy(measuring, args);
  int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  std::string text = PROGRAM_NAME ": ";
  if (job_subject != nullptr) {
    text = text + job_subject + ": ";
  }
  if (length > 0) {
    std::size_t prefix = text.size();
    text.resize(prefix + static_cast<std::size_t>(length));
    std::vsnprintf(text.data() + prefix, static_cast<std::size_t>(length) + 1, format, args);
  }
  return text;
}

}  // namespace

void end_failed_run(const std::string& report) {
  if (job_subject != nullptr) {
    write_to_stderr(report);
    throw job_failure{};
  }
  remove_open_temporaries();
  fatal_handler(report);
  std::abort();  // a handler that returns would let the failed operation go on
}

void pm_error(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string report = format_report(format, args);
  va_end(args);
  end_failed_run(report);
}

void pm_message(const char* format, ...) {
  if (recorded_options().quiet) {
    return;
  }
  std::va_list args;
  va_start(args, format);
  std::string report = format_report(format, args);
  va_end(args);
  message_handler(report);
}

pm_fatal_handler pm_set_fatal_handler(pm_fatal_handler handler) {
  pm_fatal_handler previous = fatal_handler;
  fatal_handler = handler != nullptr ? handler : write_and_exit;
  return previous;
}

pm_message_handler pm_set_message_handler(pm_message_handler handler) {
  pm_message_handler previous = message_handler;
  message_handler = handler != nullptr ? handler : write_to_stderr;
  return previous;
}

bool pm_runjob(const char* subject, const std::function<void()>& job) {
  struct subject_ending {
    ~subject_ending() { job_subject = nullptr; }
  } ending;
  job_subject = subject;
  try {
    job();
  } catch (const job_failure&) {
    return false;
  }
  return true;
}
