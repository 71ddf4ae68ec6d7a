// How well the Ox4 calibration, the marker search, the inline calibration and the corner
// re-detection recover the sample's cameras from their rendered pictures. Truth is the
// synthetic scene's own inverse of the camera model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_ox4.h"
#include "calib/qvsvm_cal_record.h"
#include "sample.h"
#include "scene.h"
#include "scene_test_support.h"

namespace {

using qvsvm_test::SizedDevice;

const uint32_t kNv12 = 'N' | 'V' << 8 | '1' << 16 | (uint32_t)'2' << 24;

// The corners of two dark rectangles ahead of the front camera, in the order the front
// camera's re-detection table gives: rectangle 1 top left, top right, bottom left, bottom
// right (as the image shows them: far is up, left is left), rectangle 2 top right, top left,
// bottom right, bottom left.
struct RectCorners {
  qvx_scene::Floor floor;
  std::vector<vec3_f32> corners;
  RectCorners() {
    floor = qvsvm_sample::SampleFloor();
    floor.boards.clear(), floor.rects.clear(), floor.circles.clear();
    const float y0 = qvsvm_sample::kVehicleLength + 600, y1 = y0 + 500;
    for (float cx : {-550.0f, 550.0f}) floor.rects.push_back({cx, (y0 + y1) / 2, 700, 500, 0, {25, 25, 25}});
    const float l1 = -900, r1 = -200, l2 = 200, r2 = 900;
    corners = {{l1, y1, 0}, {r1, y1, 0}, {l1, y0, 0}, {r1, y0, 0},
               {r2, y1, 0}, {l2, y1, 0}, {r2, y0, 0}, {l2, y0, 0}};
  }
};

TEST(Ox4Accuracy, RedetectedCornersMeetTheProjection) {
  const RectCorners rects;
  SizedDevice dev(1280, 800);
  TQVCamera camera;
  qvsvm_sample::PoseCamera(&camera, 0, &dev.device);
  QVX_IMAGE image = qvx_scene::size_only_image(1280, 800);
  qvx_scene::Scene scene;
  qvx_scene::RenderOptions fine;
  fine.supersample = 16;  // edges placed to 1/16 pixel
  ASSERT_TRUE(qvx_scene::render(qvsvm_sample::SceneCameraOf(camera, &image), rects.floor, &scene, fine));
  const std::vector<uint8_t> gray = scene.gray();
  dev.device.image.pixel_format = kNv12;
  dev.device.image.planes[0] = {{1280, 800}, 1280, const_cast<uint8_t*>(gray.data())};
  qv::rcm_header* h = qv::rcm_alloc(8, sizeof(MARKER_INFO));
  camera.cal_info = static_cast<MARKER_INFO*>(qv::rcm_data(h));
  memset(camera.cal_info, 0, 8 * sizeof(MARKER_INFO));
  for (int i = 0; i < 8; ++i) camera.cal_info[i].pos_phy = rects.corners[(size_t)i];
  CAL_V0* record = GetCAL_V0(&camera);
  // the expected corners a few pixels off, as a first calibration leaves them
  for (int i = 0; i < 8; ++i) record->points[i].img.x += 2.5f, record->points[i].img.y -= 1.5f;
  cal_redetect_marker_corners(&camera, 0);
  double worst = 0, sum2 = 0;
  for (int i = 0; i < 8; ++i) {
    vec2_f32 truth;
    camera.MapPhyToStdCoord(&truth.x, 8, &rects.corners[(size_t)i].x, 12, 1, 3);
    const double e = std::hypot(record->points[i].img.x - truth.x, record->points[i].img.y - truth.y);
    worst = std::max(worst, e);
    sum2 += e * e;
  }
  // the refinement of an L-corner whose sides the lens bends keeps about 0.2 px of bias
  EXPECT_LT(worst, 0.3);
  EXPECT_LT(std::sqrt(sum2 / 8), 0.22);
}

}  // namespace
