// A fresh sample written by qvsvm-make-sample into the test's own folder, for the tests that
// check the generator's output or run the host on it; and one sample shared by the tests that
// only read it.
#pragma once

#include <gtest/gtest.h>
#include <string>

#include "core_test_support.h"
#include "test_dir.h"

namespace qvsvm_test {

// The sample written once for every test process of the executable (keyed by the generator's
// build, made under a lock by the first test that needs it); its files are only to be read.
// evaluation: the sample of the evaluation floor (qvsvm-make-sample --evaluation).
inline std::string SharedSample(bool evaluation = false) {
  std::string output;
  const std::string dir =
      qvx_test::generated_once(QVSVM_MAKE_SAMPLE_PATH, evaluation ? "--evaluation" : "", &output);
  EXPECT_FALSE(dir.empty()) << output;
  return dir;
}

// The generator's sample for these arguments in a folder of the test's own, to be changed: a
// copy of the one written once for the arguments, which is what the generator writes there.
inline ::testing::AssertionResult WriteSample(const std::string& dir, const std::string& args = "") {
  std::string output;
  if (qvx_test::copy_generated(QVSVM_MAKE_SAMPLE_PATH, args, dir, &output))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "qvsvm-make-sample " << args << ": " << output;
}

struct FreshSample : ::testing::Test {
  void SetUp() override {
    dir = FreshDir();
    ASSERT_TRUE(WriteSample(dir));
  }
  std::string dir;
};

}  // namespace qvsvm_test
