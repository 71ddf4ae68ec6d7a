#pragma once
// The marker search: every marker point of a camera is projected into its gray picture, the
// X-corners found near the projection become the point's candidates, each point takes its
// nearest candidate, and the camera is fitted in passes that try other candidates and leave
// single points out until the mean error falls below 0.4 px. Also the inline calibration of
// all cameras, and the corner analysis of the calibration panel.
#include <cstdint>

#include "calib/qvsvm_cal_points.h"
#include "qvx/image/qvx_fast.h"

struct roi_t;

constexpr uint32_t kCalCandidateColour = 0xFF0080FF;
constexpr float kCalSearchGood = 0.4f;

// The candidates around centre (an image position) within radius, inside clip: FAST corners
// of the given threshold refined to sub-pixel positions, merged where they meet within
// sqrt(0.5) px, kept when three or more merged and the X-corner ring test accepts the mean.
// The list is replaced unless the search square is empty; answers the candidate count. region
// carries the image's size and steps (its areas are replaced).
int32_t get_marker_candidates(MarkerCandidate** candidates, const uint8_t* gray, roi_t* region,
                              vec2_f32 centre, float radius, rect_i16 clip, int32_t threshold);

// Projects the active pairs, gives each its candidates and its nearest one as measured
// position (a corner near several projections goes to the nearest of them, the others take
// their next nearest), excludes pairs left without one; answers the mean weighted distance,
// 10000 when no pair remains.
float cal_nearest(CalFitContext* context, const uint8_t* gray, uint32_t size);

// Whether a searched camera's assignment of the points (a floor lattice, such as a board's
// crossings) to crossings is the one its picture shows: each assignment one crossing off
// along the lattice's axes (and diagonally) is scored by the crossings the picture shows at
// the points less those beyond the lattice's outer ring, where a board's crossings end. An
// axis whose points are two crossings apart is halved when the picture shows crossings halfway.
enum class CalLatticeVerdict {
  kNotALattice,  // the points are no 2 x 2 or larger lattice, or no picture: nothing to check
  kHeld,         // the assignment is clearly the best
  kShifted,      // a neighbour is clearly better: the camera belongs shift (mm) along the floor
  kAmbiguous,    // none is clearly better than the others
};
struct CalLatticeCheck {
  CalLatticeVerdict verdict = CalLatticeVerdict::kNotALattice;
  vec2_f32 shift{};
  int32_t support = 0, runner_up = 0;
};
CalLatticeCheck cal_check_lattice(TQVCamera* camera, const MarkerPoint* points, int32_t n,
                                  const uint8_t* gray, uint32_t size);

// The accuracy a search must be sure of to count as a success: the pose's spread, and that of
// the projections of all the camera's markers, for the scatter of its residuals (at least
// 0.05 px), times kCalSpreadSigmas, within these.
// A search must also match at least two thirds of the markers: beyond that the fit extrapolates
// to the unmatched ones further than the spread's model of independent crossings holds (a
// board a third hidden ended 0.07 degrees off where the spread promised 0.05).
constexpr double kCalAccuracyMm = 2, kCalAccuracyDeg = 0.05, kCalAccuracyPx = 0.1, kCalSpreadSigmas = 1;

// The search of one camera: answers the final error, -1 when no marker point has a candidate.
// A search that finds no fit starts again from the camera turned 2 degrees on its selected
// angles (one at a time, then all together); a fit is finished on every crossing the settled
// camera sees, refined over a wider window.
// A search whose points form a lattice ends with the lattice check: a slipped assignment moves
// the camera by the slip and searches again (at most three times); an assignment the picture
// does not clearly support puts the camera back where it started, is logged and answers 10000.
// The record's outcome tells found of expected points, the score and the verdict; a search
// that fits but cannot be sure of the accuracy above keeps its camera and reports a failure.
float search_markers(TQVCamera* camera);
// search_markers after emptying the record's display list; the camera is updated.
float cal_research_markers(TQVCamera* camera);
// A search counts for the inline calibration when its error lies in [0, 2).
inline bool cal_inline_fit_good(float e) { return e >= 0 && e < 2; }
// Re-reads the calibration file and searches the first four cameras (pose and angles only);
// a camera that misses [0, 2) gets its corners re-detected and is searched again. Answers bit
// i for each camera that still misses.
uint32_t cal_inline_calibrate_all();

// --- corner analysis of the calibration panel ---
struct CornerCluster {
  float x, y;
  int32_t count;
  int32_t means[8];
  int32_t variances[8];
  uint32_t colour;
};

// Merges corners pairwise, nearest partner within radius first, pass after pass until none
// merges; the list (rcm array) is replaced. Answers 1.
int32_t cal_cluster_corners(CornerCluster** out, int32_t radius, const qv::fast_corner* corners,
                            int32_t count);
// The mean and variance of eight groups of four samples around each cluster lying more than 8
// pixels inside the image. size: width | height << 16; steps: pixel step | row step << 16.
int32_t cal_cluster_descriptors(CornerCluster* clusters, const uint8_t* image, uint32_t size, uint32_t steps);
