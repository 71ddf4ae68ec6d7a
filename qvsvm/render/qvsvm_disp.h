#pragma once
// Three small GL routines of the core's renderer: the guide-line layers drawn over a view (in
// vehicle space, or projected into one camera's image), the debug bumper-eraser curve of the
// single-camera view, and the render context's base state at start-up. Render thread only,
// with the display's context current.
#include <cstdint>

#include "qvsvm_dpgl_set.h"
#include "qvx_types.h"

class TQVCamera;
struct GuideLineParams;

struct DPGL_DRAW_ARGS {
  TGLProgram* program;  // the lines' program ("general_2d" in the 3D pass); may be null
  uint8_t dynamic, static_lines, extra, sweep;
  float colour[4];  // not read here
  tag_mat4_t projection;
  TQVCamera* camera;  // with a camera the lines are projected into its image
  rect_f32 rect;      // the camera image's texture rectangle
  // The host's guide-line tuning (the core's record): enabled and hidden, nothing is drawn.
  // Null: untuned.
  const GuideLineParams* tuning;
};

// One static guide-line band (a strip behind the rear bumper, made with its bindings): its
// command list drawn through the "drawing" binding on the ground, or through the
// "proj_to_cam" binding into a camera image.
struct DPGL_BAND {
  TGLAttribBuffer vertices;  // sprite-layout vertices
  TGLCommandList list;
  TGLAttribBinder drawing;
  TGLAttribBinder proj_to_cam;
};

// The guide-line layers the assembly fills and DrawDPGL draws; the sprite atlases are the
// renderer resources' (0 until they exist).
struct GuideLineLayers {
  TDPGL_Renderer line;        // rear, alternative, wheel-track, static side and axle lines
  TDPGL_Renderer sweep;       // the swept path
  TDPGL_Renderer extra;       // the extra layer, textured from atlas A
  DPGL_BAND bands[3];         // red, yellow, green
  bool rebuild_bands = true;  // the bands' bindings are made anew on the next assembly
  uint32_t atlas_a = 0, atlas_b = 0;
};
GuideLineLayers& GuideLines();
// Fresh, empty layers with their GL buffers deleted (the context they were made in must be
// current): a core that goes takes its guide lines with it.
void ReleaseGuideLineLayers();

void DrawDPGL(const DPGL_DRAW_ARGS& args);

struct QV_DISPLAY_SWITCHES;
// The record of a pass in vehicle space (no camera): the core's "Dynamic", "Static", extra
// layer and "Sweep" switches with the program and projection; colour white.
DPGL_DRAW_ARGS VehicleSpaceGuideLines(const QV_DISPLAY_SWITCHES& switches, TGLProgram* program,
                                      const tag_mat4_t& projection);

// The curve in the given colour over the viewport (display pixels, top-left origin) of a
// display of that height; the area below it gets depth 0.5.
void DrawBezierCurve(const float colour[4], rect_i16 viewport, int display_height);
// How often the curve's vertices were computed (once, unless in engineering mode).
uint32_t BezierCurveBuilds();
// The curve's last computed vertices: 1000 points of x, y, z, curve and bottom edge in turn.
const float* BezierCurveVertices();
// Deletes the curve's program and vertex buffer (the context they were made in must be
// current): the next draw, in whatever context, makes its own.
void ReleaseBezierCurve();

// Culling, depth, scissor and stencil tests off, blending on; 1.
int InitRenderer();
