#pragma once
// Smart calibration of one camera over the detection library (libmevra): the library finds the
// chequerboard, the marker candidates and a cloud of edge points in the camera's picture; the
// core fits the camera to them with its own fits, random restarts drawn from the camera type's
// scatter, and a regulariser that keeps the lens curve near where the stage began. Also the
// vehicle-length detection from a side camera. Scores are mean pixel errors, smaller is
// better; 10000 is no result. Loop thread only: the calls set cal_param_mask while they run.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "calib/qvsvm_cal_fit.h"
#include "calib/qvsvm_cal_points.h"
#include "calib/qvsvm_master_camera.h"
#include "platform/mevra/mevra.h"

class TQVCamera;
struct CAL_V0;

// The library calls the calibration makes, libmevra's by default. The table is the seam for
// tests that need answers the library cannot give on demand (many candidates, an empty cloud).
struct MevraApi {
  decltype(&qvx_cal_smart_load_camconfig) load_camconfig;
  decltype(&qvx_cal_smart_sendData) sendData;
  decltype(&qvx_cal_smart_set_image) set_image;
  decltype(&qvx_cal_smart_findchessboard) findchessboard;
  decltype(&qvx_cal_smart_estimate_chessboard) estimate_chessboard;
  decltype(&qvx_cal_smart_findmarker) findmarker;
  decltype(&qvx_cal_smart_getCandidateCount) getCandidateCount;
  decltype(&qvx_cal_smart_getMappingPoint) getMappingPoint;
  decltype(&qvx_cal_smart_getMappingScore) getMappingScore;
  decltype(&qvx_cal_smart_getCloudMappingPoint) getCloudMappingPoint;
  decltype(&qvx_cal_smart_getPhyCloudMappingPoints) getPhyCloudMappingPoints;
  decltype(&qvx_cal_smart_getImgMappingPoints) getImgMappingPoints;
  decltype(&qvx_cal_smart_regRectMarkerContour) regRectMarkerContour;
  decltype(&qvx_cal_smart_updateRectMarker) updateRectMarker;
};
const MevraApi& cal_smart_api();
// Replaces the table (null: libmevra's again); answers the one it replaced. Tests only.
const MevraApi* cal_smart_swap_api(const MevraApi* api);

// The library handle of the core and the camera's index in the core's list, which every
// library call takes. Without a handle logs "Failed to load the Mevra library" and answers
// false; a camera outside the list is logged too.
struct SmartLibrary {
  mevra_context* handle = nullptr;
  int32_t camera = -1;
};
bool cal_smart_library(const TQVCamera* camera, SmartLibrary* out);
// The index of the camera in the core's list; -1 when it is not there.
int32_t cal_smart_camera_index(const TQVCamera* camera);

// The restarts draw from an MT19937 seeded from the random device at every restart. A fixed
// seed makes the draws repeatable: the k-th seeding after the call uses seed + k; it also seeds
// rand(), which the uniform restarts draw from (the core seeds it from the clock when it is
// made, so fix the seed after that). Tests only.
void cal_smart_fix_seed(std::optional<uint32_t> seed);
std::mt19937 cal_smart_generator();
// A normal sample (polar method).
float cal_smart_normal(std::mt19937* generator, float mean, float deviation);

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
// The text handed to the library before detection: {"snapshot_file" : "<name>"}, the name
// written as a JSON string.
std::string cal_smart_snapshot_json(const std::string& file_name);

// The points' image positions as the camera maps their floor positions.
void cal_smart_project_points(const TQVCamera* camera, MarkerPoint* points, int32_t count);
// The record's counts fit its point list and the camera has a picture; else logged, false.
bool cal_smart_check_record(const MasterCalCamera* record, TQVCamera* camera);
// The points' image positions appended to the record's display list in the smart colour.
void cal_smart_append_display(CAL_V0* record, const MarkerPoint* points, int32_t count);
// The error list of the rectangle-marker update: first, then for each crossing of the board's
// middle row its distance from where the camera maps it, in the detected board's mean cell
// steps along the rows and the columns. Only first for a board without two rows and columns
// (or without extent): a step of 0 divides nothing.
std::vector<float> cal_smart_board_errors(const TQVCamera* camera, const MarkerPoint* detected,
                                          int32_t columns, int32_t rows, float first);

// Full calibration of one camera; a result strictly between 0 and 2 is a success.
float CalSmart_v1_impl(MasterCalCamera* record, TQVCamera* camera);
// Re-fit of one camera to marker points whose image positions are known.
float CalSmartMatching_v1_impl(MasterCalCamera* record, TQVCamera* camera, const MarkerPoint* points,
                               int32_t count);

// --- vehicle-length detection ---

// Further bits of cal_param_mask for the marker offsets and the length offset.
constexpr uint32_t CAL_MASK_DX1 = 0x10000, CAL_MASK_DX2 = 0x20000, CAL_MASK_DY1 = 0x40000,
                   CAL_MASK_DY2 = 0x80000, CAL_MASK_LENGTH = 0x400000;

// The parameters the mask selects, in the order x, y, z, yaw, pitch, roll, centre x, centre y,
// k0, dx1, dx2, dy1, dy2, length offset, as the camera holds them; answers the count. A
// selection larger than the capacity is logged and stops at the capacity; Load then updates
// the camera with what it read.
int32_t DumpXYRotateParams(const TQVCamera* camera, double* buffer, int32_t capacity);
int32_t DumpXYRotateParams(const TQVCamera* camera, float* buffer, int32_t capacity);
int32_t LoadXYRotateParams(TQVCamera* camera, const double* buffer, int32_t capacity);
int32_t LoadXYRotateParams(TQVCamera* camera, const float* buffer, int32_t capacity);
// 3c residuals for c pairs: distance, then 0.5 x weight x |dx| and |dy|, with the marker
// offsets added to the pairs of the first half (index < point_count / 2) and the second half
// of the points; offsets beyond the camera's limits add to residual 0.
int cal_xyrotate_residuals(void* context, int m, int n, const double* x, double* fvec, int iflag);
// One fit; answers the mean distance (10000 without pairs or a finite result). A failed fit
// is logged and leaves the camera where it started.
float cal_xyrotate_lmdif(SmartFitContext* context);
// 100 fits, each failure perturbing the best state; the camera ends in it.
float cal_xyrotate_restart(SmartFitContext* context, uint8_t fresh);
// Fits the pose with a length offset that moves one of the two markers along the vehicle;
// the offset (mm) in *length_offset on success. 10000 without library or result.
float CalSmart_v2_detect_vehicle_length_impl(TQVCamera* camera, const MarkerPoint* points, int32_t count,
                                             float* length_offset);
