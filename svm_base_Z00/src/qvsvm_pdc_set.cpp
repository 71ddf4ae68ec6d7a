#include "qvsvm_pdc_set.h"

#include "qvsvm_core.h"
#include "system/qvx_system.h"

PdcDisplayLevels g_pdc_test_levels{};
PdcDisplayLevels g_pdc_no_levels{};

namespace {

// Columns of the three levels in the atlas: the level-1 left edges of items 0 to 2 step by
// 157, each level by 448; the rear row sits 137 lower.
constexpr float kSpriteWidth = 132, kSpriteHeight = 111;

}  // namespace

rect_f32 PdcSpriteRect(int item, int level) {
  if (item < 0 || item >= kPdcDisplayItems || level < 1 || level > 3) return {0, 0, 0, 0};
  if (item >= 6) return {1613, 21, 1707, 103};
  const float left = 228 + 157 * (item % 3) + 448 * (level - 1);
  const float top = item < 3 ? 16 : 153;
  return {left, top, left + kSpriteWidth, top + kSpriteHeight};
}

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
