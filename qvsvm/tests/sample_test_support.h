// A fresh sample written by qvsvm-make-sample into the test's own folder, for the tests that
// check the generator's output or run the host on it; and one sample shared by the tests that
// only read it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core_test_support.h"
#include "test_dir.h"

namespace qvsvm_test {

// The sample written once for every test process of the executable (keyed by the generator's
// build, made under a lock by the first test that needs it); its files are only to be read.
// evaluation: the sample of the evaluation floor (qvsvm-make-sample --evaluation).
inline std::string SharedSample(bool evaluation = false) {
  struct stat gen {};
  EXPECT_EQ(stat(QVSVM_MAKE_SAMPLE_PATH, &gen), 0);
  const std::string cache = qvx_test::shared_dir() + "/sample-" + std::to_string((long long)gen.st_mtime) +
                            "-" + std::to_string((long long)gen.st_size) + (evaluation ? "-evaluation" : "");
  const std::string make = "mkdir -p '" + cache + "' && flock '" + cache + ".lock' sh -c \"test -e '" +
                           cache + "/.done' || ('" QVSVM_MAKE_SAMPLE_PATH "' '" + cache + "'" +
                           (evaluation ? " --evaluation" : "") + " > /dev/null 2>&1 && touch '" + cache +
                           "/.done')\"";
  EXPECT_EQ(Shell(make), 0);
  return cache;
}

struct FreshSample : ::testing::Test {
  void SetUp() override {
    dir = FreshDir();
    ASSERT_EQ(Shell("'" QVSVM_MAKE_SAMPLE_PATH "' '" + dir + "' > '" + dir + "/make.txt' 2>&1"), 0)
        << ReadFile(dir + "/make.txt");
  }
  std::string dir;
};

}  // namespace qvsvm_test
