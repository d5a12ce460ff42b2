/*
 * Runs each step through pm_runjob with a fresh pm_job_reports and returns the failure text left
 * there.
 */
#include "job_step.h"

#include "pm_frame.h"

std::string report_failure(const std::string& subject, const std::string& message, bool shown) {
  pm_job_reports reports;
  reports.silent = !shown;
  // Through "%s", a '%' in the message stays plain text.
  pm_runjob(
      subject.c_str(), [&] { pm_error("%s", message.c_str()); }, &reports);
  return reports.failure;
}

std::string failure_of_step(const std::string& subject, const std::function<void()>& step,
                            bool shown) {
  pm_job_reports reports;
  reports.silent = !shown;
  pm_runjob(subject.c_str(), step, &reports);
  return reports.failure;
}
