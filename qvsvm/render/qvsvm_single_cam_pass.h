#pragma once
// The single-camera pass of the frame renderer: in place of the 3D view, one camera flat in
// view 1's viewport with its guide lines and parking-sensor zones, or several cameras side by
// side (factory, quad, side and front-and-right layouts) without them. The layout arithmetic
// needs no GL; the pass itself runs on the render thread with display 0's context current.
#include <atomic>
#include <cstdint>

#include "qvx_types.h"

class TQVSVM;
class TQVCamera;
struct FrameRenderState;
struct SingleCamViewParams;
struct View2DTune;

// The virtual image the default, side and front-and-right layouts show: 1280 x 765.
constexpr uint32_t kSingleViewTarget = 1280u | 765u << 16;

// The four cameras of the factory layout, in camera order.
void FactoryViewports(rect_i16 out[4]);
// The four quarters of the display (half width - 6 wide, 10 pixels in; UI style 2 from x 480,
// 565 wide).
void QuadViewports(int display_width, int display_height, int ui_style, rect_i16 out[4]);
// The scale of every camera in the factory layout: 570 / the first camera's area width + 0.05.
float FactoryCameraScale(const TQVCamera* first);
// The scale of every camera in the quad layout: the quarter's width / the first camera's
// device image width + 0.1.
float QuadCameraScale(float quarter_width, const TQVCamera* first);
// Whether the default view shows the dynamic lines: the rear camera in 'R', the front in 'D'.
bool SingleViewShowsDynamicLines(const char* camera, char gear);
// The default view's matrix: the placement for the camera. With the current mode's
// 2D entry, a raised capture request (which it clears) stores it as the entry's base, and an
// enabled adjustment draws base x Rz(rotate) x S(scale) x T(translate) instead.
mat4_t SingleViewMatrix(const TQVCamera* camera, const SingleCamViewParams& placement, View2DTune* tune,
                        std::atomic<bool>* capture);
// Where the parking-sensor view looks in the 2D view: behind the rear camera (rear) or ahead of
// the front one, 1500 mm out (1100 near).
vec4_f32 PdcViewTarget(bool rear, const vec3_f32& camera_position, const vec3_f32& offset, bool near);

// Step 19 of Render.
void SingleCameraPass(TQVSVM* core, FrameRenderState& st);
