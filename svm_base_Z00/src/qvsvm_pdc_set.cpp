/*
 * Builds a 2D overlay of parking-distance sprites around the vehicle from one level per item.
 * UpdatePdcDisplay2D is the entry point: it resets each item, pairs its rectangle on the ground
 * with a sprite in the atlas, adds the grid to one shared renderer and uploads the buffers.
 * Rectangles derive from the vehicle spec, sprites from item and level. Items, levels and renderer
 * live in one process-wide record that the accessors expose.
 */
#include "qvsvm_pdc_set.h"

#include "host/qvsvm_core.h"
#include "qvsvm_dpgl_set.h"
#include "render/qvsvm_dpgl.h"
#include "system/qvx_system.h"

PdcDisplayLevels g_pdc_test_levels{};
PdcDisplayLevels g_pdc_no_levels{};

namespace {

// Columns of the three levels in the atlas: the level-1 left edges of items 0 to 2 step by
// 157, each level by 448; the rear row sits 137 lower.
constexpr float kSpriteWidth = 132, kSpriteHeight = 111;

// The project's parking-assist atlas is 2048 x 512 until the resources say otherwise.
float g_atlas_width = 2048, g_atlas_height = 512;

struct PdcDisplay {
  TDPGL items[kPdcDisplayItems];
  TDPGL_Renderer renderer;
  int32_t levels[kPdcDisplayItems] = {};
  bool enabled[kPdcDisplayItems] = {};
};

PdcDisplay& Display() {
  static PdcDisplay* display = new PdcDisplay;  // lives until the process ends
  return *display;
}

// Item i's grid emptied and given the atlas scales, with its origin and pivot on the rear
// axle line, which the display rectangles are measured from.
void ResetItem(TDPGL& item, float rear_overhang) {
  // Must run before GetPDCDispPos, which reads the texel scales set here and adds points to the
  // emptied profiles.
  item.Clear();
  item.texel_scale_u = 1 / g_atlas_width;
  item.texel_scale_v = 1 / g_atlas_height;
  item.origin_x = item.pivot_x = 0;
  item.origin_y = item.pivot_y = rear_overhang;
}

// Visits enabled items in the order their grids were added, so the positions line up with the
// texture coordinates and indices. `at` counts vertices of two floats each, hence the byte offset.
void FillItemPositions(PdcDisplay& d) {
  auto* positions = static_cast<char*>(d.renderer.positions.GetLocalData());
  int32_t at = 0;
  for (int i = 0; i < kPdcDisplayItems; ++i) {
    if (!d.enabled[i]) continue;
    TDPGL& item = d.items[i];
    item.change_flags |= 2;
    item.radius = 0;
    if (!positions) break;
    at += item.FillVertexCoords(positions + (int64_t)at * 2 * sizeof(float), 2 * sizeof(float));
  }
}

}  // namespace

// Item 4 at level 2 gives left 228 + 157 + 448 = 833 and top 153, so {833, 153, 965, 264}. Items
// from 6 up share one sprite at every level; a level outside 1 to 3 gives an empty rectangle.
rect_f32 PdcSpriteRect(int item, int level) {
  if (item < 0 || item >= kPdcDisplayItems || level < 1 || level > 3) return {0, 0, 0, 0};
  if (item >= 6) return {1613, 21, 1707, 103};
  const float left = 228 + 157 * (item % 3) + 448 * (level - 1);
  const float top = item < 3 ? 16 : 153;
  return {left, top, left + kSpriteWidth, top + kSpriteHeight};
}

// Distances count from the rear axle, with y growing forward and y0 the larger edge. For length
// 5000 and overhang 1000, items 0 to 2 span y 5250 to 3600 and items 3 to 5 span -600 to -2250.
// The middle item covers x -990 to 990 and so overlaps half of each neighbour.
PdcDisplayRect ComputePdcDisplayRect(const QV_VEHICLE_SPEC* spec, int item) {
  const float Lv = spec->length, o = spec->rear_overhang;
  constexpr float a = 0, f = -400, r = -800;
  const float front_y0 = Lv - o + 1650 + f, rear_y0 = -o - f;
  const float y0 = item < 3 ? front_y0 : rear_y0;
  switch (item) {
    case 0:
    case 3:
      return {-1980 - a, y0, -1980 - a + 1980, y0 - 1650};
    case 1:
    case 4:
      return {-990, y0, 990, y0 - 1650};
    case 2:
    case 5:
      return {a, y0, a + 1980, y0 - 1650};
    case 6:
      return {-564, Lv + 1650 + r, 564, Lv + 1650 + r - 984};
    case 7:
      return {-564, -o + f, 564, -o + f - 984};
    default:
      return {0, 0, 0, 0};
  }
}

// Returns the latest copy of the core's spec, or the defaults until a vehicle has been seen. The
// pointer stays valid, but a later call may change what it points to.
const QV_VEHICLE_SPEC* PdcDisplaySpec() {
  static QV_VEHICLE_SPEC last_seen = [] {
    QV_VEHICLE_SPEC spec;
    SetDefaultVehicleSpec(&spec);
    SetDefaultClipRect(&spec);
    return spec;
  }();
  TQVSVM* core = g_core.load();
  if (core && core->vehicle) {
    last_seen = *core->vehicle;
  } else {
    QVX_LOG('!', "vehicle spec data not load yet");
  }
  return &last_seen;
}

// The table is computed once, from the spec at the first call. `item` is not checked here, so
// callers must keep it below kPdcDisplayItems.
const PdcDisplayRect& PdcDisplayRectOf(int item) {
  static const auto table = [] {
    const QV_VEHICLE_SPEC* spec = PdcDisplaySpec();
    struct {
      PdcDisplayRect rect[kPdcDisplayItems];
    } t;
    for (int i = 0; i < kPdcDisplayItems; ++i) t.rect[i] = ComputePdcDisplayRect(spec, i);
    return t;
  }();
  return table.rect[item];
}

// Sizes of zero or less are ignored because ResetItem divides by them. A new size takes effect at
// the next UpdatePdcDisplay2D.
void SetPdcAtlasSize(float width, float height) {
  if (width > 0 && height > 0) g_atlas_width = width, g_atlas_height = height;
}

TDPGL& PdcDisplayItem(int item) { return Display().items[item]; }
TDPGL_Renderer& PdcDisplayRenderer() { return Display().renderer; }
int32_t PdcDisplayLevel(int item) { return Display().levels[item]; }

void GetPDCDispPos(int i, int level) {
  if (i < 0 || i >= kPdcDisplayItems) return;
  PdcDisplaySpec();
  const PdcDisplayRect& r = PdcDisplayRectOf(i);
  const rect_f32 sprite = PdcSpriteRect(i, level);
  TDPGL& item = Display().items[i];
  // Each ground edge is paired with the sprite edge it shows, the forward edge y0 with the
  // sprite's top.
  AddGuideProfilePoint(&item.lateral, r.x0, (int16_t)sprite.left, item.texel_scale_u);
  AddGuideProfilePoint(&item.lateral, r.x1, (int16_t)sprite.right, item.texel_scale_u);
  AddGuideProfilePoint(&item.longitudinal, r.y0, (int16_t)sprite.top, item.texel_scale_v);
  AddGuideProfilePoint(&item.longitudinal, r.y1, (int16_t)sprite.bottom, item.texel_scale_v);
}

int UpdatePdcDisplay2D(const int32_t levels[kPdcDisplayItems]) {
  PdcDisplay& d = Display();
  d.renderer.Clear();
  d.renderer.SetProgram(GetProgram(nullptr));
  const float rear_overhang = PdcDisplaySpec()->rear_overhang;
  for (int i = 0; i < kPdcDisplayItems; ++i) {
    d.levels[i] = levels[i];
    d.enabled[i] = levels[i] != 0;
    TDPGL& item = d.items[i];
    ResetItem(item, rear_overhang);
    // Level 0 switches an item off, but only after its reset, so no grid from an earlier update
    // remains.
    if (!d.enabled[i]) continue;
    GetPDCDispPos(i, levels[i]);
    item.SetMaxEdge(100, 100);
    d.renderer.AddGrid(&item, nullptr);
  }
  d.renderer.texcoords.TGLBufferBase::Upload(GL_ARRAY_BUFFER);
  d.renderer.indices.TGLBufferBase::Upload(GL_ELEMENT_ARRAY_BUFFER);
  // Positions are written only after the loop has added the grids, and the result of their upload
  // is the return value.
  FillItemPositions(d);
  return d.renderer.positions.Upload(GL_STATIC_DRAW);
}
