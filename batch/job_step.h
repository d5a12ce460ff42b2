#pragma once

// One step of a batch run as a job of its own: its failure is reported under its subject (or
// only noted, when the batch shows nothing) and ends the step, not the run.

#include <functional>
#include <string>

// Reports the failure now, under the subject, without ending the run (or only notes it when
// it isn't shown); returns its text.
std::string report_failure(const std::string& subject, const std::string& message,
                           bool shown = true);

// Runs the step as a job under the subject; returns the text of its failure, or "".
std::string failure_of_step(const std::string& subject, const std::function<void()>& step,
                            bool shown = true);
