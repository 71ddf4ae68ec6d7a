// Shapes, containers, views and projection surfaces of the core's scene.
#include "scene/qvsvm_classes.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "capture/qvsvm_capture.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_records.h"
#include "qvx_gles2.h"
#include "render/qvsvm_gl_check.h"
#include "scene/qvsvm_camera.h"
#include "scene/qvsvm_strip_merge.h"
#include "system/qvx_system.h"

namespace {

// Draws a tree of shapes: a view computes its matrix from its own settings and an optional model
// matrix, sets the GL viewport and blending, then draws its children, and each surface takes the
// projection from its parent. On a multisampled target the view may render its children into a
// texture first and blend that over the target as one quad. Surfaces project a camera image onto
// their mesh and may draw a shortened index list prepared by MergeStrips. The view's pixel
// rectangle has to be set before a draw, since the perspective matrix and the GL viewport use it.
constexpr mat4_t kIdentity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

// Truncation toward zero into int16, held inside its range (NaN gives 0).
int16_t trunc_i16(float v) {
  if (!(v >= -32768.0f)) return v != v ? 0 : -32768;
  return v > 32767.0f ? 32767 : (int16_t)v;
}

void normalise3(float v[3]) {
  const float n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int i = 0; i < 3; ++i) v[i] /= n;
}

void cross3(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

float dot3(const float a[3], const vec4_f32& b) { return a[0] * b.x + a[1] * b.y + a[2] * b.z; }

// Near plane 10 mm, far plane about 200 m.
mat4_t perspective_matrix(float fov_degrees, const rect_i16& vp) {
  // tan(90 degrees - fov / 2) is the cotangent of half the angle: 90 degrees gives f = 1, a
  // smaller angle a larger f. fov is the vertical angle, as the aspect ratio is applied to x.
  const float f = std::tan(1.5707964f - fov_degrees * 3.14159265f / 180.0f / 2.0f);
  const float aspect = (float)(vp.right - vp.left) / (float)(vp.bottom - vp.top);
  return {{f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, -1.0001f, -1, 0, 0, -20.001f, 0}};
}

mat4_t ortho_matrix(const rect_f32& o) {
  // With left 0 and right 200, x is scaled by 0.01 and shifted by -1, so 200 lands at 1. Depth is
  // covered from -200000 to 200000.
  const float w = o.right - o.left, h = o.top - o.bottom;
  return {{2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, -5e-6f, 0, -(o.left + o.right) / w, -(o.top + o.bottom) / h,
           0, 1}};
}

const mat4_t* projection_of(const TQVShape* shape) {
  return shape && shape->local ? shape->local : &kIdentity;
}

// The program current with texture unit 0 as its sampler and the projection set.
void use_with_projection(TGLProgram* program, const mat4_t* projection) {
  program->Use();
  QV_GL(glActiveTexture(GL_TEXTURE0));
  program->Uniform("uTexture0", 0);
  program->Uniform("uProjection", 1, projection);
}

// The overlay of a view's picture: each target pixel takes its picture's pixel.
const char* const kOverlayVertex =
    "attribute vec2 aPosition;\n"
    "varying vec2 vTexCoord;\n"
    "void main() { vTexCoord = aPosition * 0.5 + 0.5; gl_Position = vec4(aPosition, 0.0, 1.0); }\n";
const char* const kOverlayFragment =
    "precision mediump float;\n"
    "uniform sampler2D uTexture0;\n"
    "varying vec2 vTexCoord;\n"
    "void main() { gl_FragColor = texture2D(uTexture0, vTexCoord); }\n";

// Whether a view's draw can go through its single-sample picture: the bound target has more
// than one sample a pixel, and the surfaces blend over it by addition into every channel
// with no depth, stencil or scissor test, which the picture could not apply.
bool target_takes_picture() {
  GLint samples = 0, rgb = 0, alpha = 0;
  glGetIntegerv(GL_SAMPLES, &samples);
  if (samples <= 1 || !glIsEnabled(GL_BLEND) || glIsEnabled(GL_DEPTH_TEST) || glIsEnabled(GL_STENCIL_TEST) ||
      glIsEnabled(GL_SCISSOR_TEST))
    return false;
  glGetIntegerv(GL_BLEND_EQUATION_RGB, &rgb);
  glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &alpha);
  GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  return rgb == GL_FUNC_ADD && alpha == GL_FUNC_ADD && mask[0] && mask[1] && mask[2] && mask[3];
}

// The picture laid over the bound target's viewport as the surfaces would have blended there
// one after another (its colours are premultiplied); the view's blend is set again after it.
void lay_over(GLuint overlay, GLint position, GLuint picture) {
  static const float kQuad[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
  QV_GL(glUseProgram(overlay));
  QV_GL(glActiveTexture(GL_TEXTURE0));
  QV_GL(glBindTexture(GL_TEXTURE_2D, picture));
  QV_GL(glUniform1i(glGetUniformLocation(overlay, "uTexture0"), 0));
  // The quad lies in client memory: with a buffer still bound, GL would take kQuad as an offset
  // into that buffer.
  QV_GL(glBindBuffer(GL_ARRAY_BUFFER, 0));
  QV_GL(glEnableVertexAttribArray((GLuint)position));
  QV_GL(glVertexAttribPointer((GLuint)position, 2, GL_FLOAT, GL_FALSE, 0, kQuad));
  // The source factor is GL_ONE since the picture's colours already carry their alpha: red 1 at
  // alpha 0.5 is stored as 0.5, and over a target of 0.2 gives 0.5 + 0.2 * 0.5 = 0.6, the same as
  // blending directly.
  QV_GL(glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA));
  QV_GL(glDrawArrays(GL_TRIANGLE_STRIP, 0, 4));
  QV_GL(glDisableVertexAttribArray((GLuint)position));
  QV_GL(glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA));
}

}  // namespace

// The right-handed look-at matrix for eye, target and up.
mat4_t LookAtMatrix(const vec4_f32& eye, const vec4_f32& target, const vec4_f32& up) {
  // Eye and target must differ and up must not be parallel to the line of sight; otherwise a zero
  // vector is normalised and NaN spreads through the matrix.
  float f[3] = {target.x - eye.x, target.y - eye.y, target.z - eye.z};
  normalise3(f);
  const float u0[3] = {up.x, up.y, up.z};
  float s[3], u[3];
  cross3(f, u0, s);
  normalise3(s);
  cross3(s, f, u);
  const float rows[4][4] = {{s[0], s[1], s[2], -dot3(s, eye)},
                            {u[0], u[1], u[2], -dot3(u, eye)},
                            {-f[0], -f[1], -f[2], dot3(f, eye)},
                            {0, 0, 0, 1}};
  mat4_t m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.m[4 * c + r] = rows[r][c];
  return m;
}

// --- shapes and containers -------------------------------------------------------------------

TQVShape::~TQVShape() {
  delete local;
  local = nullptr;
  qv::rcm_free(&name);
}

mat4_t* TQVShape::MutLocalCoord() {
  if (!local) local = new mat4_t(kIdentity);
  return local;
}

void TQVContainer::AddChild(TQVShape* child) {
  if (!child) return;
  auto** slot =
      static_cast<TQVShape**>(qv::rcm_insert(&children, qv::rcm_length(children), 1, sizeof(TQVShape*)));
  child->AddRef();
  if (!slot) {
    child->Release();
    return;
  }
  *slot = child;
  child->parent = this;
}

int TQVContainer::Draw(void* arg) {
  for (int32_t i = 0; i < qv::rcm_length(children); ++i)
    if (!children[i]->Draw(arg)) return 0;
  return 1;
}

void TQVContainer::ReleaseChildren() {
  for (int32_t i = qv::rcm_length(children) - 1; i >= 0; --i) {
    // A child may outlive the container through a reference held elsewhere, so its back pointer is
    // cleared before the container's reference is given up.
    children[i]->parent = nullptr;
    children[i]->Release();
  }
  qv::rcm_free(&children);
}

// --- views -----------------------------------------------------------------------------------

void TQVView::Refresh(const mat4_t* model) {
  mat4_t p = perspective ? perspective_matrix(fov, viewport) : ortho_matrix(ortho);
  // Negates the first column, so x changes sign just before the projection applies. The mirror
  // line is x = 0, not the middle of the ortho range: with a range of -100 to 100, x = 50 lands at
  // -0.5 instead of 0.5.
  if (mirror_x)
    for (int r = 0; r < 4; ++r) p.m[r] = -p.m[r];
  // The products append on the right, so a point passes the look-at matrix first, then the model
  // matrix, then the projection.
  if (model) p = Mat4Product(p, *model);
  if (look_at) p = Mat4Product(p, LookAtMatrix(eye, target, up));
  *MutLocalCoord() = p;
}

// Outer edges, at exactly 0 or 1, get the whole gap and inner ones half of it, so neighbours end
// up a full gap apart: on a display 1000 wide with gap 10, a split at 0.5 gives right = 495 for
// one view and left = 505 for the other. An inverted layout leaves the viewport as it was.
void TQVView::UpdateViewport(float gap, rect_i16 display) {
  if (layout.left > layout.right || layout.top > layout.bottom) return;
  const float w = (float)(display.right - display.left), h = (float)(display.bottom - display.top);
  const float half = gap / 2;
  viewport.left = trunc_i16(layout.left * w + display.left + (layout.left == 0 ? gap : half));
  viewport.top = trunc_i16(layout.top * h + display.top + (layout.top == 0 ? gap : half));
  viewport.right = trunc_i16(layout.right * w + display.left - (layout.right == 1 ? gap : half));
  viewport.bottom = trunc_i16(layout.bottom * h + display.top - (layout.bottom == 1 ? gap : half));
  if (viewport.right <= viewport.left) viewport.left = viewport.right = 0;
  if (viewport.bottom <= viewport.top) viewport.top = viewport.bottom = 0;
}

TQVView::~TQVView() {
  delete picture_;
  delete overlay_;
}

int TQVView::Draw(void* arg) {
  if (!visible) return 1;
  Refresh(static_cast<const mat4_t*>(arg));
  if (!programs[QV_PROGRAM_TINTED]) {
    QVX_LOG('!', "No program attached");
    return 0;
  }
  if (viewport.right > viewport.left && viewport.bottom > viewport.top && target_takes_picture()) {
    const int drawn = DrawThroughPicture(arg);
    // -1 means the picture could not be used and no child has been drawn yet, so the view is drawn
    // directly; 0 and 1 are the children's own result.
    if (drawn >= 0) return drawn;
  }
  return DrawChildren(arg);
}

int TQVView::DrawThroughPicture(void* arg) {
  const int16_t w = (int16_t)(viewport.right - viewport.left), h = (int16_t)(viewport.bottom - viewport.top);
  if (!picture_) picture_ = new TGLFrameBufferObject;
  const size2_i16 size = picture_->GetSize();
  if (size.width != w || size.height != h) {
    if (picture_->SetSize({w, h}, 0) != GL_FRAMEBUFFER_COMPLETE) return -1;
    QV_GL(glBindTexture(GL_TEXTURE_2D, picture_->GetHandle()));
    QV_GL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST));
    QV_GL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST));
  }
  // A program that failed to build is kept, so the message is logged once; the link test below
  // then turns each later attempt down.
  if (!overlay_) {
    overlay_ = new TGLProgram;
    if (!overlay_->Build(kOverlayVertex, kOverlayFragment))
      QVX_LOG('!', "The view's overlay program did not build");
  }
  const GLuint overlay = overlay_->GetHandle();
  const GLint position = glGetAttribLocation(overlay, "aPosition");
  GLint linked = GL_FALSE;
  glGetProgramiv(overlay, GL_LINK_STATUS, &linked);
  if (!linked || position < 0) return -1;
  // Read while the caller's target is still bound, because GetActiveDisplayHeight answers for the
  // current frame buffer and the picture is bound below.
  const int d = GetActiveDisplayHeight();
  GLint target = 0;
  GLfloat clear[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &target);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  // the surfaces blend into transparent black: colours premultiplied, alpha their cover
  picture_->Bind();
  QV_GL(glClearColor(0, 0, 0, 0));
  QV_GL(glClear(GL_COLOR_BUFFER_BIT));
  QV_GL(glClearColor(clear[0], clear[1], clear[2], clear[3]));
  // The children are drawn at the picture's origin and the view's place is put back afterwards.
  // The matrix from Refresh stays right, since width and height are unchanged.
  const rect_i16 placed = viewport;
  viewport = {0, 0, w, h};
  const int drawn = DrawChildren(arg);
  viewport = placed;
  QV_GL(glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)target));
  QV_GL(glViewport(placed.left, d - placed.bottom, w, h));
  lay_over(overlay, position, picture_->GetHandle());
  return drawn;
}

int TQVView::DrawChildren(void* arg) {
  TGLProgram* program = programs[QV_PROGRAM_TINTED];
  const int d = GetActiveDisplayHeight();
  // GL counts y from the bottom and the viewport from the top: at height 720 a bottom edge of 700
  // gives y = 20.
  QV_GL(glViewport(viewport.left, d - viewport.bottom, viewport.right - viewport.left,
                   viewport.bottom - viewport.top));
  use_with_projection(program, projection_of(this));
  QV_GL(glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA));
  return TQVContainer::Draw(arg);
}

// --- projection surfaces ---------------------------------------------------------------------

// The merged indices of a range and what they were made from: the range, the colour's use and
// the staged vertex data (by address: the mesh's rebuild makes them again).
struct TQVProjSurface::MergedRange {
  int32_t first = 0, count = 0;
  bool colour_used = false;
  const void* staged = nullptr;
  TGLIndexBuffer buffer;
  int32_t merged_count = 0;  // 0: merging saved nothing

  // The inputs of the merge must still match, or Draw falls back to the full range. The staged
  // data is compared by address, so editing vertices in place goes unnoticed and needs a new
  // MergeStrips.
  bool Holds(const TQVProjSurface& s) const {
    return merged_count > 0 && first == s.first_index && count == s.index_count &&
           colour_used == !(s.colour >> 24) && staged && staged == s.vertices->GetLocalData();
  }
};

TQVProjSurface::~TQVProjSurface() { delete merged_; }

void TQVProjSurface::MergeStrips() {
  // Earlier indices are invalidated first, so each early return below leaves the surface drawing
  // its full range.
  if (merged_) merged_->merged_count = 0;
  if (!vertices || !indices) return;
  const auto* idx = static_cast<const uint16_t*>(indices->GetLocalData());
  const auto* v = static_cast<const QV_V3C*>(vertices->GetLocalData());
  const int32_t n = vertices->GetLocalLength();
  // The byte sizes confirm that the staged elements are as large as 16-bit indices and QV_V3C
  // vertices before they are read as such; the sum is 64-bit so that it cannot overflow.
  if (!idx || !v || indices->GetLocalSize() != (int64_t)sizeof(uint16_t) * indices->GetLocalLength() ||
      vertices->GetLocalSize() != (int64_t)sizeof(QV_V3C) * n || first_index < 0 || index_count < 0 ||
      (int64_t)first_index + index_count > indices->GetLocalLength())
    return;
  std::vector<uint16_t> merged;
  // A zero top byte means Draw sets no constant colour, so the vertices' own colours count in the
  // merge.
  const bool colour_used = !(colour >> 24);
  if (!MergeFlatStrips(idx + first_index, index_count, v, n, colour_used, &merged) ||
      (int32_t)merged.size() >= index_count)
    return;
  if (!merged_) merged_ = new MergedRange;
  MergedRange& m = *merged_;
  m.first = first_index, m.count = index_count, m.colour_used = colour_used, m.staged = v;
  m.buffer.Upload(merged.data(), (GLsizeiptr)(merged.size() * sizeof(uint16_t)), GL_STATIC_DRAW);
  m.merged_count = (int32_t)merged.size();
}

int TQVProjSurface::ProgramIndex() const {
  const bool linear = camera && camera->LinearLens();
  if (colour == 0xFFFFFFFFu) return linear ? QV_PROGRAM_LINEAR_WHITE : QV_PROGRAM_WHITE;
  return linear ? QV_PROGRAM_LINEAR_TINTED : QV_PROGRAM_TINTED;
}

int TQVProjSurface::Draw(void*) {
  // A surface that is hidden or lacks its material or camera answers 1, so its siblings are still
  // drawn; a missing program answers 0 and stops the container's walk.
  if (!visible || !material || !camera) return 1;
  TGLProgram* program = material[ProgramIndex()];
  if (!program) return 0;
  use_with_projection(program, projection_of(parent));

  // Lens coordinates are relative to the camera's area, so a device frame uses just that part of
  // the image, while the surface's own texture is taken to hold the area alone and spans 0 to 1.
  rect_f32 texture_rect = camera->area;
  if (texture) {
    const GLuint tex = texture;
    QV_GL_AS("glBindTexture(GL_TEXTURE_2D, tex)", glBindTexture(GL_TEXTURE_2D, tex));
    texture_rect = {0, 0, 1, 1};
  } else {
    CaptureDeviceBindFrame(camera->device);
  }
  SetLensCalibParams(program, camera, &texture_rect);

  program->Use();
  program->DisableArrayMode(-1);
  if (!vertices || !indices) return 1;  // no mesh yet: nothing to draw
  vertices->BindTo(program, 16);
  // The bytes are copied in memory order, so on a little-endian platform the top byte tested here
  // becomes the last component.
  if (colour >> 24) {
    const int location = program->LocationOfAttribType(ATTRIB_COLOR);
    vec4_u8 rgba;
    memcpy(&rgba, &colour, sizeof rgba);
    if (location >= 0) program->Attribute(location, rgba);
  }
  TGLIndexBuffer* idx = indices;
  QV_GL(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, idx->GetHandle()));
  // A range past the uploaded indices would read beyond the buffer: nothing is drawn.
  GLint bytes = 0;
  glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
  // Counted in bytes: 600 uploaded indices are 1200 bytes, so first 590 with count 12 needs 1204
  // and is refused.
  if (first_index < 0 || index_count < 0 ||
      ((int64_t)first_index + index_count) * (int64_t)sizeof(uint16_t) > (int64_t)bytes) {
    QVX_LOG('!', "Index range %d + %d outside the %d indices of %s", first_index, index_count,
            (int)(bytes / (GLint)sizeof(uint16_t)), name ? name : "");
    return 1;
  }
  if (merged_ && merged_->Holds(*this)) {
    // The merged buffer holds this range alone, so drawing starts at offset 0 instead of
    // first_index.
    QV_GL(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, merged_->buffer.GetHandle()));
    QV_GL(glDrawElements(GL_TRIANGLES, merged_->merged_count, GL_UNSIGNED_SHORT, nullptr));
    return 1;
  }
  // the byte offset of the first index inside the bound index buffer
  const void* begin = reinterpret_cast<const void*>((uintptr_t)first_index * sizeof(uint16_t));
  QV_GL_AS(
      "glDrawElements(GL_TRIANGLES, idx_buffer_count, GL_UNSIGNED_SHORT, (uint16_t*)NULL + idx_buffer_begin)",
      glDrawElements(GL_TRIANGLES, index_count, GL_UNSIGNED_SHORT, begin));
  return 1;
}

// --- render target ---------------------------------------------------------------------------

int GetActiveDisplayHeight() {
  GLint fb = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
  if (fb != 0) {
    // A frame buffer of the GL layer knows its size; any other one answers through its bound
    // render buffer.
    const size2_i16 size = TGLFrameBufferObject::SizeOfFrameBuffer((GLuint)fb);
    if (size.height > 0) return size.height;
    GLint rb = 0, h = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &rb);
    if (rb != 0) glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &h);
    return h;
  }
  TQVSVM* core = g_core.load();
  QV_DISPLAY* d0 = core ? core->Display0() : nullptr;
  return d0 ? (int16_t)d0->height : 0;
}

void TQVView::StoreBase() {
  base_ortho = ortho;
  base_target = target, base_eye = eye, base_up = up;
  base_fov = fov;
}

// The matrix is not recomputed here; Draw does that through Refresh, so the restored values show
// at the next draw.
void TQVView::RestoreBase() {
  ortho = base_ortho;
  target = base_target, eye = base_eye, up = base_up;
  fov = base_fov;
}
