#pragma once
// Camera calibration entry points the engine calls, and the packing of a camera's calibration
// parameters into the fit's parameter vector.
#include <cstdint>

class TQVCamera;

// Bits of cal_param_mask: the parameters a fit moves.
enum : uint32_t {
  CAL_POS_X = 1u << 0,
  CAL_POS_Y = 1u << 1,
  CAL_POS_Z = 1u << 2,
  CAL_YAW = 1u << 4,
  CAL_PITCH = 1u << 5,
  CAL_ROLL = 1u << 6,
  CAL_CENTER_X = 1u << 8,
  CAL_CENTER_Y = 1u << 9,
  CAL_SCALE = 1u << 11,
  CAL_K0 = 1u << 12,
  CAL_K1 = 1u << 13,
  CAL_K2 = 1u << 14,
  CAL_K3 = 1u << 15,
};
constexpr uint32_t CAL_MASK_ALL = 0xFBFF;      // a whole camera
constexpr uint32_t CAL_MASK_DEFAULT = 0xF0FF;  // position, angles and k0..k3
constexpr int kCalParamMax = 13;

// The process-wide parameter selection; CAL_MASK_DEFAULT at load.
extern uint32_t cal_param_mask;

// Sets cal_param_mask for a scope and restores the previous value when it ends.
class CalParamMaskScope {
 public:
  explicit CalParamMaskScope(uint32_t mask) : saved_(cal_param_mask) { cal_param_mask = mask; }
  ~CalParamMaskScope() { cal_param_mask = saved_; }
  CalParamMaskScope(const CalParamMaskScope&) = delete;
  CalParamMaskScope& operator=(const CalParamMaskScope&) = delete;

 private:
  uint32_t saved_;
};

// A camera's selected parameters, packed: float32 for the calibration file, double for the
// minimiser.
typedef float CalParamVector[kCalParamMax];
typedef double CalParamVectorD[kCalParamMax];

// The selected parameters, without gaps, in the order x, y, z, yaw, roll, pitch, centre x,
// centre y, scale (the vertical one), k3, k2, k1, k0. The centre is in area pixels as the
// camera holds it. Answers the entry count (at most kCalParamMax).
int32_t cal_pack_params(double* out, const TQVCamera* camera);
// The mask bit of each packed entry, in the vector's order; answers the entry count.
int32_t cal_packed_bits(uint32_t* out);
int32_t cal_pack_params_f(float* out, const TQVCamera* camera);
// The exact inverse: writes the selected members from the entries (the scale entry sets both
// scales), updates the camera and answers the entries consumed.
int32_t cal_unpack_params_d(TQVCamera* camera, const double* in);
int32_t cal_unpack_params(TQVCamera* camera, const float* in);
