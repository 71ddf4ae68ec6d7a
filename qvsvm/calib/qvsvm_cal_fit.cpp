// One Levenberg-Marquardt fit of a camera, its residuals, and the loops around it.
#include "calib/qvsvm_cal_fit.h"

#include <cminpack.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_record.h"
#include "image/qvx_image.h"
#include "qvx/image/qvx_fast.h"
#include "qvsvm_operator_settings.h"
#include "system/qvx_system.h"

namespace {

constexpr float kCentreFreeSquared = 3600;  // the lens centre moves 60 pixels without penalty
// A fit whose mean residual falls below this ends the dropping of outliers.
constexpr float kOutlierStop = 0.9f;
constexpr int32_t kRefineFastThreshold = 60;
constexpr int16_t kImageBorder = 7;

// A selectable parameter in the order of the mask's bits, with the perturbation steps of the
// two restart loops: u x restart_step for u in -100 .. 99, and (u / 100) x smart_range for
// u in -100 .. 100.
struct PerturbSlot {
  uint32_t bit;
  // Answers a pointer into the camera itself, so perturb adds to the member in place and has to
  // call Update once it is done.
  float* (*member)(TQVCamera* camera);
  float restart_step;
  float smart_range;
};

const PerturbSlot kPerturbOrder[] = {
    {CAL_POS_X, [](TQVCamera* c) { return &c->pos.coord.x; }, 1.0f, 100},
    {CAL_POS_Y, [](TQVCamera* c) { return &c->pos.coord.y; }, 1.0f, 100},
    {CAL_POS_Z, [](TQVCamera* c) { return &c->pos.coord.z; }, 1.0f, 100},
    {CAL_YAW, [](TQVCamera* c) { return &c->pos.yaw; }, 0.2f, 20},
    {CAL_PITCH, [](TQVCamera* c) { return &c->pos.pitch; }, 0.2f, 20},
    {CAL_ROLL, [](TQVCamera* c) { return &c->pos.roll; }, 0.2f, 5},
    {CAL_CENTER_X, [](TQVCamera* c) { return &c->lens.center.x; }, 0.1f, 32},
    {CAL_CENTER_Y, [](TQVCamera* c) { return &c->lens.center.y; }, 0.1f, 32},
    {CAL_SCALE, [](TQVCamera* c) { return &c->scale.y; }, 0.001f, 0.1f},
    {CAL_K0, [](TQVCamera* c) { return &c->lens.crv.x; }, 0.05f, 50},
    {CAL_K1, [](TQVCamera* c) { return &c->lens.crv.y; }, 0.05f, 10},
    {CAL_K2, [](TQVCamera* c) { return &c->lens.crv.z; }, 0.05f, 5},
    {CAL_K3, [](TQVCamera* c) { return &c->lens.crv.w; }, 0.05f, 5},
};

enum class Perturbation { kRestart, kSmart };

void perturb(TQVCamera* camera, uint32_t mask, Perturbation kind) {
  for (const PerturbSlot& slot : kPerturbOrder) {
    // A parameter left out draws no random number, so the mask also decides which draw the later
    // ones get.
    if (!(mask & slot.bit)) continue;
    // For k0 a restart moves by -5 .. 4.95 (steps of 0.05), the smart variant by -50 .. 50 (steps
    // of 0.5), so the latter searches much further there.
    const float delta = kind == Perturbation::kRestart
                            ? (float)(rand() % 200 - 100) * slot.restart_step
                            : (float)(rand() % 201 - 100) * slot.smart_range * 0.01f;
    *slot.member(camera) += delta;
    // one scale entry moves both scales, as unpacking it does
    if (slot.bit == CAL_SCALE) camera->scale.x = camera->scale.y;
  }
  camera->Update();
}

// Of the curve bits only k0: the lens is linear, the other coefficients go to 0.
bool linear_lens_selected(uint32_t mask) { return (mask & (CAL_K0 | CAL_K1 | CAL_K2 | CAL_K3)) == CAL_K0; }

// k1 .. k3 are not among the selected parameters in this case, so the fits that follow leave them
// at 0.
void make_lens_linear(TQVCamera* camera) {
  camera->lens.crv.y = camera->lens.crv.z = camera->lens.crv.w = 0;
  camera->Update();
}

// Projects the first count pairs in place; the strides of sizeof(PointPair) lead from one pair's
// phy and projected to the next pair's. Both residuals call it right after unpacking, so the
// projections belong to the trial camera.
void project_active_pairs(CalFitContext* context) {
  if (context->count <= 0) return;
  context->camera->MapPhyToStdCoord(&context->pairs[0].projected.x, sizeof(PointPair),
                                    &context->pairs[0].phy.x, sizeof(PointPair), context->count, 4);
}

// lmdif estimates each Jacobian column with a step of sqrt(epsfcn) x |entry|, which vanishes
// as a parameter nears 0 (a centred camera's x, a level camera's roll) and then drowns in the
// rounding of the float camera. The minimiser therefore sees every entry shifted by an offset
// beyond the parameter's range, so the step, sqrt(epsfcn) x |value + offset|, never nears 0:
// about 3 mm for positions, 0.03 degrees for angles, 0.3 pixels for the lens centre.
constexpr int kMaxEntries = kCalParamMax + 2;

// The figures above imply a factor of about 3e-5, so 1e4 yields a step near 0.3 and 1e2 one near
// 0.003 for the scale. A larger offset coarsens the derivative, a smaller one lets rounding take
// over.
double step_offset(uint32_t bit) {
  switch (bit) {
    case CAL_POS_X:
    case CAL_POS_Y:
    case CAL_POS_Z:
      return kCalOffsetStepMm;
    case CAL_CENTER_X:
    case CAL_CENTER_Y:
    case CAL_K0:
      return 1e4;
    case CAL_SCALE:
      return 1e2;
    default:  // angles, k1 .. k3
      return 1e3;
  }
}

// lmdif hands the residual vectors of n entries (its trial points live in its own work
// vectors); the entries a fit leaves out (n below the packed count) come from the start.
struct BiasedResidual {
  cal_residual_fn residual;
  void* context;
  int n, entries;
  // Filled with the whole start vector, of which only entries n and up are read.
  double fixed[kMaxEntries];
  // Borrowed from the caller of cal_minimise, so it has to live until lmdif returns.
  const double* offsets;
};

// The callback lmdif sees: it takes the offsets off again before the real residual runs, so a yaw
// of 12 travels as 1012 and arrives as 12. The trial point is const, hence the local copy.
int unbias_and_evaluate(void* p, int m, int n, const double* u, double* fvec, int iflag) {
  const auto* b = static_cast<const BiasedResidual*>(p);
  double x[kMaxEntries];
  for (int i = 0; i < b->n; ++i) x[i] = u[i] - b->offsets[i];
  // Unpacking reads an entry for each selected parameter, so the vector has to be complete even
  // when fewer are fitted.
  for (int i = b->n; i < b->entries; ++i) x[i] = b->fixed[i];
  return b->residual(b->context, m, n, x, fvec, iflag);
}

// The minimiser's work memory for m residuals and n parameters.
struct LmdifWork {
  std::vector<double> diag, qtf, wa1, wa2, wa3, wa4, fjac;
  std::vector<int> ipvt;
  // wa4 has one element per residual, the other work vectors one per parameter. The Jacobian's
  // size is computed in size_t so that m x n cannot overflow int.
  LmdifWork(int m, int n) : diag(n), qtf(n), wa1(n), wa2(n), wa3(n), wa4(m), fjac((size_t)m * n), ipvt(n) {}
};

bool all_finite(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// The squares of side 2r around the projected marker points, merged where they overlap and
// clipped to the image less its border.
void refine_search_region(roi_t* roi, const MarkerPoint* points, int32_t n, size2_i16 size, int32_t r) {
  roi_zero(roi, (uint16_t)size.width, (uint16_t)size.height, 1, (uint16_t)size.width);
  for (int32_t i = 0; i < n; ++i) {
    const float x = points[i].img.x, y = points[i].img.y;
    roi_add_rect(roi, {cal_trunc_i16(x - (float)r), cal_trunc_i16(y - (float)r), cal_trunc_i16(x + (float)r),
                       cal_trunc_i16(y + (float)r)});
  }
  // Merging before the search keeps overlapping squares from being searched twice.
  roi_union(roi);
  roi_clip(roi, {kImageBorder, kImageBorder, (int16_t)(size.width - kImageBorder),
                 (int16_t)(size.height - kImageBorder)});
}

// Answers null both for no corners and for a failed allocation. The corners' pixel indices become
// positions here, so that they can be compared with projected points.
vec2_f32* corner_positions(const qv::fast_corner* corners) {
  const int32_t n = qv::rcm_length(corners);
  if (n <= 0) return nullptr;
  qv::rcm_header* h = qv::rcm_alloc(n, sizeof(vec2_f32));
  if (!h) return nullptr;
  auto* out = static_cast<vec2_f32*>(qv::rcm_data(h));
  for (int32_t i = 0; i < n; ++i)
    out[i] = {PixelIndexToPosition(corners[i].x), PixelIndexToPosition(corners[i].y)};
  return out;
}

}  // namespace

// Follows the packing order under the current cal_param_mask, so the mask must be the same as when
// x was packed. Entries past the packed ones get the position offset.
void cal_step_offsets(double* out, int32_t entries) {
  uint32_t bits[kCalParamMax];
  const int32_t n = cal_packed_bits(bits);
  for (int32_t i = 0; i < entries; ++i) out[i] = i < n ? step_offset(bits[i]) : kCalOffsetStepMm;
}

// Runs lmdif on shifted entries and writes the result back to x; entries from n on keep their
// start values. On return fvec holds the residuals at that x, which need not be the point
// evaluated last.
int cal_minimise(cal_residual_fn residual, void* context, int m, int n, double* x, int entries, int maxfev,
                 const double* offsets, double* fvec) {
  QV_ASSERT(entries <= kMaxEntries && n <= entries);
  // With nothing to fit, lmdif would reject the input, so the residual runs once to fill fvec and
  // the result reads as converged (4), or as 0 if the residual asks to stop.
  if (n <= 0) return residual(context, m, 0, x, fvec, 1) < 0 ? 0 : 4;
  BiasedResidual biased{residual, context, n, entries, {}, offsets};
  for (int i = 0; i < entries; ++i) biased.fixed[i] = x[i];
  double u[kMaxEntries];
  for (int i = 0; i < n; ++i) u[i] = x[i] + offsets[i];
  LmdifWork w(m, n);
  const OperatorSettings& s = Operator();
  int nfev = 0;
  // Mode 1 makes lmdif scale the variables itself, and nprint 0 means it makes no extra calls for
  // printing.
  const int info = lmdif(unbias_and_evaluate, &biased, m, n, u, fvec, s.cal_ftol, s.cal_xtol, s.cal_gtol,
                         maxfev, s.cal_epsfcn, w.diag.data(), 1, 100.0, 0, &nfev, w.fjac.data(), m,
                         w.ipvt.data(), w.qtf.data(), w.wa1.data(), w.wa2.data(), w.wa3.data(), w.wa4.data());
  for (int i = 0; i < n; ++i) x[i] = u[i] - offsets[i];
  return info;
}

// Covers each member that kPerturbOrder can reach, so restoring it undoes a fit as well as a
// perturbation.
CalCameraState cal_save_state(const TQVCamera* camera) {
  return {camera->pos, camera->lens.center, camera->lens.crv, camera->scale};
}

void cal_restore_state(TQVCamera* camera, const CalCameraState& state) {
  camera->pos = state.pos;
  camera->lens.center = state.center;
  camera->lens.crv = state.crv;
  camera->scale = state.scale;
  camera->Update();
}

// Writes two residuals per pair, so m has to be twice the count. The camera is left at the trial
// point x.
int cal_residual_pairs(void* p, int, int, const double* x, double* fvec, int iflag) {
  auto* context = static_cast<CalFitContext*>(p);
  TQVCamera* camera = context->camera;
  cal_unpack_params_d(camera, x);
  project_active_pairs(context);
  // The distance counts from the centre at the start of the current fit, which cal_lmdif records.
  // A shift of (36, 48) gives 3600 and no penalty, one of (61, 0) gives 3721 - 3600 = 121, passed
  // into every residual.
  const float cx = camera->lens.center.x - context->reference_centre.x;
  const float cy = camera->lens.center.y - context->reference_centre.y;
  const float d2 = cx * cx + cy * cy;
  const float penalty = d2 >= kCentreFreeSquared ? d2 - kCentreFreeSquared : 0.0f;
  for (int32_t i = 0; i < context->count; ++i) {
    const PointPair& pair = context->pairs[i];
    fvec[2 * i] = cal_signed_residual(pair.projected.x - pair.measured.x, pair.weight, penalty);
    fvec[2 * i + 1] = cal_signed_residual(pair.projected.y - pair.measured.y, pair.weight, penalty);
  }
  return iflag;
}

// Pulls projected points towards detected corners without matching them up; the pairs' measured
// positions and weights play no part. Each corner pulls with 1 / distance squared, and the
// residual is the reciprocal of the summed pull.
int cal_residual_attract(void* p, int m, int, const double* x, double* fvec, int iflag) {
  auto* context = static_cast<CalFitContext*>(p);
  cal_unpack_params_d(context->camera, x);
  project_active_pairs(context);
  const int32_t corners = qv::rcm_length(context->attraction);
  for (int32_t i = 0; i < context->count; ++i) {
    const vec2_f32 at = context->pairs[i].projected;
    float sx = 0, sy = 0;
    for (int32_t k = 0; k < corners; ++k) {
      const float rx = at.x - context->attraction[k].x, ry = at.y - context->attraction[k].y;
      const float r2 = rx * rx + ry * ry;
      // Keeps the division below away from zero: corners within 0.01 pixels are left out of the
      // sum.
      if (r2 < 1e-4f) continue;
      const float inv = 1.0f / (r2 * std::sqrt(r2));
      sx += rx * inv;
      sy += ry * inv;
    }
    // A single corner 5 pixels away pulls with 0.04, so the residual is 25. Pulls below 0.01, from
    // one corner 10 pixels off or from several that cancel out, are capped at 100.
    fvec[i] = 1.0f / std::max(0.01f, std::sqrt(sx * sx + sy * sy));
  }
  // cal_lmdif sizes the vector for two values per pair while this residual yields one, so the rest
  // is zeroed to add nothing.
  for (int i = context->count; i < m; ++i) fvec[i] = 0;
  return iflag;
}

float cal_lmdif(CalFitContext* context, cal_residual_fn residual) {
  if (context->count <= 0) {
    QVX_LOG('!', "no active pair to fit");
    return kCalNoResult;
  }
  TQVCamera* camera = context->camera;
  const int m = 2 * context->count;
  CalParamVectorD x;
  const int entries = cal_pack_params(x, camera);
  // lmdif needs at least as many residuals as parameters. One pair gives m = 2, so under the
  // default mask only x and y move and the others stay at their start.
  const int n = std::min(entries, m);
  const CalCameraState start = cal_save_state(camera);
  context->reference_centre = camera->lens.center;
  std::vector<double> fvec(m);
  double offsets[kCalParamMax];
  cal_step_offsets(offsets, entries);
  int info = cal_minimise(residual, context, m, n, x, entries, 200 * (n + 1), offsets, fvec.data());
  // Code 8 means that gtol is too small for any further gain, which counts as converged.
  if (info == 8) info = 4;
  double sum = 0;
  for (int32_t i = 0; i < context->count; ++i) {
    const double a = fvec[2 * i], b = fvec[2 * i + 1];
    // The squared error per pair is what cal_fit_drop_outliers_in uses to pick the worst one.
    context->pairs[i].error = (float)(a * a + b * b);
    sum += std::fabs(a) + std::fabs(b);
  }
  // The mean of the absolute residuals, not a root mean square, so it compares directly with the
  // callers' thresholds.
  const float mean = (float)(sum / m);
  // Entries from n on were never changed, so checking the first n is enough.
  if (!std::isfinite(mean) || !all_finite(x, n)) {
    QVX_LOG('!', "Calibration failed! (not a finite result)");
    cal_restore_state(camera, start);
    return kCalNoResult;
  }
  // lmdif's last evaluation may have been a rejected trial or a derivative step, so the solution
  // has to be written to the camera explicitly.
  if (info < 1)
    QVX_LOG('!', "Calibration failed!");
  else
    cal_unpack_params_d(camera, x);
  return mean;
}

// Measures the camera as it stands, without fitting and without the centre penalty. One pair off
// by (0.3, 0.1) at weight 1 gives 0.2.
float cal_mean_residual(CalFitContext* context) {
  if (context->count <= 0) return kCalNoResult;
  project_active_pairs(context);
  double sum = 0;
  for (int32_t i = 0; i < context->count; ++i) {
    const PointPair& pair = context->pairs[i];
    sum += std::fabs(pair.projected.x - pair.measured.x) * pair.weight +
           std::fabs(pair.projected.y - pair.measured.y) * pair.weight;
  }
  return (float)(sum / (2.0 * context->count));
}

float cal_settled_residual(CalFitContext* context) {
  const float mean = cal_mean_residual(context);
  // Written as a negation so that a NaN mean counts as not settled.
  if (!(mean < kCalSettled)) return kCalNoResult;
  // The mean alone could hide one bad pair: a single x error of 2 pixels among 20 otherwise exact
  // pairs averages only 0.05.
  for (int32_t i = 0; i < context->count; ++i) {
    const PointPair& pair = context->pairs[i];
    if (std::fabs(pair.projected.x - pair.measured.x) * pair.weight > kCalSettledPair ||
        std::fabs(pair.projected.y - pair.measured.y) * pair.weight > kCalSettledPair)
      return kCalNoResult;
  }
  return mean;
}

float cal_lmdif_restart_with(CalFitContext* context, float threshold, int32_t tries,
                             cal_residual_fn residual) {
  TQVCamera* camera = context->camera;
  // a camera that already meets its points within their noise stays: a fit would only follow
  // the crossings' refinement errors along the directions the points hardly fix
  if (residual == cal_residual_pairs && !linear_lens_selected(cal_param_mask)) {
    const float settled = cal_settled_residual(context);
    // A caller asking for a threshold below the settled level still gets a fit.
    if (settled < kCalSettled && settled < threshold) return settled;
  }
  // Decided on the caller's mask, before the scope below narrows it; afterwards the remaining
  // curve bits might differ.
  if (linear_lens_selected(cal_param_mask)) make_lens_linear(camera);
  CalParamMaskScope supported(cal_supported_mask(context, cal_param_mask));
  const uint32_t mask = cal_param_mask;
  CalCameraState best_state = cal_save_state(camera);
  float best = kCalNoResult;
  // A fit that improves is continued from where it ended; one that does not goes back to the best
  // state and is perturbed from there. With no tries the answer is kCalNoResult.
  for (int32_t t = 0; t < tries; ++t) {
    const float e = cal_lmdif(context, residual);
    if (e < threshold) {
      camera->Update();
      return e;
    }
    if (e < best) {
      best = e;
      best_state = cal_save_state(camera);
    } else {
      cal_restore_state(camera, best_state);
      perturb(camera, mask, Perturbation::kRestart);
    }
  }
  // Discards the perturbation that a failed last try leaves in the camera.
  cal_restore_state(camera, best_state);
  context->best_error = best;
  return best;
}

float cal_lmdif_restart(CalFitContext* context, float threshold, int32_t tries) {
  return cal_lmdif_restart_with(context, threshold, tries, cal_residual_pairs);
}

float cal_smart_restart(CalFitContext* context, float threshold, uint8_t fresh, cal_residual_fn residual) {
  TQVCamera* camera = context->camera;
  const uint32_t mask = cal_param_mask;
  // A fresh run starts from a bar of 1000; otherwise the fits have to beat the best error kept in
  // the context by an earlier run.
  float best = fresh ? 1000.0f : context->best_error;
  // the saved best keeps the curve as it was before the linear-lens rule clears it
  CalCameraState best_state = cal_save_state(camera);
  if (linear_lens_selected(mask)) make_lens_linear(camera);
  int stalls = 0;
  for (int i = 0; i < 30; ++i) {
    const float e = cal_lmdif(context, residual);
    // The threshold counts only from the fifth fit on (i = 4). A result below it but worse than
    // the best so far ends the loop, and the best state is restored.
    if (e < threshold && i > 3) {
      if (e > best) break;
      camera->Update();
      context->best_error = e;
      return e;
    }
    if (e < best + 0.001f) {
      // Counts results within 0.001 of the best, and the third ends the loop. With best 0.5, a
      // result of 0.5004 counts, 0.4 resets the count and 0.6 leaves it unchanged.
      stalls = (e - best) * (e - best) < 1.0000001e-6f ? stalls + 1 : 0;
      if (stalls > 2) break;
    }
    if (e < best) {
      best = e;
      best_state = cal_save_state(camera);
    } else {
      cal_restore_state(camera, best_state);
      perturb(camera, mask, Perturbation::kSmart);
    }
  }
  cal_restore_state(camera, best_state);
  context->best_error = best;
  return best;
}

float cal_fit_drop_outliers_in(CalFitContext* context) {
  const float settled = cal_settled_residual(context);
  if (settled < kCalSettled && !linear_lens_selected(cal_param_mask)) return settled;
  CalParamMaskScope supported(cal_supported_mask(context, cal_param_mask));
  float e = 0;
  // With max_outlier 2 there are up to three fits, fewer if a fit is good enough or the pairs run
  // out.
  for (int32_t pass = 0; pass <= Operator().max_outlier && context->count > 0; ++pass) {
    e = cal_lmdif(context, cal_residual_pairs);
    if (e < kOutlierStop) break;
    int32_t worst = 0;
    for (int32_t i = 1; i < context->count; ++i)
      if (context->pairs[i].error > context->pairs[worst].error) worst = i;
    cal_pairs_exclude(context, worst);
  }
  return e;
}

// Works on a temporary context, so the caller's points stay untouched while pairs are excluded;
// only the camera changes.
float cal_fit_drop_outliers(TQVCamera* camera, const MarkerPoint* points, int32_t n) {
  CalFitContext context;
  context.camera = camera;
  cal_pairs_append(&context, points, n);
  const float e = cal_fit_drop_outliers_in(&context);
  cal_pairs_release(&context);
  return e;
}

int32_t cal_refine_angles_to_corners(TQVCamera* camera) {
  // Only the three angles may move here; the scope gives back the caller's selection on return.
  CalParamMaskScope angles(CAL_YAW | CAL_PITCH | CAL_ROLL);
  CAL_V0* record = GetCAL_V0(camera);
  // Has to run before record->gray is read; the answer packs width low and height high.
  const uint32_t packed = cal_get_gray_image(camera);
  const size2_i16 size = {(int16_t)(packed & 0xFFFF), (int16_t)(packed >> 16)};
  MarkerPoint* points = record->points;
  const int32_t n = qv::rcm_length(points);
  // The marker positions are projected afresh, as the search squares are centred on them.
  if (n > 0)
    camera->MapPhyToStdCoord(&points[0].img.x, sizeof(MarkerPoint), &points[0].phy.x, sizeof(MarkerPoint), n,
                             3);
  CalFitContext context;
  context.camera = camera;
  cal_pairs_append(&context, points, n);
  // Each side has to exceed 14 pixels, or the clip rectangle inside the border would be empty.
  if (record->gray && size.width > 2 * kImageBorder && size.height > 2 * kImageBorder) {
    roi_t roi{};
    refine_search_region(&roi, points, n, size, (int32_t)Operator().search_radius);
    qv::fast_corner* corners = nullptr;
    if (roi.areas)
      corners = Operator().nonmax ? qv::detect_and_score_fast(record->gray, &roi, kRefineFastThreshold)
                                  : qv::detect_fast_corners(record->gray, &roi, kRefineFastThreshold);
    roi_free(&roi);
    // The record takes over the new list, which is null if nothing was searched, so corners of an
    // earlier image never remain.
    qv::rcm_free(&record->corners);
    record->corners = corners;
    context.attraction = corner_positions(corners);
  }
  // without corners there is nothing to be drawn towards
  if (context.attraction) cal_lmdif(&context, cal_residual_attract);
  cal_pairs_release(&context);
  return 1;
}
