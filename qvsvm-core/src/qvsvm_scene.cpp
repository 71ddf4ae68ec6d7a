/*
 * Implements a reference-counted scene graph that draws camera images onto a surrounding surface
 * through OpenGL. A view builds one combined matrix, uploads it and the texture units to its
 * program, then hands that program to its content and draws it. A scene used as content owns one
 * vertex and one index buffer, and its projection surfaces borrow both, each drawing its own index
 * range. Create the surfaces before rebuilding the geometry, because the rebuild gives ranges only
 * to surfaces already in the list. Containers own their children and release them on destruction.
 * Draw results of 0 let siblings continue; other values stop the container.
 */
#include "qvsvm_scene.h"

#include <cmath>
#include <cstring>

#include "comm/qvx_queue.h"
#include "qvsvm_mat4_util.h"
#include "qvsvm_share.h"
#include "qvsvm_view2d.h"
#include "svec.h"
#include "ustr.h"

// Height used for the default frame buffer and as the last fallback for others. It starts at zero
// and SetViewport measures y from it, so it must be set before the first view is drawn.
tag_size2_i16 svm_display_size = {0, 0};
uint64_t GPU_BUFFER_Allocator = 0;

namespace {

const tag_mat4_t kIdentity = qvsvm_mat4::identity();

tag_mat4_t* copy_matrix(const tag_mat4_t* m) { return m ? new tag_mat4_t(*m) : nullptr; }

bool name_is(const TQVShape* s, const char* text) { return s->name && strcmp(s->name, text) == 0; }

// The queue behind RecvMsg, made when the library loads and freed with its messages when it
// unloads.
struct message_queue {
  QVX_CQ queue{};
  message_queue() { QVX_CQ_Init(&queue, QVSVM_MSG_QUEUE_CAPACITY); }
  ~message_queue() { QVX_CQ_Free(&queue, true); }
};

message_queue g_messages;

// Height of the bound frame buffer: the size a TGLFrameBufferObject keeps for it, else the
// height of a renderbuffer attached to it (depth first); the display's when neither is known.
int bound_framebuffer_height(GLuint framebuffer) {
  // The queries below go through the GL_FRAMEBUFFER target, so the framebuffer argument has to be
  // the one currently bound.
  const tag_size2_i16 kept = TGLFrameBufferObject::SizeOfFrameBuffer(framebuffer);
  if (kept.height > 0) return kept.height;
  for (GLenum attachment : {GL_DEPTH_ATTACHMENT, GL_COLOR_ATTACHMENT0}) {
    GLint type = 0, name = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                          &type);
    if (type != GL_RENDERBUFFER) continue;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                          &name);
    GLint previous = 0, height = 0;
    // The height can only be read from the bound renderbuffer, so the caller's binding is saved
    // here and put back afterwards.
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &previous);
    glBindRenderbuffer(GL_RENDERBUFFER, (GLuint)name);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
    glBindRenderbuffer(GL_RENDERBUFFER, (GLuint)previous);
    return height;
  }
  return svm_display_size.height;
}

}  // namespace

// --- reference counting ----------------------------------------------------------------------

TQVObject::TQVObject() : ref_count(0) {}
TQVObject::TQVObject(const TQVObject& other) : ref_count(other.ref_count.load()) {}
TQVObject& TQVObject::operator=(const TQVObject& other) {
  ref_count.store(other.ref_count.load());
  return *this;
}
TQVObject::~TQVObject() = default;

void TQVObject::IncRefCnt() { ref_count.fetch_add(1); }

// fetch_sub returns the count before the decrement, so a previous value of 0 or 1 deletes the
// object. Counts start at 0: an object never retained goes at its first Release, one retained
// twice at its second. Objects must therefore come from new.
void TQVObject::Release() {
  if (ref_count.fetch_sub(1) < 2) delete this;
}

// --- shapes ------------------------------------------------------------------------------------

TQVShape::TQVShape() : TQVShape(nullptr) {}

TQVShape::TQVShape(TQVContainer* p)
    : parent(p), local(nullptr), visible(true), name(nullptr), program(nullptr) {
  // Only the TQVShape part exists at this point, so Add may store the pointer but must not call
  // virtual methods on it.
  if (p) p->Add(this);
}

// The copy names the same parent but is not added to its list, so that container neither draws nor
// releases it. The matrix is duplicated because each shape deletes its own.
TQVShape::TQVShape(const TQVShape& other)
    : TQVObject(other),
      parent(other.parent),
      local(copy_matrix(other.local)),
      visible(other.visible),
      name(svec_share(other.name)),
      program(other.program) {}

TQVShape& TQVShape::operator=(const TQVShape& other) {
  if (this == &other) return *this;
  TQVObject::operator=(other);
  parent = other.parent;
  // Copying before deleting keeps the old matrix valid if the allocation throws.
  tag_mat4_t* m = copy_matrix(other.local);
  delete local;
  local = m;
  visible = other.visible;
  share_into(&name, other.name);
  program = other.program;
  return *this;
}

TQVShape::~TQVShape() {
  delete local;
  svec_free(&name);
}

int TQVShape::Draw(void*) { return 0; }

// Without a matrix of its own the shape answers with the shared identity, so the result is never
// null and must not be written to. MutLocalCoord allocates a private one on first use.
const tag_mat4_t* TQVShape::LocalCoord() const { return local ? local : &kIdentity; }

tag_mat4_t* TQVShape::MutLocalCoord() {
  if (!local) local = new tag_mat4_t(kIdentity);
  return local;
}

void TQVShape::ClearLocalCoord() {
  delete local;
  local = nullptr;
}

void TQVShape::SetLocalCoord(const tag_mat4_t& m) { *MutLocalCoord() = m; }

// --- containers --------------------------------------------------------------------------------

TQVContainer::TQVContainer() : TQVContainer(nullptr) {}
TQVContainer::TQVContainer(TQVContainer* p) : TQVShape(p), children(nullptr) {}
// Children are not copied: both containers would otherwise release the same pointers. Assignment
// likewise leaves the target's own list as it was.
TQVContainer::TQVContainer(const TQVContainer& other) : TQVShape(other), children(nullptr) {}

TQVContainer& TQVContainer::operator=(const TQVContainer& other) {
  TQVShape::operator=(other);
  return *this;
}

TQVContainer::~TQVContainer() {
  // children may leave the list while they go (a child container releases its own), so the
  // list is taken over first
  TQVShape** list = children;
  children = nullptr;
  // The signed index lets an empty list start at -1 and skip the loop.
  for (int64_t i = (int64_t)svec_length(list) - 1; i >= 0; --i)
    if (list[i]) list[i]->Release();
  svec_free(&list);
}

// Draws in list order, so later children land on top where blending or depth allows. The count is
// read once, and visible is left for each child to check.
int TQVContainer::Draw(void* arg) {
  const int64_t n = (int64_t)svec_length(children);
  for (int64_t i = 0; i < n; ++i) {
    const int r = children[i]->Draw(arg);
    if (r != 0) return r;
  }
  return 0;
}

int TQVContainer::GetShapeCount() const { return (int)svec_length(children); }

TQVShape* TQVContainer::Shape(int i) const {
  TQVShape** slot = static_cast<TQVShape**>(svec_get(children, i));
  return slot ? *slot : nullptr;
}

// Searches from the end, so the shape added last wins when names repeat. An unnamed shape matches
// the empty string, unlike in name_is, where it matches nothing.
TQVShape* TQVContainer::Shape(UString name_arg) const {
  for (int64_t i = (int64_t)svec_length(children) - 1; i >= 0; --i) {
    const TQVShape* s = children[i];
    if (strcmp(s->name ? s->name : "", name_arg.c_str()) == 0) return children[i];
  }
  return nullptr;
}

// Takes over the caller's claim on the shape: the count is not raised, yet the destructor will
// call Release. The shape's parent field is not set here.
void TQVContainer::Add(TQVShape* shape) {
  if (TQVShape** slot = svec_append(&children, 1, sizeof(TQVShape*))) *slot = shape;
}

// --- scene -------------------------------------------------------------------------------------

TQVScene::TQVScene() : TQVScene(nullptr) {}

TQVScene::TQVScene(TQVContainer* p) : TQVContainer(p) {
  // Position takes three floats, 3 * 4 = 12 bytes, so the four colour bytes start at offset 12.
  // The layout has to agree with QV_V3C, whose size is the stride when drawing.
  vertices.Register(ATTRIB_POSITION, qvx_attrib_format(QVX_GL_FLOAT, 3), 0);
  vertices.Register(ATTRIB_COLOR, qvx_attrib_format(QVX_GL_UBYTE, 4), 12);
}

TQVScene::TQVScene(const TQVScene& other)
    : TQVContainer(other), vertices(other.vertices), indices(other.indices) {}

TQVScene& TQVScene::operator=(const TQVScene& other) {
  if (this == &other) return *this;
  TQVContainer::operator=(other);
  vertices = other.vertices;
  indices = other.indices;
  return *this;
}

// The buffers are destroyed before the base destructor releases the children, so a surface's
// destructor must not touch its vertices or indices.
TQVScene::~TQVScene() = default;

TQVProjSurface* TQVScene::NewProjSurface(TQVCamera* cam) {
  // The constructor adds the surface to this scene, so the returned pointer is borrowed and must
  // not be deleted by the caller.
  auto* s = new TQVProjSurface(this);
  s->camera = cam;
  share_into(&s->name, cam ? cam->name : (ustr) nullptr);
  s->program = program;
  s->vertices = &vertices;
  s->indices = &indices;
  return s;
}

// Uses exactly the first four cameras. The surfaces keep pointers into the array, so it must
// outlive them, and the camera names decide which index range each surface gets later.
bool TQVScene::CreateProjSurfaces(TQVCamera* cameras, int count) {
  if (!cameras || count < 4) return false;
  for (int i = 0; i < 4; ++i) {
    TQVProjSurface* s = NewProjSurface(&cameras[i]);
    const bool opaque = name_is(s, "front") || name_is(s, "rear");
    // A w of zero tells Draw to skip the constant colour, so the side surfaces keep the colours
    // stored per vertex.
    s->color = opaque ? tag_vec4_u8{255, 255, 255, 255} : tag_vec4_u8{0, 0, 0, 0};
  }
  return true;
}

// The old local data is dropped first, so after a false return it is gone while the surfaces still
// hold their previous index ranges.
bool TQVScene::RebuildProjSurfaces(VEH_UNIT* vehicle, bool topview, const TOPVIEW_PARAMS_V1* params) {
  vertices.ReleaseLocalData();
  indices.ReleaseLocalData();
  uint16_t b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  const int n = topview ? BuildTopviewProjSurface(b, &vertices, &indices, vehicle, params, true, true)
                        : BuildBowlProjSurface(b, &vertices, &indices, vehicle, params, true, true);
  if (n <= 0) return false;
  // n vertices across make n - 1 quads of six indices. With n = 11, q is 60; with b[0] = 0 and
  // b[3] = 10, front starts at 0 and takes 60 * 10 + 12 = 612 indices. With b[2] = 8, left starts
  // at 492, so the two ranges overlap. The added 12 and 24 are index counts, not rows.
  const int32_t q = 6 * (n - 1);  // indices per quad row
  const int32_t side = q * (b[5] - b[2]);
  const int64_t count = (int64_t)svec_length(children);
  for (int64_t i = 0; i < count; ++i) {
    auto* s = dynamic_cast<TQVProjSurface*>(children[i]);
    if (!s) continue;
    if (name_is(s, "front")) {
      s->index_start = q * b[0];
      s->index_count = q * (b[3] - b[0]) + 12;
    } else if (name_is(s, "rear")) {
      s->index_start = q * b[4] + 12;
      s->index_count = q * (b[7] - b[4]) + 12;
    } else if (name_is(s, "left")) {
      s->index_start = q * b[2] + 12;
      s->index_count = side;
    } else if (name_is(s, "right")) {
      s->index_start = q * b[6] + 24;
      s->index_count = side;
    }
  }
  return true;
}

// --- projection surfaces -------------------------------------------------------------------

TQVProjSurface::TQVProjSurface() : TQVProjSurface(nullptr) {}

TQVProjSurface::TQVProjSurface(TQVContainer* p)
    : TQVShape(p),
      reserved{},
      camera(nullptr),
      external_texture(0),
      vertices(nullptr),
      indices(nullptr),
      index_start(0),
      index_count(0),
      color{0, 0, 0, 0} {}

TQVProjSurface::TQVProjSurface(const TQVProjSurface& other) = default;
TQVProjSurface& TQVProjSurface::operator=(const TQVProjSurface& other) = default;
TQVProjSurface::~TQVProjSurface() = default;

void TQVProjSurface::Set(TQVCamera* cam) { camera = cam; }

int TQVProjSurface::BindBuffer(TGLProgram* p, int stride) {
  return vertices && p ? vertices->BindTo(p, stride) : 0;
}

void TQVProjSurface::SetVertice(QV_V3C*, int) {}

int TQVProjSurface::Draw(void*) {
  // A hidden surface or one without a camera counts as success, so the container goes on to its
  // siblings.
  if (!visible || !camera) return 0;
  // The parent's program is taken at the first draw and then kept; a later change in the parent
  // does not reach this surface.
  if (!program && parent) program = parent->program;
  if (!program) return QVSVM_ERR_MISSING;
  program->Use();
  const rect_f32 whole = {0.0f, 0.0f, 1.0f, 1.0f};
  const rect_f32* target = nullptr;
  if (external_texture) {
    glBindTexture(GL_TEXTURE_2D, external_texture);
    target = &whole;
  } else if (camera->image) {
    QVX_IMAGE_BindTextures(camera->image, 0);
  }
  SetLensCalibParams(program, camera, target);
  program->DisableArrayMode(-1);
  BindBuffer(program, sizeof(QV_V3C));
  // This follows BindBuffer because the constant colour is meant for the same attribute that the
  // vertex buffer feeds.
  if (color.w != 0) {
    const int loc = program->LocationOfAttribType(ATTRIB_COLOR);
    if (loc >= 0) program->Attribute(loc, color);
  }
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices ? indices->GetHandle() : 0);
  // Indices are 16 bits wide, so the start is doubled into a byte offset: index 492 becomes byte
  // 984.
  glDrawElements(GL_TRIANGLES, index_count, GL_UNSIGNED_SHORT,
                 reinterpret_cast<const void*>((uintptr_t)index_start * 2));
  return 0;
}

// --- views ---------------------------------------------------------------------------------------

TQVView::TQVView() : TQVView(nullptr) {}

// look_at starts on while eye, centre, up and fov are all zero, so these must be set before the
// first Draw.
TQVView::TQVView(TQVContainer* p)
    : TQVContainer(p),
      content(nullptr),
      layout{0, 0, 0, 0},
      viewport{0, 0, 100, 100},
      perspective(1),
      look_at(1),
      reserved_flag(1),
      mirror(0),
      centre{0, 0, 0, 0},
      eye{0, 0, 0, 0},
      up{0, 0, 0, 0},
      fov(0),
      ortho{0, 0, 0, 0},
      reserved{} {}

TQVView::TQVView(const TQVView& other) = default;
TQVView& TQVView::operator=(const TQVView& other) = default;
TQVView::~TQVView() = default;

// Combines projection, look-at and model in that order and stores the result as the local matrix.
// Matrices are column-major, so m[12] to m[14] hold the translation.
void TQVView::Refresh(void* model) {
  tag_mat4_t m{};
  if (perspective) {
    const float aspect = (float)viewport.width / (float)viewport.height;
    // tan(90° - fov / 2) is the cotangent of half the vertical angle, so a fov of 90 gives 1. With
    // the constants below, a point at z = -10 has clip z 10.001 - 20.001 = -10 and w 10, which is
    // depth -1, the near plane.
    const float c = tanf((float)(M_PI / 2 - ((double)fov * M_PI / 180.0) * 0.5));
    m.m[0] = c / aspect;
    m.m[5] = c;
    m.m[10] = -1.0001f;
    m.m[11] = -1.0f;
    m.m[14] = -20.001f;
  } else {
    const float l = ortho.left, t = ortho.top, r = ortho.right, b = ortho.bottom;
    // Maps left to -1 and right to 1: for 0 to 800, x = 800 gives 2 - 1 = 1. Opposite edges must
    // differ, or this divides by zero.
    m.m[0] = 2.0f / (r - l);
    m.m[5] = 2.0f / (t - b);
    m.m[10] = 0.00005f;
    m.m[12] = -(l + r) / (r - l);
    m.m[13] = -(b + t) / (t - b);
    m.m[15] = 1.0f;
  }
  if (mirror)
    for (int r = 0; r < 4; ++r) m.m[r] = -m.m[r];
  if (look_at) {
    tag_mat4_t la;
    mat4_look_at(&la, &eye, &centre, &up);
    mat4_mul_in_place(&m, &la);
  }
  if (model) mat4_mul_in_place(&m, static_cast<const tag_mat4_t*>(model));
  SetLocalCoord(m);
}

// Angles are in degrees with z as the up axis. For an offset of (3, 0, 4), distance is 5, yaw 0
// and pitch about 53.13. At distance zero yaw and pitch are left unwritten, so callers should
// initialise them.
void TQVView::GetEyeParams(float& distance, float& yaw, float& pitch) const {
  const float dx = eye.x - centre.x, dy = eye.y - centre.y, dz = eye.z - centre.z, dw = eye.w - centre.w;
  distance = std::sqrt(dx * dx + dy * dy + dz * dz + dw * dw);
  if (distance > 0.0f) {
    yaw = (float)(std::atan2((double)dy, (double)dx) * 180.0 / M_PI);
    pitch = (float)(std::asin((double)dz / (double)distance) * 180.0 / M_PI);
  }
}

void TQVView::SetEyeParams(const float& distance, const float& yaw, const float& pitch) {
  const double y = (double)yaw * M_PI / 180.0, p = (double)pitch * M_PI / 180.0;
  eye.x = (float)(centre.x + std::cos(y) * std::cos(p) * distance);
  eye.y = (float)(centre.y + std::sin(y) * std::cos(p) * distance);
  eye.z = (float)(centre.z + std::sin(p) * distance);
}

void TQVView::UpdateViewport(float gap, tag_rect_i16 display) {
  // An inverted layout keeps the previous viewport.
  if (!(layout.right >= layout.left && layout.bottom >= layout.top)) return;
  const tag_rect_i16 r = get_viewport_from_layout(&layout, gap, display);
  viewport = {r.left, r.top, (int16_t)(r.right - r.left), (int16_t)(r.bottom - r.top)};
}

void TQVView::SetViewport() {
  const int h = GetActiveDisplayHeight();
  // The viewport's y counts from the top, while GL counts from the bottom: with h = 1080, y = 100
  // and height 200, the GL origin is 780.
  glViewport(viewport.x, h - viewport.y - viewport.height, viewport.width, viewport.height);
}

void TQVView::UpdateEyePos() {}

// Refresh must run before the upload, since LocalCoord then holds the combined matrix. Only
// content is drawn, not the view's children, and its result is not passed on.
int TQVView::Draw(void* model) {
  if (!visible) return 0;
  Refresh(model);
  SetViewport();
  if (program) {
    program->Use();
    program->Uniform("uTexture0", 0);
    program->Uniform("uTexture1", 1);
    program->Uniform("uTexture2", 2);
    program->Uniform("uTexture3", 3);
    program->Uniform("uProjection", 1, LocalCoord());
  }
  glActiveTexture(GL_TEXTURE0);
  glEnable(GL_BLEND);
  // Alpha uses GL_ONE so that coverage accumulates: 0.5 over 0.5 gives 0.75, where GL_SRC_ALPHA
  // would give 0.5.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  if (!content) return QVSVM_ERR_MISSING;
  content->program = program;
  content->Draw(model);
  return 0;
}

// --- program sets ------------------------------------------------------------------------------

TQVProjPrograms& TQVProjPrograms::operator=(const TQVProjPrograms& other) {
  memcpy(programs, other.programs, sizeof programs);
  return *this;
}

// Moving copies the array just like assignment and leaves the source unchanged.
TQVProjPrograms& TQVProjPrograms::operator=(TQVProjPrograms&& other) noexcept {
  memcpy(programs, other.programs, sizeof programs);
  return *this;
}

// --- free functions ------------------------------------------------------------------------

tag_mat4_t* mat4_mul_in_place(tag_mat4_t* a, const tag_mat4_t* b) { return mat4_mul(a, b, a); }

// Eye and centre must differ, and up must not be parallel to the viewing direction, because both
// lengths are divisors. From (0, 0, 5) towards the origin with y up, f is (0, 0, -1), s is (1, 0,
// 0), and the origin lands at z = -5.
tag_mat4_t* mat4_look_at(tag_mat4_t* out, const tag_vec4_f32* eye, const tag_vec4_f32* centre,
                         const tag_vec4_f32* up) {
  float f[3] = {centre->x - eye->x, centre->y - eye->y, centre->z - eye->z};
  const float fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  for (float& v : f) v /= fl;
  float s[3] = {f[1] * up->z - f[2] * up->y, f[2] * up->x - f[0] * up->z, f[0] * up->y - f[1] * up->x};
  const float sl = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  for (float& v : s) v /= sl;
  const float u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
  const float e[3] = {eye->x, eye->y, eye->z};
  auto dot = [&](const float* v) { return v[0] * e[0] + v[1] * e[1] + v[2] * e[2]; };
  const float rows[4][4] = {
      {s[0], s[1], s[2], -dot(s)}, {u[0], u[1], u[2], -dot(u)}, {-f[0], -f[1], -f[2], dot(f)}, {0, 0, 0, 1}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out->m[4 * c + r] = rows[r][c];
  return out;
}

int GetActiveDisplayHeight() {
  GLint fb = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
  if (fb == 0) return svm_display_size.height;
  return bound_framebuffer_height((GLuint)fb);
}

// Adds the message to the queue, which frees whatever it still holds at unload, so the caller must
// not free a queued message itself.
int RecvMsg(void*, void* message) { return QVX_CQ_Enq(&g_messages.queue, message); }
