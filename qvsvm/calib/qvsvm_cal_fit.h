#pragma once
// The camera fit: Levenberg-Marquardt (cminpack's lmdif, forward-difference Jacobian) over the
// parameters cal_param_mask selects, the random-restart loops around it, the outlier-dropping
// fit and the refinement of the angles towards detected corners. Scores are mean residuals in
// area pixels; 10000 means no result. Loop thread only: the mask, the settings (Operator())
// and rand() are process-wide.
#include <cstdint>

#include "calib/qvsvm_cal_points.h"

constexpr float kCalNoResult = 10000.0f;

// The cminpack residual signature: context, m residuals, n parameters, x, fvec, iflag.
typedef int (*cal_residual_fn)(void* context, int m, int n, const double* x, double* fvec, int iflag);

// One residual of a fit: |difference| x weight + penalty, carrying the difference's sign. The
// size is what the fit minimises and reports; the sign keeps the function smooth where the
// difference passes 0, so the minimiser's forward differences stay true near the optimum.
inline double cal_signed_residual(float difference, float weight, float penalty) {
  const float size = (difference < 0 ? -difference : difference) * weight + penalty;
  return difference < 0 ? -size : size;
}

// Residual pair per active pair: |projected - measured| x weight per axis, plus a penalty of
// d^2 - 3600 when the lens centre has moved d >= 60 pixels from the reference centre (signed,
// see cal_signed_residual).
int cal_residual_pairs(void* context, int m, int n, const double* x, double* fvec, int iflag);
// One residual per active pair: 1 / max(0.01, |sum of r / |r|^3|) over the attraction points
// (r from the point to the projection); the other entries are 0.
int cal_residual_attract(void* context, int m, int n, const double* x, double* fvec, int iflag);

// lmdif over the first n of the entries of x (the residual sees all of them) with the fit
// settings of Operator(), mode 1, factor 100; answers lmdif's result code and leaves x at its
// result. The minimiser works on x + offsets (see cal_step_offsets).
int cal_minimise(cal_residual_fn residual, void* context, int m, int n, double* x, int entries, int maxfev,
                 const double* offsets, double* fvec);
// Offsets that keep lmdif's forward step (sqrt(epsfcn) x the entry) away from 0 for the
// entries packed under cal_param_mask; entries past them (a floor offset) count as millimetres.
void cal_step_offsets(double* out, int32_t entries);
constexpr double kCalOffsetStepMm = 1e5;  // beyond any floor position, in millimetres

// One fit of the active pairs; answers the mean residual. No active pair: 10000 without a
// fit. A fit that ends in a non-finite state puts the camera back where it started and
// answers 10000.
float cal_lmdif(CalFitContext* context, cal_residual_fn residual);

// The mask less the lens-curve terms the active pairs do not pin down: a term is kept while the
// pairs bound the whole curve, out to the edge of the picture, within a pixel (for crossings
// refined to 0.1 px), the highest term dropped first. The fits of the pair residual below use
// it; the terms left out stay where they are.
uint32_t cal_supported_mask(const CalFitContext* context, uint32_t mask);

// How far the camera's position (mm, length of the three axes' deviations) and its angles
// (degrees, the largest) may stray, one standard deviation, for each pixel of scatter of the
// active pairs' measured positions, under the position and angle bits of the mask; infinite
// when the pairs leave the pose free. px: the RMS of the same spread of the projections of the
// n points (all the camera's markers, the unmatched ones too: where a part of a board is hidden
// the fit extrapolates to them), 0 without points.
struct CalPoseSpread {
  double mm, deg, px;
};
CalPoseSpread cal_pose_spread(const CalFitContext* context, uint32_t mask,
                              const MarkerPoint* points = nullptr, int32_t n = 0);

// The pair residual's mean at the camera as it stands (no fit); 10000 without active pairs.
float cal_mean_residual(CalFitContext* context);
// A settled camera, one whose pair residual is already below this mean (pixels, the refined
// crossings' usual scatter on a clean picture) with no pair's weighted deviation beyond
// kCalSettledPair (three times that scatter), is not fitted by the restart loop and the outlier
// fit of the pair residual: they answer the mean as it stands. The mean alone would let a walk
// that adds pairs one by one stop fitting once its pairs are many: a new pair several pixels
// off moves a mean over forty pairs by hundredths.
constexpr float kCalSettled = 0.1f, kCalSettledPair = 0.3f;
// The pair residual's mean when the camera is settled, 10000 otherwise.
float cal_settled_residual(CalFitContext* context);

// Up to tries fits of the pair residual, each restart perturbing the best state found; the
// first fit below threshold is kept and answered at once. Otherwise the camera ends in its
// best state, whose error becomes the context's best error.
float cal_lmdif_restart(CalFitContext* context, float threshold, int32_t tries);
// The restart loop with another residual (the pair residual in cal_lmdif_restart).
float cal_lmdif_restart_with(CalFitContext* context, float threshold, int32_t tries,
                             cal_residual_fn residual);

// Up to 30 fits with wide perturbations; from the fifth fit on, one below threshold ends the
// loop, as do three stalled fits in a row. fresh: start from best 1000, else from the
// context's best error.
float cal_smart_restart(CalFitContext* context, float threshold, uint8_t fresh, cal_residual_fn residual);

// Fits the camera to the n points, dropping the worst pair after each fit of 0.9 or more, at
// most "Max outlier" + 1 fits; answers the last fit's error (0 when none ran).
float cal_fit_drop_outliers(TQVCamera* camera, const MarkerPoint* points, int32_t n);
// The same on a context the caller made and releases: the dropped pairs stay behind count.
float cal_fit_drop_outliers_in(CalFitContext* context);

// Turns the camera (angles only) so that its projected marker points move onto the FAST
// corners found around them in its gray image. Answers 1.
int32_t cal_refine_angles_to_corners(TQVCamera* camera);

// The camera's calibrated parameters, whole: what the restart loops keep as their best state.
struct CalCameraState {
  CAM_POS pos;
  vec2_f32 center;
  vec4_f32 crv;
  vec2_f32 scale;
};
CalCameraState cal_save_state(const TQVCamera* camera);
void cal_restore_state(TQVCamera* camera, const CalCameraState& state);  // and updates it
