// The host's master-file calls on a USB stick whose names are symbolic links off it: the core
// runs its loop on a fresh sample, the stick holds a master calibration of the model "M", and
// each name the calls write is in turn a link (absolute and relative) to the device's settings
// file. The call answers failure and the settings file stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "host/qvsvm_core.h"
#include "core_test_support.h"
#include "host/qvsvm_api.h"
#include "host_loop_support.h"
#include "qvsvm_view_mode_state.h"
#include "render/qvsvm_frame_render.h"
#include "sample.h"
#include "master_stick_sample.h"
#include "sample_test_support.h"

using qvsvm_test::FileExists;
using qvsvm_test::ReadFile;
using qvsvm_test::WriteFile;

namespace {

using namespace std::chrono_literals;

struct StickLinks : qvsvm_test::MasterStickSample {
  void SetUp() override {
    MasterStickSample::SetUp();
    if (HasFatalFailure()) return;
    settings = dir + "/root/home/root/.qvsetconfig";
    ASSERT_TRUE(loop.Start(dir));
    WriteFile(settings, "the device's settings");
  }
  // The two links to the settings file that a name on the stick (or in its folder) can be.
  std::vector<std::string> Links(const std::string& name) {
    const std::string up = name.find('/') == std::string::npos ? "../../../" : "../../../../";
    return {settings, up + "home/root/.qvsetconfig"};
  }
  std::string settings;
};

TEST_F(StickLinks, SaveMasterFileRefusesEachLinkedName) {
  ASSERT_EQ(qvsSetCustomVehicleLayer(1), 0);  // a view tuning to save
  ASSERT_EQ(qvsSaveMasterFile("/run/media/sda1"), 0) << "the stick takes a save";
  ASSERT_TRUE(FileExists(stick + "qvsvm_view_tune.qvt"));
  for (const char* name : {"M.mastercal", ".calibrationtool.mcs", "qvsvm_view_tune.qvt"})
    for (const std::string& link : Links(name)) {
      SCOPED_TRACE(std::string(name) + " -> " + link);
      std::remove((stick + name).c_str());
      ASSERT_EQ(symlink(link.c_str(), (stick + name).c_str()), 0);
      EXPECT_NE(qvsSaveMasterFile("/run/media/sda1"), 0);
      EXPECT_EQ(ReadFile(settings), "the device's settings");
      std::remove((stick + name).c_str());
    }
}

TEST_F(StickLinks, ExportAndTuneFileRefuseLinkedNames) {
  ASSERT_EQ(qvsSaveMasterFile("/run/media/sda1"), 0);
  WriteFile(stick + "M.qvs", "model cache");
  ASSERT_EQ(mkdir((stick + "export").c_str(), 0755), 0);
  for (const char* name : {"export/N.qvs", "export/.quelvo.mcs", "export/N.mastercal"})
    for (const std::string& link : Links(name)) {
      SCOPED_TRACE(std::string(name) + " -> " + link);
      ASSERT_EQ(system(("rm -rf '" + stick + "export/'*  '" + stick + "export/'.[!.]*").c_str()), 0);
      ASSERT_EQ(symlink(link.c_str(), (stick + name).c_str()), 0);
      EXPECT_NE(qvsExportMasterFile("/run/media/sda1/export", "N"), 0);
      EXPECT_EQ(ReadFile(settings), "the device's settings");
    }
  // the custom top view of the current mode, named by the call itself
  const std::string image = dir + "/image.png";
  WriteFile(image, "png bytes");
  ASSERT_EQ(qvsAddTuneFileToStorage(image.c_str(), 1), 0);
  for (const std::string& entry : qvsvm_test::FolderEntries(stick))
    if (entry.rfind("qvsvm_topview_", 0) == 0)
      for (const std::string& link : Links(entry)) {
        SCOPED_TRACE(entry + " -> " + link);
        std::remove((stick + entry).c_str());
        ASSERT_EQ(symlink(link.c_str(), (stick + entry).c_str()), 0);
        EXPECT_NE(qvsAddTuneFileToStorage(image.c_str(), 1), 0);
        EXPECT_EQ(ReadFile(settings), "the device's settings");
      }
  // a pipe as the image is refused at once: nothing waits for a writer that never comes
  const std::string pipe = dir + "/pipe.png";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  EXPECT_NE(qvsAddTuneFileToStorage(pipe.c_str(), 1), 0);
}

// A plain camera type beside a link of its encrypted name: the load writes no encrypted copy
// through the link.
TEST_F(StickLinks, LoadWritesNoEncryptedCameraTypeThroughALink) {
  const std::string type = std::string(qvsvm_sample::kCameraTypeName) + ".camconfig";
  const std::string base_type = dir + "/" + type + ".qvs";
  ASSERT_TRUE(FileExists(base_type)) << "the sample's encrypted camera type";
  ASSERT_EQ(system(("'" QVSVM_PACK_PATH "' decrypt '" + base_type + "' '" + stick + type + "'").c_str()), 0);
  for (const std::string& link : Links(type + ".qvs")) {
    SCOPED_TRACE(link);
    std::remove((stick + type + ".qvs").c_str());
    ASSERT_EQ(symlink(link.c_str(), (stick + type + ".qvs").c_str()), 0);
    const size_t seen = loop.Replies().size();
    ASSERT_EQ(qvsLoadMasterFile("/run/media/sda1", "/run/media/sda1/.calibrationtool.mcs"), 0);
    qvsvm_test::HostReplyRecord r{};
    EXPECT_TRUE(loop.WaitForReply(1, seen, 60s, &r));
    EXPECT_NE(qvsGetCalibrationParams(700, 700), nullptr);
    EXPECT_EQ(ReadFile(settings), "the device's settings");
  }
}

}  // namespace
