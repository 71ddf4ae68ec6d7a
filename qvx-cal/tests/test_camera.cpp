// The fisheye camera against an independent double-precision model of the same formulas:
// pose matrices, projection, mirrored areas, lens constants, clip rectangle, JSON text and
// the resolution guess.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "camera_fixture.h"
#include "qvx_camera.h"

namespace {

// ---- independent model ------------------------------------------------------------------
struct Vec3d {
  double x, y, z;
};

// Recomputes the projection in double without calling the library, so an error in its matrices or
// lens code shows as a difference. It undoes the pose with the transposed rotation where the
// library inverts a matrix.
struct Model {
  // world -> camera: q = C^T R^T (p - pos) with R = Rz(yaw) Ry(pitch) Rx(roll)
  double R[3][3];
  Vec3d pos;
  double w, h, W, H, cx, cy, fx, fy, k[4];

  explicit Model(const QVX_CAMERA& c, int iw, int ih) {
    const double d2r = M_PI / 180.0;
    const double a = c.yaw * d2r, b = c.pitch * d2r, g = c.roll * d2r;
    const double Rz[3][3] = {{cos(a), -sin(a), 0}, {sin(a), cos(a), 0}, {0, 0, 1}};
    // With these signs a positive pitch turns the optical axis from world +x towards -z, so the
    // camera looks down.
    const double Ry[3][3] = {{cos(b), 0, sin(b)}, {0, 1, 0}, {-sin(b), 0, cos(b)}};
    const double Rx[3][3] = {{1, 0, 0}, {0, cos(g), -sin(g)}, {0, sin(g), cos(g)}};
    double T[3][3];
    mul(Rz, Ry, T);
    mul(T, Rx, R);
    pos = {c.pos.x, c.pos.y, c.pos.z};
    w = iw;
    h = ih;
    // Widened to double before the subtraction, so the model does not take on float rounding from
    // the area's edges.
    W = std::fabs((double)c.area.right - c.area.left) * w;
    H = std::fabs((double)c.area.top - c.area.bottom) * h;
    // The same rule as in the library: the centre is a fraction when both coordinates lie within
    // -1 to 1, limits included, and pixels otherwise.
    const bool frac = c.center.x >= -1 && c.center.x <= 1 && c.center.y >= -1 && c.center.y <= 1;
    cx = frac ? c.center.x * W : c.center.x;
    cy = frac ? c.center.y * H : c.center.y;
    fx = c.f.x;
    fy = c.f.y;
    for (int i = 0; i < 4; ++i) k[i] = c.k[i];
  }

  // The output must be a different array from both inputs, because its cells are written while the
  // inputs are still being read.
  static void mul(const double A[3][3], const double B[3][3], double O[3][3]) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) O[i][j] = A[i][0] * B[0][j] + A[i][1] * B[1][j] + A[i][2] * B[2][j];
  }

  // camera-frame vector of the homogeneous world point (x, y, z, wt)
  void to_camera(double x, double y, double z, double wt, double q[4]) const {
    // The position is scaled by the point's own w, as a homogeneous translation does. With w 0.5
    // half the camera position is subtracted.
    const double d[3] = {x - pos.x * wt, y - pos.y * wt, z - pos.z * wt};
    double l[3];
    // Reading R by columns applies its transpose, which is the inverse of a rotation.
    for (int i = 0; i < 3; ++i) l[i] = R[0][i] * d[0] + R[1][i] * d[1] + R[2][i] * d[2];
    // camera axes: x = world -y, y = world -z, z = world +x (in the rotated frame)
    q[0] = -l[1];
    q[1] = -l[2];
    q[2] = l[0];
    q[3] = wt;
  }

  // camera image coordinates (orientation independent)
  void project(double x, double y, double z, double wt, double* u, double* v) const {
    double q[4];
    to_camera(x, y, z, wt, q);
    // The homogeneous w is part of the length. A point 300 straight ahead with w 1 therefore has
    // an angle of about 1 / 300 rather than 0, which near the axis is a visible share of a pixel.
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    const double th = std::acos(q[2] / n);
    const double r = k[0] * th + k[1] * th * th + k[2] * th * th * th + k[3] * th * th * th * th;
    // On the optical axis this is 0 and the division below gives NaN; the tests either skip such
    // points or avoid them.
    const double rho = std::hypot(q[0], q[1]);
    *u = cx + fx * r * q[0] / rho;
    *v = cy + fy * r * q[1] / rho;
  }
};

// The defaults are the plainest camera: centre in the middle, unit scale and the whole image as
// area. The coefficient list may hold up to eight values; the ones left out stay 0.
QVX_CAMERA make_camera(QVX_IMAGE* img, tag_vec3_f32 pos, float yaw, float pitch, float roll,
                       std::initializer_list<float> k, tag_vec2_f32 center = {0.5f, 0.5f},
                       tag_vec2_f32 f = {1, 1}, rect_f32 area = {0, 0, 1, 1}) {
  QVX_CAMERA c;
  QVX_CAMERA_Init(&c);
  c.image = img;
  c.pos = pos;
  c.yaw = yaw;
  c.pitch = pitch;
  c.roll = roll;
  int i = 0;
  for (float v : k) c.k[i++] = v;
  c.center = center;
  c.f = f;
  c.area = area;
  // Comes last because it builds the matrices from the pose set above.
  QVX_CAMERA_Update(&c);
  return c;
}

struct Pose {
  const char* name;
  int w, h;
  tag_vec3_f32 pos;
  float yaw, pitch, roll;
  std::vector<float> k;
  tag_vec2_f32 center, f;
  rect_f32 area;
};

// Between them the poses use centres given as fractions and as pixels, lens scales other than 1, a
// lens with the first coefficient alone, and an area covering a quarter of the image.
const Pose kPoses[] = {
    {"front",
     1280,
     800,
     {3800, 0, 650},
     0,
     35,
     0,
     {330, -12, 2.5f, -0.4f},
     {0.5f, 0.5f},
     {1, 1},
     {0, 0, 1, 1}},
    {"rear",
     1280,
     800,
     {-1000, 30, 900},
     180,
     40,
     0,
     {325, -8, 1.2f, -0.2f},
     {642.5f, 401.25f},
     {1, 1},
     {0, 0, 1, 1}},
    {"left mirror",
     1280,
     720,
     {2000, 950, 1000},
     90,
     65,
     -3,
     {310, 0, -4, 0.3f},
     {0.49f, 0.52f},
     {1.02f, 0.98f},
     {0, 0, 1, 1}},
    {"right mirror",
     1920,
     1080,
     {2000, -960, 1010},
     -90,
     62,
     2.5f,
     {480, -15, 3, -0.5f},
     {961, 538},
     {1, 1.01f},
     {0, 0, 1, 1}},
    {"mosaic quarter",
     2560,
     1600,
     {3700, 10, 600},
     1.5f,
     20,
     0.5f,
     {330, -10, 1, 0},
     {0.5f, 0.5f},
     {1, 1},
     {0.5f, 0, 1, 0.5f}},
    {"equidistant tilted",
     640,
     480,
     {0, 0, 1500},
     33,
     80,
     12,
     {150, 0, 0, 0},
     {320, 240},
     {1, 1},
     {0, 0, 1, 1}},
};

// GoogleTest finds this by the argument's type and uses it to print the parameter; otherwise it
// would fall back to the raw bytes of the struct.
void PrintTo(const Pose& p, std::ostream* os) {
  for (const char* c = p.name; *c; ++c) *os << (*c == ' ' ? '_' : *c);
}

// Lays a grid of 21 by 17 points, 357 in all, reaching from behind the cameras to well ahead of
// them. The result is packed, with as many floats per point as there are components.
std::vector<float> world_points(int components) {
  std::vector<float> pts;
  for (float x = -6000; x <= 9000; x += 750)
    for (float y = -5000; y <= 5000; y += 625) {
      // The remainder keeps the sign of the sum, so heights fall on both sides of the ground: x
      // -6000 with y -5000 gives -11000 % 700 = -500.
      const float z = components == 2 ? 0.0f : float(int(x + y) % 700);
      pts.push_back(x);
      pts.push_back(y);
      if (components >= 3) pts.push_back(z);
      if (components == 4) pts.push_back(components == 4 ? 0.5f : 1.0f);
    }
  return pts;
}

// The pose's camera on img.
QVX_CAMERA pose_camera(TestImage& img, const Pose& p) {
  // Exactly four coefficients are taken, so a pose must list at least that many.
  return make_camera(img.get(), p.pos, p.yaw, p.pitch, p.roll, {p.k[0], p.k[1], p.k[2], p.k[3]}, p.center,
                     p.f, p.area);
}

class CameraProjection : public ::testing::TestWithParam<Pose> {};

TEST_P(CameraProjection, MatchesDoubleModel) {
  const Pose& p = GetParam();
  TestImage img(p.w, p.h);
  QVX_CAMERA cam = pose_camera(img, p);
  const Model m(cam, p.w, p.h);
  for (int comps : {2, 3, 4}) {
    SCOPED_TRACE(comps);
    const std::vector<float> in = world_points(comps);
    const size_t n = in.size() / comps;
    std::vector<float> out(n * 2, -1);
    // Strides are in bytes: 8 for two packed floats out, and 4 per component in.
    QVX_CAMERA_MapPhyToStdCoord(&cam, out.data(), 8, in.data(), comps * 4, n, comps);
    size_t checked = 0;
    for (size_t i = 0; i < n; ++i) {
      const float* q = &in[i * comps];
      double u, v;
      // Supplies the z of 0 and the w of 1 that the library fills in for the shorter point forms.
      m.project(q[0], q[1], comps >= 3 ? q[2] : 0.0, comps == 4 ? q[3] : 1.0, &u, &v);
      // The model has no answer on the optical axis, so such a point is left out here;
      // CameraLensCentre checks that case.
      if (!std::isfinite(u)) continue;
      // the float path loses about 1e-7 relative on coordinates of a few metres
      ASSERT_NEAR(out[2 * i], u, 5e-3) << i;
      ASSERT_NEAR(out[2 * i + 1], v, 5e-3) << i;
      ++checked;
    }
    // Keeps the skip above from emptying the test: of 357 points more than 321 must have been
    // compared.
    EXPECT_GT(checked, n * 9 / 10);
  }

  // close to the optical axis, where acos is most sensitive and the homogeneous w in the
  // norm shows most
  std::vector<float> near;
  // The columns of cam_to_world are the camera's axes in the world, so points can be placed at a
  // known depth and at small sideways offsets.
  const float* ax = &cam.cam_to_world.m[8];
  const float* side = &cam.cam_to_world.m[0];
  const float* down = &cam.cam_to_world.m[4];
  for (float t : {300.0f, 1200.0f, 4000.0f})
    for (float e : {0.5f, 3.0f, 25.0f})
      for (int s2 = 0; s2 < 4; ++s2) {
        // The two bits of s2 choose the signs. The downward offset is half as large when positive,
        // so the four points are not symmetric, and since a is nonzero none lies on the axis.
        const float a = s2 & 1 ? -e : e, b = s2 & 2 ? -e : e * 0.5f;
        for (int j = 0; j < 3; ++j) near.push_back((&p.pos.x)[j] + t * ax[j] + a * side[j] + b * down[j]);
      }
  const size_t nn = near.size() / 3;
  std::vector<float> out(nn * 2);
  QVX_CAMERA_MapPhyToStdCoord(&cam, out.data(), 8, near.data(), 12, nn, 3);
  for (size_t i = 0; i < nn; ++i) {
    double u, v;
    m.project(near[3 * i], near[3 * i + 1], near[3 * i + 2], 1.0, &u, &v);
    // float positions of a few metres carry ~1e-4 mm, seen from ~0.3 m
    ASSERT_NEAR(out[2 * i], u, 0.02) << "near axis " << i;
    ASSERT_NEAR(out[2 * i + 1], v, 0.02) << "near axis " << i;
  }
}

TEST_P(CameraProjection, MirroredAreaGivesSameCameraImageCoordinates) {
  const Pose& p = GetParam();
  TestImage img(p.w, p.h);
  const rect_f32 a = p.area;
  // The area flipped in x, in y and in both.
  const rect_f32 mirrors[] = {{a.right, a.top, a.left, a.bottom},
                              {a.left, a.bottom, a.right, a.top},
                              {a.right, a.bottom, a.left, a.top}};
  QVX_CAMERA base = pose_camera(img, p);
  const std::vector<float> in = world_points(3);
  const size_t n = in.size() / 3;
  std::vector<float> ref(n * 2), out(n * 2);
  QVX_CAMERA_MapPhyToStdCoord(&base, ref.data(), 8, in.data(), 12, n, 3);
  for (const rect_f32& mr : mirrors) {
    QVX_CAMERA cam = base;
    // No update is needed after this, as the area is not part of the matrices.
    cam.area = mr;
    QVX_CAMERA_MapPhyToStdCoord(&cam, out.data(), 8, in.data(), 12, n, 3);
    // The tolerance grows with the coordinate: 0.002 up to 100 pixels and 0.02 at 1000, since
    // float error grows with the value.
    for (size_t i = 0; i < 2 * n; ++i)
      ASSERT_NEAR(out[i], ref[i], 2e-3f * std::max(1.0f, std::fabs(ref[i]) / 100)) << i;
    // the texture x of the area's smaller edge is camera x 0 in every orientation
    const tag_vec2_f32 t = QVX_CAMERA_TexCoordToCamImageCoord(&cam, {std::min(mr.left, mr.right), 0});
    EXPECT_FLOAT_EQ(t.x, 0.0f);
  }
}

// Random world points all round the camera (ahead, beside, behind, above and below, from a
// third of a metre to a hundred metres away), projected in one call: the model holds for each,
// and each point's result is the same whether it is projected alone or in a long array, across
// the blocks the projection works in and the short run at their end.
TEST_P(CameraProjection, DenseRandomSweepMatchesDoubleModel) {
  const Pose& p = GetParam();
  TestImage img(p.w, p.h);
  QVX_CAMERA cam = pose_camera(img, p);
  const Model m(cam, p.w, p.h);
  // The constant seed repeats the same points on each run, so a failure can be reproduced.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> in;
  // The count is 78 blocks of 256 and a rest of 43, so the run also ends in a partly filled block.
  for (int i = 0; i < 20011; ++i) {
    // An even spread of cz with an even angle phi covers the sphere evenly, without crowding the
    // poles.
    const float cz = 2 * unit(rng) - 1, phi = 6.2831853f * unit(rng), sz = std::sqrt(1 - cz * cz);
    // The exponent runs from 2.5 to 5, so distances go from about 316 to 100000 and near points
    // are as well represented as far ones.
    const float d = std::pow(10.0f, 2.5f + 2.5f * unit(rng));
    in.push_back(p.pos.x + d * sz * std::cos(phi));
    in.push_back(p.pos.y + d * sz * std::sin(phi));
    in.push_back(p.pos.z + d * cz);
  }
  const size_t n = in.size() / 3;
  std::vector<float> out(2 * n);
  QVX_CAMERA_MapPhyToStdCoord(&cam, out.data(), 8, in.data(), 12, n, 3);
  for (size_t i = 0; i < n; ++i) {
    double u, v;
    m.project(in[3 * i], in[3 * i + 1], in[3 * i + 2], 1.0, &u, &v);
    // a float position of a few metres carries ~1e-4 mm, which a third of a metre away moves
    // the image by up to ~0.01 px
    ASSERT_NEAR(out[2 * i], u, 0.02) << i;
    ASSERT_NEAR(out[2 * i + 1], v, 0.02) << i;
  }
  // Chosen around the block edges: 255 ends the first block, 256 starts the second, 1027 lies
  // early in the fifth, and the last two are in the short block at the end.
  for (size_t i : {size_t(0), size_t(255), size_t(256), size_t(1027), n - 3, n - 1}) {
    float alone[2];
    QVX_CAMERA_MapPhyToStdCoord(&cam, alone, 8, &in[3 * i], 12, 1, 3);
    // Compared bit for bit. Code that handles several points at once must therefore round exactly
    // like the code that handles one.
    EXPECT_EQ(memcmp(alone, &out[2 * i], sizeof alone), 0) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Poses, CameraProjection, ::testing::ValuesIn(kPoses),
                         [](const ::testing::TestParamInfo<Pose>& i) {
                           // GoogleTest accepts letters, digits and underscores in these names, so
                           // spaces are replaced; the names must also stay distinct.
                           std::string s = i.param.name;
                           for (char& ch : s)
                             if (ch == ' ') ch = '_';
                           return s;
                         });

TEST(CameraPose, MatricesFollowTheFormulas) {
  tag_mat4_t c;
  GetCameraCoordSystem(&c);
  const float expect_c[16] = {0, -1, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(0, memcmp(c.m, expect_c, sizeof expect_c));

  TestImage img(1280, 720);
  for (const Pose& p : kPoses) {
    SCOPED_TRACE(p.name);
    QVX_CAMERA cam = make_camera(img.get(), p.pos, p.yaw, p.pitch, p.roll, {1, 0, 0, 0});
    const Model m(cam, 1280, 720);
    // cam_to_world = [R | pos] * C: its columns are the camera axes in world frame
    for (int r = 0; r < 3; ++r) {
      // C only reorders and negates columns, so the camera's x axis is the negated second column
      // of R, its y axis the negated third and its optical axis the first.
      EXPECT_NEAR(cam.cam_to_world.m[0 + r], -m.R[r][1], 1e-6);
      EXPECT_NEAR(cam.cam_to_world.m[4 + r], -m.R[r][2], 1e-6);
      EXPECT_NEAR(cam.cam_to_world.m[8 + r], m.R[r][0], 1e-6);
    }
    EXPECT_FLOAT_EQ(cam.cam_to_world.m[12], p.pos.x);
    EXPECT_FLOAT_EQ(cam.cam_to_world.m[13], p.pos.y);
    EXPECT_FLOAT_EQ(cam.cam_to_world.m[14], p.pos.z);
    // world_to_cam is its inverse
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        // One cell of world_to_cam * cam_to_world, row i and column j, with both matrices stored
        // by columns.
        double s = 0;
        for (int k = 0; k < 4; ++k)
          s += (double)cam.world_to_cam.m[4 * k + i] * cam.cam_to_world.m[4 * j + k];
        // The translation column gets a wider tolerance, because there float products of positions
        // in the thousands have to cancel to 0.
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, i < 3 && j == 3 ? 2e-3 : 1e-6) << i << "," << j;
      }
  }

  tag_mat4_t pm;
  EXPECT_EQ(GetPositionMatrix(&pm, 1, 2, 3, 0, 0, 0), &pm);
  const float expect_t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  EXPECT_EQ(0, memcmp(pm.m, expect_t, sizeof expect_t));

  // yaw 90 turns the optical axis (world +x) to world +y
  GetPositionMatrix(&pm, 0, 0, 0, 90, 0, 0);
  // Element 1 is the y part of the first column, that is, of where world x goes.
  EXPECT_NEAR(pm.m[1], 1.0f, 1e-6);
  EXPECT_NEAR(pm.m[0], 0.0f, 1e-6);
}

TEST(CameraPose, UpdateIsExplicit) {
  TestImage img(640, 480);
  QVX_CAMERA cam = make_camera(img.get(), {0, 0, 1000}, 0, 45, 0, {200, 0, 0, 0});
  const tag_mat4_t before = cam.world_to_cam;
  cam.pos.x = 500;
  cam.pitch = 10;
  // Changing the pose fields alone leaves the matrix as it was; a caller that forgets the update
  // would go on projecting with the old pose.
  EXPECT_EQ(0, memcmp(&before, &cam.world_to_cam, sizeof before));
  QVX_CAMERA_Update(&cam);
  EXPECT_NE(0, memcmp(&before, &cam.world_to_cam, sizeof before));
  EXPECT_FLOAT_EQ(cam.cam_to_world.m[12], 500);
}

TEST(CameraInit, DefaultsAndNegativeFirstCoefficient) {
  QVX_CAMERA cam;
  // Fills the record with a nonzero pattern first, so a field that Init did not write cannot pass
  // as 0 by chance.
  memset(&cam, 0x5a, sizeof cam);
  EXPECT_EQ(QVX_CAMERA_Init(&cam), 0);
  EXPECT_EQ(cam.image, nullptr);
  EXPECT_EQ(cam.center.x, 0.5f);
  EXPECT_EQ(cam.center.y, 0.5f);
  EXPECT_EQ(cam.axis.z, 1.0f);
  EXPECT_EQ(cam.k[0], -1.0f);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(cam.k[i], 0.0f);
  EXPECT_EQ(cam.f.x, 1.0f);
  EXPECT_EQ(cam.area.right, 1.0f);
  EXPECT_EQ(cam.area.bottom, 1.0f);
  EXPECT_EQ(cam.yaw, 0.0f);
  EXPECT_EQ(cam.reserved, 0.0f);
  for (float v : cam.cam_to_world.m) EXPECT_EQ(v, 0.0f);

  // k0 = -1: a point to the camera's right (world -y) lands left of the lens centre
  TestImage img(100, 100);
  cam.image = img.get();
  QVX_CAMERA_Update(&cam);
  // Seen from the origin along +x, the point has the angle acos(10 / sqrt(102)), about 0.14 with w
  // counted. The negative coefficient moves it that far to the left, to about 49.86.
  const float in[3] = {10, -1, 0};
  float out[2];
  QVX_CAMERA_MapPhyToStdCoord(&cam, out, 8, in, 12, 1, 3);
  EXPECT_LT(out[0], 50.0f);
  EXPECT_NEAR(out[1], 50.0f, 1e-4);
}

TEST(CameraLensCentre, RuleAndOpticalAxis) {
  TestImage img(1280, 720);
  struct Case {
    tag_vec2_f32 center;
    float ex, ey;
  };
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  // The third case shows that one coordinate beyond 1 makes both pixels, the fourth that -1 and 1
  // still count as fractions. In the last, the NaN turns the 0.5 beside it into half a pixel
  // rather than 360.
  const Case cases[] = {
      {{0.5f, 0.5f}, 640, 360},   {{640, 360}, 640, 360},     {{0.5f, 360}, 0.5f, 360},
      {{-1, 1}, -1280, 720},      {{1, 1.0001f}, 1, 1.0001f}, {{0.25f, 0.75f}, 320, 540},
      {{kNaN, 0.5f}, kNaN, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.center.x << "," << c.center.y);
    // At height 1000 with zero angles the camera looks along +x, so the point used below lies
    // straight ahead.
    QVX_CAMERA cam = make_camera(img.get(), {0, 0, 1000}, 0, 0, 0, {300, 0, 0, 0}, c.center);
    // a point on the optical axis maps to the lens centre itself
    const float on_axis[3] = {5000, 0, 1000};
    float out[2];
    QVX_CAMERA_MapPhyToStdCoord(&cam, out, 8, on_axis, 12, 1, 3);
    // NaN is unequal to everything, itself included, so a comparison with a tolerance would fail
    // here.
    if (std::isnan(c.ex)) {
      EXPECT_TRUE(std::isnan(out[0]));
    } else {
      EXPECT_NEAR(out[0], c.ex, 1e-3);
    }
    EXPECT_NEAR(out[1], c.ey, 1e-3);
  }
}

TEST(CameraStrides, StridesAndComponentCounts) {
  TestImage img(800, 600);
  QVX_CAMERA cam = make_camera(img.get(), {0, 0, 1000}, 10, 50, 0, {250, -5, 0, 0});
  // 2-component points with one spare float each, written 16 bytes apart
  const float in[6] = {3000, 200, 99, 2500, -700, 99};
  // The sevens fill the gaps between results 16 bytes apart and must survive; the -1 values mark
  // where results belong.
  float out[8] = {-1, -1, 7, 7, -1, -1, 7, 7};
  QVX_CAMERA_MapPhyToStdCoord(&cam, out, 16, in, 12, 2, 2);
  const float in3[6] = {3000, 200, 0, 2500, -700, 0};
  float ref[4];
  QVX_CAMERA_MapPhyToStdCoord(&cam, ref, 8, in3, 12, 2, 3);
  // Exact equality is right here: both calls build the same homogeneous points, so the same
  // arithmetic follows.
  EXPECT_EQ(out[0], ref[0]);
  EXPECT_EQ(out[1], ref[1]);
  EXPECT_EQ(out[4], ref[2]);
  EXPECT_EQ(out[5], ref[3]);
  EXPECT_EQ(out[2], 7);
  EXPECT_EQ(out[7], 7);
  // unsupported component counts and count 0 write nothing
  float untouched[2] = {-3, -3};
  QVX_CAMERA_MapPhyToStdCoord(&cam, untouched, 8, in3, 12, 1, 5);
  QVX_CAMERA_MapPhyToStdCoord(&cam, untouched, 8, in3, 12, 1, 1);
  QVX_CAMERA_MapPhyToStdCoord(&cam, untouched, 8, in3, 12, 0, 3);
  EXPECT_EQ(untouched[0], -3);
  EXPECT_EQ(untouched[1], -3);
}

TEST(CameraLens, CalibConstantsMatchTheProjection) {
  TestImage img(2560, 1600);
  QVX_CAMERA cam = make_camera(img.get(), {3700, 0, 600}, 0, 30, 0, {330, -10, 1, 0}, {640, 400},
                               {1.1f, 0.9f}, {0.5f, 0, 1, 0.5f});
  tag_vec2_f32 scale, offset;
  QVX_CAMERA_CalcLensCalibConstants(&cam, &scale, &offset, nullptr);
  // The area is half of a 2560 pixel wide image, so 1280 pixels span 0.5 in texture coordinates;
  // the lens scale 1.1 is then multiplied in.
  EXPECT_FLOAT_EQ(scale.x, 0.5f / 1280 * 1.1f);
  EXPECT_FLOAT_EQ(scale.y, 0.5f / 800 * 0.9f);
  EXPECT_FLOAT_EQ(offset.x, 0.5f / 1280 * 640 + 0.5f);
  EXPECT_FLOAT_EQ(offset.y, 0.5f / 800 * 400);

  // lens radius r in direction d lands at texture coordinate r d scale + offset
  const Model m(cam, 2560, 1600);
  const float pt[3] = {6000, 1500, 0};
  double q[4];
  m.to_camera(pt[0], pt[1], pt[2], 1, q);
  // The 1 under the root is the square of the point's w, which the projection counts into the
  // length.
  const double th = std::acos(q[2] / std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + 1));
  const double r = 330 * th - 10 * th * th + th * th * th;
  const double rho = std::hypot(q[0], q[1]);
  // The lens scale f does not appear, because the constants already contain it; applying it here
  // as well would count it twice.
  const double tu = r * q[0] / rho * scale.x + offset.x, tv = r * q[1] / rho * scale.y + offset.y;
  float out[2];
  QVX_CAMERA_MapPhyToStdCoord(&cam, out, 8, pt, 12, 1, 3);
  // Takes the texture coordinate back to pixels of the area, so the route through the constants
  // can be compared with the direct projection.
  const tag_vec2_f32 camxy = QVX_CAMERA_TexCoordToCamImageCoord(&cam, {float(tu), float(tv)});
  EXPECT_NEAR(camxy.x, out[0], 2e-3);
  EXPECT_NEAR(camxy.y, out[1], 2e-3);

  // another target: the same radius mapped into the whole image
  const rect_f32 whole = {0, 0, 1, 1};
  QVX_CAMERA_CalcLensCalibConstants(&cam, &scale, &offset, &whole);
  EXPECT_FLOAT_EQ(scale.x, 1.0f / 1280 * 1.1f);
  // The centre 400 of 800 rows now lands at 0.5 of the whole image, where the camera's own area
  // gave 0.25.
  EXPECT_FLOAT_EQ(offset.y, 1.0f / 800 * 400);
}

TEST(CameraImage, DimsClipRectAndCoordinateConversions) {
  TestImage img(1280, 720);
  QVX_CAMERA cam;
  QVX_CAMERA_Init(&cam);
  cam.image = img.get();

  struct Case {
    rect_f32 area;
    float W, H;
    tag_rect_i16 clip;
  };
  // The clip values stand as left, top, right, bottom, with top taken from the area's lower edge.
  // The third area gives 0.75 * 720 = 540 as top and 0.25 * 720 = 180 as bottom.
  const Case cases[] = {
      {{0, 0, 1, 1}, 1280, 720, {0, 720, 1280, 0}},
      {{1, 0, 0, 1}, 1280, 720, {1280, 720, 0, 0}},
      {{0.5f, 0.25f, 1, 0.75f}, 640, 360, {640, 540, 1280, 180}},
      {{0.0004f, 0, 0.9996f, 1}, 1278.976f, 720, {1, 720, 1279, 0}},  // 0.512 + 0.5 truncates to 1
      {{0.25f, 0.5f, 0.25f, 0.5f}, 0, 0, {320, 360, 320, 360}},
  };
  for (const Case& c : cases) {
    cam.area = c.area;
    const tag_size2_f32 d = QVX_CAMERA_GetDims(&cam);
    EXPECT_FLOAT_EQ(d.width, c.W);
    EXPECT_FLOAT_EQ(d.height, c.H);
    const tag_rect_i16 r = QVX_CAMERA_GetClipRect(&cam);
    EXPECT_EQ(r.left, c.clip.left);
    EXPECT_EQ(r.top, c.clip.top);
    EXPECT_EQ(r.right, c.clip.right);
    EXPECT_EQ(r.bottom, c.clip.bottom);
  }

  cam.area = {0.5f, 0, 1, 0.5f};
  tag_vec2_f32 t = QVX_CAMERA_TexCoordToDevImageCoord(&cam, {0.75f, 0.25f});
  EXPECT_FLOAT_EQ(t.x, 960);
  EXPECT_FLOAT_EQ(t.y, 180);
  t = QVX_CAMERA_TexCoordToCamImageCoord(&cam, {0.75f, 0.25f});
  EXPECT_FLOAT_EQ(t.x, 320);
  EXPECT_FLOAT_EQ(t.y, 180);
  // Flipping the area does not change this conversion, as it measures from the smaller edge in
  // both cases.
  for (const rect_f32 a : {rect_f32{0, 0, 1, 1}, rect_f32{1, 0, 0, 1}}) {
    cam.area = a;
    EXPECT_FLOAT_EQ(QVX_CAMERA_TexCoordToCamImageCoord(&cam, {1, 0}).x, 1280);
    EXPECT_FLOAT_EQ(QVX_CAMERA_TexCoordToCamImageCoord(&cam, {0, 0}).x, 0);
  }

  // each point mirrored from its own value; nothing happens without mirroring
  tag_vec2_f32 pts[3] = {{10, 20}, {100, 700}, {1280, 0}};
  cam.area = {0, 0, 1, 1};
  QVX_CAMERA_ConvertImageCoord(&cam, pts, 3);
  EXPECT_EQ(pts[1].x, 100);
  EXPECT_EQ(pts[1].y, 700);
  cam.area = {1, 0, 0, 1};
  // With x alone mirrored 10 becomes 1280 - 10 = 1270 and y is kept.
  QVX_CAMERA_ConvertImageCoord(&cam, pts, 3);
  EXPECT_EQ(pts[0].x, 1270);
  EXPECT_EQ(pts[1].x, 1180);
  EXPECT_EQ(pts[2].x, 0);
  EXPECT_EQ(pts[1].y, 700);
  cam.area = {1, 1, 0, 0};
  // Runs on the values left by the call before, so x returns from 1270 to 10 while y turns for the
  // first time, from 20 to 700.
  QVX_CAMERA_ConvertImageCoord(&cam, pts, 3);
  EXPECT_EQ(pts[0].x, 10);
  EXPECT_EQ(pts[0].y, 700);
  EXPECT_EQ(pts[2].y, 720);
}

TEST(CameraImage, MissingImageIsAnEmptyArea) {
  QVX_CAMERA cam;
  QVX_CAMERA_Init(&cam);
  const tag_size2_f32 d = QVX_CAMERA_GetDims(&cam);
  EXPECT_EQ(d.width, 0.0f);
  EXPECT_EQ(d.height, 0.0f);
  const tag_rect_i16 r = QVX_CAMERA_GetClipRect(&cam);
  EXPECT_EQ(r.right, 0);
  const float in[3] = {1, 2, 3};
  // Starts from finite values, so the check below also proves that the result was written. With a
  // width of 0 the offset is an infinite factor times a centre of 0, which is NaN.
  float out[2] = {0, 0};
  QVX_CAMERA_MapPhyToStdCoord(&cam, out, 8, in, 12, 1, 3);  // no crash; the pixel is not finite
  EXPECT_FALSE(std::isfinite(out[0]));
}

TEST(CameraImage, FlipAndClientCoordinates) {
  float v[6] = {1, 2, 3, 4, 5, 6};
  // A stride of 8 bytes reaches the elements 0, 2 and 4; the floats between them must stay.
  flip_f32(v, 3, 10, 8);  // every second float
  EXPECT_EQ(std::vector<float>(v, v + 6), (std::vector<float>{9, 2, 7, 4, 5, 6}));
  // A count of 0 and a stride of 0 are both ignored; the comparison after the two calls proves it.
  flip_f32(v, 0, 10, 4);
  flip_f32(v, 6, 10, 0);
  EXPECT_EQ(std::vector<float>(v, v + 6), (std::vector<float>{9, 2, 7, 4, 5, 6}));
  flip_f32(v, 6, 0, 4);
  EXPECT_EQ(std::vector<float>(v, v + 6), (std::vector<float>{-9, -2, -7, -4, -5, -6}));

  // The scale comes before the offset: 10 * 0.5 + 100 = 105 and -4 * 0.5 + 50 = 48.
  const tag_vec2_f32 c = StdToClientCoord({10, -4}, {100, 50}, 0.5f);
  EXPECT_EQ(c.x, 105);
  EXPECT_EQ(c.y, 48);
}

// Copies the text and frees the original, since QVX_CAMERA_ToJson hands ownership to its caller. A
// null text becomes an empty string.
std::string take(ustr s) {
  std::string r = s ? std::string(s) : std::string();
  svec_free(&s);
  return r;
}

TEST(CameraJson, FragmentText) {
  QVX_CAMERA cam;
  QVX_CAMERA_Init(&cam);
  EXPECT_EQ(take(QVX_CAMERA_ToJson(&cam)),
            "\t\"area\": {\"left\": 0, \"top\": 0, \"right\": 1, \"bottom\": 1},\n"
            "\t\"pos\": {\n"
            "\t\t\"x\": 0, \"y\": 0, \"z\": 0,\n"
            "\t\t\"yaw\": 0, \"pitch\": 0, \"roll\": 0\n"
            "\t},\n"
            "\t\"lens\": {\n"
            "\t\t\"center\": [0.5, 0.5],\n"
            "\t\t\"k\": [-1, 0, 0, 0, 0, 0, 0, 0],\n"
            "\t\t\"f\": [1, 1]\n"
            "\t}\n");

  cam.area = {0.5f, 0, 1, 0.5f};
  cam.pos = {3800, -12.25f, 650};
  cam.yaw = 180;
  cam.pitch = 35.5f;
  cam.roll = -0.125f;
  // Three significant digits shorten these values: 642.5 is written as 642 and the position -12.25
  // as -12.2, both ties going to the even digit.
  cam.center = {642.5f, 0.4f};
  // Ten digits are more than a float holds, so the expected text shows the nearest float,
  // 331.1234436 for 331.123456.
  const float k[8] = {331.123456f, -12.5f, 2.0009765625f, -0.4f, 0, 0, 0, 1e-7f};
  memcpy(cam.k, k, sizeof k);
  cam.f = {1.02f, 0.98f};
  cam.axis = {1, 2, 3};  // not written
  EXPECT_EQ(take(QVX_CAMERA_ToJson(&cam)),
            "\t\"area\": {\"left\": 0.5, \"top\": 0, \"right\": 1, \"bottom\": 0.5},\n"
            "\t\"pos\": {\n"
            "\t\t\"x\": 3.8e+03, \"y\": -12.2, \"z\": 650,\n"
            "\t\t\"yaw\": 180, \"pitch\": 35.5, \"roll\": -0.125\n"
            "\t},\n"
            "\t\"lens\": {\n"
            "\t\t\"center\": [642, 0.4],\n"
            "\t\t\"k\": [331.1234436, -12.5, 2.000976562, -0.400000006, 0, 0, 0, 1.000000012e-07],\n"
            "\t\t\"f\": [1.02, 0.98]\n"
            "\t}\n");
}

TEST(DetermineResolution, Cases) {
  const uint32_t k1280x720 = (720u << 16) | 1280u, k320x240 = (240u << 16) | 320u;
  const float one[2] = {640, 360};
  EXPECT_EQ(determine_resolution(one, 1, 0, nullptr, 0), k1280x720);
  // Without points every candidate sums to 0, so the first of the built-in list is the answer.
  EXPECT_EQ(determine_resolution(nullptr, 0, 0, nullptr, 0), k320x240);
  EXPECT_EQ(determine_resolution(one, 0, 8, nullptr, 0), k320x240);

  // packed pairs with stride 0, and the same centres with padding and stride 12
  const float packed[8] = {955, 545, 965, 535, 962, 542, 958, 538};
  const float padded[12] = {955, 545, -1, 965, 535, -1, 962, 542, -1, 958, 538, -1};
  const uint32_t k1920x1080 = (1080u << 16) | 1920u;
  EXPECT_EQ(determine_resolution(packed, 4, 0, nullptr, 0), k1920x1080);
  EXPECT_EQ(determine_resolution(padded, 4, 12, nullptr, 0), k1920x1080);

  // a list of the caller's: equal sums keep the first, far points fit none
  const uint32_t mine[3] = {(100u << 16) | 100u, (200u << 16) | 200u, (100u << 16) | 100u};
  const float mid[2] = {50, 50};
  EXPECT_EQ(determine_resolution(mid, 1, 8, mine, 3), mine[0]);
  // Both centres are about 35.4 away, so the first in the list is kept.
  const float between[2] = {75, 75};  // equally far from (50, 50) and (100, 100)
  EXPECT_EQ(determine_resolution(between, 1, 8, mine, 2), mine[0]);
  // The distance of about 2e9 exceeds the starting limit of 1e9, so no candidate is accepted.
  const float far[2] = {2e9f, 0};
  EXPECT_EQ(determine_resolution(far, 1, 8, mine, 3), 0u);
  // A NaN sum never compares as smaller, so the result keeps its initial 0.
  const float nan[2] = {std::numeric_limits<float>::quiet_NaN(), 0};
  EXPECT_EQ(determine_resolution(nan, 1, 8, nullptr, 0), 0u);
  // halves are signed 16-bit values: 0xFFFF is a width of -1, centre -0.5
  const uint32_t odd[2] = {(10u << 16) | 0xFFFFu, (10u << 16) | 40u};
  // Lies exactly on the centre of the first candidate. Read as unsigned, its width would be 65535
  // and the second one, centred at (20, 5), would win.
  const float neg[2] = {-0.5f, 5};
  EXPECT_EQ(determine_resolution(neg, 1, 8, odd, 2), odd[0]);
}

}  // namespace
