#pragma once

// Inside the library: the one exit point for failed runs, and the end of a run that
// succeeded early (--help, --version).

#include <string>

// Hands the report to the fatal handler, then unwinds to the innermost frame of
// pm_runprogram or pm_runjob; outside any, the run ends with status 1.
[[noreturn]] void end_failed_run(const std::string& report);

// Thrown to end the run early with the status, unwinding pm_runprogram's body.
struct finished_run {
  int status = 0;
};

// Ends the run with the status: through pm_runprogram when its body is running, else by exit.
[[noreturn]] void end_run(int status);
