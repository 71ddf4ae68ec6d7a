#pragma once
// Scene classes of the core: reference-counted objects, drawable shapes, containers of shapes,
// views that own a viewport and a projection, projection surfaces that draw one camera's share
// of a surround mesh through a lens program, and the fisheye camera record with the camera
// model the whole core shares (qvsvm_camera.h).
//
// All drawing runs on the render thread with the display's GL context current; nothing here
// takes a lock. These classes are the core's own: hidden in the library, they never interpose
// the framework's same-named classes.
#include <atomic>
#include <cstdint>

#include "qvx/qvx_core.h"
#include "qvx_types.h"
#include "scene/qvsvm_camera.h"

class TGLProgram;
class TGLFrameBufferObject;
class TGLAttribBuffer;
class TGLIndexBuffer;
class TQVContainer;

class TQVObject {
 public:
  TQVObject() = default;
  virtual ~TQVObject() = default;
  TQVObject(const TQVObject&) = delete;
  TQVObject& operator=(const TQVObject&) = delete;
  // A new object holds no reference; whoever keeps it (a container) takes one.
  int32_t AddRef() { return ++ref_count_; }
  // Drops one reference; destroys the object when the count was 1 or less before. Answers the
  // count before the decrement.
  int32_t Release() {
    int32_t before = ref_count_.fetch_sub(1);
    if (before <= 1) delete this;
    return before;
  }
  int32_t RefCount() const { return ref_count_.load(); }

 private:
  std::atomic<int32_t> ref_count_{0};
};

class TQVShape : public TQVObject {
 public:
  TQVShape() = default;
  ~TQVShape() override;
  // 1 when drawn (or nothing to draw), 0 when drawing failed; a plain shape draws nothing.
  virtual int Draw(void* arg) { return 0; }
  // The local matrix, created as the identity on first use.
  mat4_t* MutLocalCoord();

  TQVContainer* parent = nullptr;
  mat4_t* local = nullptr;  // null means identity
  uint8_t visible = 1;
  char* name = nullptr;  // rcm text
};

class TQVContainer : public TQVShape {
 public:
  ~TQVContainer() override { ReleaseChildren(); }
  // Appends the child in drawing order, takes one reference and becomes its parent.
  void AddChild(TQVShape* child);
  // Draws the children in order with arg; 0 at the first child that answers 0, else 1.
  int Draw(void* arg) override;
  int32_t ChildCount() const { return qv::rcm_length(children); }
  TQVShape* ChildAt(int32_t i) const { return children[i]; }

  TQVShape** children = nullptr;  // rcm array, drawing order

 protected:
  // Releases the children from the last to the first and frees the array.
  void ReleaseChildren();
};

// Lens programs of a view, in the order the surfaces choose them.
enum : int {
  QV_PROGRAM_TINTED = 0,         // "proj_to_phy"
  QV_PROGRAM_WHITE = 1,          // "proj_to_phy_w"
  QV_PROGRAM_LINEAR_TINTED = 2,  // "proj_to_phy_l"
  QV_PROGRAM_LINEAR_WHITE = 3,   // "proj_to_phy_lw"
};

class TQVView : public TQVContainer {
 public:
  ~TQVView() override;
  // Not visible: 1. Refreshes the projection, sets the viewport and program [0], then draws the
  // children with arg (a model matrix or null); 0 without program [0] or when a child fails.
  // Into a multisampled target, blending over it with no depth, stencil or scissor test, the
  // children draw into a single-sample picture of the viewport that is then laid over the
  // target premultiplied: the same blend of the same surfaces, once a pixel instead of once
  // a sample, the mesh's edges aliased.
  int Draw(void* arg) override;
  // Rebuilds the projection matrix into the local matrix (model: a matrix or null).
  void Refresh(const mat4_t* model);
  // Places the viewport inside the display area by the layout fractions, gap pixels apart.
  // A layout with left > right or top > bottom leaves the viewport as it is.
  void UpdateViewport(float gap, rect_i16 display);

  rect_f32 layout = {0, 0, 0, 0};        // fractions 0..1 of the display area, top-left origin
  rect_i16 viewport = {0, 0, 100, 100};  // display pixels, top-left origin
  uint8_t perspective = 1;
  uint8_t look_at = 1;
  uint8_t flag_2 = 1;  // kept with the view; the renderer does not read it
  uint8_t mirror_x = 0;
  vec4_f32 target = {0, 0, 0, 0}, eye = {0, 0, 0, 0}, up = {0, 0, 0, 0};  // vehicle millimetres
  float fov = 0;                                                          // vertical field of view in degrees
  float distance = 1000.0f;                              // kept with the view; the renderer does not read it
  rect_f32 ortho = {8000.0f, 10500.0f, 0.0f, -5500.0f};  // vehicle millimetres
  TGLProgram* programs[4] = {};                          // [0] is also the view's own program
  // The view as the view-mode switch laid it out, before any tuning: what a disabled tuning
  // restores and what the host reads as the initial values.
  rect_f32 base_ortho = {8000.0f, 10500.0f, 0.0f, -5500.0f};
  vec4_f32 base_target = {0, 0, 0, 0}, base_eye = {0, 0, 0, 0}, base_up = {0, 0, 0, 0};
  float base_fov = 0;
  // Stores the current rectangle and camera block as the base copies.
  void StoreBase();
  // Puts the base copies back as the current rectangle and camera block.
  void RestoreBase();

 private:
  // The children drawn into the viewport of the bound target, the view's blend set.
  int DrawChildren(void* arg);
  // Draw through the single-sample picture; -1 when the picture or its program cannot be made
  // (nothing drawn then).
  int DrawThroughPicture(void* arg);

  TGLFrameBufferObject* picture_ = nullptr;  // the viewport's single-sample picture
  TGLProgram* overlay_ = nullptr;            // lays the picture over the target
};

class TQVProjSurface : public TQVShape {
 public:
  ~TQVProjSurface() override;
  // Draws the index range through the lens program its camera and colour select; 1 when not
  // visible, without material set or camera; 0 when the chosen program is missing. While the
  // range, the colour's use and the staged mesh data stay those MergeStrips saw, the range is
  // drawn with its flat strip runs merged: the same area, the same values at every pixel,
  // fewer triangles.
  int Draw(void* arg) override;
  // Merges the flat strip runs of the range (MergeFlatStrips) from the staged mesh data, for
  // Draw; called after the mesh is built. Nothing to merge, or no staged data: Draw draws the
  // range itself.
  void MergeStrips();
  // Which of the four lens programs the surface uses for its camera and colour.
  int ProgramIndex() const;

  TGLProgram** material = nullptr;  // the program set of its view
  TQVCamera* camera = nullptr;
  uint32_t texture = 0;                 // 0: the camera's current frame
  TGLAttribBuffer* vertices = nullptr;  // of the surround mesh (not owned)
  TGLIndexBuffer* indices = nullptr;
  int32_t first_index = 0, index_count = 0;
  uint32_t colour = 0;  // bytes R, G, B, A in memory order; alpha 0: no constant colour

 private:
  struct MergedRange;
  MergedRange* merged_ = nullptr;
};

// The right-handed look-at matrix of an eye, a target and an up vector.
mat4_t LookAtMatrix(const vec4_f32& eye, const vec4_f32& target, const vec4_f32& up);

// The height of the current render target: the bound frame buffer's height while one is bound,
// else display 0's.
int GetActiveDisplayHeight();
