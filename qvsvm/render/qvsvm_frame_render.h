#pragma once
// The frame renderer of display 0: the top view with the vehicle, the 3D surround view with
// the vehicle and guide lines, and the screen-space sprites. Called once per frame by the
// frame loop after the camera frames are uploaded and before the operator interface. Its
// state lives for the whole process; render thread only, with display 0's context current.
#include <cstdint>
#include <vector>

#include "qvx_types.h"
#include "render/qvsvm_guide_assembly.h"

class TQVSVM;
class TQVView;
class TQVGrid;
class TGLProgram;

// Display switches in the renderer's order: [0] "Dynamic", [1] "Static", [2] "Sweep",
// [3] "3DView Car", [4] "Backplane", [5] the extra guide-line switch, [6] wheel-track lines,
// [7] axle line, [8] alternative guide-line set, [9] static side lines.
constexpr int kFrameSwitchCount = 10;
// The first eight exist on the engine's side too and are synchronised with the copy.
constexpr int kSyncedSwitchCount = 8;

struct FrameRenderState {
  bool initialised = false;   // clear until the end of the first frame
  float vehicle_fade = 1.0f;  // strictly between 0 and 1: the vehicle is drawn after the surround
  char last_gear = 0, gear_before = 0;
  GuideLineFlags guide_flags;                 // what the gear asks of the guide lines
  bool guide_assembly = true;                 // off for good once the factory mode is active
  uint8_t seen[kFrameSwitchCount] = {};       // the values the renderer last saw
  uint8_t set[kFrameSwitchCount] = {};        // the copy the on-device interface and host commands change
  int32_t demo_scene = 3;                     // read by the demo animation
  bool vehicle_image_refresh = false;         // capture the vehicle image again on the next frame
  bool vehicle_image_mark = false;            // the vehicle-image texture name is reused
  bool suppress_vehicle_image = false;        // keep the vehicle image as it is
  std::vector<const char*>* trace = nullptr;  // when set, the passes name their draws in order
};

FrameRenderState& FrameRender();
// Back to the state before the first frame (tests, library unload).
void ResetFrameRender();

// Two-way sync of the engine's switches [0] to [count - 1] (at most 8) with the interface's
// copy: a change of the copy wins while the engine's value stands still (seen), a change of
// the engine's value goes to the copy; seen then takes the engine's values.
void SyncDisplaySwitches(TQVSVM* core, FrameRenderState& st, int count);
// Style 0's sync of switches [0] to [5]; its line bytes [6] to [9] are fixed.
void SyncDisplaySwitchesStyle0(TQVSVM* core, FrameRenderState& st);
// One camera's image through "proj_to_phy" on a ground-mask strip (0..3 the ground bands,
// 4 and 5 the backdrop); nothing without the program or the camera.
void DrawGroundStrip(TQVSVM* core, int32_t camera_index, int strip, const mat4_t& projection);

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

// The process-wide backplane flag: while it is set RenderVehicleView draws the model even with
// "Backplane" on, and leaves out the ground plane and the parking-sensor zones or backdrop.
void SetBackplanePass(bool on);
bool BackplanePass();

// The projection of the custom top-view image quad: identity, except in view mode 44 with an
// up vector whose x is not 0, where the quad turns by atan2(up y, up x) - pi / 2 about z.
mat4_t CustomTopViewProjection(int32_t view_mode, const vec4_f32& up);

// Frame-loop outputs the renderer calls. SaveVehImages reads the rectangle (display pixels,
// top-left origin) back, makes opaque black transparent, flips it upright, writes it as
// "%dx%d_pf=BGRA_%d.raw" in BGRA byte order and answers the texture holding it. The first
// build uploads its start-up vehicle picture of that size instead of the first read-back and
// writes every read-back as the next start's picture.
uint32_t SaveVehImages(int16_t left, int16_t top, int16_t right, int16_t bottom);
// With the option "Sync steernig wheel to viewpoint" on, view 0's eye x follows the steering
// in gears 'R' and 'D' and returns to 0 in the others.
void SyncViewToSteering();
