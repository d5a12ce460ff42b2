#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <string_view>

#include "hooks.h"
#include "pm_frame.h"
#include "pm_text.h"
#include "program_record.h"
#include "run_end.h"

namespace {

void write_to_stderr(const std::string& report) {
  pm_clearstatus();
  std::fprintf(stderr, "%s\n", report.c_str());
}

pm_fatal_handler fatal_handler = write_to_stderr;
pm_message_handler message_handler = write_to_stderr;

// Thrown once a failure has been reported, to unwind to the innermost frame that runs the
// program or a job; the owners of what the failed code held release it on the way.
struct failure_unwind {};
int open_frames = 0;

// While pm_runjob runs a job: the name that every report carries, and where the reports go
// when the caller collects them.
const char* job_subject = nullptr;
pm_job_reports* job_collected = nullptr;

[[gnu::format(printf, 1, 0)]] std::string format_text(const char* format, std::va_list args) {
  std::va_list measuring;
  va_copy(measuring, args);
  int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length));
    std::vsnprintf(text.data(), static_cast<std::size_t>(length) + 1, format, args);
  }
  return pm_printable(text);
}

std::string prefixed(const std::string& text) {
  std::string report = std::string(recorded_program().name) + ": ";
  if (job_subject != nullptr) {
    report += pm_printable(job_subject) + ": ";
  }
  return report + text;
}

// The one way every failure ends: reported (or collected), then the innermost frame is
// unwound to; with no frame, the run ends here.
[[noreturn]] void fail_with_text(const std::string& text, int reason) {
  if (job_collected != nullptr) {
    job_collected->failure = text;
    job_collected->failure_errno = reason;
    if (job_collected->silent) {
      throw failure_unwind{};
    }
  }
  end_failed_run(prefixed(text));
}

}  // namespace

void end_failed_run(const std::string& report) {
  fatal_handler(report);
  if (open_frames > 0) {
    throw failure_unwind{};
  }
  std::exit(EXIT_FAILURE);
}

void end_run(int status) {
  if (open_frames > 0) {
    throw finished_run{status};
  }
  std::exit(status);
}

void pm_error(const char* format, ...) {
  int reason = errno;
  std::va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  fail_with_text(text, reason);
}

void pm_message(const char* format, ...) {
  if (recorded_options().quiet) {
    return;
  }
  std::va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  if (job_collected != nullptr) {
    job_collected->warnings.push_back(text);
    if (job_collected->silent) {
      return;
    }
  }
  message_handler(prefixed(text));
}

pm_fatal_handler pm_set_fatal_handler(pm_fatal_handler handler) {
  pm_fatal_handler previous = fatal_handler;
  fatal_handler = handler != nullptr ? handler : write_to_stderr;
  return previous;
}

pm_message_handler pm_set_message_handler(pm_message_handler handler) {
  pm_message_handler previous = message_handler;
  message_handler = handler != nullptr ? handler : write_to_stderr;
  return previous;
}

namespace {

// Opens a frame that a failure unwinds to, and on the way out restores the job's subject and
// collector that were in force before it.
struct frame {
  const char* subject = job_subject;
  pm_job_reports* collected = job_collected;
  frame() { ++open_frames; }
  ~frame() {
    --open_frames;
    job_subject = subject;
    job_collected = collected;
  }
  frame(const frame&) = delete;
  frame& operator=(const frame&) = delete;
};

// Runs the body in a frame; returns whether it finished. Memory that ran out anywhere in it
// fails it like any other failure, with the report that the allocator could not give.
bool run_in_frame(const std::function<void()>& body) {
  try {
    body();
  } catch (const failure_unwind&) {
    return false;
  } catch (const std::bad_alloc&) {
    try {
      fail_with_text("out of memory", ENOMEM);
    } catch (const failure_unwind&) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool pm_runjob(const char* subject, const std::function<void()>& job, pm_job_reports* collected) {
  frame job_frame;
  job_subject = subject;
  job_collected = collected;
  if (collected != nullptr) {
    collected->failure.clear();
    collected->failure_errno = 0;
  }
  return run_in_frame(job);
}

int pm_runprogram(const std::function<void()>& body) {
  frame program_frame;
  try {
    return run_in_frame(body) ? EXIT_SUCCESS : EXIT_FAILURE;
  } catch (const finished_run& finished) {
    return finished.status;
  }
}
