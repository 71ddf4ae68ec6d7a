/*
 * Wraps the QVX_CAMERA functions in a class that manages the camera's name, user list, description
 * and release callback, and passes a camera's lens constants to a shader. Most methods forward to
 * the C-style function on the same object, while copying and destruction follow the ownership
 * rules of the extra members.
 */
#include "qvsvm_camera.h"

#include <cmath>
#include <cstring>

#include "qvsvm_share.h"
#include "svec.h"

TQVCamera::TQVCamera()
    : QVX_CAMERA(),
      name(nullptr),
      user{0, 0, 30, 10},
      user_list(nullptr),
      user_words{0, 0},
      release_callback(nullptr),
      description(VAR_NULL) {
  QVX_CAMERA_Init(this);
}

// The name and user list go through svec_share, while the description starts out null because it
// has a single owner. The release callback is copied too, so it runs once for each camera that
// carries it.
TQVCamera::TQVCamera(const TQVCamera& other)
    : QVX_CAMERA(other),
      name(svec_share(other.name)),
      user{other.user[0], other.user[1], other.user[2], other.user[3]},
      user_list(svec_share(other.user_list)),
      user_words{other.user_words[0], other.user_words[1]},
      release_callback(other.release_callback),
      description(VAR_NULL) {}

TQVCamera& TQVCamera::operator=(const TQVCamera& other) {
  if (this == &other) return *this;
  static_cast<QVX_CAMERA&>(*this) = other;
  share_into(&name, other.name);
  memcpy(user, other.user, sizeof user);
  share_into(&user_list, other.user_list);
  user_words[0] = other.user_words[0];
  user_words[1] = other.user_words[1];
  release_callback = other.release_callback;
  // the description keeps its single owner: this camera's own stays
  return *this;
}

TQVCamera::~TQVCamera() {
  // Called first, while the name, user list and description are still there for it to read.
  if (release_callback) release_callback(this);
  svec_free(&user_list);
  var_clear(&description);
  svec_free(&name);
}

void TQVCamera::Update() { QVX_CAMERA_Update(this); }

bool TQVCamera::is_x_flipped() { return area.left > area.right; }

bool TQVCamera::is_y_flipped() { return area.top > area.bottom; }

tag_vec2_f32 TQVCamera::ConvertImageCoord(tag_vec2_f32 p) {
  QVX_CAMERA_ConvertImageCoord(this, &p, 1);
  return p;
}

// Converts the caller's array in place; a null array or a count of zero or less does nothing.
void TQVCamera::ConvertImageCoord(tag_vec2_f32* points, int count) {
  if (points && count > 0) QVX_CAMERA_ConvertImageCoord(this, points, count);
}

tag_vec2_f32 TQVCamera::TexCoordToDevImageCoord(tag_vec2_f32 t) {
  return QVX_CAMERA_TexCoordToDevImageCoord(this, t);
}

tag_vec2_f32 TQVCamera::TexCoordToCamImageCoord(tag_vec2_f32 t) {
  return QVX_CAMERA_TexCoordToCamImageCoord(this, t);
}

UString TQVCamera::ToJson() { return UString(QVX_CAMERA_ToJson(this)); }

void TQVCamera::MapPhyToStdCoord(float* out, int out_stride, const float* in, int in_stride, size_t count,
                                 int components) {
  QVX_CAMERA_MapPhyToStdCoord(this, out, out_stride, in, in_stride, count, components);
}

tag_size2_i16 TQVCamera::GetDeviceImageSize() {
  if (!image) return {0, 0};
  return image->planes[0].size;
}

tag_size2_f32 TQVCamera::GetCameraImageSize() {
  if (!image) return {0.0f, 0.0f};
  const float w = image->planes[0].size.width, h = image->planes[0].size.height;
  // The area is a fraction of the image, and a flipped one has its edges swapped, so the absolute
  // value keeps the size positive. With a width of 1920, left = 1 and right = 0.5 give 960.
  return {fabsf(area.right - area.left) * w, fabsf(area.bottom - area.top) * h};
}

int TQVCamera::BindTexture() {
  if (!image) return 0;
  return QVX_IMAGE_BindTextures(image, 0);
}

// Sets the lens uniforms for one camera; without a program or a camera it does nothing.
void SetLensCalibParams(TGLProgram* program, TQVCamera* camera, const rect_f32* target) {
  if (!program || !camera) return;
  program->Uniform("uCameraPosition", 1, &camera->world_to_cam);

  const tag_vec3_f32& ax = camera->axis;
  const float len = sqrtf(ax.x * ax.x + ax.y * ax.y + ax.z * ax.z);
  tag_vec4_f32 axis;
  // A zero axis cannot be normalised, so it gets the fallback. Otherwise (0, 0, 2) becomes (0, 0,
  // 1), with 0 as the fourth component.
  if (len > 0.0f) {
    const float inv = 1.0f / len;
    axis = {ax.x * inv, ax.y * inv, ax.z * inv, 0.0f * inv};
  } else {
    axis = {0.0f, 0.0f, 1.0f, 0.0f};  // the fixed axis of the projection
  }

  tag_vec2_f32 map_a{}, map_b{};
  QVX_CAMERA_CalcLensCalibConstants(camera, &map_a, &map_b, target);

  // The curve uniform may have either of two names; a negative location means that the shader has
  // neither.
  GLint curve = program->GetUniformLocation("uk");
  if (curve < 0) curve = program->GetUniformLocation("uCrv");
  if (curve >= 0) {
    const tag_vec4_f32 k = {camera->k[0], camera->k[1], camera->k[2], camera->k[3]};
    program->Uniform(curve, 1, &k);
  } else {
    // a shader without a curve uses r = angle: the linear coefficient goes into the scale
    map_a = {map_a.x * camera->k[0], map_a.y * camera->k[0]};
  }
  // Uploaded only now because the branch above may have rescaled map_a: with k[0] = 2, (0.5, 0.5)
  // becomes (1, 1). map_b is the same in both cases.
  program->Uniform("uMapA", 1, &map_a);
  program->Uniform("uMapB", 1, &map_b);
  program->Uniform("uAxis", 1, &axis);
}
