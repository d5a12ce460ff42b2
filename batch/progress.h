#pragma once

// The line that follows a long batch on a terminal: "facegray: 8,214 of 20,000 pictures, 3
// failed", kept up to date in place, and gone before the closing lines.

#include <chrono>
#include <cstddef>
#include <string>

using progress_clock = std::chrono::steady_clock;

// A batch that ends within this time shows no line at all.
constexpr std::chrono::milliseconds progress_delay{1000};

// The line changes at most ten times a second: more would cost a terminal more than it tells.
constexpr std::chrono::milliseconds progress_interval{100};

// How far a batch has come, and when its line may next change.
struct batch_progress {
  std::size_t total = 0;  // the pictures of the batch
  std::size_t done = 0;   // converted or failed
  std::size_t failed = 0;
  bool shown = false;  // standard error takes the line (pm_canshowstatus)
  progress_clock::time_point next_update;
};

// The delay before the first line: progress_delay, or the milliseconds that
// FACEGRAY_PROGRESS_DELAY_MS gives, which the tests set so that a short run shows its line.
std::chrono::milliseconds progress_delay_asked();

// The progress of a batch starting at `now`, whose line is first due after the delay.
batch_progress start_progress(progress_clock::time_point now, std::chrono::milliseconds delay);

// "8,214 of 20,000 pictures, 3 failed".
std::string progress_text(const batch_progress& progress);

// Counts a picture done, converted or failed; returns whether the line is due at `now`, and if
// so, holds the next change back for progress_interval.
bool count_picture(batch_progress& progress, bool converted, progress_clock::time_point now);

// Counts a picture done and shows the line when it is due.
void show_picture_done(batch_progress& progress, bool converted);

// Takes the line away, before the batch's closing lines.
void end_progress();
