// The synthetic-scene generator against the camera model: every rendered floor sample maps
// back through QVX_CAMERA_MapPhyToStdCoord onto its pixel, the drawn features sit where the
// ground truth says, and the files carry the same picture and truth.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "qvx_camera.h"
#include "scene.h"
#include "test_dir.h"

namespace {

using qvx_scene::Hit;
using qvx_scene::Projector;

struct CamCase {
  const char* name;
  int preset;  // -1: custom below
  int w, h;
  rect_f32 area;
  tag_vec2_f32 center, f;
};

// The tests below also pick entries by position (kCams[0] and kCams[2]), and the suite names its
// instances by index, so insert new cases at the end.
const CamCase kCams[] = {
    {"front", 0, 640, 400, {0, 0, 1, 1}, {0.5f, 0.5f}, {1, 1}},
    {"rear", 1, 640, 400, {0, 0, 1, 1}, {0.5f, 0.5f}, {1, 1}},
    {"left", 2, 640, 400, {0, 0, 1, 1}, {0.5f, 0.5f}, {1, 1}},
    {"right_mirrored", 3, 640, 400, {1, 0, 0, 1}, {0.5f, 0.5f}, {1, 1}},
    {"front_mosaic_quarter_pixel_centre", 0, 1280, 800, {0.5f, 1, 1, 0.5f}, {322.5f, 197}, {1.05f, 0.97f}},
};

// googletest finds this by argument-dependent lookup and prints the case name next to the numeric
// test index; without it a failure would dump the raw bytes of the struct.
void PrintTo(const CamCase& c, std::ostream* os) { *os << c.name; }

// Owns the image together with the camera, because preset_camera is handed the address of img; the
// two must live equally long.
struct SceneCamera {
  QVX_IMAGE img;
  QVX_CAMERA cam;
  explicit SceneCamera(const CamCase& c) {
    img = qvx_scene::size_only_image(c.w, c.h);
    qvx_scene::preset_camera(&cam, c.preset, &img);
    // the lens fills an area of this height as it fills 800 rows
    const float s = std::fabs(c.area.bottom - c.area.top) * c.h / 800.0f;
    for (int k = 0; k < 4; ++k) cam.k[k] *= s;
    cam.area = c.area;
    cam.center = c.center;
    cam.f = c.f;
  }
};

class SceneRoundTrip : public ::testing::TestWithParam<CamCase> {};

TEST_P(SceneRoundTrip, EveryFloorSampleMapsBackOntoItsPixel) {
  SceneCamera sc(GetParam());
  const Projector pr(sc.cam);
  ASSERT_TRUE(pr.valid());
  // Samples run over the camera's area, not the whole image: the mosaic case covers 640x400 of its
  // 1280x800 picture.
  const int W = (int)pr.area_width(), H = (int)pr.area_height();
  std::vector<float> world;
  std::vector<double> at;
  // every pixel centre, plus random sub-pixel positions
  std::mt19937 rng(7);
  // The range excludes 1, so x + u01(rng) stays inside pixel x. The fixed seed makes the samples
  // repeat from run to run.
  std::uniform_real_distribution<double> u01(0, 1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int rep = 0; rep < 2; ++rep) {
        const double u = rep ? x + u01(rng) : x + 0.5, v = rep ? y + u01(rng) : y + 0.5;
        double wx, wy;
        // Sky and outside-lens samples have no floor point to map back. Skipping them could empty
        // the test, which is why the count is checked after the loop.
        if (pr.unproject(u, v, &wx, &wy) != Hit::floor) continue;
        world.push_back((float)wx);
        world.push_back((float)wy);
        at.push_back(u);
        at.push_back(v);
      }
  // world and at grow together, two values per accepted sample, so index i means the same sample
  // in both.
  const size_t n = at.size() / 2;
  // With a 640x400 area 512000 samples are tried and more than 85333 must hit the floor.
  ASSERT_GT(n, size_t(W) * H / 3) << "the view should show plenty of floor";
  std::vector<float> out(2 * n);
  QVX_CAMERA_MapPhyToStdCoord(&sc.cam, out.data(), 8, world.data(), 8, n, 2);
  double worst = 0;
  size_t worst_i = 0;
  for (size_t i = 0; i < n; ++i) {
    const double e = std::hypot(out[2 * i] - at[2 * i], out[2 * i + 1] - at[2 * i + 1]);
    if (!(e <= worst)) {
      worst = e;
      worst_i = i;
    }
  }
  // One check after the loop reports a single position in area and floor coordinates instead of a
  // message per sample.
  EXPECT_LT(worst, 0.01) << "at (" << at[2 * worst_i] << ", " << at[2 * worst_i + 1] << ") floor ("
                         << world[2 * worst_i] << ", " << world[2 * worst_i + 1] << ")";
}

TEST_P(SceneRoundTrip, FeaturesAreWhereTheGroundTruthSays) {
  SceneCamera sc(GetParam());
  const qvx_scene::Floor floor = qvx_scene::default_floor();
  qvx_scene::Scene scene;
  ASSERT_TRUE(qvx_scene::render(sc.cam, floor, &scene));
  ASSERT_EQ(scene.width, GetParam().w);
  ASSERT_EQ(scene.rgb.size(), size_t(scene.width) * scene.height * 3);
  ASSERT_GE(scene.checker_corners.size(), 20u);
  const Projector pr(sc.cam);

  // Truncates to the pixel containing the point, so X = 12.7 reads column 12. It does no bounds
  // check; floor-derived positions must pass image_of first.
  const auto pixel = [&](double X, double Y) {
    const int x = (int)std::floor(X), y = (int)std::floor(Y);
    const uint8_t* p = &scene.rgb[(size_t(y) * scene.width + x) * 3];
    return qvx_scene::Rgb{p[0], p[1], p[2]};
  };
  // Gives the image position of a floor point, or false when it is not visible. The one-pixel
  // margin at the area border keeps the following pixel() lookup inside the picture, and u and v
  // are read only once project has succeeded.
  const auto image_of = [&](double wx, double wy, double* X, double* Y) {
    double u, v;
    if (!pr.project(wx, wy, &u, &v) || u < 1 || v < 1 || u > pr.area_width() - 1 || v > pr.area_height() - 1)
      return false;
    pr.to_image(u, v, X, Y);
    return true;
  };

  // corner positions agree with the camera's own float projection
  std::vector<float> world;
  for (const auto& f : scene.checker_corners) {
    world.push_back((float)f.world_x);
    world.push_back((float)f.world_y);
  }
  std::vector<float> mapped(world.size());
  QVX_CAMERA_MapPhyToStdCoord(&sc.cam, mapped.data(), 8, world.data(), 8, world.size() / 2, 2);
  size_t checked_squares = 0;
  for (size_t i = 0; i < scene.checker_corners.size(); ++i) {
    const auto& f = scene.checker_corners[i];
    ASSERT_NEAR(mapped[2 * i], f.cam_x, 0.01);
    ASSERT_NEAR(mapped[2 * i + 1], f.cam_y, 0.01);
    double X, Y;
    pr.to_image(f.cam_x, f.cam_y, &X, &Y);
    // cam_x and cam_y are area coordinates, image_x and image_y picture coordinates; to_image must
    // link them almost to the last bit, while the float mapping above is allowed 0.01 pixel.
    EXPECT_DOUBLE_EQ(X, f.image_x);
    EXPECT_DOUBLE_EQ(Y, f.image_y);
    ASSERT_GE(f.image_x, 0);
    ASSERT_LT(f.image_x, scene.width);
    // the four squares around an inner corner alternate, dark where i + j is even
    const auto& bd = floor.boards[f.object];
    // A board of cols by rows squares has corners 0..cols and 0..rows, and those on the rim lack
    // some of their four squares. Their positions have already been checked by this point.
    if (f.i == 0 || f.j == 0 || f.i == bd.cols || f.j == bd.rows) continue;
    const double ca = std::cos(bd.angle_deg * M_PI / 180), sa = std::sin(bd.angle_deg * M_PI / 180);
    for (int di = -1; di <= 0; ++di)
      for (int dj = -1; dj <= 0; ++dj) {
        // Centre of a neighbouring square in units of squares: corner i = 3 with di = -1 gives
        // 2.5, the middle of column 2. The next line rotates it by the board angle and moves it to
        // the board's origin.
        const double gi = f.i + di + 0.5, gj = f.j + dj + 0.5;
        const double wx = bd.x + bd.square * (gi * ca - gj * sa), wy = bd.y + bd.square * (gi * sa + gj * ca);
        if (!image_of(wx, wy, &X, &Y)) continue;
        // Around corner (1,1), squares (0,0) and (1,1) have even sums and are dark, (0,1) and
        // (1,0) are light.
        const bool dark = ((f.i + di + f.j + dj) & 1) == 0;
        EXPECT_EQ(pixel(X, Y), dark ? bd.dark : bd.light)
            << "board " << f.object << " corner " << f.i << "," << f.j << " square " << di << "," << dj;
        ++checked_squares;
      }
  }
  // image_of may skip squares, so this keeps the colour check from passing with hardly any squares
  // examined.
  EXPECT_GT(checked_squares, 40u);

  // each listed marker corner belongs to a marker drawn around its centre
  for (const auto& f : scene.marker_corners) {
    const auto& r = floor.rects[f.object];
    double X, Y;
    // A marker can have a listed corner while its centre is out of view, so the colour is checked
    // only when the centre is visible.
    if (image_of(r.cx, r.cy, &X, &Y)) {
      EXPECT_EQ(pixel(X, Y), r.color);
    }
    double wx, wy;
    ASSERT_EQ(pr.unproject(f.cam_x, f.cam_y, &wx, &wy), Hit::floor);
    EXPECT_NEAR(wx, f.world_x, 1e-3);
    EXPECT_NEAR(wy, f.world_y, 1e-3);
  }
}

INSTANTIATE_TEST_SUITE_P(SyntheticScenes, SceneRoundTrip, ::testing::ValuesIn(kCams),
                         [](const ::testing::TestParamInfo<CamCase>& i) { return std::to_string(i.index); });

TEST(SyntheticScene, SkyLensBorderAndMirroredArea) {
  CamCase c = kCams[0];
  SceneCamera sc(c);
  const qvx_scene::Floor floor = qvx_scene::default_floor();
  qvx_scene::Scene a;
  ASSERT_TRUE(qvx_scene::render(sc.cam, floor, &a));
  const auto px = [](const qvx_scene::Scene& s, int x, int y) {
    const uint8_t* p = &s.rgb[(size_t(y) * s.width + x) * 3];
    return qvx_scene::Rgb{p[0], p[1], p[2]};
  };
  EXPECT_EQ(px(a, 320, 5), floor.sky);            // above the horizon
  EXPECT_EQ(px(a, 0, 0), floor.outside_lens);     // beyond the 190 degree field
  EXPECT_EQ(px(a, 300, 395), floor.quadrant[0]);  // the floor just ahead, left of the axis (+y)
  EXPECT_EQ(px(a, 340, 395), floor.quadrant[3]);  // and right of it (-y)

  // the same camera on a horizontally mirrored area draws the mirrored picture
  SceneCamera sm(c);
  sm.cam.area = {1, 0, 0, 1};
  qvx_scene::Scene b;
  ASSERT_TRUE(qvx_scene::render(sm.cam, floor, &b));
  size_t differ = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) differ += !(px(a, x, y) == px(b, a.width - 1 - x, y));
  // Allows 256 of the 256000 pixels to differ.
  EXPECT_LE(differ, size_t(a.width) * a.height / 1000);
  ASSERT_EQ(a.checker_corners.size(), b.checker_corners.size());
  for (size_t i = 0; i < a.checker_corners.size(); ++i) {
    EXPECT_NEAR(a.checker_corners[i].cam_x, b.checker_corners[i].cam_x, 1e-9);
    // Continuous positions mirror as width - x, whereas pixel indices above mirror as width - 1 -
    // x: the centre of column 0 is 0.5 and lands on 639.5, the centre of column 639.
    EXPECT_NEAR(a.checker_corners[i].image_x, a.width - b.checker_corners[i].image_x, 1e-9);
  }

  // no floor seen from below it, nothing from a camera without an image
  SceneCamera under(c);
  under.cam.pos.z = -10;
  QVX_CAMERA_Update(&under.cam);
  double wx, wy;
  EXPECT_EQ(Projector(under.cam).unproject(320, 300, &wx, &wy), Hit::sky);
  QVX_CAMERA none;
  QVX_CAMERA_Init(&none);
  EXPECT_FALSE(qvx_scene::render(none, floor, &b));
  EXPECT_EQ(Projector(sc.cam).unproject(-500, -500, &wx, &wy), Hit::outside_lens);
}

TEST(SyntheticScene, FilesCarryThePictureAndTheTruth) {
  SceneCamera sc(kCams[2]);
  const qvx_scene::Floor floor = qvx_scene::default_floor();
  qvx_scene::Scene s;
  qvx_scene::RenderOptions opt;
  opt.supersample = 2;
  ASSERT_TRUE(qvx_scene::render(sc.cam, floor, &s, opt));
  const std::string png = qvx_test::test_path("scene_left.png");
  const std::string js = qvx_test::test_path("scene_left.json");
  ASSERT_TRUE(qvx_scene::write_files(sc.cam, floor, s, png, js));

  int w = 0, h = 0, n = 0;
  // Asking for 3 channels gives the same packed layout as s.rgb, and since PNG is lossless the
  // bytes can be compared exactly.
  unsigned char* pixels = stbi_load(png.c_str(), &w, &h, &n, 3);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, s.width);
  EXPECT_EQ(h, s.height);
  EXPECT_EQ(0, memcmp(pixels, s.rgb.data(), s.rgb.size()));
  stbi_image_free(pixels);

  std::ifstream in(js);
  const nlohmann::json j = nlohmann::json::parse(in);
  // The JSON holds the bare file name, not the path passed to write_files.
  EXPECT_EQ(j["image"]["file"], "scene_left.png");
  EXPECT_EQ(j["image"]["width"], s.width);
  EXPECT_EQ(j["camera"]["k"].size(), 8u);
  // sc.cam.k[0] was scaled in SceneCamera, so this expects the values actually rendered with, not
  // the preset's.
  EXPECT_FLOAT_EQ(j["camera"]["k"][0].get<float>(), sc.cam.k[0]);
  EXPECT_FLOAT_EQ(j["camera"]["pos"]["z"].get<float>(), sc.cam.pos.z);
  EXPECT_FLOAT_EQ(j["camera"]["yaw"].get<float>(), sc.cam.yaw);
  ASSERT_EQ(j["checker_corners"].size(), s.checker_corners.size());
  ASSERT_EQ(j["marker_corners"].size(), s.marker_corners.size());
  const auto& c0 = j["checker_corners"][0];
  EXPECT_EQ(c0["board"], s.checker_corners[0].object);
  EXPECT_EQ(c0["i"], s.checker_corners[0].i);
  EXPECT_DOUBLE_EQ(c0["cam"][0].get<double>(), s.checker_corners[0].cam_x);
  EXPECT_DOUBLE_EQ(c0["image"][1].get<double>(), s.checker_corners[0].image_y);
  EXPECT_EQ(j["floor"]["boards"].size(), floor.boards.size());

  // gray is the weighted mean of the channels
  const auto g = s.gray();
  ASSERT_EQ(g.size(), size_t(s.width) * s.height);
  // Green counts twice and the + 2 rounds to nearest: 10, 21, 31 sum to 83, and 85 / 4 gives 21.
  EXPECT_EQ(g[0], (s.rgb[0] + 2 * s.rgb[1] + s.rgb[2] + 2) / 4);
  // Reached only if no ASSERT above failed; otherwise the files already written stay on disk.
  std::remove(png.c_str());
  std::remove(js.c_str());
}

}  // namespace
