#include "progress.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "pm_frame.h"

namespace {

// The count with a comma between each group of three digits, as the line shows it.
std::string grouped(std::size_t count) {
  std::string digits = std::to_string(count);
  std::string text;
  for (std::size_t at = 0; at < digits.size(); ++at) {
    if (at > 0 && (digits.size() - at) % 3 == 0) {
      text += ',';
    }
    text += digits[at];
  }
  return text;
}

}  // namespace

std::chrono::milliseconds progress_delay_asked() {
  const char* asked = std::getenv("FACEGRAY_PROGRESS_DELAY_MS");
  if (asked == nullptr) {
    return progress_delay;
  }
  std::string_view text = asked;
  unsigned milliseconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
  if (error != std::errc() || end != text.data() + text.size()) {
    return progress_delay;
  }
  return std::chrono::milliseconds(milliseconds);
}

batch_progress start_progress(progress_clock::time_point now, std::chrono::milliseconds delay) {
  batch_progress progress;
  progress.shown = pm_canshowstatus();
  progress.next_update = now + delay;
  return progress;
}

std::string progress_text(const batch_progress& progress) {
  return grouped(progress.done) + " of " + grouped(progress.total) + " pictures, " +
         grouped(progress.failed) + " failed";
}

bool count_picture(batch_progress& progress, bool converted, progress_clock::time_point now) {
  ++progress.done;
  progress.failed += converted ? 0 : 1;
  // A bundle inside a bundle is counted as one picture when the run is planned, and its
  // members only as they are met: the total grows with them rather than fall behind.
  progress.total = std::max(progress.total, progress.done);
  if (now < progress.next_update) {
    return false;
  }
  progress.next_update = now + progress_interval;
  return true;
}

void show_picture_done(batch_progress& progress, bool converted) {
  // The clock is read only where the line can be seen; the start of its epoch is never due.
  progress_clock::time_point now =
      progress.shown ? progress_clock::now() : progress_clock::time_point{};
  if (count_picture(progress, converted, now)) {
    pm_showstatus(progress_text(progress));
  }
}

void end_progress() {
  pm_clearstatus();
}
