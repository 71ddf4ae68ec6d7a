// Surround-mesh builders: mesh sizes, sector tables, blend ramps, the floor extent, the ring's
// outer edge, index ranges for every allowed angle pair, and the refused settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "host/qvsvm_records.h"
#include "log_capture.h"
#include "scene/qvsvm_surround.h"

namespace {

// The buffers one build call fills, with the sector table s and the points per column n that
// ProjSurfaceIndexRange needs to find a camera's part of the indices.
struct Mesh {
  TGLAttribBuffer vb;
  TGLIndexBuffer ib;
  uint16_t s[8] = {};
  int32_t n = 0;
  const QV_V3C* v() const { return static_cast<const QV_V3C*>(vb.GetLocalData()); }
  const uint16_t* i() const { return static_cast<const uint16_t*>(ib.GetLocalData()); }
};

// The settings are global to the process, so each test starts from default settings and puts the
// old ones back.
class Surround : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = ProjSurfaceSettings();
    ProjSurfaceSettings() = QV_PROJ_SURFACE_SETTINGS{};
    SetDefaultVehicleSpec(&spec);
    SetDefaultClipRect(&spec);
  }
  // Runs after a failed ASSERT too, so changed settings don't reach later tests.
  void TearDown() override { ProjSurfaceSettings() = saved; }
  // Keeps the builder's return value in m.n: the points per column, or 0 when the settings are
  // refused.
  int32_t Bowl(Mesh& m) { return m.n = BuildBowlMesh(m.s, &m.vb, &m.ib, &spec); }
  int32_t Top(Mesh& m) { return m.n = BuildTopviewMesh(m.s, &m.vb, &m.ib, &spec); }

  QV_PROJ_SURFACE_SETTINGS saved;
  QV_VEHICLE_SPEC spec{};
  qvx_test::LogCapture log;
};

// Both meshes have 76 columns and 8 apron points: 76 * 27 + 8 = 2060 and 76 * 41 + 8 = 3124. Their
// indices cover 84 strips, the last 8 of them repeats, plus two aprons of 6 indices: 84 * 26 * 6 +
// 12 = 13116 and 84 * 40 * 6 + 12 = 20172.
TEST_F(Surround, MeshSizesAtTheInitialSettings) {
  Mesh bowl, top;
  EXPECT_EQ(Bowl(bowl), 27);
  EXPECT_EQ(bowl.vb.GetLocalLength(), 2060);
  EXPECT_EQ(bowl.ib.GetLocalLength(), 13116);
  EXPECT_EQ(Top(top), 41);
  EXPECT_EQ(top.vb.GetLocalLength(), 3124);
  EXPECT_EQ(top.ib.GetLocalLength(), 20172);
  for (const Mesh* m : {&bowl, &top})
    for (int k = 0; k < m->ib.GetLocalLength(); ++k) ASSERT_LT(m->i()[k], m->vb.GetLocalLength()) << k;
}

TEST_F(Surround, SectorTables) {
  uint16_t s[8];
  FillSectorTable(s, ProjSurfaceSettings());
  const uint16_t initial[8] = {0, 8, 29, 37, 38, 46, 67, 75};
  EXPECT_EQ(memcmp(s, initial, sizeof s), 0);
  QV_PROJ_SURFACE_SETTINGS t;
  // The expected values fit 5 degrees per column: (90 - 45 - 20) / 5 = 5 and (90 - 45) / 5 = 9,
  // then mirrored from column 37 as 37 - 9 = 28 and 37 - 5 = 32.
  t.front_view_angle = 45, t.front_blend_angle = 20;
  FillSectorTable(s, t);
  EXPECT_EQ(s[0], 5);
  EXPECT_EQ(s[1], 9);
  EXPECT_EQ(s[2], 28);
  EXPECT_EQ(s[3], 32);
}

TEST_F(Surround, BlendRampsRiseFromTheFrontCameraSide) {
  Mesh m;
  ASSERT_EQ(Bowl(m), 27);
  // Reads row 13, the middle of the 27 points in a column.
  auto alpha = [&](int column) { return m.v()[column * 27 + 13].a; };
  EXPECT_EQ(alpha(8), 0);
  for (int c = 7; c >= 1; --c) {
    // 255 spread over 8 columns is 31.875 a step, so whole alpha values differ by 31 or 32.
    const int step = alpha(c) - alpha(c + 1);
    EXPECT_TRUE(step == 31 || step == 32) << c << " " << step;
  }
  EXPECT_EQ(alpha(0), 255);
  // the other three ramps start at the column next to the front or rear camera's sector
  EXPECT_EQ(alpha(29), 0);
  EXPECT_EQ(alpha(46), 0);
  EXPECT_EQ(alpha(67), 0);
  EXPECT_EQ(alpha(37), 255);
  // One column short of the ramp's end: 7/8 of 255 is about 223.
  EXPECT_GT(alpha(36), 220);
  // Column 8 has alpha 0 yet keeps full red, so the blend is carried by alpha and not by darkening
  // the colour.
  for (int k = 0; k < 27; ++k) EXPECT_EQ(m.v()[8 * 27 + k].r, 255);
}

TEST_F(Surround, BowlFloorFollowsTheVehicleLength) {
  struct Case {
    float length, extent;
  } cases[] = {{4975, 3000}, {7000, 4000}, {9999, 6000}, {10000, 8000}};
  for (const Case& c : cases) {
    // A value no case expects, so the check below passes only if the build itself writes the
    // extent back to the settings.
    ProjSurfaceSettings().surface_extent = 123;
    spec.length = c.length;
    Mesh m;
    ASSERT_EQ(Bowl(m), 27);
    EXPECT_EQ(ProjSurfaceSettings().surface_extent, c.extent);
    // column 0 runs right from (right, yF - R): floor, arc, then the 3000 mm wall up to 5000
    const QV_V3C* col = m.v();
    const float right = spec.cliprect.right;
    EXPECT_NEAR(col[15].x - right, c.extent, 0.5f);
    EXPECT_NEAR(col[15].z, 0, 1e-3);
    // The arc goes 2000 mm out and 2000 mm up, and the wall then adds 3000 mm of height only,
    // which gives z = 5000.
    EXPECT_NEAR(col[26].x - right, c.extent + 2000, 1);
    EXPECT_NEAR(col[26].z, 5000, 1);
  }
}

TEST_F(Surround, TopViewOuterEdgeLies8000mmOutside) {
  Mesh m;
  ASSERT_EQ(Top(m), 41);
  const rect_f32 c = spec.cliprect;
  // The rounded rectangle reaches 50 mm past the clip rectangle at the front and rear, but not at
  // the sides.
  const float R = 100, yF = c.top + 50, yB = c.bottom - 50;
  for (int col = 0; col < kSurroundColumns; ++col) {
    const QV_V3C& outer = m.v()[col * 41 + 40];
    const QV_V3C& inner = m.v()[col * 41];
    EXPECT_NEAR(std::hypot(outer.x - inner.x, outer.y - inner.y), 8000, 1) << col;
    EXPECT_EQ(outer.z, 0);
    // the inner point lies on the rounded rectangle
    const float qx = std::fmax(std::fabs(inner.x - (c.left + c.right) / 2) - ((c.right - c.left) / 2 - R), 0);
    const float qy = std::fmax(std::fabs(inner.y - (yF + yB) / 2) - ((yF - yB) / 2 - R), 0);
    EXPECT_NEAR(std::hypot(qx, qy), R, 0.05f) << col;
  }
  EXPECT_NEAR(m.v()[40].x, c.right + 8000, 0.5f);
  EXPECT_NEAR(m.v()[38 * 41 + 40].x, c.left - 8000, 0.5f);
}

// A strip is 26 * 6 indices. Ranges that start after the front apron are shifted by 6, and the
// right range, after both aprons, by 12. The right range runs from strip 67 through the repeated
// strips to 84, so it is 17 strips in one piece.
TEST_F(Surround, IndexRangesAtTheInitialSettings) {
  Mesh m;
  ASSERT_EQ(Bowl(m), 27);
  struct Case {
    const char* name;
    int32_t first, count;
  } cases[] = {{"front", 0, (37 * 26 + 1) * 6},
               {"rear", (38 * 26 + 1) * 6, (37 * 26 + 1) * 6},
               {"left", (29 * 26 + 1) * 6, 17 * 26 * 6},
               {"right", (67 * 26 + 2) * 6, 17 * 26 * 6}};
  for (const Case& c : cases) {
    int32_t first = -1, count = -1;
    ASSERT_TRUE(ProjSurfaceIndexRange(c.name, m.n, m.s, &first, &count));
    EXPECT_EQ(first, c.first) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
  }
  // Values no range would give, to show that an unknown name leaves both outputs untouched.
  int32_t first = 5, count = 6;
  EXPECT_FALSE(ProjSurfaceIndexRange("Plane", m.n, m.s, &first, &count));
  EXPECT_EQ(first, 5);
  EXPECT_EQ(count, 6);
  // the right range ends at the end of the index data, after the copied strips of columns 0-8
  ProjSurfaceIndexRange("right", m.n, m.s, &first, &count);
  EXPECT_EQ(first + count, m.ib.GetLocalLength());
  // the front apron lies inside the front range, the rear apron inside the rear range
  const int32_t L = m.vb.GetLocalLength() - 8;
  EXPECT_EQ(m.i()[8 * 26 * 6], L);
  // The extra 6 skips the front apron's indices, which come earlier in the list.
  EXPECT_EQ(m.i()[46 * 26 * 6 + 6], L + 4);
}

// Every range of every mesh inside the index data, for every allowed front and rear pair.
TEST_F(Surround, EveryAllowedAnglePairKeepsRangesInsideTheIndexData) {
  for (int front = 0; front < 2; ++front)
    for (int view = 0; view <= 90; ++view)
      for (int blend = 0; view + blend <= 90; ++blend) {
        // A reference to the live settings, so the assignments below are what the builders read.
        // The side not being varied stays at its defaults.
        QV_PROJ_SURFACE_SETTINGS& s = ProjSurfaceSettings();
        s = QV_PROJ_SURFACE_SETTINGS{};
        (front ? s.front_view_angle : s.rear_view_angle) = view;
        (front ? s.front_blend_angle : s.rear_blend_angle) = blend;
        // the top view (same layout, longer profile) on a sample of the pairs
        for (int kind = 0; kind < (blend % 7 == 0 ? 2 : 1); ++kind) {
          Mesh m;
          ASSERT_GT(kind ? Top(m) : Bowl(m), 0);
          const int32_t total = m.ib.GetLocalLength();
          for (const char* name : {"front", "rear", "left", "right"}) {
            int32_t first, count;
            ASSERT_TRUE(ProjSurfaceIndexRange(name, m.n, m.s, &first, &count));
            ASSERT_GE(first, 0);
            ASSERT_GE(count, 0);
            ASSERT_LE(first + count, total) << name << " front " << front << " " << view << "/" << blend;
          }
        }
      }
}

// With a view angle of 48 the sector edges fall between columns and are cut to whole ones, so the
// left span s[2]..s[5] comes out one strip longer than the right one. The right count therefore
// can't be borrowed from the left.
TEST_F(Surround, TruncatedSectorsKeepTheRightRangeInsideTheData) {
  ProjSurfaceSettings().front_view_angle = 48;
  ProjSurfaceSettings().front_blend_angle = 42;
  Mesh m;
  ASSERT_EQ(Bowl(m), 27);
  int32_t first, count;
  ProjSurfaceIndexRange("right", m.n, m.s, &first, &count);
  EXPECT_EQ(first + count, m.ib.GetLocalLength());
  // the span of s2..s5 would run one strip past the data
  EXPECT_EQ(first + (m.s[5] - m.s[2]) * 26 * 6, m.ib.GetLocalLength() + 156);
}

// Round R must be above 0 and at most half the width, angles can't be negative, and view plus
// blend may not pass 90 on either side. NaN fails every ordered comparison, so a check written
// only as "too small or too large" would let it through.
TEST_F(Surround, RefusedSettingsLeaveTheBuffersAlone) {
  struct Case {
    const char* what;
    void (*set)(QV_PROJ_SURFACE_SETTINGS&);
  } cases[] = {
      {"Round R 0", [](QV_PROJ_SURFACE_SETTINGS& s) { s.round_r = 0; }},
      {"Round R negative", [](QV_PROJ_SURFACE_SETTINGS& s) { s.round_r = -5; }},
      {"Round R over half the width", [](QV_PROJ_SURFACE_SETTINGS& s) { s.round_r = 1000; }},
      {"Round R NaN", [](QV_PROJ_SURFACE_SETTINGS& s) { s.round_r = NAN; }},
      {"negative view angle", [](QV_PROJ_SURFACE_SETTINGS& s) { s.front_view_angle = -1; }},
      {"negative blend angle", [](QV_PROJ_SURFACE_SETTINGS& s) { s.rear_blend_angle = -5; }},
      {"front over 90", [](QV_PROJ_SURFACE_SETTINGS& s) { s.front_blend_angle = 41; }},
      {"rear over 90", [](QV_PROJ_SURFACE_SETTINGS& s) { s.rear_view_angle = 51; }},
  };
  for (const Case& c : cases) {
    ProjSurfaceSettings() = QV_PROJ_SURFACE_SETTINGS{};
    c.set(ProjSurfaceSettings());
    // Drops the messages of earlier cases, so the one found below comes from this case.
    log.clear();
    Mesh bowl, top;
    EXPECT_EQ(Bowl(bowl), 0) << c.what;
    EXPECT_EQ(Top(top), 0) << c.what;
    EXPECT_EQ(bowl.vb.GetLocalLength() + bowl.ib.GetLocalLength() + top.vb.GetLocalLength(), 0) << c.what;
    EXPECT_TRUE(log.contains_text('!', "projection surface settings refused")) << c.what;
  }
  // exactly half the width is allowed: the straight front and rear edges vanish
  ProjSurfaceSettings() = QV_PROJ_SURFACE_SETTINGS{};
  ProjSurfaceSettings().round_r = (spec.cliprect.right - spec.cliprect.left) / 2;
  Mesh m;
  ASSERT_EQ(Bowl(m), 27);
  // Edges of zero length are where a division by length would show up as NaN or infinity.
  for (int k = 0; k < m.vb.GetLocalLength(); ++k) ASSERT_TRUE(std::isfinite(m.v()[k].x)) << k;
}

}  // namespace
