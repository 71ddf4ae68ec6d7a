#pragma once
// The scene graph of the surround view: reference-counted shapes in containers. A view
// (TQVView) owns a viewport and a projection and draws one content shape; a scene (TQVScene)
// holds the shared surround mesh (one vertex and one index buffer of QV_V3C vertices) and one
// projection surface per camera, each drawing its camera's index range with the lens shader.
//
// Ownership: a shape constructed with a parent joins the parent's children without a
// reference of its own; a container releases its children when it goes. Release deletes an
// object whose count was below 2 (a fresh object dies by one Release). Copies own their local
// matrix; a copied container starts without children. Only the reference counts are atomic:
// everything else runs on the user's GL thread.
#include <atomic>
#include <cstdint>

#include "qvsvm_api.h"
#include "qvsvm_camera.h"
#include "qvsvm_surface.h"
#include "qvsvm_ustring.h"
#include "qvsvm_vehicle.h"
#include "qvx_gles2.h"
#include "qvx_types.h"

// Result of a surface without a program and of a view without content.
constexpr int QVSVM_ERR_MISSING = -303;

class QVSVM_API TQVObject {
 public:
  TQVObject();
  TQVObject(const TQVObject& other);
  TQVObject& operator=(const TQVObject& other);
  virtual ~TQVObject();
  void IncRefCnt();
  // Drops one reference; deletes the object when the count was below 2.
  void Release();
  int GetRefCnt() const { return ref_count.load(); }

  std::atomic<int32_t> ref_count;
};

class TQVContainer;

class QVSVM_API TQVShape : public TQVObject {
 public:
  TQVShape();
  explicit TQVShape(TQVContainer* parent);
  TQVShape(const TQVShape& other);  // the copy has its own local matrix
  TQVShape& operator=(const TQVShape& other);
  ~TQVShape() override;
  virtual int Draw(void* arg);  // 0

  // The local matrix, or a shared identity while there is none.
  const tag_mat4_t* LocalCoord() const;
  // The local matrix, created as identity on first use.
  tag_mat4_t* MutLocalCoord();
  void ClearLocalCoord();
  void SetLocalCoord(const tag_mat4_t& m);

  TQVContainer* parent;  // not owned
  tag_mat4_t* local;     // owned; null: identity
  bool visible;
  ustr name;
  TGLProgram* program;  // not owned
};

class QVSVM_API TQVContainer : public TQVShape {
 public:
  TQVContainer();
  explicit TQVContainer(TQVContainer* parent);
  TQVContainer(const TQVContainer& other);             // without children
  TQVContainer& operator=(const TQVContainer& other);  // keeps its own children
  ~TQVContainer() override;                            // releases the children, last first
  // Children in order; stops at the first non-zero answer and returns it.
  int Draw(void* arg) override;

  int GetShapeCount() const;
  // Child i (negative: from the end); null out of range.
  TQVShape* Shape(int i) const;
  // The last child of that name, or null.
  TQVShape* Shape(UString name) const;
  // Appends without taking a reference.
  void Add(TQVShape* shape);

  TQVShape** children;  // svec
};

class QVSVM_API TQVScene : public TQVContainer {
 public:
  TQVScene();
  explicit TQVScene(TQVContainer* parent);
  TQVScene(const TQVScene& other);
  TQVScene& operator=(const TQVScene& other);
  ~TQVScene() override;

  // A surface child for the camera: its name, the scene's program and buffers.
  class TQVProjSurface* NewProjSurface(TQVCamera* camera);
  // One surface for each of the first four cameras (consecutive objects): opaque white for
  // "front" and "rear", per-vertex colours (the blend weights) for the others. False (nothing
  // created) for fewer than four.
  bool CreateProjSurfaces(TQVCamera* cameras, int count);
  // Rebuilds the mesh (top view or bowl) and the index ranges of the children named "front",
  // "rear", "left" and "right". True when the builder made a mesh.
  bool RebuildProjSurfaces(VEH_UNIT* vehicle, bool topview, const TOPVIEW_PARAMS_V1* params);

  TGLAttribBuffer vertices;  // QV_V3C: position (code 10) at 0, colour (code 50) at 12
  TGLIndexBuffer indices;
};

class QVSVM_API TQVProjSurface : public TQVShape {
 public:
  TQVProjSurface();
  explicit TQVProjSurface(TQVContainer* parent);
  TQVProjSurface(const TQVProjSurface& other);
  TQVProjSurface& operator=(const TQVProjSurface& other);
  ~TQVProjSurface() override;

  void Set(TQVCamera* camera);
  // Points the program's attributes at the vertex buffer; the number bound.
  int BindBuffer(TGLProgram* program, int stride);
  // Draws the index range with the camera's lens uniforms; 0, or -303 without a program (the
  // parent's is taken when the surface has none).
  int Draw(void* arg) override;
  // Has no effect.
  void SetVertice(QV_V3C* vertices, int count);

  uint8_t reserved[8];
  TQVCamera* camera;          // not owned
  uint32_t external_texture;  // GL texture name; 0: the camera's own image
  TGLAttribBuffer* vertices;  // the scene's
  TGLIndexBuffer* indices;    // the scene's
  int32_t index_start;        // in indices
  int32_t index_count;
  tag_vec4_u8 color;  // constant RGBA; alpha 0: the mesh's per-vertex colours
};

struct QVSVM_VIEWPORT {
  int16_t x, y;  // y from the display's top edge
  int16_t width, height;
};

class QVSVM_API TQVView : public TQVContainer {
 public:
  TQVView();
  explicit TQVView(TQVContainer* parent);
  TQVView(const TQVView& other);
  TQVView& operator=(const TQVView& other);
  ~TQVView() override;

  // The projection (in the local matrix): perspective or orthographic, mirrored, times the
  // look-at matrix, times the model matrix (a tag_mat4_t*, may be null).
  void Refresh(void* model);
  // The eye in spherical coordinates around the centre; degrees.
  void GetEyeParams(float& distance, float& yaw, float& pitch) const;
  void SetEyeParams(const float& distance, const float& yaw, const float& pitch);
  // Viewport from the layout (kept when the layout is inverted).
  void UpdateViewport(float gap, tag_rect_i16 display);
  // glViewport of the viewport, converted to GL's bottom-up origin.
  void SetViewport();
  // Has no effect.
  void UpdateEyePos();
  // Refresh, viewport, the program's texture units and projection, blending on, then the
  // content with the view's program. 0; -303 without content.
  int Draw(void* model) override;

  TQVShape* content;  // not owned
  rect_f32 layout;    // tile of the display in fractions
  QVSVM_VIEWPORT viewport;
  uint8_t perspective;
  uint8_t look_at;
  uint8_t reserved_flag;
  uint8_t mirror;
  tag_vec4_f32 centre, eye, up;
  float fov;       // vertical, degrees
  rect_f32 ortho;  // {left, top, right, bottom}
  float reserved[8];
};

struct QVSVM_API TQVProjPrograms {
  TQVProjPrograms& operator=(const TQVProjPrograms& other);
  TQVProjPrograms& operator=(TQVProjPrograms&& other) noexcept;
  TGLProgram* programs[4];
};

// Height of the current render target: inside a frame buffer its own height, else that of
// svm_display_size.
QVSVM_API int GetActiveDisplayHeight();
// a = a x b (column-major); answers a.
QVSVM_API tag_mat4_t* mat4_mul_in_place(tag_mat4_t* a, const tag_mat4_t* b);
QVSVM_API tag_mat4_t* mat4_look_at(tag_mat4_t* out, const tag_vec4_f32* eye, const tag_vec4_f32* centre,
                                   const tag_vec4_f32* up);

// The library's message entry: queues the message (a QVX_MSG) on the library's own queue of
// QVSVM_MSG_QUEUE_CAPACITY slots (one stays free). 0, -303 for a null message, -500 when full.
// Nothing in the library takes the messages off; those left are freed when it unloads.
constexpr int QVSVM_MSG_QUEUE_CAPACITY = 64;
QVSVM_API int RecvMsg(void* unused, void* message);

// The display size; set by the user.
extern "C" QVSVM_API tag_size2_i16 svm_display_size;
// Not used by the library.
extern "C" QVSVM_API uint64_t GPU_BUFFER_Allocator;
