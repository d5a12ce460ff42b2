#include "progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

// The progress line's text and when it is due; a terminal shows it in
// progress_terminal_test.cpp.

namespace {

using std::chrono::milliseconds;

TEST(progress, text_groups_the_digits_by_three) {
  batch_progress progress{.total = 20000, .done = 8214, .failed = 3};
  EXPECT_EQ(progress_text(progress), "8,214 of 20,000 pictures, 3 failed");
  progress = {.total = 1234567, .done = 999, .failed = 1000};
  EXPECT_EQ(progress_text(progress), "999 of 1,234,567 pictures, 1,000 failed");
  progress = {.total = 100000, .done = 0, .failed = 0};
  EXPECT_EQ(progress_text(progress), "0 of 100,000 pictures, 0 failed");
}

TEST(progress, first_due_after_the_delay_then_at_most_ten_times_a_second) {
  const progress_clock::time_point start{milliseconds(5000)};
  batch_progress progress = start_progress(start, progress_delay);
  progress.total = 9;
  EXPECT_FALSE(count_picture(progress, true, start));
  EXPECT_FALSE(count_picture(progress, false, start + milliseconds(999)));
  EXPECT_TRUE(count_picture(progress, true, start + milliseconds(1000)));
  EXPECT_EQ(progress_text(progress), "3 of 9 pictures, 1 failed");
  EXPECT_FALSE(count_picture(progress, false, start + milliseconds(1099)));
  EXPECT_TRUE(count_picture(progress, true, start + milliseconds(1100)));
  EXPECT_EQ(progress_text(progress), "5 of 9 pictures, 2 failed");
  // A slow picture: the next one is due at once, and the wait starts again from it.
  EXPECT_TRUE(count_picture(progress, true, start + milliseconds(4000)));
  EXPECT_FALSE(count_picture(progress, true, start + milliseconds(4099)));
  EXPECT_TRUE(count_picture(progress, true, start + milliseconds(4100)));
}

TEST(progress, no_delay_is_due_at_the_first_picture) {
  const progress_clock::time_point start{milliseconds(5000)};
  batch_progress progress = start_progress(start, milliseconds(0));
  EXPECT_TRUE(count_picture(progress, true, start));
  EXPECT_FALSE(count_picture(progress, true, start + milliseconds(99)));
}

// Members of a bundle inside a bundle are met only while the run goes: the total follows.
TEST(progress, total_grows_with_pictures_met_past_it) {
  const progress_clock::time_point start{milliseconds(5000)};
  batch_progress progress = start_progress(start, milliseconds(0));
  progress.total = 1;
  count_picture(progress, true, start);
  count_picture(progress, false, start);
  EXPECT_EQ(progress_text(progress), "2 of 2 pictures, 1 failed");
}

}  // namespace
