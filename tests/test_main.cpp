#include <gtest/gtest.h>

#include "test_support.h"

// Failures must reach a test as exceptions: a stray pm_error then fails one test instead of
// ending the whole run.
int main(int argc, char** argv) {
  install_throwing_handlers();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
