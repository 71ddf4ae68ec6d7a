/*
 * Draws the debug curve and provides two independent curve helpers. CallDrawBezier checks the
 * switch and decides whether to resample, then draw_bezier_curve fills g_overlay's samples from
 * Icp, uploads them and draws them as one line strip. The GL objects are made on the first draw in
 * a context and reused, so a context must be current when the overlay is drawn.
 */
#include "qvsvm_bezier.h"

#include <GLES2/gl2.h>

#include <cfloat>
#include <cstring>

#include "math/cubic_bezier.h"
#include "qvsvm_glctx.h"

bool show_bezier_crv = false;
tag_vec2_f32 Icp[4] = {{-1.0f, -0.39f}, {-0.5f, -1.0f}, {0.5f, -1.0f}, {1.0f, -0.39f}};
tag_vec4_f32 test_color = {1.0f, 0.0f, 0.0f, 1.0f};
float test_line_width = 2.0f;

namespace {

constexpr int kSamples = 100;
constexpr int kMaxDegree = 63;

// Each curve point (x, y) followed by (x, -1): read as 200 points, a line strip that runs down
// to the bottom edge and up to the next point.
struct overlay_state {
  float samples[kSamples][4];
  bool stale = true;
  EGLContext context = EGL_NO_CONTEXT;
  GLuint program = 0;
  GLuint buffer = 0;  // one buffer for every draw
  GLint position = -1;
  GLint color = -1;
};

overlay_state g_overlay;

const char* kVertex =
    "attribute vec2 position;\nvoid main() {\n    gl_Position = vec4(position, 0.0, 1.0);\n}\n";
const char* kFragment =
    "precision mediump float;\nuniform vec4 color;\nvoid main() {\n    gl_FragColor = color;\n}\n";

// Changes to Icp show only after this has run, so whoever edits the points has to ask for a
// resample.
void resample_curve() {
  const float control[4][2] = {
      {Icp[0].x, Icp[0].y}, {Icp[1].x, Icp[1].y}, {Icp[2].x, Icp[2].y}, {Icp[3].x, Icp[3].y}};
  qvx_bezier::CubicComb<2>(&g_overlay.samples[0][0], control, kSamples);
}

GLuint build_program() {
  const GLuint vs = glCreateShader(GL_VERTEX_SHADER), fs = glCreateShader(GL_FRAGMENT_SHADER);
  glShaderSource(vs, 1, &kVertex, nullptr);
  glCompileShader(vs);
  glShaderSource(fs, 1, &kFragment, nullptr);
  glCompileShader(fs);
  const GLuint p = glCreateProgram();
  glAttachShader(p, vs);
  glAttachShader(p, fs);
  glLinkProgram(p);
  // the program keeps its shaders alive while they are attached
  glDeleteShader(vs);
  glDeleteShader(fs);
  return p;
}

void draw_bezier_curve(const tag_vec4_f32* colour, tag_rect_i16 viewport, int32_t height, bool resample) {
  if (resample) resample_curve();
  // GL counts from the bottom of the window. In a window 1080 high, a viewport from 100 to 400
  // gets y = 1080 - 400 = 680 and a height of 300.
  glViewport(viewport.left, height - viewport.bottom, viewport.right - viewport.left,
             viewport.bottom - viewport.top);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glClearColor(0, 0, 0, 0);
  glClearDepthf(1.0f);
  // Only depth is cleared, so the picture below stays. The curve's fragments lie at z = 0 and pass
  // against the far value 1.
  glClear(GL_DEPTH_BUFFER_BIT);

  // The old numbers may belong to other objects in the new context, so deleting them there could
  // destroy something in use. The samples are in ordinary memory and need no recomputing.
  if (gl_context_changed(&g_overlay.context)) {
    // names of another context are forgotten, not deleted
    g_overlay.program = g_overlay.buffer = 0;
    g_overlay.position = g_overlay.color = -1;
  }
  if (!g_overlay.buffer) glGenBuffers(1, &g_overlay.buffer);
  glBindBuffer(GL_ARRAY_BUFFER, g_overlay.buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof g_overlay.samples, g_overlay.samples, GL_STATIC_DRAW);

  if (!g_overlay.program) g_overlay.program = build_program();
  glUseProgram(g_overlay.program);
  if (g_overlay.position < 0) {
    g_overlay.position = glGetAttribLocation(g_overlay.program, "position");
    if (g_overlay.position >= 0) glDisableVertexAttribArray((GLuint)g_overlay.position);
  }
  if (g_overlay.position >= 0) {
    glVertexAttribPointer((GLuint)g_overlay.position, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray((GLuint)g_overlay.position);
  }
  if (g_overlay.color < 0) g_overlay.color = glGetUniformLocation(g_overlay.program, "color");
  glUniform4f(g_overlay.color, colour->x, colour->y, colour->z, colour->w);
  glLineWidth(test_line_width);
  glDrawArrays(GL_LINE_STRIP, 0, 2 * kSamples);
  if (g_overlay.position >= 0) glDisableVertexAttribArray((GLuint)g_overlay.position);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

}  // namespace

// Crossing p + t a = c + s d with d removes s and leaves t = cross(c - p, d) / cross(a, d). With p
// = (0, 0), a = (1, 0), c = (2, -1), d = (0, 1), det is 1 and t is 2, giving (2, 0).
tag_vec2_f32 intersect_2d_parametric_lines(tag_vec2_f32 p, tag_vec2_f32 a, tag_vec2_f32 c, tag_vec2_f32 d) {
  const float det = a.x * d.y - a.y * d.x;
  if (det > -1e-6f && det < 1e-6f) return {FLT_MAX, 0.0f};
  const float t = ((c.x - p.x) * d.y - (c.y - p.y) * d.x) / det;
  return {p.x + t * a.x, p.y + t * a.y};
}

void bezierSubdivide(float* left, float* right, int32_t degree, int32_t dimension, const float* triangle) {
  if (degree < 0 || degree > kMaxDegree || dimension <= 0) return;
  int32_t start[kMaxDegree + 1];
  start[0] = 0;
  // Row k - 1 holds degree + 2 - k points, so start[k] is the index of row k's first point: 0, 4,
  // 7, 9 for a cubic.
  for (int32_t k = 1; k <= degree; ++k) start[k] = start[k - 1] + degree + 2 - k;
  const size_t point = (size_t)dimension * sizeof(float);
  for (int32_t k = 0; k <= degree; ++k) {
    memcpy(left + (size_t)k * dimension, triangle + (size_t)start[k] * dimension, point);
    // The left polygon takes the first point of each row, the right one the last points from the
    // tip back. For a cubic these are 0, 4, 7, 9 and 9, 8, 6, 3, sharing the split point 9. The
    // outputs must not overlap the triangle.
    memcpy(right + (size_t)k * dimension, triangle + (size_t)(start[degree - k] + k) * dimension, point);
  }
}

void CallDrawBezier(tag_rect_i16 viewport, int32_t window_height, bool resample) {
  if (!show_bezier_crv) return;
  // Cleared only once the overlay is really drawn, so calls made while it is switched off do not
  // use up the first resample.
  if (g_overlay.stale) {
    g_overlay.stale = false;
    resample = true;
  }
  const tag_vec4_f32 colour = test_color;
  draw_bezier_curve(&colour, viewport, window_height, resample);
}
