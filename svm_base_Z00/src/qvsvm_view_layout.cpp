#include "qvsvm_view_layout.h"

#include <cstring>

#include "host/qvsvm_core.h"
#include "startup/qvsvm_startup.h"

namespace {

struct LayoutRow {
  const char* name;
  // top view and views 1-3 with the top view on the right, then on the left
  rect_f32 top_right, views_right, top_left, views_left;
};

constexpr float kEdge = 0.003125f, kFar = 0.996875f;

// Zero-width rectangles at the display's right and left edges.
constexpr rect_f32 hidden_right(float bottom) { return {kFar, kEdge, kFar, bottom}; }
constexpr rect_f32 hidden_left(float bottom) { return {kEdge, kEdge, kEdge, bottom}; }

const LayoutRow kStyle0[] = {
    {"NORMAL  ",
     {0.625f, kEdge, kFar, 0.8334f},
     {kEdge, kEdge, 0.625f, 0.8334f},
     {kEdge, kEdge, 0.375f, 0.8334f},
     {0.375f, kEdge, kFar, 0.8334f}},
    {"WIDE    ",
     hidden_right(0.8334f),
     {kEdge, kEdge, kFar, 0.8334f},
     hidden_left(0.8334f),
     {kEdge, kEdge, kFar, 0.8334f}},
};
const LayoutRow kStyle1[] = {
    {"NORMAL  ",
     {0.6046875f, kEdge, kFar, kFar},
     {kEdge, kEdge, 0.6015625f, kFar},
     {kEdge, kEdge, 0.3953125f, kFar},
     {0.3984375f, kEdge, kFar, kFar}},
    {"WIDE    ",
     {kEdge, kEdge, kFar, kFar},
     {kEdge, kEdge, kFar, kFar},
     {kEdge, kEdge, kFar, kFar},
     {kEdge, kEdge, kFar, kFar}},
};
const LayoutRow kStyle2[] = {
    {"NORMAL  ",
     {0.7052084f, kEdge, kFar, kFar},
     {0, kEdge, 0.7010417f, kFar},
     {0, kEdge, 0.3739584f, kFar},
     {0.378125f, kEdge, kFar, kFar}},
    {"WIDE    ", hidden_right(kFar), {0, kEdge, kFar, kFar}, hidden_left(kFar), {0, kEdge, kFar, kFar}},
};

template <size_t N>
void apply_layout(const LayoutRow (&table)[N], uint64_t name, bool top_view_right, bool skip) {
  TQVSVM* core = g_core.load();
  if (skip || !core) return;
  for (const LayoutRow& row : table) {
    if (ViewLayoutName(row.name) != name) continue;
    const rect_f32 top = top_view_right ? row.top_right : row.top_left;
    const rect_f32 views = top_view_right ? row.views_right : row.views_left;
    for (int i = 0; i < 4; ++i)
      if (TQVView* v = core->scene_views[i]) v->layout = i == 0 ? top : views;
    return;
  }
}

uint32_t g_top_view_side = kTopViewRight;

}  // namespace

uint64_t ViewLayoutName(const char* eight) {
  uint64_t v = 0;
  memcpy(&v, eight, 8);
  return v;
}

void SetViewLayoutStyle0(uint64_t name, bool right, bool skip) { apply_layout(kStyle0, name, right, skip); }
void SetViewLayoutStyle1(uint64_t name, bool right, bool skip) { apply_layout(kStyle1, name, right, skip); }
void SetViewLayoutStyle2(uint64_t name, bool right, bool skip) { apply_layout(kStyle2, name, right, skip); }

uint32_t TopViewSide() { return g_top_view_side; }
void SetTopViewSide(uint32_t fourcc) { g_top_view_side = fourcc; }

void ApplyViewLayout(const char* eight) {
  const uint64_t name = ViewLayoutName(eight);
  const uint32_t side = TopViewSide();
  switch (UiStyle()) {
    case 0:
      SetViewLayoutStyle0(name, side == kTopViewRight, side != kTopViewRight && side != kTopViewLeft);
      break;
    case 1:
      SetViewLayoutStyle1(name, side != kTopViewLeft, false);
      break;
    case 2:
      SetViewLayoutStyle2(name, side != kTopViewLeft, false);
      break;
    default:
      break;
  }
}

void InitViewPresets() {}
void InitViewPresetsStyle2() {}
