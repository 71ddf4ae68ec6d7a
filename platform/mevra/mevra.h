#pragma once
// mevra: finds the smart calibration's targets (a chequerboard and two markers) in one camera's
// 8-bit picture. Our own small stand-in for the outside library of that name: a shared library
// with a C interface whose only exported symbols are the 17 qvx_cal_smart_ functions below.
//
// Positions are continuous image coordinates: pixel (i, j) spans [i, i + 1) x [j, j + 1).
// Every call takes the handle of qvx_cal_smart_open and (but for the validation) a camera
// index 0 .. MEVRA_CAMERAS - 1; a null handle, a camera out of range, a null pointer or a count
// that does not fit answers the call's failure value and touches no output.
//
// MEVRA_MODE in the environment, read by every qvx_cal_smart_open: "absent" makes the library
// unavailable (open answers null); "detect" or unset detects.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MEVRA_API __attribute__((visibility("default")))

enum { MEVRA_CAMERAS = 8 };

typedef struct mevra_context mevra_context;

typedef struct mevra_vec2 {
  float x, y;
} mevra_vec2;

// The target points the caller hands in: floor position (millimetres), image position, and
// the fields the caller's marker model carries with them.
typedef struct mevra_marker_point {
  float phy_x, phy_y, phy_z;
  float img_x, img_y;
  uint8_t shape;
  uint8_t plane;
  int16_t reserved;
  float block_size;
  float weight;
} mevra_marker_point;

// Crossings of the chequerboard: points[r * columns + c] is column c of row r.
typedef struct mevra_grid_dims {
  int32_t columns, rows;
} mevra_grid_dims;

typedef struct QVX_CAL_SMART_IMAGE {
  const uint8_t* pixels;  // height rows of width bytes
  int32_t height, width;
  int32_t channels;  // 1
} QVX_CAL_SMART_IMAGE;

// Board results.
enum { MEVRA_BOARD_ALL = 0, MEVRA_BOARD_SOME = 1, MEVRA_BOARD_ERROR = 2 };
// Other calls: 0 done, 1 nothing found, 2 bad argument.
enum { MEVRA_OK = 0, MEVRA_NOT_FOUND = 1, MEVRA_BAD_ARGUMENT = 2 };
#define MEVRA_NO_SCORE 10000.0f

MEVRA_API mevra_context* qvx_cal_smart_open(void);
MEVRA_API void qvx_cal_smart_close(mevra_context* context);

// Kept per camera; the stand-in does not read them.
MEVRA_API int32_t qvx_cal_smart_load_camconfig(mevra_context* context, int32_t camera, const char* text);
MEVRA_API int32_t qvx_cal_smart_sendData(mevra_context* context, int32_t camera, const char* json);
// Copies the picture; detection works on the last one given. flags: 0.
MEVRA_API int32_t qvx_cal_smart_set_image(mevra_context* context, int32_t camera,
                                          const QVX_CAL_SMART_IMAGE* image, int32_t flags);

// The board's crossings near the points' image positions (which orient the grid): found ones
// get their image positions, the others keep theirs; *found receives how many were found.
// MEVRA_BOARD_ALL, MEVRA_BOARD_SOME (also when none), MEVRA_BOARD_ERROR without a picture.
MEVRA_API int32_t qvx_cal_smart_findchessboard(mevra_context* context, int32_t camera, mevra_grid_dims dims,
                                               mevra_marker_point* points, int32_t* found, int32_t flags);
// Completes the last search of the same board from a homography of its found crossings,
// refining each predicted one in the picture where it can; *found becomes the count written.
MEVRA_API int32_t qvx_cal_smart_estimate_chessboard(mevra_context* context, int32_t camera,
                                                    mevra_grid_dims dims, mevra_marker_point* points,
                                                    int32_t* found, int32_t flags);

// Markers near the given vertices (count / 4 rectangles, or two triangles for a count of 6),
// as up to 10 candidates best first; MEVRA_OK when there is one.
MEVRA_API int32_t qvx_cal_smart_findmarker(mevra_context* context, int32_t camera,
                                           mevra_marker_point* markers, int32_t count);
MEVRA_API int32_t qvx_cal_smart_getCandidateCount(mevra_context* context, int32_t camera);
// (-1, -1) for a candidate or point out of range.
MEVRA_API mevra_vec2 qvx_cal_smart_getMappingPoint(mevra_context* context, int32_t camera, int32_t candidate,
                                                   int32_t point);
// How poorly the picture supports the candidate's outline: 0 best, 1 no contrast at all;
// MEVRA_NO_SCORE out of range.
MEVRA_API float qvx_cal_smart_getMappingScore(mevra_context* context, int32_t camera, int32_t candidate);

// Floor points along the outlines of the last board and markers, and the picture's edge
// pixels nearest to a position.
MEVRA_API int32_t qvx_cal_smart_getCloudMappingPoint(mevra_context* context, int32_t camera);
// Writes x, y, z (floats) at the start of each of count records stride bytes apart; answers
// the number written.
MEVRA_API int32_t qvx_cal_smart_getPhyCloudMappingPoints(mevra_context* context, int32_t camera,
                                                         void* destination, int32_t stride, int32_t count);
// Up to capacity edge pixels within 10 px of position, nearest first; answers *count.
MEVRA_API int32_t qvx_cal_smart_getImgMappingPoints(mevra_context* context, int32_t camera,
                                                    mevra_vec2 position, int32_t capacity, mevra_vec2* buffer,
                                                    int32_t* count);

// The projection of a square floor grid around rectangle marker `marker` (columns x rows
// image points, rows one after another), as registered and as updated with the caller's values.
MEVRA_API void qvx_cal_smart_regRectMarkerContour(mevra_context* context, int32_t camera, int32_t marker,
                                                  int32_t columns, int32_t rows, const mevra_vec2* grid,
                                                  int32_t count);
MEVRA_API void qvx_cal_smart_updateRectMarker(mevra_context* context, int32_t camera, int32_t marker,
                                              int32_t columns, int32_t rows, const mevra_vec2* grid,
                                              int32_t count, const float* values, int32_t value_count,
                                              float scale);
// One entry per camera 0 .. count - 1, two floats each: the scores of its rectangle markers 0
// and 1, from 1 where the marker's grid places its corners on the detected ones down towards
// 0 as they lie apart (halved each pixel of mean distance); 0 for a marker without a kept
// grid or detected corners. MEVRA_OK when some marker scored, MEVRA_NOT_FOUND when none did.
MEVRA_API int32_t qvx_cal_smart_validateRectMarker(mevra_context* context, uint64_t* results, int32_t count);

#ifdef __cplusplus
}
#endif
