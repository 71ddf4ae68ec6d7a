// Resident memory over a long headless run with llvmpipe's own rasteriser threads, as make run
// renders (the other tests pin LP_NUM_THREADS=0, which draws each frame when it is flushed):
// each build in the test host for 3,000 frames of the demo sample. The display is small so that
// the run takes seconds; what the rasteriser threads queue per frame does not shrink with it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core_test_support.h"
#include "sample_test_support.h"

using qvsvm_test::ReadFile;
using qvsvm_test::Shell;

namespace {

struct FrameMemory : ::testing::TestWithParam<const char*> {};

// The resident kB the host printed after the frame, -1 when it printed none.
long resident_after(const std::string& out, int frame) {
  const std::string line = "frame " + std::to_string(frame) + ": resident ";
  const size_t at = out.find(line);
  return at == std::string::npos ? -1 : atol(out.c_str() + at + line.size());
}

TEST_P(FrameMemory, ResidentMemoryAfterFrame3000IsWithinTenPercentOfFrame300) {
  const std::string dir = qvsvm_test::FreshDir();
  ASSERT_TRUE(qvsvm_test::WriteSample(dir, "--demo --display 160x90"));
  // LP_NUM_THREADS is left out for the host alone: llvmpipe then starts its thread per core.
  const std::string cmd = "cd '" + dir + "' && env -u DISPLAY -u LP_NUM_THREADS " +
                          qvsvm_test::kHostSanitizerEnv + " QVSVM_DEVICE_ROOT='" + dir +
                          "/root' QVSVM_APPDATA='" + dir +
                          "/app' " QVSVM_HOST_HANG_GUARD QVSVM_HOST_PATH " --core " + GetParam() +
                          " --resident 300 --resident 3000 --exit-after 3000 -- svm.cfg < /dev/null > out.txt"
                          " 2> err.txt";
  ASSERT_EQ(Shell(cmd), 0) << ReadFile(dir + "/err.txt");
  const std::string out = ReadFile(dir + "/out.txt");
  const long early = resident_after(out, 300), late = resident_after(out, 3000);
  ASSERT_GT(early, 0) << out;
  ASSERT_GT(late, 0) << out;
  EXPECT_LE(std::labs(late - early) * 10, early)
      << "resident after frame 300: " << early << " kB, after frame 3000: " << late << " kB";
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, FrameMemory, ::testing::Values(QVSVM_CORE_PATH, QVSVM_FIRST_CORE_PATH),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == QVSVM_FIRST_CORE_PATH ? "First" : "Q70";
                         });

}  // namespace
