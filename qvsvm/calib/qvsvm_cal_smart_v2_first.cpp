// The first build's second smart variant: the chequerboard fit, the marker candidate with the
// x/y-rotate extras of the floor markers, and the cloud refinement, in up to two attempts.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_fit.h"
#include "calib/qvsvm_cal_pattern.h"
#include "calib/qvsvm_cal_record.h"
#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mevra_impl.h"
#include "calib/qvsvm_smart_first.h"
#include "host/qvsvm_core.h"
#include "system/qvx_system.h"

namespace {

constexpr uint32_t kSmartColour = 0x80F0C000;
constexpr uint32_t kMaskAll = 0xFBFF, kMaskPose = 0xFF, kMaskSide = 0x76, kMaskXYRotate = 0xF0374;
// The score for a missing board lies just under the failure limit, 6.9 against 7.0, so an attempt
// without a board still goes on to the markers.
constexpr float kBoardThreshold = 0.4f, kBoardFail = 7.0f, kBoardNotFoundScore = 6.9f;
constexpr float kCoarseThreshold = 0.2f, kFineThreshold = 0.4f, kAttemptDone = 1.5f;
constexpr float kFineCurveWeight = 6.25f;
constexpr float kHeightFirst = 1000, kHeightLast = 4000, kHeightStep = 500;
constexpr uint8_t kCloudTag = 122;

// The camera's four marker offsets, their limits and the x/y-rotate fit's error.
struct Extras {
  float dx1 = 0, dy1 = 0, dx2 = 0, dy2 = 0;
  float limit_x = 0, limit_y = 0;
  float error = 0;
};

Extras extras_of(const TQVCamera* c, float error) {
  return {c->length_dx1,     c->length_dy1,     c->length_dx2, c->length_dy2,
          c->length_limit_x, c->length_limit_y, error};
}

// The error isn't written: it belongs to the fit that produced the offsets and is only carried
// along with them.
void put_extras(TQVCamera* c, const Extras& e) {
  c->length_dx1 = e.dx1, c->length_dy1 = e.dy1, c->length_dx2 = e.dx2, c->length_dy2 = e.dy2;
  c->length_limit_x = e.limit_x, c->length_limit_y = e.limit_y;
}

// The 13 standard parameters, whatever the caller's mask.
struct Params {
  CalParamVector values{};
};

// The fits leave the global mask narrowed to their own parameters. Packing and unpacking under one
// fixed mask keeps each value in its place, and the mask found at entry is put back.
Params pack_all(const TQVCamera* camera) {
  Params p;
  const uint32_t mask = cal_param_mask;
  cal_param_mask = kMaskAll;
  cal_pack_params_f(p.values, camera);
  cal_param_mask = mask;
  return p;
}

// The camera isn't updated here; callers put the offsets back as well and then call Update once.
void unpack_all(TQVCamera* camera, const Params& p) {
  const uint32_t mask = cal_param_mask;
  cal_param_mask = kMaskAll;
  cal_unpack_params(camera, p.values);
  cal_param_mask = mask;
}

std::atomic<SmartV2FitObserver> g_fit_observer{nullptr};

// Answers null without a core or for an index outside the camera list.
TQVCamera* listed_camera(int32_t index) {
  TQVSVM* core = g_core.load();
  if (!core || index < 0 || index >= qv::rcm_length(core->cameras)) return nullptr;
  return static_cast<TQVCamera*>(core->cameras[index].data);
}

// One run of CalSmart_v2_impl.
class SmartRunV2 {
 public:
  SmartRunV2(MasterCalCamera* record, TQVCamera* camera, const SmartLibrary& lib)
      : record_(record),
        camera_(camera),
        lib_(lib),
        api_(cal_smart_api()),
        r_(record->checker_points),
        s_(record->marker_points),
        detected_(record->points, record->points + r_ + s_),
        working_(detected_),
        markers_(detected_.begin() + r_, detected_.end()) {
    context_.fit.camera = camera;
    context_.point_count = s_;
  }

  // The display list is emptied first because Finish appends to it. A library error in the board
  // search answers 0 and skips Finish; otherwise the best error over both attempts is answered, or
  // the no-result value if none was reached.
  float Run() {
    qv::rcm_free(&GetCAL_V0(camera_)->display);
    Introduce();
    const vec4_f32& crv = camera_->lens.crv;
    if (crv.y == 0 && crv.z == 0 && crv.w == 0) cal_load_camera_params(camera_);
    if (!DetectBoard()) return 0;
    pose_ = camera_->pos;
    // Seeding both sets with the starting parameters gives Attempt and Finish something valid to
    // write back when no candidate is ever accepted.
    best_candidate_params_ = best_result_params_ = pack_all(camera_);
    for (int32_t attempt = 0; attempt < 2; ++attempt)
      if (Attempt(attempt)) break;
    Finish();
    return best_result_;
  }

 private:
  // The pointer is loaded once, so an exchange between the test and the call can't turn it into
  // null. The observer gets pointers to the live array and context, not copies.
  void Observe(const char* stage) const {
    if (SmartV2FitObserver observe = g_fit_observer.load())
      observe({stage, working_.data(), r_, s_, &context_});
  }

  void Introduce() {
    TQVSVM* core = g_core.load();
    api_.load_camconfig(lib_.handle, lib_.camera,
                        core && core->camera_type_script ? core->camera_type_script : "");
    api_.sendData(lib_.handle, lib_.camera, cal_smart_snapshot_json(cal_capture_file_name()).c_str());
  }

  // false on the library's error. A record without board points has no board to look for.
  bool DetectBoard() {
    if (r_ == 0) return true;
    const mevra_grid_dims dims = {record_->checker_columns, record_->checker_rows};
    // The library writes its crossings straight into working_, which relies on both point types
    // having the same layout.
    auto* points = reinterpret_cast<mevra_marker_point*>(working_.data());
    int32_t found = 0;
    const int32_t answer = api_.findchessboard(lib_.handle, lib_.camera, dims, points, &found, 0);
    if (answer == MEVRA_BOARD_ERROR) {
      QVX_LOG('!', "findchessboard error(%d)", answer);
      return false;
    }
    if (answer == MEVRA_BOARD_SOME)
      api_.estimate_chessboard(lib_.handle, lib_.camera, dims, points, &found, 0);
    // The board counts as found only when complete: with 48 crossings expected, 47 give found_
    // false and a count of 0.
    found_ = found >= r_;
    found_count_ = found_ ? r_ : 0;
    if (found_) std::copy(working_.begin(), working_.begin() + r_, detected_.begin());
    return true;
  }

  // true when the attempt ended well enough that no other is needed.
  bool Attempt(int32_t attempt) {
    if (attempt > 0) {
      // A second attempt starts from the detected board and the pose saved in Run, but takes the
      // lens from the camera model, so nothing the first attempt fitted to pose or lens carries
      // over.
      std::copy(detected_.begin(), detected_.begin() + r_, working_.begin());
      camera_->pos = pose_;
      camera_->lens = camera_->cam_model.lens;
      camera_->Update();
    }
    const float d = BoardFit();
    if (lib_.camera == 2 || lib_.camera == 3) TakeNeighbourExtras();
    if (d >= kBoardFail) {
      QVX_LOG('!', "chessboard fitting fail - score(%f)", d);
      return false;
    }
    if (!FindMarkers()) return false;
    best_candidate_score_ = kCalNoResult;
    // Only the library's first candidate is tried. If there is none or it is rejected, the lines
    // below put back the last accepted parameters, or the starting ones.
    if (api_.getCandidateCount(lib_.handle, lib_.camera) > 0) TryCandidate(0);
    unpack_all(camera_, best_candidate_params_);
    put_extras(camera_, best_candidate_extras_);
    camera_->Update();
    // The factor makes a coarse score easy to replace: a score of 0.5 is recorded as 50, and a
    // fine fit of 1.2 then takes its place. In a second attempt the product must also beat the
    // first attempt's result.
    const float product = best_candidate_score_ * 100;
    if (best_result_ > product) {
      best_result_ = product;
      best_result_params_ = best_candidate_params_;
      best_result_extras_ = best_candidate_extras_;
    }
    // The cloud is shifted by the camera's marker offsets, so it has to be built after the
    // candidate's extras are back on the camera.
    BuildCloud();
    cal_smart_processRectMarker(camera_, markers_.data(), s_, "reg", nullptr, 1.8f);
    return FineFit() < kAttemptDone;
  }

  // Answers the board's error, and leaves the pose mask and the board pairs set for what follows.
  float BoardFit() {
    context_.reference_curve = camera_->lens.crv;
    if (!found_) {
      // Here the crossings are the camera's own projections, so they carry no measurement. The
      // full count lets Finish draw them all the same.
      found_count_ = r_;
      cal_smart_project_points(camera_, working_.data(), r_);
      cal_collect_pairs(&context_, &pairs_, working_.data(), r_);
      cal_param_mask = kMaskPose;
      return kBoardNotFoundScore;
    }
    cal_collect_pairs(&context_, &pairs_, working_.data(), found_count_);
    cal_param_mask = kMaskPose;
    Observe("board");
    float d = cal_smart_restart(&context_.fit, kBoardThreshold, 1, cal_smart_residuals);
    // One restart with the flag 1 is followed by five to ten with 0. An error of 0.3 at the second
    // repeat doesn't stop the loop; the same error at the fifth does.
    for (int32_t repeat = 1; repeat <= 10; ++repeat) {
      d = cal_smart_restart(&context_.fit, kBoardThreshold, 0, cal_smart_residuals);
      if (repeat >= 5 && d <= kBoardThreshold) break;
    }
    return d;
  }

  // A side camera's markers are the front and rear cameras' far markers: their offsets carry
  // over, and the targets move with them.
  void TakeNeighbourExtras() {
    const TQVCamera* front = listed_camera(0);
    const TQVCamera* rear = listed_camera(1);
    // Unless both neighbours are listed, the camera's own offsets and the floor points stay as
    // they are. The offsets are read as they stand, so the front and rear cameras should be fitted
    // first.
    if (!front || !rear) return;
    // The pairs cross over: camera 2 takes the rear's second and the front's first offset, camera
    // 3 the front's second and the rear's first.
    if (lib_.camera == 2) {
      camera_->length_dx1 = rear->length_dx2, camera_->length_dy1 = rear->length_dy2;
      camera_->length_dx2 = front->length_dx1, camera_->length_dy2 = front->length_dy1;
    } else {
      camera_->length_dx1 = front->length_dx2, camera_->length_dy1 = front->length_dy2;
      camera_->length_dx2 = rear->length_dx1, camera_->length_dy2 = rear->length_dy1;
    }
    MoveMarkersWithExtras();
    std::vector<vec3_f32> moved((size_t)r_);
    // The shift starts from the record's points rather than from working_, so a second attempt
    // doesn't add it twice.
    cal_smart_offset_points(lib_.camera, moved.data(), record_->points, r_, cal_marker_offsets(camera_));
    for (int32_t i = 0; i < r_; ++i) SetFloor(&working_[(size_t)i], moved[(size_t)i]);
  }

  static void SetFloor(MarkerPoint* p, const vec3_f32& v) { p->phy.x = v.x, p->phy.y = v.y, p->phy.z = v.z; }

  // The marker points of the working array and of the marker copy, from the record's and the
  // camera's offsets.
  void MoveMarkersWithExtras() {
    // Other marker counts keep their floor positions.
    if (s_ != 6 && s_ != 8) return;
    std::vector<vec3_f32> moved((size_t)s_);
    cal_smart_marker_corners(moved.data(), record_->points + r_, s_, cal_marker_offsets(camera_));
    for (int32_t k = 0; k < s_; ++k) {
      SetFloor(&working_[(size_t)(r_ + k)], moved[(size_t)k]);
      SetFloor(&markers_[(size_t)k], moved[(size_t)k]);
    }
  }

  // The markers where the camera sees them, else at each camera height from 1 m to 4 m; the
  // camera keeps the height that found them. false when none did.
  bool FindMarkers() {
    context_.fit.best_error = kCalNoResult;
    // Taken after the best error is reset, so that TryCandidate starts its fit from a context
    // without earlier results.
    snapshot_ = context_;
    if (s_ <= 0) return false;
    cal_smart_project_points(camera_, markers_.data(), s_);
    if (Search()) return true;
    // Seven heights are tried: 1000, 1500 and so on to 4000. The markers are projected anew each
    // time, as the library is handed their positions for the current height. After a miss at all
    // of them the camera stands at 4000 until the pose is put back.
    for (float z = kHeightFirst; z <= kHeightLast; z += kHeightStep) {
      camera_->pos.coord.z = z;
      camera_->Update();
      cal_smart_project_points(camera_, markers_.data(), s_);
      if (Search()) return true;
    }
    return false;
  }

  bool Search() {
    return api_.findmarker(lib_.handle, lib_.camera, reinterpret_cast<mevra_marker_point*>(markers_.data()),
                           s_) == MEVRA_OK;
  }

  // Pairs the markers' floor positions with the candidate's image positions, runs the coarse fit
  // and keeps the result if its score beats the attempt's best so far.
  void TryCandidate(int32_t candidate) {
    for (int32_t k = 0; k < s_; ++k) {
      MarkerPoint& p = working_[(size_t)(r_ + k)];
      const mevra_vec2 at = api_.getMappingPoint(lib_.handle, lib_.camera, candidate, k);
      p.phy = markers_[(size_t)k].phy;
      p.img = {at.x, at.y};
      // With a found board a marker weighs 3 against 0.2 for a crossing, fifteen times as much.
      // Without one the crossings drop to 0.0001, since their positions are only projections.
      p.weight = found_ ? 3.0f : 1.0f;
    }
    for (int32_t i = 0; i < r_; ++i) working_[(size_t)i].weight = found_ ? 0.2f : 0.0001f;
    context_ = snapshot_;
    const bool side = lib_.camera == 2 || lib_.camera == 3;
    const float b = side ? CoarseSide() : CoarseFrontRear();
    // The front and rear fit has just changed the offsets, so the marker corners must follow. A
    // side camera's offsets came from its neighbours and were applied before.
    if (!side) MoveMarkersWithExtras();
    // A mapping score of 0.1 and a fit error of 0.3 give 5 * 0.1 + 0.3 = 0.8; lower is better.
    const float score = 5 * api_.getMappingScore(lib_.handle, lib_.camera, candidate) + b;
    // Written as a negation so that a NaN score is rejected too.
    if (!(score < best_candidate_score_)) return;
    for (int32_t k = 0; k < s_; ++k) markers_[(size_t)k].img = working_[(size_t)(r_ + k)].img;
    best_candidate_params_ = pack_all(camera_);
    // For a side camera the stored error stays 0, as only the front and rear fit sets it.
    best_candidate_extras_ = extras_of(camera_, xy_error_);
    best_candidate_score_ = score;
  }

  // The pairs of the candidate fit: board and markers with a found board, else the markers
  // alone (the board then only where the camera maps it).
  void CandidatePairs(std::vector<MarkerPoint>* points) {
    if (found_) {
      points->assign(working_.begin(), working_.begin() + r_ + s_);
      context_.chessboard_count = r_;
    } else {
      cal_smart_project_points(camera_, working_.data(), r_);
      points->assign(working_.begin() + r_, working_.begin() + r_ + s_);
      context_.chessboard_count = 0;
    }
  }

  float CoarseSide() {
    std::vector<MarkerPoint> points;
    CandidatePairs(&points);
    cal_collect_pairs(&context_, &pairs_, points.data(), (int32_t)points.size());
    camera_->length_limit_x = 300, camera_->length_limit_y = 2000;
    cal_param_mask = kMaskSide;
    Observe("coarse");
    return cal_smart_restart_gauss(&context_, cal_smart_residuals, kCoarseThreshold, 100, 1);
  }

  // The x/y-rotate fit moves the first half of the marker points by the first offset and the
  // second half by the other: the markers lead the pair list, the board follows unmoved.
  float CoarseFrontRear() {
    std::vector<MarkerPoint> points;
    CandidatePairs(&points);
    // With 48 crossings and 8 markers, the markers move from places 48 to 55 to places 0 to 7, and
    // the crossings follow from 8 on.
    if (found_) std::rotate(points.begin(), points.begin() + r_, points.end());
    cal_collect_pairs(&context_, &pairs_, points.data(), (int32_t)points.size());
    context_.point_count = s_;
    // The offsets are unknowns of this fit and start from zero, whatever the camera held before.
    camera_->length_dx1 = camera_->length_dy1 = camera_->length_dx2 = camera_->length_dy2 = 0;
    camera_->length_limit_x = camera_->length_limit_y = 300;
    cal_param_mask = kMaskXYRotate;
    context_.metric_weight = 0;
    Observe("coarse");
    xy_error_ = cal_xyrotate_restart(&context_, 1);
    return xy_error_;
  }

  // The board's crossings and the library's cloud of floor points; a front or rear camera's
  // cloud halves move with its marker offsets.
  void BuildCloud() {
    const int32_t asked = std::max(0, api_.getCloudMappingPoint(lib_.handle, lib_.camera));
    cloud_.assign((size_t)r_ + (size_t)asked, MarkerPoint{});
    int32_t got = 0;
    // The clamp keeps a negative answer, or one above the room given, from reaching the resize and
    // the loops below.
    if (asked > 0)
      got = std::clamp(api_.getPhyCloudMappingPoints(lib_.handle, lib_.camera, cloud_.data() + r_,
                                                     sizeof(MarkerPoint), asked),
                       0, asked);
    cloud_.resize((size_t)(r_ + got));
    const bool side = lib_.camera == 2 || lib_.camera == 3;
    const MarkerOffsets o = cal_marker_offsets(camera_);
    if (!side && (o.dx1 != 0 || o.dy1 != 0 || o.dx2 != 0 || o.dy2 != 0))
      for (int32_t i = 0; i < got; ++i) {
        MarkerPoint& p = cloud_[(size_t)(r_ + i)];
        // For an odd count the second half is the larger: of 9 points, 4 take the first offset and
        // 5 the second.
        const bool first = i < got / 2;
        p.phy.x += first ? o.dx1 : o.dx2;
        p.phy.y += first ? o.dy1 : o.dy2;
      }
    // The head of the cloud was left free for the board, which takes its floor and image positions
    // from working_, so a side camera's shift is included.
    for (int32_t i = 0; i < r_; ++i)
      cloud_[(size_t)i].phy = working_[(size_t)i].phy, cloud_[(size_t)i].img = working_[(size_t)i].img;
    // The coarse fit's uneven weights end here: crossings and cloud points count alike.
    for (MarkerPoint& p : cloud_) p.plane = kCloudTag, p.weight = 1.0f;
    cal_collect_pairs(&context_, &pairs_, cloud_.data(), (int32_t)cloud_.size());
    context_.chessboard_count = r_;
  }

  // Answers the last fit's error.
  float FineFit() {
    context_.fit.best_error = kCalNoResult;
    context_.metric_weight = kFineCurveWeight;
    const int32_t runs = found_ ? 3 : 6;
    float e = kCalNoResult;
    for (int32_t run = 1; run <= runs; ++run) {
      // Without a found board the crossings' measured positions are set to the current projections
      // before each run, so they hold the camera near its present pose instead of pulling it to an
      // old one.
      if (!found_) {
        const int32_t board = std::min(r_, context_.fit.count);
        if (board > 0)
          camera_->MapPhyToStdCoord(&context_.fit.pairs[0].measured.x, sizeof(PointPair),
                                    &context_.fit.pairs[0].phy.x, sizeof(PointPair), board, 4);
      }
      cal_param_mask = kMaskPose;
      Observe("fine");
      e = cal_smart_restart_gauss(&context_, cal_smart_cloud_residuals, kFineThreshold, 2, 0);
      if (e < best_result_) {
        best_result_ = e;
        best_result_params_ = pack_all(camera_);
        best_result_extras_ = extras_of(camera_, xy_error_);
      }
      // This can only end the six runs made without a board, since with one there are just three.
      if (run >= 5 && e < kFineThreshold) break;
    }
    return e;
  }

  // Puts the best parameters and their offsets on the camera together; they must come from the
  // same fit. The later steps work on the updated camera.
  void Finish() {
    unpack_all(camera_, best_result_params_);
    put_extras(camera_, best_result_extras_);
    camera_->Update();
    std::vector<float> values = {best_result_};
    // With a found board the single error is replaced by values computed from the crossings as
    // detected, not from the working copy.
    if (found_)
      values = cal_smart_board_errors(camera_, detected_.data(), record_->checker_columns,
                                      record_->checker_rows, best_result_);
    cal_smart_processRectMarker(camera_, markers_.data(), s_, "update", &values, 1.44f);
    cal_build_points(camera_);
    CAL_V0* cal = GetCAL_V0(camera_);
    for (int32_t i = 0; i < found_count_; ++i) cal_append_display(cal, working_[(size_t)i].img, kSmartColour);
    for (int32_t k = 0; k < s_; ++k) cal_append_display(cal, markers_[(size_t)k].img, kSmartColour);
  }

  MasterCalCamera* record_;
  TQVCamera* camera_;
  SmartLibrary lib_;
  const MevraApi& api_;
  // Declared ahead of the point arrays because members are initialised in declaration order and
  // the arrays are sized from these counts.
  int32_t r_, s_;
  std::vector<MarkerPoint> detected_, working_, markers_, cloud_;
  std::vector<PointPair> pairs_;
  SmartFitContext context_, snapshot_;
  bool found_ = false;
  int32_t found_count_ = 0;
  CAM_POS pose_{};
  Params best_candidate_params_, best_result_params_;
  Extras best_candidate_extras_, best_result_extras_;
  float xy_error_ = 0;
  float best_result_ = kCalNoResult, best_candidate_score_ = kCalNoResult;
};

}  // namespace

// Answers 0 without running when the library isn't available for this camera or the record doesn't
// pass its check, the same value as for a board search error.
float CalSmart_v2_impl(MasterCalCamera* record, TQVCamera* camera) {
  SmartLibrary lib;
  if (!cal_smart_library(camera, &lib) || !cal_smart_check_record(record, camera)) return 0;
  // The run assigns the global mask several times, so the scope is opened with the caller's value
  // around it.
  CalParamMaskScope mask(cal_param_mask);
  SmartRunV2 run(record, camera, lib);
  return run.Run();
}

float CalSmart_v2(MasterCalCamera* record, TQVCamera* camera) { return CalSmart_v2_impl(record, camera); }

// Answers the observer that was set before, so a caller can put it back afterwards; null turns
// observing off.
SmartV2FitObserver CalSmart_v2_observe(SmartV2FitObserver observer) {
  return g_fit_observer.exchange(observer);
}
