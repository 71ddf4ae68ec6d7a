// How well the Ox4 calibration, the marker search, the inline calibration and the corner
// re-detection recover the sample's cameras from their rendered pictures. Truth is the
// synthetic scene's own inverse of the camera model.
#include <duktape.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_ox4.h"
#include "calib/qvsvm_cal_pattern.h"
#include "calib/qvsvm_cal_record.h"
#include "calib/qvsvm_cal_search.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_script.h"
#include "log_capture.h"
#include "qvsvm_operator_settings.h"
#include "sample.h"
#include "scene.h"
#include "sample_test_support.h"
#include "scene_test_support.h"

#include <stb/stb_image.h>

namespace {

using qvsvm_test::SizedDevice;

const uint32_t kNv12 = 'N' | 'V' << 8 | '1' << 16 | (uint32_t)'2' << 24;

// Dark rectangles on the floor and their corners in the order a camera's re-detection takes
// them. The front camera (index 0): two rectangles ahead of it, its table's order: rectangle 1
// top left, top right, bottom left, bottom right (as the image shows them: far is up), then
// rectangle 2 top right, top left, bottom right, bottom left. The left camera (index 2): three
// rectangles beside the car, four corners of the first two and two of the third, each group in
// no particular order, since that camera takes the nearest unused corner of each rectangle.
struct RectCorners {
  qvx_scene::Floor floor;
  std::vector<vec3_f32> corners;
  explicit RectCorners(int index) {
    floor = qvsvm_sample::SampleFloor();
    floor.boards.clear(), floor.rects.clear(), floor.circles.clear();
    if (index == 0) {
      const float y0 = qvsvm_sample::kVehicleLength + 600, y1 = y0 + 500;
      for (float cx : {-550.0f, 550.0f})
        floor.rects.push_back({cx, (y0 + y1) / 2, 700, 500, 0, {25, 25, 25}});
      const float l1 = -900, r1 = -200, l2 = 200, r2 = 900;
      corners = {{l1, y1, 0}, {r1, y1, 0}, {l1, y0, 0}, {r1, y0, 0},
                 {r2, y1, 0}, {l2, y1, 0}, {r2, y0, 0}, {l2, y0, 0}};
      return;
    }
    const float x0 = -1900, x1 = -1400;  // across, outwards from the car's left side
    const float ys[3][2] = {{1500, 2000}, {3400, 3900}, {2450, 2950}};
    for (const auto& y : ys)
      floor.rects.push_back({(x0 + x1) / 2, (y[0] + y[1]) / 2, 500, 500, 0, {25, 25, 25}});
    corners = {{x1, ys[0][1], 0}, {x0, ys[0][0], 0}, {x0, ys[0][1], 0}, {x1, ys[0][0], 0}, {x0, ys[1][0], 0},
               {x1, ys[1][1], 0}, {x1, ys[1][0], 0}, {x0, ys[1][1], 0}, {x1, ys[2][1], 0}, {x1, ys[2][0], 0}};
  }
};

// Corners a first calibration left a few pixels off are found again on the picture, for the
// front camera by its fixed table and for the left camera by the nearest unused corner.
TEST(Ox4Accuracy, RedetectedCornersMeetTheProjection) {
  for (const int index : {0, 2}) {
    SCOPED_TRACE("camera " + std::to_string(index));
    const RectCorners rects(index);
    const int n = (int)rects.corners.size();
    SizedDevice dev(1280, 800);
    TQVCamera camera;
    qvsvm_sample::PoseCamera(&camera, index, &dev.device);
    QVX_IMAGE image = qvx_scene::size_only_image(1280, 800);
    qvx_scene::Scene scene;
    qvx_scene::RenderOptions fine;
    fine.supersample = 16;  // edges placed to 1/16 pixel
    ASSERT_TRUE(qvx_scene::render(qvsvm_sample::SceneCameraOf(camera, &image), rects.floor, &scene, fine));
    const std::vector<uint8_t> gray = scene.gray();
    dev.device.image.pixel_format = kNv12;
    dev.device.image.planes[0] = {{1280, 800}, 1280, const_cast<uint8_t*>(gray.data())};
    qv::rcm_header* h = qv::rcm_alloc(n, sizeof(MARKER_INFO));
    camera.cal_info = static_cast<MARKER_INFO*>(qv::rcm_data(h));
    memset(camera.cal_info, 0, n * sizeof(MARKER_INFO));
    for (int i = 0; i < n; ++i) camera.cal_info[i].pos_phy = rects.corners[(size_t)i];
    CAL_V0* record = GetCAL_V0(&camera);
    // the expected corners a few pixels off, as a first calibration leaves them
    for (int i = 0; i < n; ++i) record->points[i].img.x += 2.5f, record->points[i].img.y -= 1.5f;
    cal_redetect_marker_corners(&camera, index);
    double worst = 0, sum2 = 0;
    for (int i = 0; i < n; ++i) {
      vec2_f32 truth;
      camera.MapPhyToStdCoord(&truth.x, 8, &rects.corners[(size_t)i].x, 12, 1, 3);
      const double e = std::hypot(record->points[i].img.x - truth.x, record->points[i].img.y - truth.y);
      EXPECT_LT(e, 0.3) << "point " << i;
      worst = std::max(worst, e);
      sum2 += e * e;
    }
    EXPECT_LT(std::sqrt(sum2 / n), 0.15);
    printf("camera %d: worst %.3f px, rms %.3f px\n", index, worst, std::sqrt(sum2 / n));
  }
}

// The detection's work memory is some 80 MB a call. Without it the detection answers four
// empty centres with a line, and the process goes on: run in a child whose address space has
// room for everything but that.
TEST(Ox4Detection, WithoutItsWorkMemoryAnswersFourEmptyCentres) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit cannot hold a sanitizer build";
#else
  SizedDevice dev(1280, 800);
  TQVCamera camera;
  qvsvm_sample::PoseCamera(&camera, 0, &dev.device);
  std::vector<uint8_t> gray((size_t)1280 * 800, 128);
  dev.device.image.pixel_format = kNv12;
  dev.device.image.planes[0] = {{1280, 800}, 1280, gray.data()};
  ASSERT_NE(cal_get_gray_image(&camera), 0u) << "the gray picture is made before the limit";
  const pid_t pid = fork();
  if (pid == 0) {
    qvx_test::LogCapture log;
    long vm_kb = 0;  // the address space in use now, from /proc
    if (FILE* f = fopen("/proc/self/status", "r")) {
      char line[256];
      while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmSize: %ld kB", &vm_kb) == 1) break;
      fclose(f);
    }
    const rlim_t room = (rlim_t)(vm_kb + 40 * 1024) * 1024;  // 40 MB beyond what is mapped
    const rlimit limit = {room, room};
    if (vm_kb == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    vec2_f32 marks[4] = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
    const int32_t n = cal_detect_ox4_markers(marks, &camera);
    bool empty = true;
    for (const vec2_f32& m : marks) empty = empty && m.x == 0 && m.y == 0;
    _exit(n == 4 && empty && log.contains_text('!', "no memory for the Ox4 detection") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong answer or no line; 3: no limit could be set";
#endif
}

// --- the sample's four cameras ---------------------------------------------------------------

using qvsvm_sample::kCameraCount;

// One camera's picture of the sample floor as its capture device delivers it (BGRA).
struct SamplePicture {
  std::vector<uint8_t> bgra;
  std::vector<uint8_t> noisy;  // sigma 3 grey levels over a slight blur
};

// Pictures of the four cameras, rendered once for the suite.
class Ox4Sample : public ::testing::Test {
 protected:
  // The sample generator's pictures ("cam0.png" .. "cam3.png", the sample floor rendered through
  // each camera as it poses them), read from the sample every test process shares.
  static void SetUpTestSuite() {
    pictures_ = new SamplePicture[kCameraCount];
    const std::string sample = qvsvm_test::SharedSample();
    for (int i = 0; i < kCameraCount; ++i) {
      int w = 0, h = 0, n = 0;
      uint8_t* rgb = stbi_load((sample + "/cam" + std::to_string(i) + ".png").c_str(), &w, &h, &n, 3);
      ASSERT_NE(rgb, nullptr);
      ASSERT_EQ(w, 1280);
      ASSERT_EQ(h, 800);
      const std::vector<uint8_t> picture(rgb, rgb + (size_t)w * h * 3);
      stbi_image_free(rgb);
      pictures_[i].bgra = bgra_of(picture, 1280 * 800);
      pictures_[i].noisy = bgra_of(noisy_of(picture, 1280, 800, 40 + i), 1280 * 800);
    }
  }
  static void TearDownTestSuite() {
    delete[] pictures_;
    pictures_ = nullptr;
  }

  static std::vector<uint8_t> bgra_of(const std::vector<uint8_t>& rgb, size_t n) {
    std::vector<uint8_t> out(n * 4);
    for (size_t i = 0; i < n; ++i)
      out[4 * i] = rgb[3 * i + 2], out[4 * i + 1] = rgb[3 * i + 1], out[4 * i + 2] = rgb[3 * i],
              out[4 * i + 3] = 255;
    return out;
  }
  // A 3-tap (1 2 1) blur in both directions, then Gaussian noise of sigma 3 grey levels (drawn
  // from a table of normal samples, which keeps the unoptimised test build quick).
  static std::vector<uint8_t> noisy_of(const std::vector<uint8_t>& rgb, int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal(0, 3);
    std::vector<float> table(4096);
    for (float& v : table) v = normal(rng);
    const size_t row = (size_t)w * 3;
    std::vector<int> across(rgb.size());
    for (int y = 0; y < h; ++y)
      for (size_t x = 0; x < row; ++x) {
        const size_t l = x >= 3 ? x - 3 : x, r = x + 3 < row ? x + 3 : x;
        across[y * row + x] = rgb[y * row + l] + 2 * rgb[y * row + x] + rgb[y * row + r];
      }
    std::vector<uint8_t> out(rgb.size());
    uint32_t lcg = seed;
    for (int y = 0; y < h; ++y) {
      const size_t up = (size_t)(y > 0 ? y - 1 : y) * row, here = (size_t)y * row,
                   down = (size_t)(y + 1 < h ? y + 1 : y) * row;
      for (size_t x = 0; x < row; ++x) {
        lcg = lcg * 1664525u + 1013904223u;
        const float v =
            (float)(across[up + x] + 2 * across[here + x] + across[down + x]) / 16.0f + table[lcg >> 20];
        out[here + x] = (uint8_t)std::clamp((int)std::lround(v), 0, 255);
      }
    }
    return out;
  }

  static SamplePicture* pictures_;
};
SamplePicture* Ox4Sample::pictures_ = nullptr;

// The sample's configuration as start-up evaluates it.
qv::qv_var_t evaluated_configuration(TQVSVM* core) {
  const std::string text = "svm=" + qvsvm_sample::ConfigText();
  EXPECT_TRUE(EvaluateScript(core->script, text.data(), text.size()));
  duk_get_global_string(core->script, "svm");
  const qv::qv_var_t root = ConfigValueFromDuk(core->script, -1);
  duk_pop(core->script);
  return root;
}

// A core with the sample's configuration and its four cameras on their pictures, each camera
// posed as the sample sets it and then moved off.
struct SampleCore {
  TQVSVM core;
  QV_IMAGE format{};
  TQVVideoCaptureDevice devices[kCameraCount];
  TQVCamera* cameras[kCameraCount] = {};
  OperatorSettings saved = Operator();
  SampleCore(const SamplePicture* pictures, bool noisy) {
    core.root = evaluated_configuration(&core);
    core.vehicle->length = qvsvm_sample::kVehicleLength;
    core.vehicle->width = qvsvm_sample::kVehicleWidth;
    format.plane_count = 1;
    format.planes[0].size = {1280, 800};
    static const char* const kNames[kCameraCount] = {"front", "rear", "left", "right"};
    for (int i = 0; i < kCameraCount; ++i) {
      QV_IMAGE& frame = devices[i].image;
      devices[i].image_format = &format;
      frame.pixel_format = 'B' | 'G' << 8 | 'R' << 16 | (uint32_t)'A' << 24;
      frame.plane_count = 1;
      const std::vector<uint8_t>& px = noisy ? pictures[i].noisy : pictures[i].bgra;
      frame.planes[0] = {{1280, 800}, 1280 * 4, const_cast<uint8_t*>(px.data())};
      cameras[i] = new TQVCamera;
      const qv::qv_var_t entry =
          qv::var_find_dotted(core.root, (std::string("camera.") + kNames[i]).c_str(), -1);
      FillCameraFromVar(cameras[i], entry);
      qvsvm_sample::PoseCamera(cameras[i], i, &devices[i]);
      qv::rcm_named_add(&core.cameras, kNames[i], cameras[i]);
    }
  }
  ~SampleCore() { Operator() = saved; }
  void offset_all(float mm, float deg) {
    for (int i = 0; i < kCameraCount; ++i) {
      TQVCamera* c = cameras[i];
      const float sx = i % 2 ? -1.0f : 1.0f, sy = i < 2 ? 1.0f : -1.0f;
      c->pos.coord.x += sx * mm, c->pos.coord.y += sy * mm, c->pos.coord.z -= mm;
      c->pos.yaw += sx * deg, c->pos.pitch -= sy * deg, c->pos.roll += deg;
      c->Update();
    }
  }
};

struct Fit {
  double rms_px, position_mm, angle_deg;
};

// The crossings of the camera's Ox4 pattern on the floor (the marker base placed).
std::vector<vec2_f32> pattern_crossings(int index) {
  qv::qv_var_t ox4 = cal_panel_get("Ox4");
  const qv::qv_var_t* entries = qv::var_obj_find_key(&ox4, qvsvm_sample::kCameras[index].name, -1);
  return entries ? cal_read_ox4_pattern(*entries).checkers : std::vector<vec2_f32>();
}

// The fitted camera against the truth over the given floor points.
Fit fit_of(const TQVCamera& got, int index, const std::vector<vec2_f32>& floor) {
  TQVCamera truth;
  qvsvm_sample::PoseCamera(&truth, index, got.device);
  double sum2 = 0;
  for (const vec2_f32& p : floor) {
    const float phy[3] = {p.x, p.y, 0};
    float want[2], have[2];
    truth.MapPhyToStdCoord(want, 8, phy, 12, 1, 3);
    got.MapPhyToStdCoord(have, 8, phy, 12, 1, 3);
    sum2 += (want[0] - have[0]) * (want[0] - have[0]) + (want[1] - have[1]) * (want[1] - have[1]);
  }
  const CAM_POS& a = got.pos;
  const CAM_POS& t = truth.pos;
  return {floor.empty() ? INFINITY : std::sqrt(sum2 / (double)floor.size()),
          std::hypot(a.coord.x - t.coord.x, a.coord.y - t.coord.y, a.coord.z - t.coord.z),
          std::max({std::fabs(a.yaw - t.yaw), std::fabs(a.pitch - t.pitch), std::fabs(a.roll - t.roll)})};
}

// The fitted camera against the truth over the crossings of its own board.
Fit fit_of(const TQVCamera& got, int index) {
  const qvx_scene::Checkerboard b = qvsvm_sample::SampleFloor().boards[(size_t)index];
  const double ca = std::cos(b.angle_deg * M_PI / 180), sa = std::sin(b.angle_deg * M_PI / 180);
  std::vector<vec2_f32> floor;
  for (int j = 1; j < b.rows; ++j)
    for (int k = 1; k < b.cols; ++k)
      floor.push_back(
          {(float)(b.x + b.square * (k * ca - j * sa)), (float)(b.y + b.square * (k * sa + j * ca))});
  return fit_of(got, index, floor);
}

TEST_F(Ox4Sample, FindsTheFourDiscsOfEveryCamera) {
  for (const bool noisy : {false, true}) {
    SCOPED_TRACE(noisy ? "noisy" : "clean");
    SampleCore s(pictures_, noisy);
    for (int i = 0; i < kCameraCount; ++i) {
      SCOPED_TRACE(qvsvm_sample::kCameras[i].name);
      vec2_f32 marks[4];
      EXPECT_EQ(cal_detect_ox4_markers(marks, s.cameras[i]), 4);
      for (int m = 0; m < 4; ++m) {
        const qvsvm_sample::Ox4Disc& d = qvsvm_sample::kOx4Discs[i][m];
        const float phy[3] = {(float)d.x, (float)d.y, 0};
        vec2_f32 want;
        s.cameras[i]->MapPhyToStdCoord(&want.x, 8, phy, 12, 1, 3);
        EXPECT_LT(std::hypot(marks[m].x - want.x, marks[m].y - want.y), 2.0) << "mark " << m;
      }
    }
  }
}

struct Ox4Case {
  const char* what;
  bool noisy;
  double error_px, rms_px, position_mm, angle_deg;
};
const Ox4Case kOx4Cases[] = {
    {"clean", false, 0.3, 0.3, 10, 0.2},
    {"noise and blur", true, 0.5, 0.5, 20, 0.4},
};

// From 50 mm and 3 degrees off, each camera on its pattern's crossings: its own board in
// front of it and the two corner boards beside it, far out in the lens.
TEST_F(Ox4Sample, CalibratesAllFourCameras) {
  for (const Ox4Case& c : kOx4Cases) {
    SCOPED_TRACE(c.what);
    SampleCore s(pictures_, c.noisy);
    srand(31);
    s.offset_all(50, 3);
    EXPECT_EQ(cal_ox4_calibrate_all(qvsvm_sample::kOx4ExtraLength), 0u);
    for (int i = 0; i < kCameraCount; ++i) {
      SCOPED_TRACE(qvsvm_sample::kCameras[i].name);
      const Fit f = fit_of(*s.cameras[i], i, pattern_crossings(i));
      EXPECT_LT(f.rms_px, c.rms_px);
      EXPECT_LT(f.position_mm, c.position_mm);
      EXPECT_LT(f.angle_deg, c.angle_deg);
    }
  }
}

// The error each camera's pattern fit returns, the base placed as the calibration places it.
TEST_F(Ox4Sample, PatternFitReturnsItsError) {
  for (const Ox4Case& c : kOx4Cases) {
    SCOPED_TRACE(c.what);
    SampleCore s(pictures_, c.noisy);
    CalParamMaskScope pose(0xFF);
    Operator().curve_mode = 2;  // as the calibration sets it from the default mask
    srand(43);
    s.offset_all(50, 3);
    ASSERT_EQ(cal_set_ox4_base(qvsvm_sample::kOx4ExtraLength, true), 1);
    for (int i = 0; i < kCameraCount; ++i) {
      SCOPED_TRACE(qvsvm_sample::kCameras[i].name);
      vec2_f32 marks[4];
      cal_detect_ox4_markers(marks, s.cameras[i]);
      const float e = cal_load_pattern(s.cameras[i], "Ox4", marks);
      EXPECT_GT(e, 0);
      EXPECT_LT(e, c.error_px);
    }
  }
}

// Where the searches start from, and the cameras that must get there. From 30 mm and 2
// degrees the rear camera's offsets all move its picture the same way (its x shift with its
// yaw, its y and z shifts with its pitch): its projections start up to 32 px from their
// crossings, farther than the 28 px between its board's far rows, and a nearest assignment
// takes a row of wrong crossings the fit cannot leave. In the clean pictures the rear
// camera's two crossings on the centre line are ideal X-corners on pixel borders, which the
// segment test does not find; its search fits the other thirteen.
struct SearchCase {
  const char* what;
  bool noisy;
  float mm, deg;
  uint32_t cameras;  // bit i: camera i
};
const SearchCase kSearchCases[] = {
    {"noise and blur, 20 mm 1 degree", true, 20, 1, 0xF},
    {"noise and blur, 30 mm 2 degrees", true, 30, 2, 0xD},
    {"clean, 20 mm 1 degree", false, 20, 1, 0xF},
    {"clean, 30 mm 2 degrees", false, 30, 2, 0xD},
};

TEST_F(Ox4Sample, MarkerSearchOfEveryCamera) {
  for (const SearchCase& c : kSearchCases) {
    SCOPED_TRACE(c.what);
    SampleCore s(pictures_, c.noisy);
    CalParamMaskScope pose(0xFF);
    srand(37);
    s.offset_all(c.mm, c.deg);
    for (int i = 0; i < kCameraCount; ++i) {
      if (!(c.cameras >> i & 1)) continue;
      SCOPED_TRACE(qvsvm_sample::kCameras[i].name);
      const float e = search_markers(s.cameras[i]);
      EXPECT_GE(e, 0);
      EXPECT_LT(e, kCalSearchGood);
      const Fit f = fit_of(*s.cameras[i], i);
      EXPECT_LT(f.rms_px, kCalSearchGood);
      EXPECT_LT(f.position_mm, 10);
      EXPECT_LT(f.angle_deg, 0.2);
    }
  }
}

TEST_F(Ox4Sample, InlineCalibrationOfFourCameras) {
  for (const SearchCase& c : {kSearchCases[0], kSearchCases[1], kSearchCases[2]}) {
    SCOPED_TRACE(c.what);
    SampleCore s(pictures_, c.noisy);
    srand(41);
    s.offset_all(c.mm, c.deg);
    EXPECT_EQ(cal_inline_calibrate_all() & c.cameras, 0u);
    for (int i = 0; i < kCameraCount; ++i) {
      if (!(c.cameras >> i & 1)) continue;
      const Fit f = fit_of(*s.cameras[i], i);
      EXPECT_LT(f.position_mm, 10) << i;
      EXPECT_LT(f.angle_deg, 0.2) << i;
    }
  }
}

}  // namespace
