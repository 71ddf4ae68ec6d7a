// Picture outputs on a full disk: a 64 KiB tmpfs mounted by the test (skipped where mounting
// is not permitted) takes the host's PNG frames and the vehicle image. Every failure is
// counted and logged with the file's name, and what stays on the disk is whole: no cut file is
// ever counted as written, and no temporary is left.
#include <GLES2/gl2.h>
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "frame/qvsvm_image_output.h"
#include "gl_headless.h"
#include "host/qvsvm_core.h"
#include "log_capture.h"
#include "plat_svm_device.h"
#include "qvs_host.h"
#include "render/qvsvm_frame_render.h"
#include "test_dir.h"

#include <stb/stb_image.h>

using qvsvm_test::Count;
using qvsvm_test::FolderEntries;
using qvsvm_test::ReadFile;
using qvsvm_test::Shell;
using qvsvm_test::WriteFile;

namespace {

struct FullDisk : ::testing::Test {
  void SetUp() override {
    // a mount a killed run left behind would keep the folder from being emptied
    umount2(qvx_test::test_path("files/small").c_str(), MNT_DETACH);
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    dir = qvsvm_test::FreshDir();
    small = dir + "/small";
    ASSERT_EQ(Shell("mkdir -p '" + small + "'"), 0);
    if (mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
      GTEST_SKIP() << "a 64 KiB tmpfs cannot be mounted here (" << strerror(errno) << ")";
    mounted = true;
  }
  void TearDown() override {
    // out of the mount first, so that it can go
    EXPECT_EQ(chdir(cwd), 0);
    if (mounted && umount2(small.c_str(), 0) != 0) {
      EXPECT_EQ(umount2(small.c_str(), MNT_DETACH), 0);
    }
  }
  std::string dir, small;
  bool mounted = false;
  char cwd[4096] = {};
};

// Frames of 160 x 120 past what the disk holds: the host's last line counts the files written
// and failed, each failure has its line, and every file on the disk is a whole picture.
TEST_F(FullDisk, HostFramesCountTheFilesThatDidNotFit) {
  ASSERT_EQ(Shell("mkdir -p '" + dir + "/root/usr/bin/config' '" + dir + "/app'"), 0);
  WriteFile(
      dir + "/svm.cfg",
      "{ display: { main: { desc: 'qvsvm', size: { width: 160, height: 120 }, pixel_format: 'RGBA' } } }\n");
  const int frames = 40;
  const std::string cmd = "cd '" + dir + "' && env -u DISPLAY " + qvsvm_test::kHostSanitizerEnv +
                          " QVSVM_DEVICE_ROOT='" + dir + "/root' QVSVM_APPDATA='" + dir +
                          "/app' " QVSVM_HOST_HANG_GUARD QVSVM_HOST_PATH " --core " QVSVM_CORE_PATH
                          " --frames small --every 1 --exit-after " +
                          std::to_string(frames) + " -- svm.cfg < /dev/null > out.txt 2> err.txt";
  EXPECT_EQ(Shell(cmd), 0);
  const std::string out = ReadFile(dir + "/out.txt"), err = ReadFile(dir + "/err.txt");
  const size_t at = out.find(" PNG files in small, ");
  ASSERT_NE(at, std::string::npos) << out;
  const int written = atoi(out.c_str() + out.rfind(", ", at) + 2);
  const int failed = atoi(out.c_str() + at + strlen(" PNG files in small, "));
  EXPECT_EQ(written + failed, frames) << out;
  EXPECT_GT(failed, 0) << "the disk holds fewer frames than were written";
  EXPECT_GT(written, 0);
  EXPECT_EQ(Count(err, "qvsvm-host: cannot write small/frame_"), size_t(failed)) << err;
  const std::vector<std::string> names = FolderEntries(small);
  EXPECT_EQ(names.size(), size_t(written));
  for (const std::string& n : names) {
    EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
    int w = 0, h = 0, c = 0;
    uint8_t* px = stbi_load((small + "/" + n).c_str(), &w, &h, &c, 4);
    EXPECT_NE(px, nullptr) << n << " is cut";
    EXPECT_EQ(w, 160);
    stbi_image_free(px);
  }
}

// The vehicle image: a picture larger than the disk fails with its line and its count, and
// leaves nothing; a small one afterwards is written whole.
TEST_F(FullDisk, TheVehicleImageThatDoesNotFitIsCountedAndLogged) {
  gl_pin_driver();
  plat_set_device_root(dir.c_str());
  ResetFrameRender();
  auto* core = new TQVSVM;
  QVS_HOST host{nullptr, nullptr, 0, nullptr, QVS_HOST_OFFSCREEN};
  ASSERT_TRUE(qvsvm_test::InitFromText(
      core, "{ options: { ui_style: 0 }, display: { d: { size: { width: 192, height: 128 } } } }", &host));
  ASSERT_EQ(chdir(small.c_str()), 0);  // the vehicle image is written in the working folder
  qvx_test::LogCapture log;
  const uint32_t written = ImageOutputsWritten(), failed = ImageOutputsFailed();
  // 192 x 128 x 4 bytes: more than the whole disk
  core->vehicle_image_texture = SaveVehImages(0, 0, 192, 128);
  EXPECT_EQ(ImageOutputsFailed(), failed + 1);
  EXPECT_EQ(ImageOutputsWritten(), written);
  const std::string name = "192x128_pf=BGRA_" + std::to_string(core->vehicle_image_texture) + ".raw";
  EXPECT_TRUE(log.contains_text('!', "cannot write " + name + " (No space left on device)")) << log.dump();
  EXPECT_EQ(FolderEntries(small), std::vector<std::string>{}) << "no cut file and no temporary";
  FrameRender().vehicle_image_mark = true;  // the same texture name for the small picture
  SaveVehImages(0, 0, 8, 4);
  EXPECT_EQ(ImageOutputsWritten(), written + 1);
  EXPECT_EQ(ReadFile(small + "/8x4_pf=BGRA_" + std::to_string(core->vehicle_image_texture) + ".raw").size(),
            8u * 4 * 4);
  delete core;
  ResetFrameRender();
  plat_set_device_root(nullptr);
}

}  // namespace
