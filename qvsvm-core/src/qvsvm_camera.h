#pragma once
// Scene cameras: a QVX_CAMERA with a name, user words and a description, thin members over the
// camera model, and the lens uniforms of the projection shaders.
//
// The surround view's four cameras are named "front", "rear", "left" and "right"; the scene
// recognises its surfaces by these exact names.
#include <cstddef>
#include <cstdint>

#include "qvsvm_api.h"
#include "qvsvm_ustring.h"
#include "qvx_camera.h"
#include "qvx_gles2.h"
#include "var.h"

class QVSVM_API TQVCamera : public QVX_CAMERA {
 public:
  TQVCamera();
  // Copies the camera record, shares the name and the user list, copies the user words and
  // the release callback; the description has one owner and is not copied.
  TQVCamera(const TQVCamera& other);
  TQVCamera& operator=(const TQVCamera& other);
  // Calls the release callback (when set), releases the user list, clears the description,
  // drops the name.
  virtual ~TQVCamera();

  void Update();
  bool is_x_flipped();
  bool is_y_flipped();
  tag_vec2_f32 ConvertImageCoord(tag_vec2_f32 p);
  void ConvertImageCoord(tag_vec2_f32* points, int count);
  tag_vec2_f32 TexCoordToDevImageCoord(tag_vec2_f32 t);
  tag_vec2_f32 TexCoordToCamImageCoord(tag_vec2_f32 t);
  UString ToJson();
  void MapPhyToStdCoord(float* out, int out_stride, const float* in, int in_stride, size_t count,
                        int components);
  // Size of the attached image's first plane ({0, 0} without an image).
  tag_size2_i16 GetDeviceImageSize();
  // The camera's area in pixels ({0, 0} without an image).
  tag_size2_f32 GetCameraImageSize();
  // Binds the attached image's textures; 0 without an image.
  int BindTexture();

  ustr name;
  uint32_t user[4];
  void* user_list;  // svec
  uint64_t user_words[2];
  void (*release_callback)(TQVCamera* camera);
  var_t description;
};

// Sets the lens uniforms ("uCameraPosition", "uk" or "uCrv", "uMapA", "uMapB", "uAxis") of the
// program, which the caller has made current. target: the texture rectangle the camera image is
// mapped into (null: the camera's own area). Uniforms the program lacks are skipped.
QVSVM_API void SetLensCalibParams(TGLProgram* program, TQVCamera* camera, const rect_f32* target);
