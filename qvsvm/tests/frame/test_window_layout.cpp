// The first-use tiles of the core's windows: inside the display, and apart where they are open
// together.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "frame/qvsvm_window_layout.h"

namespace {

using S = WindowSlot;

// The windows an engineer has open at once: the engineering window with its log and the
// calibration panel and the evaluation; or with the master calibration window and the
// evaluation; or with the custom view. The options share their place with the custom view, the
// camera information with the master calibration window.
const std::vector<std::vector<S>> kOpenTogether = {
    {S::kEngineering, S::kLog, S::kCalOptions, S::kCalCameraInfo, S::kEvaluation},
    {S::kEngineering, S::kLog, S::kMasterCalibration, S::kEvaluation},
    {S::kEngineering, S::kLog, S::kCustomView, S::kCalCameraInfo, S::kEvaluation},
};

float overlap(const WindowRect& a, const WindowRect& b) {
  const float w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  const float h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

std::string describe(S s, const WindowRect& r) {
  return std::string(WindowSlotTitle(s)) + " " + std::to_string(r.x) + "," + std::to_string(r.y) + " " +
         std::to_string(r.w) + "x" + std::to_string(r.h);
}

// Frame heights of the default font, the UI's font (57 px at 0.3) and that font at twice the size.
constexpr float kFrameHeights[] = {kDefaultFrameHeight, 57 * 0.3f + 6, 2 * 57 * 0.3f + 6};

TEST(WindowLayout, SlotsOpenTogetherTileTheDisplay) {
  const float displays[][2] = {{1280, 720}, {1920, 1080}, {1024, 600}, {3840, 2160}};
  for (const float frame_h : kFrameHeights)
    for (const auto& d : displays) {
      SCOPED_TRACE(std::to_string((int)d[0]) + "x" + std::to_string((int)d[1]) + ", rows of " +
                   std::to_string(frame_h) + " px");
      for (int i = 0; i < (int)S::kCount; ++i) {
        const WindowRect r = WindowSlotRect((S)i, d[0], d[1], frame_h);
        SCOPED_TRACE(describe((S)i, r));
        EXPECT_GE(r.x, 0);
        EXPECT_GE(r.y, 0);
        EXPECT_LE(r.x + r.w, d[0]);
        EXPECT_LE(r.y + r.h, d[1]);
        EXPECT_GE(r.w, 200) << "room for a row of controls";
        EXPECT_GE(r.h, 120) << "room for a few lines";
        EXPECT_EQ(r.x, std::round(r.x));
        EXPECT_EQ(r.w, std::round(r.w));
      }
      for (const auto& set : kOpenTogether)
        for (size_t a = 0; a < set.size(); ++a)
          for (size_t b = a + 1; b < set.size(); ++b) {
            const WindowRect ra = WindowSlotRect(set[a], d[0], d[1], frame_h);
            const WindowRect rb = WindowSlotRect(set[b], d[0], d[1], frame_h);
            EXPECT_EQ(overlap(ra, rb), 0) << describe(set[a], ra) << " and " << describe(set[b], rb);
          }
      // the first set covers the display without a gap
      float area = 0;
      for (S s : kOpenTogether[0]) {
        const WindowRect r = WindowSlotRect(s, d[0], d[1], frame_h);
        area += r.w * r.h;
      }
      EXPECT_EQ(area, d[0] * d[1]);
    }
}

TEST(WindowLayout, LogAtTheBottomFullWidthAFewLinesHigh) {
  for (const auto& d : {std::pair{1280.f, 720.f}, std::pair{1920.f, 1080.f}}) {
    const WindowRect log = WindowSlotRect(S::kLog, d.first, d.second);
    EXPECT_EQ(log.x, 0);
    EXPECT_EQ(log.w, d.first);
    EXPECT_EQ(log.y + log.h, d.second);
    EXPECT_GE(log.h, 140);
    EXPECT_LE(log.h, 240);
    // the engineering window's title stays clear of it
    EXPECT_LE(WindowSlotRect(S::kEngineering, d.first, d.second).y + 30, log.y);
  }
}

TEST(WindowLayout, AnUnusableDisplaySizeGivesTheSampleDisplaysTiles) {
  const float bad[][2] = {{0, 0}, {-5, 720}, {1280, NAN}, {INFINITY, 720}, {0.5f, 0.5f}};
  for (const auto& d : bad)
    for (int i = 0; i < (int)S::kCount; ++i) {
      const WindowRect r = WindowSlotRect((S)i, d[0], d[1]), want = WindowSlotRect((S)i, 1280, 720);
      EXPECT_EQ(r.x, want.x);
      EXPECT_EQ(r.y, want.y);
      EXPECT_EQ(r.w, want.w);
      EXPECT_EQ(r.h, want.h);
    }
}

TEST(WindowLayout, AnUnusableFrameHeightGivesTheDefaultFontsTiles) {
  for (const float frame_h : {0.0f, -19.0f, NAN, INFINITY})
    for (int i = 0; i < (int)S::kCount; ++i) {
      const WindowRect r = WindowSlotRect((S)i, 1280, 720, frame_h), want = WindowSlotRect((S)i, 1280, 720);
      EXPECT_EQ(r.y, want.y);
      EXPECT_EQ(r.h, want.h);
    }
}

// The middle column's upper tile grows with the rows of controls, the evaluation below it.
TEST(WindowLayout, TheUpperMiddleTileGrowsWithTheFrameHeight) {
  const WindowRect small = WindowSlotRect(S::kCustomView, 1280, 720, kFrameHeights[0]);
  const WindowRect large = WindowSlotRect(S::kCustomView, 1280, 720, kFrameHeights[1]);
  EXPECT_GT(large.h, small.h + 10 * (kFrameHeights[1] - kFrameHeights[0]));
  EXPECT_EQ(WindowSlotRect(S::kEvaluation, 1280, 720, kFrameHeights[1]).y, large.h);
}

TEST(WindowLayout, ASmallDisplayStillHoldsEverySlot) {
  for (int i = 0; i < (int)S::kCount; ++i) {
    const WindowRect r = WindowSlotRect((S)i, 320, 240);
    EXPECT_GE(r.x, 0);
    EXPECT_GE(r.y, 0);
    EXPECT_GT(r.w, 0);
    EXPECT_GT(r.h, 0);
    EXPECT_LE(r.x + r.w, 320);
    EXPECT_LE(r.y + r.h, 240);
  }
}

}  // namespace
