// The master-calibration records are bound to the cameras of the core that made them: they go
// with that core, and a core started after it in the same process builds its own, each with
// every point its counts claim.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "core_test_support.h"
#include "gl_headless.h"
#include "host/qvsvm_core.h"
#include "host_loop_support.h"
#include "sample_test_support.h"

namespace {

TEST(MasterRecordsAcrossCores, EachCoreOfTheProcessBuildsItsOwn) {
  gl_pin_driver();
  GetMasterCalStore()->ResetAll();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const std::string dir = qvsvm_test::FreshDir();
    ASSERT_EQ(qvsvm_test::Shell("cp -r '" + qvsvm_test::SharedSample() + "/.' '" + dir + "/'"), 0);
    qvsvm_test::HostLoop loop;
    ASSERT_TRUE(loop.Start(dir));
    {
      TQVSVM* core = g_core.load();
      std::lock_guard<CoreMutex> hold(core->mutex);
      MasterCalStore& store = *GetMasterCalStore();
      ApplyCalMethod(store);
      for (int32_t i = 0; i < qv::rcm_length(core->cameras) && i < 4; ++i) {
        const MasterCalCamera* r = GetMasterCalCamera(&store, i);
        ASSERT_NE(r, nullptr) << i;
        EXPECT_EQ(r->camera, core->cameras[i].data) << "camera " << i << " of this core";
        EXPECT_GT(r->checker_points + r->marker_points, 0) << i;
        EXPECT_EQ(qv::rcm_length(r->points), r->checker_points + r->marker_points) << i;
      }
    }
    EXPECT_EQ(loop.Stop(), 0);
    EXPECT_EQ(GetMasterCalStore()->records, nullptr) << "the records went with their core";
  }
  GetMasterCalStore()->ResetAll();
}

}  // namespace
