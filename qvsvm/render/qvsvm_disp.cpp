/*
 * Blends the guide-line layers over the picture already drawn, and separately draws a Bezier strip
 * along the bottom of a viewport. DrawDPGL works from one argument record and the process-wide
 * layers of GuideLines; the record's camera pointer decides between the lens path and the ground
 * path. The strip keeps its vertices and GL objects in a static of its own, made at the first draw
 * and again after a release. InitRenderer enables blending, which DrawDPGL relies on, since it
 * sets only the blend factors.
 */
#include "render/qvsvm_disp.h"

#include <cstring>
#include <new>

#include "host/qvsvm_core.h"
#include "math/cubic_bezier.h"
#include "qvsvm_view_modes.h"
#include "render/qvsvm_gl_check.h"
#include "scene/qvsvm_camera.h"

namespace {

const tag_vec4_f32 kWhite = {1, 1, 1, 1};
// Red, yellow and green for bands 0, 1 and 2, each at alpha 0.3.
const tag_vec4_f32 kBandColours[3] = {{1, 0, 0, 0.3f}, {1, 1, 0, 0.3f}, {0, 1, 0, 0.3f}};

void draw_renderer(TDPGL_Renderer& r, TGLProgram* program) {
  if (!program) return;
  r.SetProgram(program);
  DrawCommandList(&r.commands);
}

void bind_atlas(uint32_t texture) {
  const GLuint name = texture;
  QV_GL_AS("glBindTexture(GL_TEXTURE_2D, atlas)", glBindTexture(GL_TEXTURE_2D, name));
}

// Each band through its own "drawing" program in its colour.
void draw_bands_on_ground(GuideLineLayers& g, const tag_mat4_t& projection) {
  for (int b = 0; b < 3; ++b) {
    DPGL_BAND& band = g.bands[b];
    TGLProgram* p = band.drawing.program;
    // A band without a program is skipped, and the others still draw.
    if (!p) continue;
    p->Uniform("uProjection", 1, &projection);
    p->Uniform("uTexture0", 0);
    p->Uniform("uGlobalColor", 1, &kBandColours[b]);
    // The same list serves the ground and the camera path, so the binding is chosen right before
    // each draw.
    band.list.binder = &band.drawing;
    DrawCommandList(&band.list);
    // Back to white, so that the next user of this program is not tinted by the band.
    p->Uniform("uGlobalColor", 1, &kWhite);
  }
}

// Each band through its "proj_to_cam" binding on the record's program, then back.
void draw_bands_in_camera(GuideLineLayers& g, TGLProgram* program) {
  if (!program) return;
  for (int b = 0; b < 3; ++b) {
    DPGL_BAND& band = g.bands[b];
    program->Uniform("uGlobalColor", 1, &kBandColours[b]);
    band.list.binder = &band.proj_to_cam;
    DrawCommandList(&band.list);
    // Leaves the list on its ground binding again once the camera draw is done.
    band.list.binder = &band.drawing;
  }
  program->Uniform("uGlobalColor", 1, &kWhite);
}

}  // namespace

GuideLineLayers& GuideLines() {
  static GuideLineLayers layers;
  return layers;
}

void ReleaseGuideLineLayers() {
  GuideLineLayers& g = GuideLines();
  // Destroys the record and builds an empty one at the same address, so references from GuideLines
  // refer to the new record. Nothing may use the layers between the two steps.
  g.~GuideLineLayers();
  new (&g) GuideLineLayers();
}

DPGL_DRAW_ARGS VehicleSpaceGuideLines(const QV_DISPLAY_SWITCHES& s, TGLProgram* program,
                                      const tag_mat4_t& projection) {
  DPGL_DRAW_ARGS args{};
  args.program = program;
  args.dynamic = s.dynamic;
  args.static_lines = s.static_lines;
  args.extra = s.switch_2;
  args.sweep = s.sweep;
  for (float& c : args.colour) c = 1;
  args.projection = projection;
  return args;
}

void DrawDPGL(const DPGL_DRAW_ARGS& a) {
  // The extra layer is not part of this test, so it draws only along with one of the other three.
  if (!a.dynamic && !a.static_lines && !a.sweep) return;
  // The hidden switch counts only while tuning is enabled.
  if (a.tuning && a.tuning->enable && a.tuning->hidden) return;
  // Colour and alpha factors are saved apart because the caller may have set them separately; the
  // last line restores all four.
  GLint saved[4] = {};
  glGetIntegerv(GL_BLEND_SRC_RGB, &saved[0]);
  glGetIntegerv(GL_BLEND_DST_RGB, &saved[1]);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &saved[2]);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &saved[3]);
  TGLProgram* program = a.program;
  // Without a program the sweep, line and extra layers draw nothing, but the ground bands still
  // do, as they bring their own programs.
  if (program) {
    program->Use();
    if (a.camera) SetLensCalibParams(program, a.camera, &a.rect);
    program->Uniform("uProjection", 1, &a.projection);
    program->Uniform("uGlobalColor", 1, &kWhite);
    program->Uniform("uTexture0", 0);
  }
  GuideLineLayers& g = GuideLines();
  QV_GL(glActiveTexture(GL_TEXTURE0));
  bind_atlas(g.atlas_b);
  // A fragment of alpha 0.3 is mixed as 0.3 of its colour plus 0.7 of the picture below.
  QV_GL(glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
  // The order matters with blending: sweep first, then the bands, the lines and the extra layer,
  // each mixed over the ones before.
  if (a.sweep) draw_renderer(g.sweep, program);
  if (a.static_lines) {
    if (a.camera)
      draw_bands_in_camera(g, program);
    else
      draw_bands_on_ground(g, a.projection);
  }
  if (a.dynamic) draw_renderer(g.line, program);
  if (a.extra) {
    // Switches the texture for the extra layer on the ground path alone; it comes last, so no
    // other layer is drawn with this atlas.
    if (!a.camera) bind_atlas(g.atlas_a);
    draw_renderer(g.extra, program);
  }
  QV_GL(glBlendFuncSeparate((GLenum)saved[0], (GLenum)saved[1], (GLenum)saved[2], (GLenum)saved[3]));
}

// --- bumper-eraser curve ---------------------------------------------------------------------

namespace {

struct BezierCurve {
  static constexpr int kPoints = 1000;
  float vertices[kPoints][3] = {};
  bool regenerate = true;
  uint32_t builds = 0;
  GLuint program = 0, buffer = 0;
  GLint position = -1, colour = -1;
};

BezierCurve& curve() {
  static BezierCurve c;
  return c;
}

const char* kCurveVertex =
    "attribute vec2 position;\nvoid main() {\n    gl_Position = vec4(position, 0.0, 1.0);\n}\n";
const char* kCurveFragment =
    "precision mediump float;\nuniform vec4 color;\nvoid main() {\n    gl_FragColor = color;\n}\n";

// The strip zig-zags between the curve and the bottom edge, so it fills the area below.
void compute_curve(BezierCurve& c) {
  // The curve starts at (-1, -0.39), ends at (1, -0.39) and passes (0, -0.8475) halfway: (-0.39 -
  // 3 - 3 - 0.39) / 8.
  static const float P[4][3] = {{-1, -0.39f, 0}, {-0.5f, -1, 0}, {0.5f, -1, 0}, {1, -0.39f, 0}};
  // Half of the vertex count, as each of the 500 samples gives two vertices: one on the curve and
  // one on the bottom edge.
  qvx_bezier::CubicComb<3>(&c.vertices[0][0], P, BezierCurve::kPoints / 2);
  c.regenerate = false;
  ++c.builds;
}

GLuint compile(GLenum type, const char* source) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &source, nullptr);
  glCompileShader(s);
  return s;
}

void create_curve_program(BezierCurve& c) {
  c.program = glCreateProgram();
  const GLuint v = compile(GL_VERTEX_SHADER, kCurveVertex), f = compile(GL_FRAGMENT_SHADER, kCurveFragment);
  glAttachShader(c.program, v);
  glAttachShader(c.program, f);
  glLinkProgram(c.program);
  // An attached shader is only marked here; GL frees it together with the program.
  glDeleteShader(v);
  glDeleteShader(f);
  // Locations are fixed by the link, so they are asked for after it; a missing one is -1.
  c.position = glGetAttribLocation(c.program, "position");
  if (c.position >= 0) glDisableVertexAttribArray((GLuint)c.position);
  c.colour = glGetUniformLocation(c.program, "color");
}

}  // namespace

uint32_t BezierCurveBuilds() { return curve().builds; }

const float* BezierCurveVertices() { return &curve().vertices[0][0]; }

// Needs the context that owns the objects. Zeroed names make the next DrawBezierCurve create them
// again, while the computed vertices stay usable.
void ReleaseBezierCurve() {
  BezierCurve& c = curve();
  if (c.program) glDeleteProgram(c.program);
  if (c.buffer) glDeleteBuffers(1, &c.buffer);
  c.program = c.buffer = 0;
  c.position = c.colour = -1;
}

void DrawBezierCurve(const float colour[4], rect_i16 viewport, int display_height) {
  BezierCurve& c = curve();
  const TQVSVM* core = g_core.load();
  // Computed once in normal use, but on every draw in engineering mode, which also raises the
  // build count.
  if (c.regenerate || (core && core->engineering_mode)) compute_curve(c);
  // The viewport counts from the top and GL from the bottom: a bottom of 700 on a display 720 high
  // gives y = 20.
  glViewport(viewport.left, display_height - viewport.bottom, viewport.right - viewport.left,
             viewport.bottom - viewport.top);
  glEnable(GL_DEPTH_TEST);
  // The strip has one constant depth, so where its segments overlap the later one fails this test
  // and a translucent colour is not blended twice. The depth clear below lets the first one pass.
  glDepthFunc(GL_LESS);
  glClearColor(0, 0, 0, 0);
  glClearDepthf(1.0f);
  glClear(GL_DEPTH_BUFFER_BIT);
  if (!c.buffer) glGenBuffers(1, &c.buffer);
  glBindBuffer(GL_ARRAY_BUFFER, c.buffer);
  // Uploaded on every draw, so recomputed vertices reach GL without a further flag.
  glBufferData(GL_ARRAY_BUFFER, sizeof c.vertices, c.vertices, GL_DYNAMIC_DRAW);
  if (!c.program) create_curve_program(c);
  glUseProgram(c.program);
  if (c.position >= 0) {
    // Vertices hold three floats, of which the shader's vec2 takes x and y. The null pointer means
    // offset 0 in the bound buffer.
    glVertexAttribPointer((GLuint)c.position, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray((GLuint)c.position);
  }
  glUniform4fv(c.colour, 1, colour);
  glLineWidth(2.0f);
  glDrawArrays(GL_LINE_STRIP, 0, BezierCurve::kPoints);
  if (c.position >= 0) glDisableVertexAttribArray((GLuint)c.position);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Sets state of the current context, so it has to run with that context current. The result is
// always 1.
int InitRenderer() {
  QV_GL(glDisable(GL_CULL_FACE));
  QV_GL(glDisable(GL_DEPTH_TEST));
  QV_GL(glEnable(GL_BLEND));
  QV_GL(glDisable(GL_SCISSOR_TEST));
  QV_GL(glDisable(GL_STENCIL_TEST));
  return 1;
}
