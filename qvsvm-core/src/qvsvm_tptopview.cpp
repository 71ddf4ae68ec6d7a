/*
 * Accumulates a ground picture over time in two frame buffers, so that ground the view no longer
 * shows stays visible. An update renders into one buffer: first the picture from the other,
 * shifted or turned by the vehicle's motion, then the live view on top. The buffers swap roles
 * each time, because a texture cannot be sampled while it is being rendered to. Init must size the
 * buffers and SetProgram must supply the shader before updates can carry a picture over.
 */
#include "qvsvm_tptopview.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "math/mat4.h"
#include "qvsvm_mat4_util.h"
#include "qvsvm_path.h"
#include "system/qvx_system.h"

namespace {

constexpr tag_vec4_f32 kAxisZ = {0, 0, 1, 0};

// --- what the top view reads of its view ---------------------------------------------------

tag_size2_i16 viewport_size(const TQVView* view) { return {view->viewport.width, view->viewport.height}; }

rect_f32 ortho_rect(const TQVView* view) { return view->ortho; }

tag_mat4_t projection_of(const TQVView* view) {
  const tag_mat4_t* m = view->LocalCoord();
  return m ? *m : qvsvm_mat4::identity();
}

// The view draws with its viewport at (0, 0) of the bound frame buffer: its tile position on
// the display has no meaning inside the frame buffer, which is exactly the viewport's size.
void draw_view_into_framebuffer(TQVView* view) {
  const QVSVM_VIEWPORT saved = view->viewport;
  // the view turns its top-down y into GL's bottom-up origin against the target's height
  view->viewport.x = 0;
  // This y cancels out in the view's conversion: with a display height of 1080 and a view height
  // of 480 it is 600, and 1080 - 600 - 480 = 0. The viewport is put back afterwards because the
  // view also uses it for the display.
  view->viewport.y = (int16_t)(GetActiveDisplayHeight() - saved.height);
  view->Draw(nullptr);
  view->viewport = saved;
}

// -------------------------------------------------------------------------------------------

const char* status_name(GLenum status) {
  switch (status) {
    case 0x8CD6:
      return "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT";
    case 0x8CD7:
      return "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT";
    case 0x8CDD:
      return "GL_FRAMEBUFFER_UNSUPPORTED";
    case 0x8D56:
      return "GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE";
    default:
      return nullptr;
  }
}

void log_status(GLenum status, int line) {
  const char* name = status_name(status);
  if (name)
    log_line('X', __FILE__, "Init", line, "%s", name);
  else
    log_line('X', __FILE__, "Init", line, "Framebuffer error: %x", status);
}

// Motion of the ground picture since the last update: a turn of distance / radius about the
// centre, or a step back by the distance.
tag_mat4_t ground_motion(float distance, tag_vec2_f32 position, const tag_vec2_f32* centre) {
  // The angle is arc length over radius: 100 mm at 5000 mm from the centre gives -0.02 rad,
  // negative because the ground moves against the vehicle. rho has no sign, so the sign of
  // distance alone picks the sense of the turn. A centre that coincides with the position would
  // divide by zero and is treated as straight travel.
  if (centre) {
    const float dx = centre->x - position.x, dy = centre->y - position.y;
    const double rho = std::sqrt((double)(dx * dx) + (double)(dy * dy));
    if (std::fabs(rho) >= 1e-6) {
      // Read from right to left: the centre moves to the origin, the turn is applied, and the
      // centre moves back.
      tag_mat4_t t = qvsvm_mat4::translation(centre->x, centre->y, 0);
      mat4_rotate(&t, (float)(-distance / rho), kAxisZ, &t);
      mat4_translate(&t, -centre->x, -centre->y, 0);
      return t;
    }
  }
  return qvsvm_mat4::translation(-distance, 0, 0);
}

}  // namespace

TQVTransparentTopview::TQVTransparentTopview()
    : current(0), view(nullptr), program(nullptr), loc_position(-1), loc_texcoord(-1), loc_color(-1) {
  // Corner order of a triangle strip; Init fills in the positions in the same order.
  static const float kTexCoords[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    quad[i][0] = quad[i][1] = 0;
    quad[i][2] = kTexCoords[i][0];
    quad[i][3] = kTexCoords[i][1];
  }
}

TQVTransparentTopview::TQVTransparentTopview(TQVView* v, int fbo_param) : TQVTransparentTopview() {
  current = 1;
  Init(v, fbo_param);
}

TQVTransparentTopview::TQVTransparentTopview(const TQVTransparentTopview& other)
    : current(other.current),
      view(other.view),
      program(other.program),
      loc_position(other.loc_position),
      loc_texcoord(other.loc_texcoord),
      loc_color(other.loc_color) {
  fbo[0] = other.fbo[0];
  fbo[1] = other.fbo[1];
  memcpy(quad, other.quad, sizeof quad);
}

// view and program are taken over as plain pointers, so both must outlive the copies too.
TQVTransparentTopview& TQVTransparentTopview::operator=(const TQVTransparentTopview& other) {
  if (this == &other) return *this;
  fbo[0] = other.fbo[0];
  fbo[1] = other.fbo[1];
  current = other.current;
  view = other.view;
  program = other.program;
  loc_position = other.loc_position;
  loc_texcoord = other.loc_texcoord;
  loc_color = other.loc_color;
  memcpy(quad, other.quad, sizeof quad);
  return *this;
}

TQVTransparentTopview::~TQVTransparentTopview() = default;

// With a null view, buffers and quad keep their state and Update merely clears its target.
void TQVTransparentTopview::Init(TQVView* v, int fbo_param) {
  view = v;
  if (!v) return;
  for (TGLFrameBufferObject& f : fbo) {
    const GLenum status = f.SetSize(viewport_size(v), fbo_param);
    if (status != GL_FRAMEBUFFER_COMPLETE) log_status(status, __LINE__);
  }
  // the rectangle's vertical values are ground x, its negated horizontal ones ground y
  const rect_f32 r = ortho_rect(v);
  // Texture v = 0 is the bottom row in GL, so the first two corners take r.bottom. For left -3000
  // and bottom -2000 the first corner is (-2000, 3000).
  const float corners[4][2] = {
      {r.bottom, -r.left}, {r.bottom, -r.right}, {r.top, -r.left}, {r.top, -r.right}};
  for (int i = 0; i < 4; ++i) {
    quad[i][0] = corners[i][0];
    quad[i][1] = corners[i][1];
  }
}

// Locations belong to this linked program, so another program has to come through here as well.
// Attributes the shader lacks stay at -1 and are skipped in Draw.
void TQVTransparentTopview::SetProgram(TGLProgram* p) {
  program = p;
  const GLuint name = p ? p->GetHandle() : 0;
  loc_position = p ? glGetAttribLocation(name, "aPosition") : -1;
  loc_texcoord = p ? glGetAttribLocation(name, "aTexCoord") : -1;
  loc_color = p ? glGetAttribLocation(name, "aColor") : -1;
}

// Both buffers are emptied to alpha 0, otherwise the next updates would carry old ground along.
void TQVTransparentTopview::Clear() {
  for (TGLFrameBufferObject& f : fbo) {
    f.Bind();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
}

int TQVTransparentTopview::Draw(const tag_mat4_t* transform) {
  if (!program) return -303;
  GLboolean depth_test = GL_FALSE;
  glGetBooleanv(GL_DEPTH_TEST, &depth_test);
  glDisable(GL_DEPTH_TEST);

  program->Use();
  program->DisableArrayMode(-1);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, fbo[current].GetHandle());
  // With no buffer bound, the attribute pointers below are read as addresses in client memory,
  // here the quad itself.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  program->Uniform("uTexture0", 0);
  const tag_mat4_t m = transform ? *transform : qvsvm_mat4::identity();
  program->Uniform("uProjection", 1, &m);

  // A constant white for the four vertices, as the quad has no colour of its own.
  if (loc_color >= 0) program->Attribute(loc_color, tag_vec4_f32{1, 1, 1, 1});
  const GLsizei stride = (GLsizei)sizeof quad[0];
  for (const auto& [loc, offset] : {std::pair{loc_texcoord, 2}, std::pair{loc_position, 0}}) {
    if (loc < 0) continue;
    glVertexAttribPointer((GLuint)loc, 2, GL_FLOAT, GL_FALSE, stride, &quad[0][offset]);
    glEnableVertexAttribArray((GLuint)loc);
  }
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // the arrays point into this object: leave none enabled for a later draw to read
  for (GLint loc : {loc_texcoord, loc_position})
    if (loc >= 0) glDisableVertexAttribArray((GLuint)loc);

  if (depth_test) glEnable(GL_DEPTH_TEST);
  return 0;
}

void TQVTransparentTopview::Update(float distance, tag_vec2_f32 position,
                                   const tag_vec2_f32* turning_centre) {
  // Bound before current is switched: the target is then the old current buffer, and Draw samples
  // the other one, which holds the latest picture. Between updates, current therefore names the
  // buffer to be rendered next.
  fbo[current].Bind();
  current = 1 - current;
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  const tag_size2_i16 size = fbo[0].GetSize();
  glViewport(0, 0, size.width, size.height);

  if (view) {
    const tag_mat4_t motion = ground_motion(distance, position, turning_centre);
    tag_mat4_t m = projection_of(view);
    // Motion applies to the ground coordinates of the quad first, the projection after it.
    mat4_mul_in_place(&m, &motion);
    Draw(&m);  // the previous picture, moved with the ground
    draw_view_into_framebuffer(view);
  }

  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE)
    log_line('X', __FILE__, "Update", __LINE__, "Framebuffer status: %x\n", status);
  fbo[current].Release();
}

TGLFrameBufferObject* TQVTransparentTopview::GetFBO(int index) {
  // Negative numbers count from the end: -1 is buffer 1 and -2 is buffer 0. Anything else outside
  // 0 and 1 gives null.
  if (index < 0) index += 2;
  return index == 0 || index == 1 ? &fbo[index] : nullptr;
}
