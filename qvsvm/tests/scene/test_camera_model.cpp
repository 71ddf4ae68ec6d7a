// The core's camera model held against an independent double-precision one: the synthetic
// scene's projector, given the camera's own view matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "scene/qvsvm_camera.h"
#include <duktape.h>

#include "host/qvsvm_script.h"
#include "qvx/qvx_var.h"
#include "scene.h"
#include "scene_test_support.h"

namespace {

using namespace qvsvm_test;

// The pose product of the model, computed here: T * Rz(yaw) * Rx(pitch) * Ry(roll) * C.
M4 expected_pose(const CAM_POS& p) {
  // With all angles zero the camera looks along the world's +y, its image x runs along +x and its
  // image y points down, along -z. The columns are these three directions.
  M4 axes;  // columns (1,0,0,0), (0,0,-1,0), (0,1,0,0), (0,0,0,1)
  axes.at(0, 0) = 1, axes.at(2, 1) = -1, axes.at(1, 2) = 1, axes.at(3, 3) = 1;
  // The product acts from right to left: the axes are changed first, then come roll about y, pitch
  // about x and yaw about z, and the translation last. A pitch of -90 turns the view from +y to
  // straight down.
  return translation(p.coord.x, p.coord.y, p.coord.z) * rotation(2, p.yaw) * rotation(0, p.pitch) *
         rotation(1, p.roll) * axes;
}

// The inverse of a rigid pose: R^T and -R^T t.
M4 rigid_inverse(const M4& p) {
  // Starting from the identity supplies the bottom row. The transpose is the inverse only for a
  // pure rotation, so a pose with scale in it must not be passed here.
  M4 v = M4::identity();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) v.at(r, c) = p.at(c, r);
    v.at(r, 3) = -(p.at(0, r) * p.at(0, 3) + p.at(1, r) * p.at(1, 3) + p.at(2, r) * p.at(2, 3));
  }
  return v;
}

// The scene projector's camera: the core camera's view matrix, lens and area.
qvx_scene::Projector projector_for(const TQVCamera& cam, QVX_IMAGE* image) {
  QVX_CAMERA q;
  QVX_CAMERA_Init(&q);
  // The image is passed on by pointer, so the caller keeps it in being for as long as the
  // projector is used.
  q.image = image;
  q.center = {cam.lens.center.x, cam.lens.center.y};
  q.k[0] = cam.lens.crv.x, q.k[1] = cam.lens.crv.y, q.k[2] = cam.lens.crv.z, q.k[3] = cam.lens.crv.w;
  q.f = {cam.scale.x, cam.scale.y};
  q.area = cam.area;
  // The view matrix is the one input taken over ready-made from the core, so comparisons with the
  // projector test the mapping and not the pose. ViewMatrixIsTheInversePoseProduct covers the
  // matrix itself.
  memcpy(q.world_to_cam.m, cam.view.m, sizeof q.world_to_cam.m);
  return qvx_scene::Projector(q);
}

struct FloorPoint {
  float x, y;
  double u, v;  // the projector's area pixels
};

// Floor points around the camera that the projector sees inside the area.
std::vector<FloorPoint> visible_floor(const TQVCamera& cam, const qvx_scene::Projector& proj) {
  std::vector<FloorPoint> pts;
  // A grid of 17 by 17 points, 450 mm apart, reaches 3600 mm to each side of the camera's foot on
  // the floor.
  for (int gy = -8; gy <= 8; ++gy)
    for (int gx = -8; gx <= 8; ++gx) {
      FloorPoint p{cam.pos.coord.x + 450.0f * gx, cam.pos.coord.y + 450.0f * gy, 0, 0};
      // project() is asked first, because u and v count only when it succeeds. The projector does
      // the choosing, not the core, so a wrong mapping in the core cannot remove its own bad
      // points.
      if (proj.project(p.x, p.y, &p.u, &p.v) && p.u > 0 && p.v > 0 && p.u < cam.area_size[0] &&
          p.v < cam.area_size[1])
        pts.push_back(p);
    }
  return pts;
}

TEST(CameraModel, ViewMatrixIsTheInversePoseProduct) {
  SizedDevice dev(1280, 800);
  for (const CameraCase& c : kCameraCases) {
    SCOPED_TRACE(c.name);
    TQVCamera cam;
    apply_case(&cam, c, &dev.device);
    // The core's matrix is in floats and the expected one in doubles, so a small tolerance is
    // needed.
    EXPECT_LT(matrix_error(cam.view.m, rigid_inverse(expected_pose(c.pos))), 2e-6);
  }
}

TEST(CameraModel, UpdateDerivesTheAreaFigures) {
  SizedDevice dev(1280, 800);
  // Sizes and inverses stay positive for a mirrored area, while the pixel rectangle keeps the
  // direction: 1 to 0.5 gives a width of 640, an inverse of 2 and edges 1280 and 640. Only the
  // rectangle is rounded: 0.3333 of 800 stays 266.64 as a height but becomes 267 as an edge.
  struct Case {
    rect_f32 area;
    float w, h, inv_x, inv_y;
    int16_t rect[4];  // left, bottom, right, top
  } cases[] = {
      {{0, 0, 1, 1}, 1280, 800, 1, 1, {0, 800, 1280, 0}},
      {{1, 0, 0.5f, 1}, 640, 800, 2, 1, {1280, 800, 640, 0}},
      {{0.25f, 0.5f, 0.75f, 1}, 640, 400, 2, 2, {320, 800, 960, 400}},
      {{0.1f, 0.0f, 0.6f, 0.3333f}, 640, 266.64f, 2, 3.0003f, {128, 267, 768, 0}},
  };
  for (const Case& c : cases) {
    TQVCamera cam;
    cam.device = &dev.device;
    cam.area = c.area;
    cam.Update();
    EXPECT_FLOAT_EQ(cam.area_size[0], c.w);
    EXPECT_NEAR(cam.area_size[1], c.h, 0.01);
    EXPECT_FLOAT_EQ(cam.inv_area[0], c.inv_x);
    EXPECT_NEAR(cam.inv_area[1], c.inv_y, 1e-4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cam.pixel_rect[i], c.rect[i]) << c.area.left << " edge " << i;
  }
  TQVCamera none;  // no device: an empty image, no crash
  none.Update();
  EXPECT_EQ(none.area_size[0], 0);
}

TEST(CameraModel, MapsFloorPointsAsTheIndependentModel) {
  SizedDevice dev(1280, 800);
  QVX_IMAGE image = qvx_scene::size_only_image(1280, 800);
  for (const CameraCase& c : kCameraCases) {
    SCOPED_TRACE(c.name);
    TQVCamera cam;
    apply_case(&cam, c, &dev.device);
    const qvx_scene::Projector proj = projector_for(cam, &image);
    ASSERT_TRUE(proj.valid());
    const std::vector<FloorPoint> pts = visible_floor(cam, proj);
    // A minimum number of points is asserted, as the loops below would pass without checking
    // anything on an empty list.
    ASSERT_GT(pts.size(), 20u);

    // the three input types, at strides wider than the values
    for (int type = 2; type <= 4; ++type) {
      // Inputs lie five floats apart and outputs three, matching the strides of 20 and 12 bytes in
      // the call. The outputs start at -1 so that a write into the unused third float is noticed.
      std::vector<float> in(pts.size() * 5, 0.0f), out(pts.size() * 3, -1.0f);
      for (size_t i = 0; i < pts.size(); ++i) {
        // With z = 0 and w = 1 written out, the types with two, three and four components describe
        // the same floor point and must give the same pixel.
        in[5 * i] = pts[i].x, in[5 * i + 1] = pts[i].y, in[5 * i + 2] = 0, in[5 * i + 3] = 1;
      }
      cam.MapPhyToStdCoord(out.data(), 12, in.data(), 20, (int)pts.size(), type);
      for (size_t i = 0; i < pts.size(); ++i) {
        EXPECT_NEAR(out[3 * i], pts[i].u, 2e-3) << "type " << type << " point " << i;
        EXPECT_NEAR(out[3 * i + 1], pts[i].v, 2e-3) << "type " << type << " point " << i;
        EXPECT_EQ(out[3 * i + 2], -1.0f) << "the stride's gap stays";
      }
    }
  }
}

TEST(CameraModel, TheAngleTakesWInItsNorm) {
  SizedDevice dev(1280, 800);
  TQVCamera cam;
  apply_case(&cam, kCameraCases[0], &dev.device);
  // a point a millimetre from the lens, where w' = 1 weighs as much as the distance
  const float p[3] = {cam.pos.coord.x + 0.6f, cam.pos.coord.y + 0.8f, cam.pos.coord.z - 0.7f};
  float got[2];
  cam.MapPhyToStdCoord(got, 8, p, 12, 1, 3);
  // This is the view matrix, stored by columns, times the point with w = 1, so the last column is
  // added whole and q[3] comes out as 1.
  float q[4];
  for (int r = 0; r < 4; ++r)
    q[r] = cam.view.m[r] * p[0] + cam.view.m[4 + r] * p[1] + cam.view.m[8 + r] * p[2] + cam.view.m[12 + r];
  const vec4_f32 k = cam.lens.crv;
  // The radius is the lens polynomial of the angle to the optical axis, laid off from the centre
  // in the direction of q's x and y. The length n is left as a parameter so that the same formula
  // can be tried with and without w'.
  auto image_x = [&](double n) {
    const double t = std::acos(q[2] / n);
    const double r = k.x * t + k.y * t * t + k.z * t * t * t + k.w * t * t * t * t;
    return cam.lens.center.x + r * q[0] / std::hypot(q[0], q[1]);
  };
  const double xyz = std::sqrt((double)q[0] * q[0] + (double)q[1] * q[1] + (double)q[2] * q[2]);
  // The point is offset by 0.6, 0.8 and -0.7, so its distance is the root of 1.49, about 1.22, and
  // with w' the root of 2.49, about 1.58. Some metres away the added 1 would hardly change the
  // angle, so only a point this near tells the two norms apart.
  EXPECT_NEAR(got[0], image_x(std::sqrt(xyz * xyz + (double)q[3] * q[3])), 1e-3);
  EXPECT_GT(std::fabs(got[0] - image_x(xyz)), 1.0) << "without w' the point would lie elsewhere";
}

TEST(CameraModel, MirroredAreaMapsAlike) {
  SizedDevice dev(1280, 800);
  const rect_f32 pairs[][2] = {{{0, 0, 1, 1}, {1, 0, 0, 1}},
                               {{0, 0, 1, 1}, {0, 1, 1, 0}},
                               {{0.5f, 0, 1, 1}, {1, 0, 0.5f, 1}},
                               {{0, 0.5f, 1, 1}, {1, 1, 0, 0.5f}}};
  for (const auto& pair : pairs) {
    TQVCamera plain, mirrored;
    apply_case(&plain, kCameraCases[0], &dev.device);
    apply_case(&mirrored, kCameraCases[0], &dev.device);
    plain.area = pair[0];
    mirrored.area = pair[1];
    // The areas were changed after apply_case, so the derived figures have to be computed again.
    plain.Update();
    mirrored.Update();
    const float floor[6] = {300, 6500, -1200, 7200, 800, 5600};
    float a[6], b[6];
    plain.MapPhyToStdCoord(a, 8, floor, 8, 3, 2);
    mirrored.MapPhyToStdCoord(b, 8, floor, 8, 3, 2);
    // Swapping left with right or top with bottom must not change a single bit: the mapping gives
    // positions in the unmirrored area.
    EXPECT_EQ(memcmp(a, b, sizeof a), 0) << pair[1].left << "," << pair[1].top;
  }
}

TEST(CameraModel, OpticalAxisMapsToTheLensCentreAndBadTypesWriteNothing) {
  SizedDevice dev(1280, 800);
  TQVCamera cam;
  cam.device = &dev.device;
  cam.pos = {{0, 1000, 1000}, 0, -90, 0};  // looking straight down
  cam.lens.center = {641.5f, 399.25f};
  cam.lens.crv = {330, -10, 3, -0.5f};
  cam.Update();
  // The camera stands 1000 mm above this point and looks straight down, so the point lies on the
  // optical axis. It has no sideways direction there, and dividing by that zero length would not
  // give a number; the centre is expected instead.
  const float below[3] = {0, 1000, 0};
  float out[2] = {-7, -7};
  cam.MapPhyToStdCoord(out, 8, below, 12, 1, 3);
  EXPECT_FLOAT_EQ(out[0], 641.5f);
  EXPECT_FLOAT_EQ(out[1], 399.25f);
  // Only types 2 to 4 are accepted. The marker value -7 is set again for each type, and the call
  // with a count of zero further down relies on it still being there.
  for (int type : {0, 1, 5}) {
    out[0] = out[1] = -7;
    cam.MapPhyToStdCoord(out, 8, below, 12, 1, type);
    EXPECT_EQ(out[0], -7) << type;
  }
  cam.MapPhyToStdCoord(out, 8, below, 12, 0, 3);
  EXPECT_EQ(out[0], -7);
}

// --- JSON text -------------------------------------------------------------------------------

TEST(CameraJson, ExactTextWithAndWithoutMarkers) {
  SizedDevice dev(1280, 800);
  TQVCamera cam;
  cam.device = &dev.device;
  cam.area = {0, 0, 0.5f, 1};
  cam.pos = {{-950.25f, 2900, 1000.5f}, 90, -60.125f, 1.5f};
  cam.lens.center = {320.5f, 401};
  cam.lens.crv = {331.25f, -9.5f, 2.75f, -0.0625f};
  cam.scale = {1.01f, 0.99f};
  cam.Update();
  const std::string head =
      "\t\"area\": {\"left\": 0.000, \"top\": 0.000, \"right\": 0.500, \"bottom\": 1.000},\n"
      "\t\"pos\": {\n\t\t\"coord\": [-950.250, 2900.000, 1000.500],\n\t\t\"yaw\": 90.000,\n"
      "\t\t\"pitch\": -60.125,\n\t\t\"roll\": 1.500\n\t},\n"
      "\t\"lens\": {\n\t\t\"center\": [320.500, 401.000],\n\t\t\"fov\": 195.000,\n"
      "\t\t\"crv\": [331.2500000000, -9.5000000000, 2.7500000000, -0.0625000000]\n\t},\n"
      "\t\"scale\": [1.010, 0.990],\n\t\"cal_info\": [\n";
  // The text belongs to the caller, who releases it with rcm_free.
  char* text = cam.ToJson();
  EXPECT_EQ(std::string(text), head + "\t]\n") << "no markers: an empty array";
  qv::rcm_free(&text);

  auto* m = static_cast<MARKER_INFO*>(qv::rcm_resize(&cam.cal_info, 2, sizeof(MARKER_INFO)));
  m[0] = MARKER_INFO{};
  m[0].pos_img = {100.25f, 50.5f};
  // The physical position is printed with one decimal, so 3200.06 appears as 3200.1, and its z, 7
  // here, is not printed at all.
  m[0].pos_phy = {-1500.04f, 3200.06f, 7};
  m[1] = MARKER_INFO{};
  m[1].pos_img = {600, 700};
  m[1].pos_phy = {-2000, 1000, 0};
  text = cam.ToJson();
  EXPECT_EQ(std::string(text), head +
                                   "\t\t{\"pos_img\": [100.250, 50.500], \"pos_phy\": [-1500.0, 3200.1]},\n"
                                   "\t\t{\"pos_img\": [600.000, 700.000], \"pos_phy\": [-2000.0, 1000.0]}\n"
                                   "\t]\n");
  qv::rcm_free(&text);

  // mirrored: image positions go back to area pixels (640 x 800 here)
  cam.area = {0.5f, 1, 0, 0};
  cam.Update();
  text = cam.ToJson();
  const std::string t(text);
  // Both axes are mirrored: 640 - 100.25 = 539.75 and 800 - 50.5 = 749.5. Only the marker lines
  // are searched for, because the header text above still names the earlier area.
  EXPECT_NE(t.find("{\"pos_img\": [539.750, 749.500], \"pos_phy\": [-1500.0, 3200.1]},\n"), std::string::npos)
      << t;
  EXPECT_NE(t.find("{\"pos_img\": [40.000, 100.000], \"pos_phy\": [-2000.0, 1000.0]}\n\t]\n"),
            std::string::npos)
      << t;
  qv::rcm_free(&text);
}

// --- configuration -----------------------------------------------------------------------------

// A configuration value from script text, as start-up reads one.
qv::qv_var_t config_value(const std::string& text) {
  duk_hthread* ctx = CreateScriptHeap();
  // The assignment makes the script engine read the braces as an object; at the start of a
  // statement they would open a block.
  const std::string script = "v=" + text;
  EXPECT_TRUE(EvaluateScript(ctx, script.data(), script.size()));
  duk_get_global_string(ctx, "v");
  qv::qv_var_t v = ConfigValueFromDuk(ctx, -1);
  // The heap goes before the value is returned, so the value must not depend on it. The caller
  // gives it back with var_release.
  DestroyScriptHeap(ctx);
  return v;
}

TEST(CameraRecord, DefaultsAndConfigurationEntry) {
  TQVCamera cam;
  EXPECT_EQ(cam.device, nullptr);
  EXPECT_EQ(cam.lens.center.x, 640);
  EXPECT_EQ(cam.lens.center.y, 480);
  EXPECT_EQ(cam.lens.fov, 195);
  EXPECT_EQ(cam.lens.axis.z, 1);
  EXPECT_EQ(cam.lens.crv.x, -1);
  EXPECT_EQ(cam.scale.y, 1);
  EXPECT_EQ(cam.cal_th, 30);
  EXPECT_EQ(cam.cal_th2, 10);
  EXPECT_EQ(cam.options, qv::QV_UNDEFINED);
  EXPECT_STREQ(kCameraTypeInfo.name, "TQVCamera");

  const char* json =
      "{area: {left: 1, top: 0, right: 0.5, bottom: 1}, pos: {coord: {x: 950, y: 2900, z: 1000},"
      " yaw: -90, pitch: -65, roll: 1.5}, lens: {center: {x: 322, y: 398}, fov: 190,"
      " crv: [310, -8, 2, 0]}, scale: {x: 0.99, y: 1.01}, cam_config: 'wide', cal_th: 44,"
      " device: 'none such', cal_info: [{pos_phy: {x: 100, y: 200, z: 0}, anchor: 2, blks: {x: 3, y: 2}},"
      " {rect: {left: -10, top: 20, right: 30, bottom: -40}, pos_img: {y: 55}, search_area: [1, 2, 3, 4]}]}";
  qv::qv_var_t entry = config_value(json);
  // This is asserted because filling the camera from anything but an object would make the checks
  // below meaningless.
  ASSERT_EQ(qv::var_get_type(entry), qv::QV_TYPE_OBJ);
  FillCameraFromVar(&cam, entry);
  EXPECT_EQ(cam.device, nullptr) << "an unknown device name leaves null";
  EXPECT_TRUE(cam.MirroredX());
  EXPECT_EQ(cam.area.right, 0.5f);
  EXPECT_EQ(cam.pos.coord.y, 2900);
  EXPECT_EQ(cam.pos.yaw, -90);
  EXPECT_EQ(cam.pos.roll, 1.5f);
  EXPECT_EQ(cam.lens.center.x, 322);
  EXPECT_EQ(cam.lens.fov, 190);
  EXPECT_EQ(cam.lens.crv.y, -8) << "arrays fill by position";
  EXPECT_EQ(cam.lens.axis.z, 1) << "absent members keep their defaults";
  EXPECT_EQ(cam.scale.x, 0.99f);
  EXPECT_STREQ(cam.cam_config, "wide");
  EXPECT_EQ(cam.cal_th, 44);
  ASSERT_EQ(qv::rcm_length(cam.cal_info), 2);
  EXPECT_EQ(cam.cal_info[0].pos_phy.y, 200);
  EXPECT_EQ(cam.cal_info[0].anchor, 2);
  EXPECT_EQ(cam.cal_info[0].blks.x, 3);
  // The camera's own cal_th is 44 in this entry, so the 30 shows that a marker does not take its
  // threshold from there.
  EXPECT_EQ(cam.cal_info[0].corner_threshold, 30) << "new markers start with the search defaults";
  EXPECT_EQ(cam.cal_info[1].cluster_distance, 10);
  const rect_f32 r = cam.cal_info[1].GetRect();
  EXPECT_EQ(r.left, -10);
  EXPECT_EQ(r.right, 30);
  EXPECT_EQ(cam.cal_info[1].pos_img.x, -40) << "rect's bottom is pos_img.x";
  // The entry's pos_img names only y, so y becomes 55 while x keeps the -40 that came with the
  // rectangle.
  EXPECT_EQ(cam.cal_info[1].pos_img.y, 55);
  EXPECT_EQ(cam.cal_info[1].search_area.bottom, 4);
  // a second entry replaces the text and the markers without leaking the first ones
  qv::qv_var_t again = config_value("{cam_config: 'narrow', cal_info: [{h: 9}], device: 12345}");
  // The same camera is filled again: the marker list must shrink from two to one, not grow to
  // three.
  FillCameraFromVar(&cam, again);
  EXPECT_STREQ(cam.cam_config, "narrow");
  ASSERT_EQ(qv::rcm_length(cam.cal_info), 1);
  EXPECT_EQ(cam.cal_info[0].h, 9u);
  EXPECT_EQ(cam.device, nullptr) << "a number is no device name";
  qv::var_release(&again);
  qv::var_release(&entry);
}

}  // namespace
