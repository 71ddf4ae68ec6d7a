/*
 * Places the core's four scene views on the display by picking a row of rectangles from a
 * per-style table and copying half of it into the views. ApplyViewLayout turns the name into a
 * 64-bit key and the UI state's side code into two flags, then calls the setter of the current UI
 * style, which looks up the row and writes its right or left half. The trailer split and the
 * twelve view presets are globals kept beside the tables; the split feeds the style 1 setter. The
 * preset initialisers also place the 3D and front views, so the core and its vehicle must exist
 * first.
 */
#include "qvsvm_view_layout.h"

#include <cstring>

#include "host/qvsvm_variant.h"
#include "host/qvsvm_core.h"
#include "qvsvm_operator_windows.h"
#include "qvsvm_single_cam_setup.h"
#include "startup/qvsvm_startup.h"

namespace {

// One layout: the rectangles of views 0 to 3 with the top view on the right, then on the left.
struct LayoutRow {
  const char* name;
  rect_f32 right[4], left[4];
};

// A rectangle is left, top, right, bottom. kFar is 1 - kEdge, so a full-size view keeps the same
// margin of 0.003125 at every edge.
constexpr float kEdge = 0.003125f, kFar = 0.996875f;

// Zero-width rectangles at the display's right and left edges.
constexpr rect_f32 hidden_right(float bottom) { return {kFar, kEdge, kFar, bottom}; }
constexpr rect_f32 hidden_left(float bottom) { return {kEdge, kEdge, kEdge, bottom}; }

// A row given for the right side: the left side swaps the top view's rectangle with that of
// views 1-3.
constexpr LayoutRow swapped(const char* name, rect_f32 top, rect_f32 views) {
  return {name, {top, views, views, views}, {views, top, top, top}};
}
// A row the same on both sides.
constexpr LayoutRow both(const char* name, rect_f32 v0, rect_f32 v1, rect_f32 v2, rect_f32 v3) {
  return {name, {v0, v1, v2, v3}, {v0, v1, v2, v3}};
}
// A row that gives both sides: the top view, then views 1-3, for the right and the left side.
constexpr LayoutRow sided(const char* name, rect_f32 top_r, rect_f32 views_r, rect_f32 top_l,
                          rect_f32 views_l) {
  return {name, {top_r, views_r, views_r, views_r}, {top_l, views_l, views_l, views_l}};
}
// The top view hidden at the side's edge, views 1-3 as given.
constexpr LayoutRow hidden(const char* name, float bottom, rect_f32 views) {
  // The hidden view still gets a rectangle, with left equal to right, so it has no width and
  // covers none of the area given to views 1-3.
  return {name, {hidden_right(bottom), views, views, views}, {hidden_left(bottom), views, views, views}};
}

// Apart from views 1-3 of TRAVELIX, every rectangle ends at 0.8334 and leaves the lowest sixth of
// the display free. Names are padded to eight characters because the lookup compares exactly
// eight.
const LayoutRow kStyle0[] = {
    hidden("WIDE    ", 0.8334f, {kEdge, kEdge, kFar, 0.8334f}),
    hidden("DUAL    ", 0.8334f, {0.5f, kEdge, kFar, 0.8334f}),
    sided("NORMAL  ", {0.625f, kEdge, kFar, 0.8334f}, {kEdge, kEdge, 0.625f, 0.8334f},
          {kEdge, kEdge, 0.375f, 0.8334f}, {0.375f, kEdge, kFar, 0.8334f}),
    swapped("BVM     ", {0.5f, kEdge, kFar, 0.8334f}, {kEdge, kEdge, 0.5f, 0.8334f}),
    hidden("TRAVELIX", 0.8334f, {kEdge, kEdge, kFar, kFar}),
};

constexpr rect_f32 kStyle1Full = {kEdge, kEdge, kFar, kFar};
constexpr rect_f32 kStyle1BvmA = {0.5492188f, kEdge, 0.9867188f, 0.9968749f};
constexpr rect_f32 kStyle1BvmB = {0.01328125f, kEdge, 0.45078126f, 0.9968749f};
constexpr rect_f32 kStyle1DualBpViews = {0.5015625f, kEdge, kFar, kFar};

// BVM is written out in full because views 0 and 1 trade places with the side while views 2 and 3
// stay in rectangle A, which swapped cannot express. FVIEW gives each view a quarter: 0 top right,
// 1 top left, 2 bottom right, 3 bottom left.
const LayoutRow kStyle1[] = {
    both("WIDE    ", kStyle1Full, kStyle1Full, kStyle1Full, kStyle1Full),
    hidden("DUAL    ", kFar, {0.5015625f, kEdge, kFar, kFar}),
    both("DUALBP  ", {kEdge, kEdge, 0.4984375f, kFar}, {0.5046875f, kEdge, kFar, kFar}, kStyle1DualBpViews,
         kStyle1DualBpViews),
    sided("NORMAL  ", {0.6046875f, kEdge, kFar, kFar}, {kEdge, kEdge, 0.6015625f, kFar},
          {kEdge, kEdge, 0.3953125f, kFar}, {0.3984375f, kEdge, kFar, kFar}),
    {"BVM     ",
     {kStyle1BvmA, kStyle1BvmB, kStyle1BvmA, kStyle1BvmA},
     {kStyle1BvmB, kStyle1BvmA, kStyle1BvmA, kStyle1BvmA}},
    swapped("BVM2    ", {0.60625f, 0.039f, 0.960417f, 0.984f}, {0.0447917f, 0.039f, 0.3989584f, 0.984f}),
    hidden("TRAVELIX", 0.8334f, {kEdge, kEdge, kFar, kFar}),
    both("FVIEW   ", {0.5f, kEdge, kFar, 0.5f}, {kEdge, kEdge, 0.5f, 0.5f}, {0.5f, 0.5f, kFar, kFar},
         {kEdge, 0.5f, 0.5f, kFar}),
};

constexpr rect_f32 kStyle2DualViews = {0.54114586f, kEdge, kFar, kFar};

const LayoutRow kStyle2[] = {
    hidden("WIDE    ", kFar, {0, kEdge, kFar, kFar}),
    hidden("DUAL    ", kFar, kStyle2DualViews),
    both("DUALBP  ", {0, kEdge, 0.5369792f, kFar}, kStyle2DualViews, kStyle2DualViews, kStyle2DualViews),
    sided("NORMAL  ", {0.7052084f, kEdge, kFar, kFar}, {0, kEdge, 0.7010417f, kFar},
          {0, kEdge, 0.3739584f, kFar}, {0.378125f, kEdge, kFar, kFar}),
    swapped("BVM     ", {0.6453125f, 0.039f, 0.9994792f, 0.984f}, {0.08385417f, 0.039f, 0.43802083f, 0.984f}),
    swapped("BVM2    ", {0.60625f, 0.039f, 0.960417f, 0.984f}, {0.0447917f, 0.039f, 0.3989584f, 0.984f}),
    hidden("TRAVELIX", 0.8334f, {kEdge, kEdge, kFar, kFar}),
};

// Assigns the rectangles directly, without a tween. A view that does not exist is passed over, and
// without a core nothing is written.
void write_rects(const rect_f32 (&rects)[4]) {
  TQVSVM* core = g_core.load();
  if (!core) return;
  for (int i = 0; i < 4; ++i)
    if (TQVView* v = core->scene_views[i]) v->layout = rects[i];
}

template <size_t N>
const LayoutRow* find_row(const LayoutRow (&table)[N], uint64_t name) {
  // The first row whose packed name matches wins; the null answer for an unknown name is what
  // makes the setters leave the rectangles alone.
  for (const LayoutRow& row : table)
    if (ViewLayoutName(row.name) == name) return &row;
  return nullptr;
}

float g_trailer_split = 0.3f;
float g_presets[12] = {};

}  // namespace

uint64_t ViewLayoutName(const char* eight) {
  uint64_t v = 0;
  // Reads exactly eight bytes, so the argument needs at least eight: pass "BVM     ", not "BVM".
  // Byte order does not matter, because both sides of each comparison are packed here.
  memcpy(&v, eight, 8);
  return v;
}

void SetViewLayoutStyle0(uint64_t name, bool right, bool skip) {
  const LayoutRow* row = skip ? nullptr : find_row(kStyle0, name);
  if (row) write_rects(right ? row->right : row->left);
}

void SetViewLayoutStyle1(uint64_t name, bool right, bool skip) {
  // skip is treated like an unknown name, so it also stops the trailer case below.
  const LayoutRow* row = skip ? nullptr : find_row(kStyle1, name);
  if (!row) return;
  // In a trailer mode the table's rectangles are replaced by the adjustable split, and the top
  // view sits on the left whatever right says.
  if (name == ViewLayoutName("NORMAL  ") && IsTrailerViewMode(CurrentViewModeId())) {
    const float r = TrailerSplitRatio();
    // The gap of 0.01 separates the views: with the ratio 0.3 the top view ends at 0.3 and views
    // 1-3 start at 0.31.
    const rect_f32 views = {r + 0.01f, kEdge, kFar, kFar};
    const rect_f32 rects[4] = {{kEdge, kEdge, r, kFar}, views, views, views};
    write_rects(rects);
    return;
  }
  write_rects(right ? row->right : row->left);
}

void SetViewLayoutStyle2(uint64_t name, bool right, bool skip) {
  const LayoutRow* row = skip ? nullptr : find_row(kStyle2, name);
  if (row) write_rects(right ? row->right : row->left);
}

void ApplyViewLayout(const char* eight) {
  const uint64_t name = ViewLayoutName(eight);
  const uint32_t side = UiState().top_view_side;
  // For a code that is neither side, right comes out false but has no effect, since skip ends the
  // setter before it is read.
  const bool right = side == kTopViewRight, skip = side != kTopViewRight && side != kTopViewLeft;
  switch (UiStyle()) {
    case 0:
      SetViewLayoutStyle0(name, right, skip);
      break;
    case 1:
      SetViewLayoutStyle1(name, right, skip);
      break;
    case 2:
      SetViewLayoutStyle2(name, right, skip);
      break;
    default:
      break;
  }
}

float TrailerSplitRatio() { return g_trailer_split; }
void SetTrailerSplitRatio(float ratio) { g_trailer_split = ratio; }

float ViewPresetValue(int32_t mode) { return mode >= 0 && mode < 12 ? g_presets[mode] : 0; }
void SetViewPresetValue(int32_t mode, float value) {
  if (mode >= 0 && mode < 12) g_presets[mode] = value;
}

namespace {

// The 3D view's start-up eye and look-at by the vehicle length, then the front 2D view.
void finish_presets() {
  TQVSVM* core = g_core.load();
  // Without a vehicle there is no length to choose by, and the front 2D view is not set up either.
  if (!core || !core->vehicle) return;
  const float L = core->vehicle->length;
  TQVView* v = core->scene_views[1];
  // A length of exactly 6000 counts as long. The long case looks at y = L, so a length of 12000
  // puts the look-at at (0, 12000, 0). In UI style 0 the eye and look-at stay as they are.
  if (v && L < 6000 && UiStyle() == 1) {
    v->eye = {0, -5000, 4000, 0};
    v->target = {0, 4000, -600, 0};
  } else if (v && L < 6000 && UiStyle() == 2) {
    v->eye = {0, -3900, 2900, 0};
    v->target = {0, 4850, -1510, 0};
  } else if (v && L >= 6000 && (UiStyle() == 1 || UiStyle() == 2)) {
    v->eye = {0, 2323, 10000, 0};
    v->target = {0, L, 0, 0};
  }
  SetupFront2DView();
}

}  // namespace

void InitViewPresets() {
  static const float kValues[12] = {0.78f, 0.94f, 0.58f, 0.58f, 0.6f,  0.6f,
                                    0.58f, 0.58f, 0.94f, 0.78f, 0.94f, 0.94f};
  // Fills all twelve presets, whereas the style 2 initialiser writes ten.
  for (int32_t m = 0; m < 12; ++m) SetViewPresetValue(m, kValues[m]);
  finish_presets();
}

void InitViewPresetsStyle2() {
  // modes 10 and 11 keep what was written before
  static const float kValues[10] = {0.6f, 0.86f, 0.49f, 0.49f, 0.6f, 0.6f, 0.4f, 0.48f, 0.86f, 0.6f};
  for (int32_t m = 0; m < 10; ++m) SetViewPresetValue(m, kValues[m]);
  finish_presets();
}
