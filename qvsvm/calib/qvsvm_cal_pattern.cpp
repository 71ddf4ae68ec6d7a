// The Ox4 pattern calibration of one camera: the four marks, then the checker corners nearest
// to them first.
#include "calib/qvsvm_cal_pattern.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_fit.h"
#include "calib/qvsvm_cal_record.h"
#include "host/qvsvm_core.h"
#include "image/qvx_image.h"
#include "qvsvm_operator_settings.h"
#include "qvx/image/qvx_corner.h"
#include "qvx/image/qvx_fast.h"
#include "system/qvx_system.h"

namespace {

// Calibrates one camera by growing a set of floor-to-image pairs. The public entry checks its
// input, widens the vehicle's clip rectangle and hands over to a run object, which fits the four
// marks, projects the checkers, collects FAST corners, sorts the checkers and then tries them in
// the fit one at a time. The order matters: the projections rest on the mark fit, and the default
// finder needs the corner list before matching begins. The steps share the camera, its calibration
// record, the pair list and the global parameter mask.
constexpr uint32_t kPose = 0xFF;
constexpr uint32_t kLensBits = CAL_CENTER_X | CAL_CENTER_Y | CAL_SCALE;
constexpr int32_t kFastThreshold = 60;
constexpr int16_t kImageBorder = 7;
constexpr int16_t kSubPixWindow = 7;
// the corner refinement needs 2 x window + 5 pixels each way
constexpr int32_t kMinGraySide = 2 * kSubPixWindow + 5;
constexpr int32_t kFastFallbackPoints = 10;  // the nearest points may fall back on a FAST corner
// The four marks count as pairs, so 12 pairs means 8 accepted checkers.
constexpr int32_t kPairsForLens = 12;        // the lens joins the fit at this many pairs
// Easing therefore starts at 16 pairs: the four marks and 12 accepted checkers.
constexpr int32_t kPairsToEaseMarks = 15;    // beyond this many the marks weigh less
constexpr float kEasedMarkWeight = 0.1f;
constexpr float kAcceptError = 3;

constexpr uint32_t kColourMarks[4] = {0xFF0000FF, 0xFF0080FF, 0xFF00FFFF, 0xFF00FF00};
constexpr uint32_t kColourProjected = 0xFF408040;
constexpr uint32_t kColourAccepted = 0xFF00FF00;

// The camera's member of "Ox4", undefined when the camera is not listed.
qv::qv_var_t camera_entries(const TQVCamera* camera, qv::qv_var_t ox4) {
  char* name = cal_camera_name(camera);
  const qv::qv_var_t* entries = name ? qv::var_obj_find_key(&ox4, name, -1) : nullptr;
  qv::rcm_free(&name);
  return entries ? *entries : qv::QV_UNDEFINED;
}

// A mode other than 1 or 2 contributes no bits, so the lens curve then stays out of the mask.
uint32_t curve_bits() {
  switch (Operator().curve_mode) {
    case 1:
      return CAL_K0;
    case 2:
      return CAL_K0 | CAL_K1 | CAL_K2 | CAL_K3;
    default:
      return 0;
  }
}

vec2_f32 project(const TQVCamera* camera, vec2_f32 floor) {
  const float phy[3] = {floor.x, floor.y, 0};
  vec2_f32 image;
  camera->MapPhyToStdCoord(&image.x, sizeof image, phy, sizeof phy, 1, 3);
  return image;
}

void grow_clip_rect(const std::vector<vec2_f32>& clips) {
  TQVSVM* core = g_core.load();
  if (!core || !core->vehicle || clips.empty()) return;
  bool changed = false;
  // The |= evaluates its right side each time, so every clip point widens the rectangle; a
  // short-circuiting || would skip the points after the first change.
  for (const vec2_f32& p : clips) changed |= cal_widen_clip_rect(&core->vehicle->cliprect, p);
  // the surfaces need GL, which only a core with scene views has
  if (changed && core->scene_views[0]) core->RebuildProjSurfaces();
}

// The default corner finder: the projection refined on the gray image and tested as an
// X-corner; for the nearest points the FAST corner nearest to the projection as well.
struct GrayFinder {
  const uint8_t* gray = nullptr;
  qv::size2_i16 size{};
  std::vector<vec2_f32> fast;  // positions
};

bool refine_and_test(const GrayFinder& g, vec2_f32 position, vec2_f32* found) {
  // the refinement and the ring test work in pixel indices
  qv::vec2_f32 p = {PositionToPixelIndex(position.x), PositionToPixelIndex(position.y)};
  const qv::vec2_i16 stride = {1, g.size.width};
  const qv::term_criteria stop = {qv::QV_TERM_EPS, 0, 0.001f};
  int8_t status = 0;
  if (qv::FindCornerSubPix(g.gray, g.size, stride, &p, 1, {kSubPixWindow, kSubPixWindow}, {1, 1}, &stop,
                           &status) < 1)
    return false;
  // One passing test is enough; the one with 4 runs only when the one with 3 fails. *found is
  // written only after that.
  if (!qv::check_xcorner_ring(nullptr, g.gray, g.size, stride, &p, 3) &&
      !qv::check_xcorner_ring(nullptr, g.gray, g.size, stride, &p, 4))
    return false;
  *found = {PixelIndexToPosition(p.x), PixelIndexToPosition(p.y)};
  return true;
}

bool find_on_gray(void* context, const TQVCamera*, vec2_f32 projected, int32_t order, vec2_f32* found) {
  const auto* g = static_cast<const GrayFinder*>(context);
  if (!g->gray) return false;
  // A NaN coordinate fails these comparisons too, so such a projection is never refined.
  if (projected.x >= 1 && projected.y >= 1 && refine_and_test(*g, projected, found)) return true;
  // The empty check is needed because cal_nearest_point answers 0 for an empty list, which is no
  // valid index there. Orders 0 to 9 get this second attempt.
  if (order >= kFastFallbackPoints || g->fast.empty()) return false;
  const int32_t k = cal_nearest_point(projected, g->fast.data(), (int32_t)g->fast.size(), nullptr);
  return refine_and_test(*g, g->fast[(size_t)k], found);
}

// One run of the pattern calibration, step by step.
class PatternRun {
 public:
  PatternRun(TQVCamera* camera, CalOx4Pattern* pattern, CalCornerFinder finder, void* finder_context)
      : camera_(camera), pattern_(pattern), finder_(finder), finder_context_(finder_context) {
    context_.camera = camera;
    record_ = GetCAL_V0(camera);
    const uint32_t size = cal_get_gray_image(camera);
    // The width is in the low 16 bits and the height in the high 16: 0x02D00500 gives 1280 x 720.
    const int16_t w = (int16_t)(size & 0xFFFF), h = (int16_t)(size >> 16);
    // For an image under 19 pixels on either side gray_.gray stays null, which find_on_gray and
    // DetectCorners both take as having no image.
    if (record_->gray && w >= kMinGraySide && h >= kMinGraySide) gray_ = {record_->gray, {w, h}, {}};
    // The default context is the address of a member, so a copied run would point into the old
    // object. DetectCorners fills the corner list of that same member later, before any search.
    if (!finder_) finder_ = find_on_gray, finder_context_ = &gray_;
  }
  ~PatternRun() { cal_pairs_release(&context_); }
  PatternRun(const PatternRun&) = delete;
  PatternRun& operator=(const PatternRun&) = delete;

  float Run(const vec2_f32 marks[4]);

 private:
  bool FitMarks(const vec2_f32 marks[4]);
  void ProjectCheckers();
  void DetectCorners();
  void SortCheckers();
  void MatchCheckers();
  bool TryChecker(int32_t index, int32_t order);
  void AppendPair(vec2_f32 floor, vec2_f32 image);
  float FinalFit();
  void Finish();

  TQVCamera* camera_;
  CalOx4Pattern* pattern_;
  CalCornerFinder finder_;
  void* finder_context_;
  CAL_V0* record_;
  GrayFinder gray_;
  CalFitContext context_;
  std::vector<int32_t> order_;
  int32_t accepted_ = 0;
};

float PatternRun::Run(const vec2_f32 marks[4]) {
  const CalCameraState start = cal_save_state(camera_);
  if (!FitMarks(marks)) {
    QVX_LOG('!', "the four marks gave no fit");
    cal_restore_state(camera_, start);
    Finish();
    return 0;
  }
  ProjectCheckers();
  DetectCorners();
  SortCheckers();
  MatchCheckers();
  // Pairs 0 to 3 are the marks, already drawn in their own colours. This has to come before
  // Finish, which frees the pairs.
  for (int32_t i = 4; i < context_.count; ++i)
    cal_append_display(record_, context_.pairs[i].measured, kColourAccepted);
  const float result = FinalFit();
  Finish();
  return result;
}

// Marks are paired by index, so the pattern and the image positions must use the same order. They
// take pair slots 0 to 3, which Run and TryChecker rely on.
bool PatternRun::FitMarks(const vec2_f32 marks[4]) {
  cal_param_mask = kPose;
  for (int i = 0; i < 4; ++i) {
    cal_append_display(record_, marks[i], kColourMarks[i]);
    AppendPair(pattern_->marks[i], marks[i]);
  }
  return cal_lmdif_restart(&context_, 0.5f, 30) < kCalNoResult;
}

void PatternRun::AppendPair(vec2_f32 floor, vec2_f32 image) {
  MarkerPoint point{};
  point.phy = {floor.x, floor.y, 0};
  point.img = image;
  cal_pairs_append(&context_, &point, 1);
}

void PatternRun::ProjectCheckers() {
  // The marks were fitted with kPose alone; the curve bits join here, while the centre and scale
  // bits wait for TryChecker or FinalFit.
  cal_param_mask = kPose | curve_bits();
  for (const vec2_f32& p : pattern_->checkers)
    cal_append_display(record_, project(camera_, p), kColourProjected);
}

void PatternRun::DetectCorners() {
  // Corners of an earlier run go first, so that the record does not keep them when there is no
  // usable image.
  qv::rcm_free(&record_->corners);
  if (!gray_.gray) return;
  const int16_t w = gray_.size.width, h = gray_.size.height;
  roi_t roi{};
  roi_zero(&roi, (uint16_t)w, (uint16_t)h, 1, (uint16_t)w);
  // The smallest accepted side, 19, still leaves a span from 7 to 12 inside the border.
  roi_add_rect(&roi, {kImageBorder, kImageBorder, (int16_t)(w - kImageBorder), (int16_t)(h - kImageBorder)});
  record_->corners = qv::detect_fast_corners(gray_.gray, &roi, kFastThreshold);
  roi_free(&roi);
  const int32_t n = qv::rcm_length(record_->corners);
  gray_.fast.resize((size_t)n);
  for (int32_t i = 0; i < n; ++i)
    gray_.fast[(size_t)i] = {PixelIndexToPosition(record_->corners[i].x),
                             PixelIndexToPosition(record_->corners[i].y)};
}

// Nearest to the centroid of the marks first.
void PatternRun::SortCheckers() {
  vec2_f32 c = {0, 0};
  for (const vec2_f32& m : pattern_->marks) c.x += m.x * 0.25f, c.y += m.y * 0.25f;
  const std::vector<vec2_f32>& p = pattern_->checkers;
  std::vector<float> d2(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    const float d = (p[i].x - c.x) * (p[i].x - c.x) + (p[i].y - c.y) * (p[i].y - c.y);
    d2[i] = d <= FLT_MAX ? d : INFINITY;  // NaN (marks far out) would break the ordering
  }
  order_.resize(p.size());
  for (size_t i = 0; i < p.size(); ++i) order_[i] = (int32_t)i;
  // Equal distances keep the pattern's order. The place in order_ is later passed to the finder,
  // so this sort also decides which ten checkers may use the FAST fallback.
  std::stable_sort(order_.begin(), order_.end(),
                   [&](int32_t a, int32_t b) { return d2[(size_t)a] < d2[(size_t)b]; });
}

// Each accepted point starts the walk again from the nearest point, as the better fit may now
// find points it missed before.
void PatternRun::MatchCheckers() {
  // Indexed by checker number, not by place in order_.
  std::vector<bool> accepted(order_.size(), false);
  // If places 0 and 2 fit but 1 does not, the walks go: 0 accepted; 1 rejected, 2 accepted; 1
  // tried again. The loop ends with a walk that accepts nothing, so n checkers need at most n + 1
  // walks.
  for (bool again = true; again;) {
    again = false;
    for (size_t k = 0; k < order_.size(); ++k) {
      const int32_t i = order_[k];
      if (accepted[(size_t)i] || !TryChecker(i, (int32_t)k)) continue;
      accepted[(size_t)i] = true;
      ++accepted_;
      again = true;
      break;
    }
  }
}

// Leaves one more pair when it answers true and the same number as before when it answers false.
// The camera is restored only after a rejected fit, since a failed search has fitted nothing.
bool PatternRun::TryChecker(int32_t index, int32_t order) {
  // the whole camera: the mask may widen below, and a restart loop may clear the curve
  const CalCameraState saved = cal_save_state(camera_);
  if (context_.count == kPairsForLens) cal_param_mask |= kLensBits | curve_bits();
  // The four marks are always eased together, so the weight of pair 0 tells whether it has been
  // done.
  if (context_.count > kPairsToEaseMarks && context_.pairs[0].weight > kEasedMarkWeight)
    for (int i = 0; i < 4; ++i) context_.pairs[i].weight = kEasedMarkWeight;
  // The projection below must come from the current parameters, so the camera is updated first.
  camera_->Update();
  const vec2_f32 floor = pattern_->checkers[(size_t)index];
  vec2_f32 found;
  if (!finder_(finder_context_, camera_, project(camera_, floor), order, &found)) return false;
  AppendPair(floor, found);
  // An error of exactly 3 is rejected, and so is NaN, because the comparison is then false.
  if (cal_lmdif_restart(&context_, 0.8f, 10) < kAcceptError) return true;
  cal_restore_state(camera_, saved);
  cal_pairs_exclude(&context_, context_.count - 1);
  return false;
}

float PatternRun::FinalFit() {
  // With 88 checkers, 88 * 80 / 100 is 70, so 71 must be accepted. A pattern without checkers
  // gives 0 < 0 and skips the fit.
  if (!cal_pattern_takes_final_fit(accepted_, (int32_t)pattern_->checkers.size())) return 0;
  cal_param_mask |= kLensBits | curve_bits();
  return cal_lmdif_restart(&context_, 0.5f, 100);
}

void PatternRun::Finish() {
  // Reached after a failed mark fit as well, where it brings the camera in line with the restored
  // parameters.
  camera_->Update();
  cal_pairs_release(&context_);
  // the record's points follow the camera's new projection
  qv::rcm_free(&record_->points);
  cal_build_points(camera_);
}

bool finite_marks(const vec2_f32 marks[4]) {
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(marks[i].x) || !std::isfinite(marks[i].y)) return false;
  return true;
}

}  // namespace

float cal_load_pattern(TQVCamera* camera, const char* name, const vec2_f32 marks[4]) {
  (void)name;  // the pattern is always "Ox4"
  return cal_load_pattern_with(camera, marks, nullptr, nullptr);
}

float cal_load_pattern_with(TQVCamera* camera, const vec2_f32 marks[4], CalCornerFinder finder,
                            void* finder_context) {
  if (!camera || !marks) return 0;
  const qv::qv_var_t ox4 = cal_panel_get("Ox4");
  if (ox4 == qv::QV_UNDEFINED) {
    QVX_LOG('!', "no \"cal_panel\" -> \"Ox4\" in the configuration");
    return 0;
  }
  CalOx4Pattern pattern = cal_read_ox4_pattern(camera_entries(camera, ox4));
  if (!pattern.has_marks) {
    QVX_LOG('!', "the camera's Ox4 pattern has no marks to fit to");
    return 0;
  }
  if (!finite_marks(marks)) {
    QVX_LOG('!', "a mark is not a finite image position");
    return 0;
  }
  // The run overwrites the global mask, so the scope object is created first and is destroyed
  // after the run.
  CalParamMaskScope caller(cal_param_mask);
  grow_clip_rect(pattern.clips);
  // The run keeps a pointer to the pattern, which must therefore be declared before it and outlive
  // it.
  PatternRun run(camera, &pattern, finder, finder_context);
  return run.Run(marks);
}

int32_t cal_nearest_point(vec2_f32 point, const vec2_f32* points, int32_t count, float* distance2) {
  if (!points || count < 1) {
    if (distance2) *distance2 = INFINITY;
    return 0;
  }
  auto d2 = [&](int32_t i) {
    const float dx = points[i].x - point.x, dy = points[i].y - point.y;
    return dx * dx + dy * dy;
  };
  int32_t best = 0;
  float best_d2 = d2(0);
  for (int32_t i = 1; i < count; ++i) {
    const float d = d2(i);
    // A NaN distance compares false and so never replaces the current best.
    if (d < best_d2) best = i, best_d2 = d;
  }
  if (distance2) *distance2 = best_d2;
  return best;
}
