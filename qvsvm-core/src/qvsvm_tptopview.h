#pragma once
// See-through top view: the cameras cannot see the ground under the vehicle, so two frame
// buffers are used in turn; each update draws the previous picture moved by the vehicle's motion
// since the last update into the other one and the live top view over it, and the ground driven
// over stays visible under the vehicle.
//
// The picture lies in the ground coordinates of a top-view TQVView (millimetres, x forward,
// y left) and is drawn with any transform from the caller's own pass. GL work runs on the
// caller's thread with its context current.
#include <cstdint>

#include "qvsvm_api.h"
#include "qvsvm_scene.h"
#include "qvx_gles2.h"
#include "qvx_types.h"

class QVSVM_API TQVTransparentTopview {
 public:
  TQVTransparentTopview();                              // current 0, no view, no program
  TQVTransparentTopview(TQVView* view, int fbo_param);  // current 1, then Init
  TQVTransparentTopview(const TQVTransparentTopview& other);
  TQVTransparentTopview& operator=(const TQVTransparentTopview& other);
  ~TQVTransparentTopview();

  // Sizes both frame buffers like the view's viewport (fbo_param goes to
  // TGLFrameBufferObject::SetSize; an incomplete frame buffer is logged) and lays this object's
  // quad over the view's orthographic rectangle.
  void Init(TQVView* view, int fbo_param);
  // The program that draws the history ("aPosition", "aTexCoord", "aColor", "uTexture0",
  // "uProjection"); not owned.
  void SetProgram(TGLProgram* program);
  // Both frame buffers to transparent black; the second stays bound.
  void Clear();
  // The picture of the frame buffer the last update did not render into, with the transform
  // (null: identity) and the depth test off; -303 without a program (no GL state changed), else 0.
  int Draw(const tag_mat4_t* transform);
  // Advances by the distance (mm) driven since the previous update, straight ahead or, with a
  // turning centre, on a circle about it; position is the vehicle reference point on the ground.
  void Update(float distance, tag_vec2_f32 position, const tag_vec2_f32* turning_centre);
  // Frame buffer 0 or 1; negative indexes count from the end. Null out of range.
  TGLFrameBufferObject* GetFBO(int index);

  TGLFrameBufferObject fbo[2];
  int32_t current;
  TQVView* view;        // not owned
  TGLProgram* program;  // not owned
  int32_t loc_position, loc_texcoord, loc_color;
  // Four vertices {x, y, u, v}: the view's rectangle in ground coordinates. Each object keeps
  // the quad of its own Init, so several top views do not redraw each other's rectangle.
  float quad[4][4];
};
