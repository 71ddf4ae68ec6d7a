// A fresh sample written by qvsvm-make-sample into the test's own folder, for the tests that
// check the generator's output or run the host on it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core_test_support.h"

namespace qvsvm_test {

struct FreshSample : ::testing::Test {
  void SetUp() override {
    dir = FreshDir();
    ASSERT_EQ(Shell("'" QVSVM_MAKE_SAMPLE_PATH "' '" + dir + "' > '" + dir + "/make.txt' 2>&1"), 0)
        << ReadFile(dir + "/make.txt");
  }
  std::string dir;
};

}  // namespace qvsvm_test
