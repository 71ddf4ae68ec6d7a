// The marker search of a camera and the inline calibration of all cameras.
#include "calib/qvsvm_cal_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_fit.h"
#include "calib/qvsvm_cal_ox4.h"
#include "calib/qvsvm_cal_pattern.h"
#include "calib/qvsvm_cal_record.h"
#include "host/qvsvm_core.h"
#include "image/qvx_image.h"
#include "svec.h"
#include "qvsvm_operator_settings.h"
#include "qvx/image/qvx_corner.h"
#include "system/qvx_system.h"

namespace {

constexpr float kMergeSquared = 0.5f;  // refined corners closer than sqrt(0.5) px are one
constexpr int32_t kMinMerged = 3;
constexpr int16_t kImageBorder = 7;
constexpr int kSearchPasses = 3;
// px: the least error of refined crossings about the truth, even where the fit's residuals
// show less: on rendered pictures of a board, blurred and noisy or not, fits of all its
// crossings ended up to 0.07 px RMS off, most of it the refinement's own bias that no residual
// shows
constexpr float kCrossingScatter = 0.07f;

void project_pairs(CalFitContext* context) {
  context->camera->MapPhyToStdCoord(&context->pairs[0].projected.x, sizeof(PointPair),
                                    &context->pairs[0].phy.x, sizeof(PointPair), context->count, 4);
}

size2_i16 unpack_size(uint32_t packed) { return {(int16_t)(packed & 0xFFFF), (int16_t)(packed >> 16)}; }

// Pixel-index FAST corners refined in place; status 1 for the accepted ones.
void refine_corners(const uint8_t* gray, size2_i16 size, std::vector<qv::vec2_f32>& at,
                    std::vector<int8_t>& status) {
  static const qv::term_criteria kEps = {qv::QV_TERM_EPS, 0, 1e-4f};
  status.assign(at.size(), 0);
  if (at.empty()) return;
  qv::FindCornerSubPix(gray, {size.width, size.height}, {1, size.width}, at.data(), (int32_t)at.size(),
                       {4, 4}, {4, 4}, &kEps, status.data());
}

// Refined corners (pixel indices) into candidates: each joins the latest candidate whose mean
// lies within sqrt(0.5) px, else starts one.
std::vector<MarkerCandidate> merge_corners(const std::vector<qv::vec2_f32>& at,
                                           const std::vector<int8_t>& status) {
  std::vector<MarkerCandidate> out;
  for (size_t i = 0; i < at.size(); ++i) {
    if (!status[i]) continue;
    MarkerCandidate* join = nullptr;
    for (size_t k = out.size(); k-- > 0;) {
      const float dx = out[k].mean.x - at[i].x, dy = out[k].mean.y - at[i].y;
      if (dx * dx + dy * dy < kMergeSquared) {
        join = &out[k];
        break;
      }
    }
    if (!join) {
      out.push_back({{at[i].x, at[i].y}, {at[i].x, at[i].y}, 1});
      continue;
    }
    ++join->count;
    join->sum.x += at[i].x, join->sum.y += at[i].y;
    const float inv = 1.0f / (float)join->count;
    join->mean = {join->sum.x * inv, join->sum.y * inv};
  }
  return out;
}

bool is_x_corner(const uint8_t* gray, size2_i16 size, const MarkerCandidate& c) {
  const qv::vec2_f32 p = {c.mean.x, c.mean.y};
  const qv::size2_i16 s = {size.width, size.height};
  const qv::vec2_i16 stride = {1, size.width};
  return qv::check_xcorner_ring(nullptr, gray, s, stride, &p, 3) ||
         qv::check_xcorner_ring(nullptr, gray, s, stride, &p, 4);
}

// The kept candidates as an rcm array of image positions (null for none).
MarkerCandidate* candidate_array(std::vector<MarkerCandidate>& found) {
  if (found.empty()) return nullptr;
  qv::rcm_header* h = qv::rcm_alloc((int32_t)found.size(), sizeof(MarkerCandidate));
  if (!h) return nullptr;
  auto* out = static_cast<MarkerCandidate*>(qv::rcm_data(h));
  for (size_t i = 0; i < found.size(); ++i) {
    out[i] = found[i];
    out[i].mean = {PixelIndexToPosition(found[i].mean.x), PixelIndexToPosition(found[i].mean.y)};
    out[i].sum = {found[i].sum.x + kPixelCentre * (float)found[i].count,
                  found[i].sum.y + kPixelCentre * (float)found[i].count};
  }
  return out;
}

float squared_distance(vec2_f32 a, vec2_f32 b) {
  return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

// The candidate each active pair takes: the nearest to its projection, handed out nearest
// first over all pairs, so that a corner two marker points both see goes to the nearer one
// and the other takes its next nearest. Two floor points never share an image corner; when
// they did, the fit pulled both onto it and a start a row of crossings off never recovered.
// -1 for a pair without candidates or whose candidates all went to nearer pairs.
std::vector<int32_t> nearest_free_candidates(const CalFitContext& context) {
  struct Option {
    float d2;
    int32_t pair, k;
  };
  std::vector<Option> options;
  for (int32_t i = 0; i < context.count; ++i) {
    const PointPair& pair = context.pairs[i];
    for (int32_t k = 0; k < qv::rcm_length(pair.candidates); ++k)
      options.push_back({squared_distance(pair.candidates[k].mean, pair.projected), i, k});
  }
  // stable: of equal distances the pair's first candidate wins
  std::stable_sort(options.begin(), options.end(),
                   [](const Option& a, const Option& b) { return a.d2 < b.d2; });
  std::vector<int32_t> chosen((size_t)context.count, -1);
  std::vector<vec2_f32> taken;
  for (const Option& o : options) {
    if (chosen[(size_t)o.pair] >= 0) continue;
    const vec2_f32 at = context.pairs[o.pair].candidates[o.k].mean;
    // the same corner in another pair's list: its merged mean, within the merge distance
    const bool used = std::any_of(taken.begin(), taken.end(),
                                  [&](vec2_f32 t) { return squared_distance(t, at) < kMergeSquared; });
    if (used) continue;
    chosen[(size_t)o.pair] = o.k;
    taken.push_back(at);
  }
  return chosen;
}

// Brings the pair excluded last (now the array's last slot) back behind the active pairs.
void readmit_last(CalFitContext* context) {
  const int32_t length = qv::rcm_length(context->pairs);
  if (context->count >= length) return;
  const PointPair back = context->pairs[length - 1];
  memmove(&context->pairs[context->count + 1], &context->pairs[context->count],
          sizeof(PointPair) * (size_t)(length - 1 - context->count));
  context->pairs[context->count] = back;
  ++context->count;
}

// The search's best state: the camera whenever a pass improves the error.
struct SearchState {
  TQVCamera* camera;
  CalCameraState saved;
  float e;
  void keep() { saved = cal_save_state(camera); }
  void restore() { cal_restore_state(camera, saved); }
};

// Tries every other candidate of each active pair that has more than one.
void try_other_candidates(CalFitContext* context, SearchState* s) {
  for (int32_t i = 0; i < context->count && s->e >= kCalSearchGood; ++i) {
    PointPair& pair = context->pairs[i];
    const int32_t n = qv::rcm_length(pair.candidates);
    if (n < 2) continue;
    for (int32_t k = 0; k < n && s->e >= kCalSearchGood; ++k) {
      if (k == pair.candidate) continue;
      pair.measured = pair.candidates[k].mean;
      const float l = cal_lmdif_restart(context, 0.8f, 5);
      if (l < s->e) {
        s->e = l;
        s->keep();
        pair.candidate = (int16_t)k;
      } else {
        s->restore();
      }
    }
    if (pair.candidate >= 0) pair.measured = pair.candidates[pair.candidate].mean;
  }
}

// Fits with each active pair left out once, from the largest error down; true when a fit
// got below the good error.
bool leave_one_out(CalFitContext* context, SearchState* s) {
  qsort(context->pairs, (size_t)context->count, sizeof(PointPair), cal_pairs_compare_error);
  for (int32_t k = context->count - 1; k >= 0; --k) {
    cal_pairs_exclude(context, k);
    const float h = cal_lmdif_restart(context, 0.8f, 20);
    readmit_last(context);
    if (h < s->e) {
      s->e = h;
      s->keep();
      if (h < kCalSearchGood) return true;
    } else {
      s->restore();
    }
  }
  return false;
}

// What one search left: its error, the points that kept a candidate, and how far the pose
// may stray for the scatter its residuals show (one standard deviation).
struct Searched {
  float e;
  int32_t found;
  CalPoseSpread spread{0, 0, 0};
};

Searched finish(CalFitContext* context, TQVCamera* camera, float e) {
  camera->Update();
  Searched out{e, context->count};
  if (context->count > 0) {
    project_pairs(context);
    double sum = 0;
    for (int32_t i = 0; i < context->count; ++i) {
      const PointPair& p = context->pairs[i];
      sum += squared_distance(p.projected, p.measured);
    }
    // the residuals' scatter over the freedom the fit leaves them: a fit of few pairs follows
    // part of their error
    const int free = std::max(1, 2 * context->count - std::popcount(cal_param_mask & 0x77u));
    const double scatter = std::max((double)kCrossingScatter, std::sqrt(sum / free));
    CAL_V0* record = GetCAL_V0(camera);
    out.spread = cal_pose_spread(context, cal_param_mask, record->points, qv::rcm_length(record->points));
    out.spread.mm *= scatter, out.spread.deg *= scatter, out.spread.px *= scatter;
  }
  cal_pairs_release(context);
  return out;
}

Searched search_once(TQVCamera* camera);
float nearest_within(CalFitContext* context, const uint8_t* gray, uint32_t packed, float radius);

// px: around a settled camera's projections a crossing lies within this; the search radius
// around a start is wide enough for the mounting scatter and would reach the neighbours.
constexpr float kSettledRadius = 8;
// px: a matched crossing this far from the refit projection is taken for a poor corner (a
// crossing half covered, a marker's edge) and left out; about four times the refined
// crossings' least error (kCrossingScatter).
constexpr float kPoorCrossing = 0.3f;

// px: the half-size of the final refinement's window. The candidates' own 4 px window takes
// few of a crossing's edge pixels; on blurred pictures the wider one halved the fits' error.
constexpr int16_t kWideWindow = 9;
// px: a crossing whose wide refinement moves it farther than this from the narrow one is no
// clean X (a crossing beside a covered part, a marker's edge) and is left out.
constexpr float kRefinementAgreement = 0.2f;

// Refines the active pairs' measured positions again over the wide window; a pair whose
// refinement fails or disagrees with its candidate's position is excluded.
void refine_matched_crossings(CalFitContext* context, const uint8_t* gray, size2_i16 size) {
  static const qv::term_criteria kEps = {qv::QV_TERM_EPS, 0, 1e-4f};
  for (int32_t i = 0; i < context->count;) {
    PointPair& p = context->pairs[i];
    qv::vec2_f32 at = {PositionToPixelIndex(p.measured.x), PositionToPixelIndex(p.measured.y)};
    int8_t status = 0;
    qv::FindCornerSubPix(gray, {size.width, size.height}, {1, size.width}, &at, 1, {kWideWindow, kWideWindow},
                         {-1, -1}, &kEps, &status);
    const vec2_f32 wide = {PixelIndexToPosition(at.x), PixelIndexToPosition(at.y)};
    if (!status || squared_distance(wide, p.measured) > kRefinementAgreement * kRefinementAgreement) {
      cal_pairs_exclude(context, i);
      continue;
    }
    p.measured = wide;
    ++i;
  }
}

// Drops the pair farthest from its projection while it lies beyond kPoorCrossing, refitting
// after each, keeping at least three quarters of the pairs; answers the last fit's mean.
float drop_poor_crossings(CalFitContext* context, float e) {
  const int32_t keep = (context->count * 3 + 3) / 4;
  while (context->count > keep && context->count > 3) {
    project_pairs(context);
    int32_t worst = -1;
    float far = kPoorCrossing * kPoorCrossing;
    for (int32_t i = 0; i < context->count; ++i) {
      const float d2 = squared_distance(context->pairs[i].projected, context->pairs[i].measured);
      if (d2 > far) far = d2, worst = i;
    }
    if (worst < 0) break;
    cal_pairs_exclude(context, worst);
    e = cal_lmdif(context, cal_residual_pairs);
  }
  return e;
}

// The search settles on a part of the crossings: those it could match from its start. From the
// settled camera every marker point is matched again within a few pixels, so that every
// crossing the picture shows takes part in the final fit and its accuracy. Kept when it fits
// within the search's good error on at least as many points, else the search stands. A start
// already settled on them stays, as the fits leave a settled camera.
Searched use_every_crossing(TQVCamera* camera, const CalCameraState& start, const Searched& searched) {
  CAL_V0* record = GetCAL_V0(camera);
  if (!record->gray || !cal_inline_fit_good(searched.e)) return searched;
  const uint32_t packed = cal_get_gray_image(camera);
  const CalCameraState before = cal_save_state(camera);
  CalFitContext context;
  context.camera = camera;
  cal_pairs_append(&context, record->points, qv::rcm_length(record->points));
  nearest_within(&context, record->gray, packed, kSettledRadius);
  refine_matched_crossings(&context, record->gray, unpack_size(packed));
  if (context.count < searched.found || context.count <= 3) {
    cal_pairs_release(&context);
    return searched;
  }
  cal_restore_state(camera, start);
  float e = cal_settled_residual(&context);
  if (e < kCalNoResult) return finish(&context, camera, e);
  cal_restore_state(camera, before);
  {
    CalParamMaskScope supported(cal_supported_mask(&context, cal_param_mask));
    e = drop_poor_crossings(&context, cal_lmdif(&context, cal_residual_pairs));
  }
  if (!(e < kCalSearchGood) || context.count < searched.found) {
    cal_pairs_release(&context);
    cal_restore_state(camera, before);
    return searched;
  }
  return finish(&context, camera, e);
}

constexpr int kSlipRounds = 3;

// The lattice check after a search (see search_markers); answers the final search.
Searched check_lattice(TQVCamera* camera, const CalCameraState& start, Searched s, std::string* reason) {
  for (int round = 0;; ++round) {
    if (!cal_inline_fit_good(s.e)) return s;
    CAL_V0* record = GetCAL_V0(camera);
    const uint32_t packed = cal_get_gray_image(camera);
    const CalLatticeCheck check =
        cal_check_lattice(camera, record->points, qv::rcm_length(record->points), record->gray, packed);
    if (check.verdict == CalLatticeVerdict::kNotALattice || check.verdict == CalLatticeVerdict::kHeld)
      return s;
    char text[120];
    if (check.verdict == CalLatticeVerdict::kShifted && round < kSlipRounds) {
      char* name = cal_camera_name(camera);
      QVX_LOG('#',
              "%s: the markers matched crossings one off (%d against %d crossings); moved by (%.0f, %.0f) mm",
              name ? name : "camera", check.support, check.runner_up, check.shift.x, check.shift.y);
      qv::rcm_free(&name);
      camera->pos.coord.x += check.shift.x;
      camera->pos.coord.y += check.shift.y;
      camera->Update();
      s = search_once(camera);
      continue;
    }
    if (check.verdict == CalLatticeVerdict::kShifted)
      snprintf(text, sizeof text, "the markers' crossings still lie one off after %d moves", kSlipRounds);
    else
      snprintf(text, sizeof text,
               "the picture does not tell the markers' crossings from their neighbours (%d against %d)",
               check.support, check.runner_up);
    *reason = text;
    cal_restore_state(camera, start);
    return {kCalNoResult, s.found};
  }
}

}  // namespace

int32_t get_marker_candidates(MarkerCandidate** candidates, const uint8_t* gray, roi_t* region,
                              vec2_f32 centre, float radius, rect_i16 clip, int32_t threshold) {
  if (!region) {
    QVX_LOG('!', "Invalid roi data");
    return 0;
  }
  // in pixel indices, as the detectors count
  const float cx = PositionToPixelIndex(centre.x), cy = PositionToPixelIndex(centre.y);
  const int32_t r = (int32_t)radius;
  const int16_t ix = cal_trunc_i16((float)(int32_t)(cx + 0.5f)),
                iy = cal_trunc_i16((float)(int32_t)(cy + 0.5f));
  svec_free(&region->areas);
  roi_add_rect(region, {cal_trunc_i16((float)(ix - r)), cal_trunc_i16((float)(iy - r)),
                        cal_trunc_i16((float)(ix + r)), cal_trunc_i16((float)(iy + r))});
  roi_clip(region, clip);
  if (!region->areas || svec_length(region->areas) == 0) return 0;
  qv::fast_corner* corners = Operator().nonmax ? qv::detect_and_score_fast(gray, region, threshold)
                                               : qv::detect_fast_corners(gray, region, threshold);
  std::vector<qv::vec2_f32> at;
  for (int32_t i = 0; i < qv::rcm_length(corners); ++i) {
    const float dx = (float)corners[i].x - cx, dy = (float)corners[i].y - cy;
    if (dx * dx + dy * dy <= (float)(r * r)) at.push_back({(float)corners[i].x, (float)corners[i].y});
  }
  qv::rcm_free(&corners);
  const size2_i16 size = {(int16_t)region->width, (int16_t)region->height};
  std::vector<int8_t> status;
  refine_corners(gray, size, at, status);
  std::vector<MarkerCandidate> found = merge_corners(at, status);
  for (size_t k = found.size(); k-- > 0;)
    if (found[k].count < kMinMerged || !is_x_corner(gray, size, found[k]))
      found.erase(found.begin() + (ptrdiff_t)k);
  qv::rcm_free(candidates);
  *candidates = candidate_array(found);
  return qv::rcm_length(*candidates);
}

namespace {

float nearest_within(CalFitContext* context, const uint8_t* gray, uint32_t packed, float radius) {
  TQVCamera* camera = context->camera;
  CAL_V0* record = GetCAL_V0(camera);
  const size2_i16 size = unpack_size(packed);
  if (context->count > 0)
    camera->MapPhyToStdCoord(&context->pairs[0].projected.x, sizeof(PointPair), &context->pairs[0].phy.x,
                             sizeof(PointPair), context->count, 4);
  roi_t region{};
  roi_zero(&region, (uint16_t)size.width, (uint16_t)size.height, 1, (uint16_t)size.width);
  const rect_i16 clip = {kImageBorder, kImageBorder, (int16_t)(size.width - kImageBorder),
                         (int16_t)(size.height - kImageBorder)};
  for (int32_t i = 0; i < context->count; ++i) {
    PointPair& pair = context->pairs[i];
    get_marker_candidates(&pair.candidates, gray, &region, pair.projected, radius, clip, camera->cal_th);
    for (int32_t k = 0; k < qv::rcm_length(pair.candidates); ++k)
      cal_append_display(record, pair.candidates[k].mean, kCalCandidateColour);
  }
  roi_free(&region);
  const std::vector<int32_t> chosen = nearest_free_candidates(*context);
  double sum = 0;
  for (int32_t i = context->count - 1; i >= 0; --i) {
    PointPair& pair = context->pairs[i];
    const int32_t at = chosen[(size_t)i];
    if (at < 0) {
      pair.candidate = -1;
      cal_pairs_exclude(context, i);
      continue;
    }
    pair.candidate = (int16_t)at;
    pair.measured = pair.candidates[at].mean;
    sum += pair.weight * std::sqrt(squared_distance(pair.measured, pair.projected));
  }
  // a perfect assignment (sum 0) is a result; only no pair at all is none
  return context->count > 0 ? (float)(sum / context->count) : kCalNoResult;
}

}  // namespace

float cal_nearest(CalFitContext* context, const uint8_t* gray, uint32_t packed) {
  return nearest_within(context, gray, packed, Operator().search_radius);
}

namespace {

// Further starts of a search that found no fit: the camera turned by this (degrees) on one of
// its selected angles, each way, then on all of them at once in every combination of ways,
// covering the mounting scatter's 3 degrees from the start.
constexpr float kScatterTurn = 2;

// Moves the camera from start to the k-th further start; false when there is none.
bool further_start(TQVCamera* camera, const CalCameraState& start, int k) {
  static const uint32_t kAngles[] = {CAL_YAW, CAL_PITCH, CAL_ROLL};
  float* const members[] = {&camera->pos.yaw, &camera->pos.pitch, &camera->pos.roll};
  std::vector<int> selected;
  for (int a = 0; a < 3; ++a)
    if (cal_param_mask & kAngles[a]) selected.push_back(a);
  const int singles = 2 * (int)selected.size(), combined = selected.size() > 1 ? 1 << selected.size() : 0;
  if (k >= singles + combined) return false;
  cal_restore_state(camera, start);
  if (k < singles) {
    *members[selected[(size_t)k / 2]] += (k % 2 ? -1.0f : 1.0f) * kScatterTurn;
  } else {
    for (size_t a = 0; a < selected.size(); ++a)
      *members[selected[a]] += ((k - singles) >> a & 1 ? -1.0f : 1.0f) * kScatterTurn;
  }
  camera->Update();
  return true;
}

// The search from the camera's start and, while it finds no fit, from the further starts.
Searched search_across_scatter(TQVCamera* camera, const CalCameraState& start, std::string* reason) {
  const Searched first = check_lattice(camera, start, search_once(camera), reason);
  const CalCameraState first_state = cal_save_state(camera);
  for (int k = 0; reason->empty() && !cal_inline_fit_good(first.e) && further_start(camera, start, k); ++k) {
    const Searched again = check_lattice(camera, start, search_once(camera), reason);
    if (cal_inline_fit_good(again.e) || !reason->empty()) return again;
  }
  // no start found a fit: the camera as the first search left it
  if (!cal_inline_fit_good(first.e)) cal_restore_state(camera, first_state);
  return first;
}

}  // namespace

float search_markers(TQVCamera* camera) {
  const CalCameraState start = cal_save_state(camera);
  std::string reason;
  const Searched s = use_every_crossing(camera, start, search_across_scatter(camera, start, &reason));
  const int32_t expected = qv::rcm_length(GetCAL_V0(camera)->points);
  if (reason.empty() && s.e < 0)
    reason = "no marker point has a crossing near it";
  else if (reason.empty() && !cal_inline_fit_good(s.e))
    reason = "the markers fit no better than 2 px";
  if (reason.empty() &&
      (kCalSpreadSigmas * s.spread.mm > kCalAccuracyMm || kCalSpreadSigmas * s.spread.deg > kCalAccuracyDeg ||
       kCalSpreadSigmas * s.spread.px > kCalAccuracyPx)) {
    char text[120];
    snprintf(text, sizeof text,
             "the markers fix the camera only to %.1f mm, %.3f deg and %.2f px (%.0f sigma)",
             kCalSpreadSigmas * s.spread.mm, kCalSpreadSigmas * s.spread.deg, kCalSpreadSigmas * s.spread.px,
             kCalSpreadSigmas);
    reason = text;
  }
  if (reason.empty() && 3 * s.found < 2 * expected) {
    char text[120];
    snprintf(text, sizeof text, "only %d of the %d markers were matched", s.found, expected);
    reason = text;
  }
  const bool ok = reason.empty();
  cal_report_outcome(camera, "marker search", s.e < 0 ? 0 : s.found, expected, s.e, ok, reason.c_str());
  return s.e;
}

namespace {

Searched search_once(TQVCamera* camera) {
  CAL_V0* record = GetCAL_V0(camera);
  const uint32_t packed = cal_get_gray_image(camera);
  CalFitContext context;
  context.camera = camera;
  cal_pairs_append(&context, record->points, qv::rcm_length(record->points));
  qv::rcm_free(&record->corners);
  SearchState s{camera, cal_save_state(camera), 0};
  const float d = record->gray ? cal_nearest(&context, record->gray, packed) : kCalNoResult;
  s.restore();
  if (context.count <= 0) {
    QVX_LOG('!', "cal_nearest failed (%f)", d);
    cal_pairs_release(&context);
    return {-1.0f, 0};
  }
  s.e = cal_lmdif_restart(&context, 0.5f, 30);
  if (d > s.e) {
    s.keep();
    if (s.e < kCalSearchGood) return finish(&context, camera, s.e);
  } else {
    s.restore();
    s.e = d;
  }
  for (int pass = 0; pass < kSearchPasses; ++pass) {
    try_other_candidates(&context, &s);
    const float f = cal_nearest(&context, record->gray, packed);
    if (f < s.e) {
      s.e = f;
      s.keep();
      if (f < kCalSearchGood) return finish(&context, camera, f);
    } else {
      s.restore();
    }
  }
  if (context.count > 0 && leave_one_out(&context, &s)) return finish(&context, camera, s.e);
  s.restore();
  return finish(&context, camera, s.e);
}

}  // namespace

float cal_research_markers(TQVCamera* camera) {
  qv::rcm_free(&GetCAL_V0(camera)->display);
  const float e = search_markers(camera);
  camera->Update();
  return e;
}

uint32_t cal_inline_calibrate_all() {
  TQVSVM* core = g_core.load();
  if (!core) return 0;
  core->ReadCalibrationFile(true);
  CalParamMaskScope pose(0xFF);
  uint32_t failed = 0;
  const int32_t cameras = qv::rcm_length(core->cameras);
  for (int32_t i = 0; i < cameras && i < 4; ++i) {
    auto* camera = static_cast<TQVCamera*>(core->cameras[i].data);
    float e = cal_research_markers(camera);
    if (!cal_inline_fit_good(e)) {
      qv::rcm_free(&GetCAL_V0(camera)->display);
      cal_redetect_marker_corners(camera, i);
      search_markers(camera);
      camera->Update();
      e = cal_research_markers(camera);
    }
    // the search's own outcome, as the inline calibration's
    const CalOutcome searched = GetCAL_V0(camera)->outcome;
    const bool good = cal_inline_fit_good(e) && searched.success;
    cal_report_outcome(camera, "inline", searched.found, searched.expected, e, good, searched.reason);
    if (!good) failed |= 1u << i;
  }
  core->RebuildProjSurfaces();
  return failed;
}
