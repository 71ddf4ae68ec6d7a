#pragma once
// Smart calibration of one camera over the detection library (libmevra): the library finds the
// chequerboard, the marker candidates and a cloud of edge points in the camera's picture; the
// core fits the camera to them with its own fits, random restarts drawn from the camera type's
// scatter, and a regulariser that keeps the lens curve near where the stage began. Also the
// vehicle-length detection from a side camera. Scores are mean pixel errors, smaller is
// better; 10000 is no result. Loop thread only: the calls set cal_param_mask while they run.
#include <cstdint>
#include <string>
#include <vector>

#include "calib/qvsvm_cal_fit.h"
#include "calib/qvsvm_cal_points.h"
#include "calib/qvsvm_master_camera.h"

class TQVCamera;

// A camera fit of the smart calibration: pairs in a list the caller owns.
struct SmartFitContext {
  CalFitContext fit;             // its pairs point into the caller's list, never owned here
  float metric_weight = 0;       // of the lens-curve regulariser
  int32_t point_count = 0;       // marker points (vehicle length: all points handed in)
  int32_t chessboard_count = 0;  // the first pairs that are chessboard pairs
  vec4_f32 reference_curve{};    // k0..k3 when the stage began
};

// Pairs of the points whose weight is not 0 (NaN counts as non-zero); points the context at them.
void cal_collect_pairs(SmartFitContext* context, std::vector<PointPair>* pairs, const MarkerPoint* points,
                       int32_t count);
// {mean x, mean y, variance x, variance y} of count >= 1 points (x, y floats, stride bytes apart).
void cal_point_stats(float out[4], const float* first, int32_t stride, int32_t count);
// RMS pixel distance of 18 rays through curve a and curve b on a camera looking straight down;
// image_size: height << 16 | width. The camera comes back unchanged.
float cal_lens_curve_metric(TQVCamera* camera, uint32_t image_size, const float a[4], const float b[4]);

// Residuals of the chessboard and marker fit, and of the cloud refinement.
int cal_smart_residuals(void* context, int m, int n, const double* x, double* fvec, int iflag);
int cal_smart_cloud_residuals(void* context, int m, int n, const double* x, double* fvec, int iflag);
// Restarts perturbed by normal samples of the camera type's scatter; answers the best score.
float cal_smart_restart_gauss(SmartFitContext* context, cal_residual_fn residual, float threshold,
                              int32_t tries, uint8_t fresh);
// Registers ("reg") or updates ("update") the library's 32 x 32 ground grid of each rectangle
// marker (four corners each); values: the update's error list, may be null.
void cal_smart_processRectMarker(TQVCamera* camera, const MarkerPoint* corners, int32_t count,
                                 const char* command, std::vector<float>* values, float scale);
// File name (no folder) of the selected raw capture file; empty without one.
std::string cal_capture_file_name();

// Full calibration of one camera; a result strictly between 0 and 2 is a success.
float CalSmart_v1_impl(MasterCalCamera* record, TQVCamera* camera);
// Re-fit of one camera to marker points whose image positions are known.
float CalSmartMatching_v1_impl(MasterCalCamera* record, TQVCamera* camera, const MarkerPoint* points,
                               int32_t count);

// --- vehicle-length detection ---

// Further bits of cal_param_mask for the marker offsets and the length offset.
constexpr uint32_t CAL_MASK_DX1 = 0x10000, CAL_MASK_DX2 = 0x20000, CAL_MASK_DY1 = 0x40000,
                   CAL_MASK_DY2 = 0x80000, CAL_MASK_LENGTH = 0x400000;

int32_t DumpXYRotateParams(const TQVCamera* camera, double* buffer, int32_t capacity);
int32_t DumpXYRotateParams(const TQVCamera* camera, float* buffer, int32_t capacity);
int32_t LoadXYRotateParams(TQVCamera* camera, const double* buffer, int32_t capacity);
int32_t LoadXYRotateParams(TQVCamera* camera, const float* buffer, int32_t capacity);
int cal_xyrotate_residuals(void* context, int m, int n, const double* x, double* fvec, int iflag);
float cal_xyrotate_lmdif(SmartFitContext* context);
float cal_xyrotate_restart(SmartFitContext* context, uint8_t fresh);
// Fits the pose with a length offset that moves one of the two markers along the vehicle;
// the offset (mm) in *length_offset on success. 10000 without library or result.
float CalSmart_v2_detect_vehicle_length_impl(TQVCamera* camera, const MarkerPoint* points, int32_t count,
                                             float* length_offset);
