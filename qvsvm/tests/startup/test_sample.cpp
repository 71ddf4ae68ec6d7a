// The sample data: its cameras' pictures go through the core's own camera model (the scene
// projector built from a core camera agrees with MapPhyToStdCoord), the generator writes the
// package and leaves no plain configuration, and the core starts on what it wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "capture/qvsvm_capture.h"
#include "core_test_support.h"
#include "render/qvsvm_render_resources.h"
#include "sample.h"
#include "sample_test_support.h"

#include <stb/stb_image.h>

using qvsvm_test::FileExists;
using qvsvm_test::ReadFile;
using qvsvm_test::Shell;

namespace {

struct SampleDevice {
  QV_IMAGE format{};
  TQVVideoCaptureDevice device;
  SampleDevice() {
    format.plane_count = 1;
    format.planes[0].size = {(int16_t)qvsvm_sample::kDeviceWidth, (int16_t)qvsvm_sample::kDeviceHeight};
    device.image_format = &format;
  }
};

struct Seen {
  double x, y, u, v;
};

// Floor points on a 250 mm grid around the car that the projector places inside the picture.
std::vector<Seen> seen_floor(const qvx_scene::Projector& proj) {
  std::vector<Seen> pts;
  for (double y = -5000; y <= qvsvm_sample::kVehicleLength + 5000; y += 250)
    for (double x = -5000; x <= 5000; x += 250) {
      Seen p{x, y, 0, 0};
      if (proj.project(x, y, &p.u, &p.v) && p.u >= 0 && p.v >= 0 && p.u < qvsvm_sample::kDeviceWidth &&
          p.v < qvsvm_sample::kDeviceHeight)
        pts.push_back(p);
    }
  return pts;
}

TEST(Sample, ProjectorAgreesWithTheCoreCamera) {
  SampleDevice dev;
  QVX_IMAGE image = qvx_scene::size_only_image(qvsvm_sample::kDeviceWidth, qvsvm_sample::kDeviceHeight);
  for (int i = 0; i < qvsvm_sample::kCameraCount; ++i) {
    SCOPED_TRACE(qvsvm_sample::kCameras[i].name);
    TQVCamera cam;
    qvsvm_sample::PoseCamera(&cam, i, &dev.device);
    const qvx_scene::Projector proj = qvsvm_sample::ProjectorOf(cam, &image);
    ASSERT_TRUE(proj.valid());
    const std::vector<Seen> pts = seen_floor(proj);
    ASSERT_GT(pts.size(), 300u) << "each camera sees a good part of the floor";
    double worst = 0;
    for (const Seen& p : pts) {
      const float in[2] = {(float)p.x, (float)p.y};
      float out[2] = {-1, -1};
      cam.MapPhyToStdCoord(out, 8, in, 8, 1, 2);
      worst = std::fmax(worst, std::fmax(std::fabs(out[0] - p.u), std::fabs(out[1] - p.v)));
    }
    EXPECT_LT(worst, 0.01) << "largest difference in pixels";
  }
}

struct SampleFiles : qvsvm_test::FreshSample {};

TEST_F(SampleFiles, PackagesTheConfigurationAndTheShaders) {
  EXPECT_FALSE(FileExists(dir + "/svm.cfg")) << "the plain configuration is removed";
  ASSERT_EQ(Shell("'" QVSVM_PACK_PATH "' decrypt '" + dir + "/svm.cfg.qvs' '" + dir + "/plain.txt'"), 0);
  std::string plain = ReadFile(dir + "/plain.txt");
  while (!plain.empty() && plain.back() == ' ') plain.pop_back();  // the last block's padding
  EXPECT_EQ(plain, qvsvm_sample::ConfigText());
  for (const char* f : {"general.vert", "general.frag", "general_2d.vert", "drawing.vert", "drawing.frag",
                        "proj_to_cam.vert", "proj_to_phy.vert", "proj_to_phy.frag", "proj_to_phy_w.frag",
                        "proj_to_phy_l.frag", "proj_to_phy_lw.frag", "lens.glsl", "vehicle.vert",
                        "phong.frag", "matte.frag", "reflect.frag", "chrome.frag"}) {
    EXPECT_TRUE(FileExists(dir + "/shaders/" + f + ".qvs")) << f;
    EXPECT_FALSE(FileExists(dir + "/shaders/" + f)) << f;
  }
  for (const char* f : {"body", "shell", "tire", "pdc"})
    EXPECT_EQ(ReadFile(dir + "/models/car." + f + ".ply").substr(0, 4), "ply\n") << f;
  EXPECT_EQ(ReadFile(dir + "/cap_file.list"), "cam%d.png\n");
  // the renderer's atlases and cube faces, as QVi files
  std::vector<std::string> resources = {AtlasBPath(0, false), kAtlasAPath};
  for (const char* face : kCubeFacePaths) resources.push_back(face);
  for (const std::string& f : resources) EXPECT_EQ(ReadFile(dir + "/" + f).substr(0, 3), "QVi") << f;
}

// Each picture shows, at the pixel where the core's camera maps a floor point, the floor's
// colour there (points clear of markings; the picture is supersampled).
TEST_F(SampleFiles, PicturesShowTheFloorWhereTheCoreCameraMapsIt) {
  SampleDevice dev;
  const qvx_scene::Floor floor = qvsvm_sample::SampleFloor();
  for (int i = 0; i < qvsvm_sample::kCameraCount; ++i) {
    SCOPED_TRACE(qvsvm_sample::kCameras[i].name);
    int w = 0, h = 0, n = 0;
    uint8_t* px = stbi_load((dir + "/cam" + std::to_string(i) + ".png").c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, qvsvm_sample::kDeviceWidth);
    EXPECT_EQ(h, qvsvm_sample::kDeviceHeight);
    TQVCamera cam;
    qvsvm_sample::PoseCamera(&cam, i, &dev.device);
    int checked = 0;
    for (double y = -4000; y <= qvsvm_sample::kVehicleLength + 4000; y += 370)
      for (double x = -4000; x <= 4000; x += 370) {
        const qvx_scene::Rgb c = qvx_scene::floor_color(floor, x, y);
        bool uniform = true;  // clear of every edge by 60 mm
        for (int k = 0; k < 8 && uniform; ++k)
          uniform = qvx_scene::floor_color(floor, x + 60 * std::cos(k * M_PI / 4),
                                           y + 60 * std::sin(k * M_PI / 4)) == c;
        const float in[2] = {(float)x, (float)y};
        float out[2];
        cam.MapPhyToStdCoord(out, 8, in, 8, 1, 2);
        if (!uniform || !(out[0] >= 2 && out[1] >= 2 && out[0] < w - 2 && out[1] < h - 2)) continue;
        const uint8_t* p = px + ((size_t)out[1] * (size_t)w + (size_t)out[0]) * 3;
        // the point must face the camera (a point behind it maps too)
        const float* m = cam.view.m;
        if (m[2] * (float)x + m[6] * (float)y + m[14] <= 0) continue;
        EXPECT_NEAR(p[0], c.r, 3) << x << ", " << y;
        EXPECT_NEAR(p[1], c.g, 3) << x << ", " << y;
        EXPECT_NEAR(p[2], c.b, 3) << x << ", " << y;
        ++checked;
      }
    EXPECT_GT(checked, 40);
    stbi_image_free(px);
  }
}

// The core starts on the sample with the device root inside it and shows frames.
TEST_F(SampleFiles, TheHostRunsOnIt) {
  const std::string cmd =
      "cd '" + dir + "' && env -u DISPLAY " + qvsvm_test::kHostSanitizerEnv + " QVSVM_DEVICE_ROOT='" + dir +
      "/root' QVSVM_APPDATA='" + dir +
      "/app' " QVSVM_HOST_HANG_GUARD QVSVM_HOST_PATH " --core " QVSVM_CORE_PATH
      " --frames frames --every 2 --exit-after 4 -- svm.cfg < /dev/null > out.txt 2> err.txt";
  ASSERT_EQ(Shell("mkdir -p '" + dir + "/frames'"), 0);
  EXPECT_EQ(Shell(cmd), 0) << ReadFile(dir + "/err.txt");
  const std::string out = ReadFile(dir + "/out.txt");
  EXPECT_NE(out.find("frames 4, mean frame time "), std::string::npos) << out;
  EXPECT_TRUE(FileExists(dir + "/frames/frame_000004.png")) << out;
  EXPECT_FALSE(FileExists(dir + "/svm.cfg")) << "the core reads the package";
  EXPECT_TRUE(FileExists(dir + "/root/home/root/qvsvm0110.qvs")) << "the car's model cache";
  const std::string err = ReadFile(dir + "/err.txt") + out;
  EXPECT_EQ(err.find("Cannot open shader source file"), std::string::npos) << err;
}

}  // namespace
