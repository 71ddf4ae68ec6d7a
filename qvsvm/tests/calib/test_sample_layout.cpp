// The sample's Ox4 calibration layout held against the truth: each camera has its own four
// discs, and no other, in the region of its picture the Ox4 detection keeps, sees them clockwise
// from the top left in the order of the pattern's marks, and the ellipse detector finds them
// where the camera maps their centres; the pattern's marks are the disc centres on the floor
// once the marker base is placed, and the pattern's checkers and each camera's markers lie on
// board crossings that the camera's picture shows as X-corners.
#include <duktape.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "calib/qvsvm_cal_points.h"
#include "calib/qvsvm_cal_record.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_script.h"
#include "qvx/image/qvx_corner.h"
#include "qvx/image/qvx_ellipse.h"
#include "sample.h"
#include "scene.h"
#include "scene_test_support.h"

namespace {

using qvsvm_sample::kCameraCount;
using qvsvm_sample::kOx4Discs;
using qvsvm_sample::Ox4Disc;

constexpr int kW = qvsvm_sample::kDeviceWidth, kH = qvsvm_sample::kDeviceHeight;
// The calibration windows and the command processor grow the base by 400 + 200 x step, from
// step 4.
constexpr double kExtraLength = qvsvm_sample::kOx4ExtraLength;
constexpr float kDefaultMargins[4] = {0.2f, 0.4f, 0.2f, 0};
// Rim points keep this far from the kept region's edges: inside for the camera's own discs,
// outside for the others'.
constexpr double kEdgeClearance = 8;

struct P2 {
  double x, y;
};

// The columns [left, right) and rows [top, bottom) the Ox4 detection keeps: each margin is the
// image size times its fraction, truncated, then made even.
struct Kept {
  int left, top, right, bottom;
  // How far inside (positive) or outside (negative) the point lies.
  double inside(P2 p) const { return std::min({p.x - left, right - p.x, p.y - top, bottom - p.y}); }
};
Kept kept_of(const float margins[4]) {
  const auto cut = [](int size, float f) {
    const int v = (int)((float)size * f);
    return v - (v & 1);
  };
  return {cut(kW, margins[0]), cut(kH, margins[1]), kW - cut(kW, margins[2]), kH - cut(kH, margins[3])};
}

P2 map_to_image(const TQVCamera& camera, double x, double y) {
  const float in[2] = {(float)x, (float)y};
  float out[2];
  camera.MapPhyToStdCoord(out, 8, in, 8, 1, 2);
  return {out[0], out[1]};
}

// A disc's outline in the picture: 72 rim points (those the lens shows), their centre and the
// nearest and farthest of them from it (about the ellipse's semi-axes).
struct Rim {
  std::vector<P2> points;
  bool whole = true;
  P2 centre{0, 0};
  double minor = 1e9, major = 0;
  // The least (sign -1) or the most (sign 1) any rim point lies inside the kept region.
  double deepest_edge(const Kept& k, double sign) const {
    double d = -sign * 1e9;
    for (const P2& p : points) d = sign > 0 ? std::max(d, k.inside(p)) : std::min(d, k.inside(p));
    return d;
  }
};
Rim rim_of(const qvx_scene::Projector& lens, const Ox4Disc& d) {
  Rim r;
  for (int deg = 0; deg < 360; deg += 5) {
    P2 p;
    const double a = deg * M_PI / 180;
    if (!lens.project(d.x + d.radius * std::cos(a), d.y + d.radius * std::sin(a), &p.x, &p.y)) {
      r.whole = false;
      continue;
    }
    r.points.push_back(p);
  }
  for (const P2& p : r.points)
    r.centre.x += p.x / (double)r.points.size(), r.centre.y += p.y / (double)r.points.size();
  for (const P2& p : r.points) {
    const double d = std::hypot(p.x - r.centre.x, p.y - r.centre.y);
    r.minor = std::min(r.minor, d), r.major = std::max(r.major, d);
  }
  return r;
}

// Distance from a floor point to a board's squares (0 on the board).
double distance_to_board(const qvx_scene::Checkerboard& b, double x, double y) {
  const double c = std::cos(b.angle_deg * M_PI / 180), s = std::sin(b.angle_deg * M_PI / 180);
  const double u = (x - b.x) * c + (y - b.y) * s, v = -(x - b.x) * s + (y - b.y) * c;
  const double du = std::max({0.0, -u, u - b.square * b.cols}),
               dv = std::max({0.0, -v, v - b.square * b.rows});
  return std::hypot(du, dv);
}

// Whether the floor point is an interior crossing of one of the floor's boards (an X-corner:
// four squares meet there).
bool interior_crossing(const qvx_scene::Floor& floor, double x, double y) {
  for (const qvx_scene::Checkerboard& b : floor.boards) {
    const double c = std::cos(b.angle_deg * M_PI / 180), s = std::sin(b.angle_deg * M_PI / 180);
    const double u = ((x - b.x) * c + (y - b.y) * s) / b.square,
                 v = (-(x - b.x) * s + (y - b.y) * c) / b.square;
    const double i = std::round(u), j = std::round(v);
    if (std::fabs(u - i) * b.square < 1e-3 && std::fabs(v - j) * b.square < 1e-3 && i > 0 && i < b.cols &&
        j > 0 && j < b.rows)
      return true;
  }
  return false;
}

// The configuration as the core evaluates it ("svm=" + the text in its script heap).
qv::qv_var_t evaluate(const std::string& text) {
  duk_hthread* ctx = CreateScriptHeap();
  const std::string script = "svm=" + text;
  EXPECT_TRUE(EvaluateScript(ctx, script.data(), script.size()));
  duk_get_global_string(ctx, "svm");
  qv::qv_var_t v = ConfigValueFromDuk(ctx, -1);
  DestroyScriptHeap(ctx);
  return v;
}

// The numbers of a list value (an array of numbers or one number), filled up to def's length
// from def.
std::vector<double> numbers(qv::qv_var_t v, std::vector<double> def = {}) {
  std::vector<double> out;
  int ok = 0;
  if (qv::var_get_type(v) == qv::QV_TYPE_ARR) {
    const qv::qv_var_t* items = qv::var_get_arr(v);
    for (int32_t i = 0; i < qv::rcm_length(items); ++i) {
      out.push_back(qv::var_as_f64(items[i], &ok));
      EXPECT_TRUE(ok) << "element " << i << " is a number";
    }
  } else if (const double d = qv::var_as_f64(v, &ok); ok) {
    out.push_back(d);
  }
  for (size_t i = out.size(); i < def.size(); ++i) out.push_back(def[i]);
  return out;
}

// One camera's pattern as the Ox4 calibration lays it on the floor: each entry's frame (origin
// O shifted by its anchor, first axis X, second Y = (-X.y, X.x)) puts the frame point (u, v)
// at O + u X + v Y; the marks are (u, v), (u + width, v), (u + width, v - height),
// (u, v - height) from "marks" -> "origin" and "size"; the checkers are every (x, y) of a grid
// but the pairs whose x is in "ex_x" and whose y is in "ex_y". Keys an entry leaves out take
// their initial values here (the sample's entries give every key).
struct Pattern {
  std::vector<P2> marks, checkers;
};
Pattern pattern_of(qv::qv_var_t entries, P2 front, P2 rear) {
  Pattern p;
  if (qv::var_get_type(entries) != qv::QV_TYPE_ARR) return p;
  const qv::qv_var_t* e = qv::var_get_arr(entries);
  for (int32_t n = 0; n < qv::rcm_length(e); ++n) {
    const char* anchor = qv::var_as_cstr(qv::var_find_dotted(e[n], "coord.anchor", -1));
    const P2 shift = !anchor                 ? P2{0, 0}
                     : !strcmp(anchor, "fr") ? front
                     : !strcmp(anchor, "bk") ? rear
                                             : P2{0, 0};
    const std::vector<double> o = numbers(qv::var_find_dotted(e[n], "coord.origin", -1), {0, 0});
    const std::vector<double> x = numbers(qv::var_find_dotted(e[n], "coord.x_axis", -1), {1, 0});
    const auto at = [&](double u, double v) {
      return P2{o[0] + shift.x + u * x[0] - v * x[1], o[1] + shift.y + u * x[1] + v * x[0]};
    };
    if (qv::var_get_type(qv::var_find_dotted(e[n], "marks", -1)) == qv::QV_TYPE_OBJ) {
      const std::vector<double> size = numbers(qv::var_find_dotted(e[n], "marks.size", -1), {260, 260});
      const std::vector<double> m = numbers(qv::var_find_dotted(e[n], "marks.origin", -1), {0, 0});
      p.marks = {at(m[0], m[1]), at(m[0] + size[0], m[1]), at(m[0] + size[0], m[1] - size[1]),
                 at(m[0], m[1] - size[1])};
    }
    const qv::qv_var_t grids = qv::var_find_dotted(e[n], "checkers", -1);
    const qv::qv_var_t* g = qv::var_get_type(grids) == qv::QV_TYPE_ARR ? qv::var_get_arr(grids) : nullptr;
    for (int32_t k = 0; k < qv::rcm_length(g); ++k) {
      const std::vector<double> xs = numbers(qv::var_find_dotted(g[k], "x", -1)),
                                ys = numbers(qv::var_find_dotted(g[k], "y", -1)),
                                ex_x = numbers(qv::var_find_dotted(g[k], "ex_x", -1)),
                                ex_y = numbers(qv::var_find_dotted(g[k], "ex_y", -1));
      const auto in = [](const std::vector<double>& list, double v) {
        return std::any_of(list.begin(), list.end(),
                           [&](double w) { return std::fabs(w - v) <= 1.1920929e-7; });
      };
      for (double v : ys)
        for (double u : xs)
          if (!(in(ex_y, v) && in(ex_x, u))) p.checkers.push_back(at(u, v));
    }
  }
  return p;
}

// The four sample cameras posed on their devices, read from the sample configuration by the
// core's own readers (markers by reflection, Ox4 margins by the calibration record), with
// their rendered pictures' green channels (the byte the gray copy takes of a BGRA frame).
class SampleLayout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    devices_ = new qvsvm_test::SizedDevice(kW, kH);
    core_ = new TQVSVM;
    core_->root = evaluate(qvsvm_sample::ConfigText());
    for (int i = 0; i < kCameraCount; ++i) {
      const std::string key = std::string("camera.") + qvsvm_sample::kCameras[i].name;
      auto* camera = new TQVCamera;
      FillCameraFromVar(camera, qv::var_find_dotted(core_->root, key.c_str(), -1));
      qvsvm_sample::PoseCamera(camera, i, &devices_->device);
      qv::rcm_named_add(&core_->cameras, qvsvm_sample::kCameras[i].name, camera);
      cameras_[i] = camera;
    }
    floor_ = new qvx_scene::Floor(qvsvm_sample::SampleFloor());
  }
  static void TearDownTestSuite() {
    delete core_;  // with its cameras
    delete devices_;
    delete floor_;
    for (auto& g : gray_) g.clear();
    core_ = nullptr;
    devices_ = nullptr;
    floor_ = nullptr;
  }

  static const TQVCamera& camera(int i) { return *cameras_[i]; }
  static qvx_scene::Projector lens(int i) {
    static QVX_IMAGE image = qvx_scene::size_only_image(kW, kH);
    return qvsvm_sample::ProjectorOf(*cameras_[i], &image);
  }
  static Kept kept(int i) { return kept_of(GetCAL_V0(cameras_[i])->ox4_exclusion); }

  // The camera's picture as the sample writes it, rendered on first use.
  static const std::vector<uint8_t>& gray(int i) {
    if (gray_[i].empty()) {
      QVX_IMAGE image = qvx_scene::size_only_image(kW, kH);
      qvx_scene::Scene scene;
      EXPECT_TRUE(qvx_scene::render(qvsvm_sample::SceneCameraOf(*cameras_[i], &image), *floor_, &scene));
      gray_[i].resize((size_t)kW * kH);
      for (size_t k = 0; k < gray_[i].size(); ++k) gray_[i][k] = scene.rgb[3 * k + 1];
    }
    return gray_[i];
  }

  // The camera's picture shows an X-corner at the floor point: the corner refinement of the
  // marker search, started a pixel off, settles within half a pixel of where the camera maps
  // the point, and the ring test accepts it there.
  static ::testing::AssertionResult shows_crossing(int i, P2 floor_point) {
    const P2 p = map_to_image(camera(i), floor_point.x, floor_point.y);
    if (!(p.x > 12 && p.y > 12 && p.x < kW - 12 && p.y < kH - 12))
      return ::testing::AssertionFailure() << "maps to " << p.x << ", " << p.y << ", at the picture's edge";
    qv::vec2_f32 at = {PositionToPixelIndex((float)p.x) + 0.7f, PositionToPixelIndex((float)p.y) - 0.6f};
    const qv::term_criteria eps = {qv::QV_TERM_EPS, 0, 1e-4f};
    int8_t status = 0;
    const std::vector<uint8_t>& g = gray(i);
    const qv::size2_i16 size = {(int16_t)kW, (int16_t)kH};
    qv::FindCornerSubPix(g.data(), size, {1, (int16_t)kW}, &at, 1, {4, 4}, {4, 4}, &eps, &status);
    const double off = std::hypot(PixelIndexToPosition(at.x) - p.x, PixelIndexToPosition(at.y) - p.y);
    if (status <= 0 || off > 0.5)
      return ::testing::AssertionFailure() << "refined " << off << " px from " << p.x << ", " << p.y;
    if (!qv::check_xcorner_ring(nullptr, g.data(), size, {1, (int16_t)kW}, &at, 3) &&
        !qv::check_xcorner_ring(nullptr, g.data(), size, {1, (int16_t)kW}, &at, 4))
      return ::testing::AssertionFailure() << "no X-corner at " << p.x << ", " << p.y;
    return ::testing::AssertionSuccess();
  }

  static qvsvm_test::SizedDevice* devices_;
  static TQVSVM* core_;
  static TQVCamera* cameras_[kCameraCount];
  static qvx_scene::Floor* floor_;
  static std::vector<uint8_t> gray_[kCameraCount];
};
qvsvm_test::SizedDevice* SampleLayout::devices_ = nullptr;
TQVSVM* SampleLayout::core_ = nullptr;
TQVCamera* SampleLayout::cameras_[kCameraCount] = {};
qvx_scene::Floor* SampleLayout::floor_ = nullptr;
std::vector<uint8_t> SampleLayout::gray_[kCameraCount];

// Each camera's discs lie on the floor clear of the boards, wholly inside the region of its
// picture the Ox4 detection keeps (with the configured margins and with the defaults), large
// enough for the detector and alike in size (the selection gives way for a fourth ellipse
// more than 1.5 times the size of the others), and clockwise m0..m3 from the top left: the
// left pair left of the right pair, each pair's first mark above its second, as the
// selection orders a full set. Every other camera's discs lie wholly outside that region.
TEST_F(SampleLayout, EachCameraKeepsItsOwnFourDiscsClockwiseFromTheTopLeft) {
  for (int i = 0; i < kCameraCount; ++i) {
    SCOPED_TRACE(qvsvm_sample::kCameras[i].name);
    const qvx_scene::Projector view = lens(i);
    const Kept configured = kept(i), defaults = kept_of(kDefaultMargins);
    double smallest = 1e9, largest = 0;
    P2 c[4];
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE("m" + std::to_string(k));
      const Ox4Disc& d = kOx4Discs[i][k];
      for (const qvx_scene::Checkerboard& b : floor_->boards)
        EXPECT_GE(distance_to_board(b, d.x, d.y) - d.radius, 100) << "clear of the boards and their corners";
      const Rim rim = rim_of(view, d);
      ASSERT_TRUE(rim.whole);
      EXPECT_GE(rim.deepest_edge(configured, -1), kEdgeClearance) << "inside the configured kept region by";
      EXPECT_GE(rim.deepest_edge(defaults, -1), kEdgeClearance) << "inside the default kept region by";
      EXPECT_GE(rim.minor, 10) << "semi-minor axis in pixels";
      smallest = std::min(smallest, rim.major), largest = std::max(largest, rim.major);
      c[k] = map_to_image(camera(i), d.x, d.y);
    }
    EXPECT_LT(largest, 1.5 * smallest);
    EXPECT_LT(std::max(c[0].x, c[3].x), std::min(c[1].x, c[2].x)) << "m0, m3 left of m1, m2";
    EXPECT_LT(c[0].y, c[3].y) << "m0 above m3";
    EXPECT_LT(c[1].y, c[2].y) << "m1 above m2";
    double area = 0;  // shoelace, rows down: clockwise on the picture is positive
    for (int k = 0; k < 4; ++k) area += c[k].x * c[(k + 1) % 4].y - c[(k + 1) % 4].x * c[k].y;
    EXPECT_GT(area, 0);
    for (int other = 0; other < kCameraCount; ++other) {
      if (other == i) continue;
      for (int k = 0; k < 4; ++k) {
        EXPECT_LE(rim_of(view, kOx4Discs[other][k]).deepest_edge(configured, 1), -kEdgeClearance)
            << qvsvm_sample::kCameras[other].name << " m" << k << " outside the kept region by";
      }
    }
  }
}

// The Ox4 detection on each picture: the green channel inside the kept region (the rest 0), the
// ellipse detector with the detection's settings, the distinct four in the order top left, top
// right, bottom right, bottom left (selected ellipses 1, 3, 4, 2). The centres (pixel centres
// at integers) fall within 2 px of where the camera maps the discs' centres.
TEST_F(SampleLayout, TheEllipseDetectorFindsThemWhereTheCameraMapsTheirCentres) {
  struct Tables {
    std::unique_ptr<uint64_t[]> keys{new uint64_t[qv::QV_PAIR_MEMO_SIZE]};
    std::unique_ptr<qv::arc_pair_data[]> records{new qv::arc_pair_data[qv::QV_PAIR_MEMO_SIZE]};
    std::vector<qv::vec2_f32> midpoints = std::vector<qv::vec2_f32>(std::max(kW, 1920));
  } tables;
  qv::ellipse_detector_state* d = qv::ellipse_detector();
  const qv::ellipse_detector_state saved = *d;
  d->min_arc_length = 8;   // "iThLength"
  d->min_arc_side = 3.0f;  // "fThObb"
  d->position_offset = 1.0f;
  d->chords_per_pair = 16;
  d->distance_to_contour = 0.3f;
  d->min_score = 0.5f;
  d->min_reliability = 0.1f;
  d->pair_keys = tables.keys.get();
  d->pair_records = tables.records.get();
  d->pair_memo_size = qv::QV_PAIR_MEMO_SIZE;
  d->midpoints = tables.midpoints.data();
  d->midpoint_capacity = (int32_t)tables.midpoints.size();
  double worst = 0;
  for (int i = 0; i < kCameraCount; ++i) {
    SCOPED_TRACE(qvsvm_sample::kCameras[i].name);
    const Kept k = kept(i);
    const std::vector<uint8_t>& g = gray(i);
    std::vector<uint8_t> work((size_t)kW * kH, 0);
    for (int y = k.top; y < k.bottom; ++y)
      memcpy(&work[(size_t)y * kW + k.left], &g[(size_t)y * kW + k.left], (size_t)(k.right - k.left));
    std::vector<qv::ellipse_candidate> items(20000);
    qv::ellipse_list list{0, (int32_t)items.size(), items.data()};
    qv::detect_ellipses(work.data(), {(int16_t)kW, (int16_t)kH}, &list);
    qv::ellipse_candidate selected[4] = {};
    ASSERT_EQ(qv::select_distinct_ellipses(&list, selected), 4);
    const qv::ellipse_candidate found[4] = {selected[0], selected[2], selected[3], selected[1]};
    for (int m = 0; m < 4; ++m) {
      const P2 want = map_to_image(camera(i), kOx4Discs[i][m].x, kOx4Discs[i][m].y);
      const double e =
          std::hypot(PixelIndexToPosition(found[m].xc) - want.x, PixelIndexToPosition(found[m].yc) - want.y);
      std::printf("%s m%d: disc (%.0f, %.0f) maps to (%.2f, %.2f), found %.2f px off\n",
                  qvsvm_sample::kCameras[i].name, m, kOx4Discs[i][m].x, kOx4Discs[i][m].y, want.x, want.y, e);
      EXPECT_LT(e, 2.0) << "m" << m;
      worst = std::max(worst, e);
    }
  }
  std::printf("worst centre %.2f px\n", worst);
  *d = saved;
}

// The pattern, with the marker base placed as the Ox4 calibration places it (its length grown
// by the extra length and centred on the car: rear edge (L - length) / 2, front edge that plus
// the length), puts the marks exactly on the camera's disc centres, and every checker on an
// interior board crossing that the camera's picture shows.
TEST_F(SampleLayout, ThePatternsMarksAreTheDiscCentresAndItsCheckersCrossingsTheCameraSees) {
  const qv::qv_var_t ox4 = cal_panel_get("Ox4");
  ASSERT_EQ(qv::var_get_type(ox4), qv::QV_TYPE_OBJ);
  const std::vector<double> base = numbers(qv::var_find_dotted(ox4, "base", -1));
  ASSERT_EQ(base.size(), 2u);
  const double length = base[1] + kExtraLength, rear = (qvsvm_sample::kVehicleLength - length) / 2;
  const P2 front_anchor = {0, rear + length}, rear_anchor = {0, rear};
  for (int i = 0; i < kCameraCount; ++i) {
    SCOPED_TRACE(qvsvm_sample::kCameras[i].name);
    const Pattern p =
        pattern_of(qv::var_find_dotted(ox4, qvsvm_sample::kCameras[i].name, -1), front_anchor, rear_anchor);
    ASSERT_EQ(p.marks.size(), 4u);
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(p.marks[(size_t)k].x, kOx4Discs[i][k].x, 1e-3) << "m" << k;
      EXPECT_NEAR(p.marks[(size_t)k].y, kOx4Discs[i][k].y, 1e-3) << "m" << k;
      const bool on_a_disc = std::any_of(floor_->circles.begin(), floor_->circles.end(), [&](const auto& c) {
        return std::hypot(c.cx - p.marks[(size_t)k].x, c.cy - p.marks[(size_t)k].y) < 1e-3 && c.radius >= 50;
      });
      EXPECT_TRUE(on_a_disc) << "m" << k << " on a disc of the floor";
    }
    EXPECT_GE(p.checkers.size(), 15u);
    for (const P2& c : p.checkers) {
      EXPECT_TRUE(interior_crossing(*floor_, c.x, c.y)) << c.x << ", " << c.y;
      EXPECT_TRUE(shows_crossing(i, c)) << c.x << ", " << c.y;
    }
  }
}

// Each camera's markers, read by reflection and expanded by the marker model, are a dozen or
// so single points without preset image positions, each on an interior board crossing that
// the camera's picture shows.
TEST_F(SampleLayout, EachCameraMarkerSitsOnACrossingTheCameraSees) {
  for (int i = 0; i < kCameraCount; ++i) {
    SCOPED_TRACE(qvsvm_sample::kCameras[i].name);
    const MARKER_INFO* markers = camera(i).cal_info;
    const int32_t n = qv::rcm_length(markers);
    EXPECT_GE(n, 10);
    EXPECT_LE(n, 20);
    for (int32_t k = 0; k < n; ++k) {
      EXPECT_EQ(markers[k].blks.x | markers[k].blks.y, 0) << k;
      EXPECT_EQ(markers[k].anchor, 0) << k;
      EXPECT_EQ(markers[k].pos_img.x, 0) << k;
      EXPECT_EQ(markers[k].pos_img.y, 0) << k;
    }
    MarkerPoint* points = nullptr;
    ASSERT_EQ(AppendMarkerPoints(&points, markers, -1, 0), n);
    for (int32_t k = 0; k < n; ++k) {
      const P2 at = {points[k].phy.x, points[k].phy.y};
      EXPECT_EQ(points[k].phy.z, 0) << k;
      EXPECT_TRUE(interior_crossing(*floor_, at.x, at.y)) << at.x << ", " << at.y;
      EXPECT_TRUE(shows_crossing(i, at)) << at.x << ", " << at.y;
      for (int32_t j = 0; j < k; ++j)
        EXPECT_FALSE(points[j].phy.x == points[k].phy.x && points[j].phy.y == points[k].phy.y)
            << "twice: " << k;
    }
    qv::rcm_free(&points);
  }
}

}  // namespace
