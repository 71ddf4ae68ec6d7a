#pragma once
// The first build's backplane panels: the vehicle layer of a view drawn into two side panels
// from the eyes and look-at points of the engineering window's "Views BVM" values
// ("bvm left view layout", "look.eye0", "look.at0"; "bvm right view layout", "look.eye1",
// "look.at1").
#include <cstdint>

#include "qvx_types.h"

class TQVSVM;
class TQVView;
class TQVGrid;
class TGLProgram;

// What RenderVehicleView draws the vehicle layer with.
struct VehicleLayerDraw {
  TGLProgram* model = nullptr;
  TGLProgram* line = nullptr;
  TGLProgram* image = nullptr;
  TQVGrid* grid = nullptr;
};

constexpr int32_t kBackplaneLeft = 4, kBackplaneRight = 5;

// The view's vehicle layer in the rectangle (display pixels: left, top, right, bottom) from the
// left (type 4) or right (type 5) panel's eye and look-at, with the backplane flag set; the
// view's eye, look-at and viewport are restored afterwards. Other types draw nothing.
void Draw3DViewBackplane(const tag_rect_i16& rect, TQVView* view, const VehicleLayerDraw& layer,
                         int32_t type);
// The engineering window's rectangle of a panel (0 left, 1 right).
tag_rect_i16 BackplaneRect(int side);
