#pragma once
// The frame renderer of display 0: the top view with the vehicle, the 3D surround view with
// the vehicle and guide lines, and the screen-space sprites. Called once per frame by the
// frame loop after the camera frames are uploaded and before the operator interface. Its
// state lives for the whole process; render thread only, with display 0's context current.
#include <cstdint>

class TQVSVM;
class TQVView;
class TQVGrid;
class TGLProgram;

// Display switches in the renderer's order: [0] "Dynamic", [1] "Static", [2] "Sweep",
// [3] "3DView Car", [4] "Backplane", [5] the extra guide-line switch, [6] wheel-track lines,
// [7] axle line, [8] alternative guide-line set, [9] static side lines.
constexpr int kFrameSwitchCount = 10;

struct FrameRenderState {
  bool initialised = false;   // clear until the end of the first frame
  float vehicle_fade = 1.0f;  // strictly between 0 and 1: the vehicle is drawn after the surround
  char last_gear = 0, gear_before = 0;
  uint8_t seen[kFrameSwitchCount] = {};  // the values the renderer last saw
  uint8_t set[kFrameSwitchCount] = {};   // the copy the on-device interface and host commands change
  int32_t demo_scene = 3;                // read by the demo animation
  bool vehicle_image_refresh = false;    // capture the vehicle image again on the next frame
  bool vehicle_image_mark = false;       // the vehicle-image texture name is reused
};

FrameRenderState& FrameRender();
// Back to the state before the first frame (tests, library unload).
void ResetFrameRender();

// Draws one frame of the display; any index but 0, or a core without displays, does nothing.
void Render(TQVSVM* core, int display_index);
// Draws the vehicle into the top view and the 3D view and reads the top-view area back into
// a texture; that texture's name.
uint32_t RenderVehicleCapture(TQVView* top_view, TQVView* view_3d);
// One scene view with everything of the vehicle: surround image, model or flat car, sensor
// zones, backdrop, custom top-view image, guide lines, ground grid and outline. The program
// arguments but image_program and the last integer are not read.
void RenderVehicleView(TQVView* view, TGLProgram* model_program, TGLProgram* line_program,
                       TGLProgram* image_program, TQVGrid* grid, int32_t unused);
