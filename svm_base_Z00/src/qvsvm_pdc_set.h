#pragma once
// The flat parking-sensor display: eight sprite items around the vehicle, each at one of three
// levels. Items: 0 front left, 1 front centre, 2 front right, 3 rear left, 4 rear centre,
// 5 rear right, 6 front, 7 rear (the two small middle items).
#include <cstdint>

#include "host/qvsvm_records.h"

constexpr int kPdcDisplayItems = 8;

// Eight levels in item order; 0 off, 1 to 3 shown.
struct PdcDisplayLevels {
  int32_t level[kPdcDisplayItems];
};
// The engineering test levels (written while its switch is on) and a record nothing writes.
extern PdcDisplayLevels g_pdc_test_levels;
extern PdcDisplayLevels g_pdc_no_levels;

// Pixels of the parking-sensor sprite atlas; all zero for a level outside 1 to 3.
rect_f32 PdcSpriteRect(int item, int level);

// Item rectangle in millimetres (x0, y0 first corner; x1, y1 opposite corner), measured from
// the rear axle, from the description's length and rear overhang.
struct PdcDisplayRect {
  float x0, y0, x1, y1;
};
PdcDisplayRect ComputePdcDisplayRect(const QV_VEHICLE_SPEC* spec, int item);

// The description the display places its items from: the core's, else the one seen last
// (the default description before any was seen).
const QV_VEHICLE_SPEC* PdcDisplaySpec();
// The table of the first call of the process; later description changes do not move it.
const PdcDisplayRect& PdcDisplayRectOf(int item);

class TDPGL;
class TDPGL_Renderer;

// Pixel size of the parking-sensor sprite atlas that the items' texture coordinates divide
// by; the renderer resources set it from the atlas they load.
void SetPdcAtlasSize(float width, float height);

// The eight display items, the renderer that holds their vertices (drawn by the frame
// renderer with the sprite atlas) and the levels of the last update.
TDPGL& PdcDisplayItem(int item);
TDPGL_Renderer& PdcDisplayRenderer();
int32_t PdcDisplayLevel(int item);

// Rebuilds the eight items from the levels (0 hides an item); the result of the last buffer
// upload.
int UpdatePdcDisplay2D(const int32_t levels[kPdcDisplayItems]);
// Adds item i's four lines at its display rectangle with the sprite of the level.
void GetPDCDispPos(int item, int level);
