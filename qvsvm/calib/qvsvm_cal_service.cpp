// The service-marker fit: one camera from the four image corners of a square floor marker at
// a known distance beside the vehicle, by a plain restart fit or by fitting the angles with a
// free floor offset of the marker.
#include <cmath>
#include <cstdlib>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_fit.h"
#include "calib/qvsvm_cal_record.h"
#include "host/qvsvm_core.h"
#include "qvsvm_operator_settings.h"
#include "system/qvx_system.h"

namespace {

// Floor y is 0 at the vehicle's rear edge and grows forward: the rear marker lies below 0, the
// front one beyond the vehicle's length.
constexpr float kSideMarkerCentreY = 2520;
constexpr float kMarkerGap = 300;  // between the vehicle's edge plus the distance and the marker
constexpr float kRearDistance = 740, kSideDistance = 500;
constexpr uint32_t kAngles = CAL_YAW | CAL_PITCH | CAL_ROLL;

float marker_distance(int32_t kind) {
  switch (kind) {
    case kCalFront:
      return Operator().front_distance;
    case kCalRear:
      return kRearDistance;
    default:
      return kSideDistance;
  }
}

// The rectangle fit's starting offset: the floor corners already hold the distance, so the
// marker starts where they put it.
constexpr vec2_f32 kRectFitStart = {0, 0};

// The draws run from -100 to 99, so each angle moves by -40 to 39.6 from its present value. The
// offset is drawn afresh instead, so offsets don't add up over rounds.
void perturb_angles_and_offset(TQVCamera* camera, vec2_f32* offset) {
  camera->pos.yaw += (float)(rand() % 200 - 100) * 0.4f;
  camera->pos.pitch += (float)(rand() % 200 - 100) * 0.4f;
  camera->pos.roll += (float)(rand() % 200 - 100) * 0.4f;
  camera->Update();
  const float ox = (float)(rand() % 200 - 100);
  offset->x = ox;
  offset->y = (float)(rand() % 200 - 100);
}

// Repeats the restart fit until two errors in a row differ by less than 0.01, at most ten times.
// Errors 0.620 then 0.615 give a squared change of 0.000025 and stop it; the starting 1000 keeps
// an ordinary first error from ending the loop.
void service_manual_fit(CalFitContext* context) {
  float previous = 1000;
  for (int i = 0; i < 10; ++i) {
    const float e = cal_lmdif_restart(context, 0.5f, 100);
    const float change = e - previous;
    previous = e;
    if (change * change < 1e-4f) break;
  }
}

}  // namespace

// For each kind the corners run near left, far left, far right, near right as seen looking outward
// from the vehicle. Image corners are paired with them by index, so they must come in that order.
// Without a vehicle its length and width count as 0.
void cal_service_marker_corners(int32_t kind, vec2_f32 out[4]) {
  const OperatorSettings& s = Operator();
  TQVSVM* core = g_core.load();
  const float length = core && core->vehicle ? core->vehicle->length : 0;
  const float c = core && core->vehicle ? core->vehicle->width / 2 : 0;
  const float p = s.pattern_size, b = p / 2;
  // Whole units only: a distance of 1234.7 places the marker as 1234 does.
  const float d = std::trunc(marker_distance(kind));
  switch (kind) {
    case kCalFront: {
      // With length 5000, distance 1000 and pattern size 800, the near edge lies at 6300, the far
      // edge at 7100, and x runs from -400 to 400.
      const float y0 = length + d + kMarkerGap;
      out[0] = {-b, y0}, out[1] = {-b, y0 + p}, out[2] = {b, y0 + p}, out[3] = {b, y0};
      break;
    }
    case kCalRear: {
      const float y0 = -d - kMarkerGap;
      out[0] = {b, y0}, out[1] = {b, y0 - p}, out[2] = {-b, y0 - p}, out[3] = {-b, y0};
      break;
    }
    case kCalLeft: {
      // Side distances count from the vehicle's side, half its width from x = 0: with width 2000
      // and size 800, x0 is -300 - 500 - 1000 = -1800 and x1 is -2600.
      const float x0 = -kMarkerGap - d - c, x1 = -p - kMarkerGap - d - c;
      out[0] = {x0, kSideMarkerCentreY - b}, out[1] = {x1, kSideMarkerCentreY - b};
      out[2] = {x1, kSideMarkerCentreY + b}, out[3] = {x0, kSideMarkerCentreY + b};
      break;
    }
    default: {
      const float x0 = kMarkerGap + d + c, x1 = p + kMarkerGap + d + c;
      out[0] = {x0, kSideMarkerCentreY + b}, out[1] = {x1, kSideMarkerCentreY + b};
      out[2] = {x1, kSideMarkerCentreY - b}, out[3] = {x0, kSideMarkerCentreY - b};
      break;
    }
  }
}

// A count below 1 ends the call before anything is touched; otherwise all eight coordinates are
// read. The answer 1 means that a fit ran, whatever its error.
int32_t cal_service_marker_fit(TQVCamera* camera, const int16_t corners[8], int32_t count, int32_t kind) {
  if (count < 1) return 0;
  CalParamMaskScope pose(0xFF);
  GetCAL_V0(camera);
  cal_get_gray_image(camera);
  vec2_f32 floor[4], image[4];
  cal_service_marker_corners(kind, floor);
  MarkerPoint points[4] = {};
  for (int i = 0; i < 4; ++i) {
    image[i] = {(float)corners[2 * i], (float)corners[2 * i + 1]};
    points[i].phy = {floor[i].x, floor[i].y, 0};
    points[i].img = image[i];
  }
  CalFitContext context;
  context.camera = camera;
  // The manual fit works on these pairs, while the rectangle fit takes the floor and image arrays
  // directly.
  cal_pairs_append(&context, points, 4);
  if (Operator().service_manual) {
    service_manual_fit(&context);
  } else {
    vec2_f32 offset = kRectFitStart;
    cal_rect_fit(camera, floor, image, &offset, 0.5f);
  }
  camera->Update();
  cal_pairs_release(&context);
  return 1;
}

// The vector holds the packed camera parameters first, then the offset's x and y. Each evaluation
// writes the parameters into the camera, shifts the four floor corners by the offset at height 0
// and compares their projections with the image corners, x and y alternating.
int cal_rect_residual(void* p, int, int, const double* x, double* fvec, int iflag) {
  auto* context = static_cast<CalRectFitContext*>(p);
  cal_unpack_params_d(context->camera, x);
  const float ox = (float)x[context->packed], oy = (float)x[context->packed + 1];
  float floor[4][3];
  for (int i = 0; i < 4; ++i) {
    floor[i][0] = context->floor[i].x + ox;
    floor[i][1] = context->floor[i].y + oy;
    floor[i][2] = 0;
  }
  context->camera->MapPhyToStdCoord(&context->projected[0].x, sizeof(vec2_f32), floor[0], sizeof floor[0], 4,
                                    3);
  for (int i = 0; i < 4; ++i) {
    fvec[2 * i] = cal_signed_residual(context->projected[i].x - context->image[i].x, 1, 0);
    fvec[2 * i + 1] = cal_signed_residual(context->projected[i].y - context->image[i].y, 1, 0);
  }
  return iflag;
}

// Runs one minimisation over the masked parameters plus the offset and answers the mean absolute
// residual. With the three angles packed, n is 5 against 8 residuals, and the limit is 200 * 3 +
// 600 = 1200, the same as 200 * (n + 1).
float opt_rectpos(CalRectFitContext* context) {
  constexpr int m = 8;
  double x[kCalParamMax + 2];
  context->packed = cal_pack_params(x, context->camera);
  const int n = context->packed + 2;
  x[context->packed] = context->offset.x;
  x[context->packed + 1] = context->offset.y;
  double fvec[m];
  double offsets[kCalParamMax + 2];
  cal_step_offsets(offsets, n);
  const int info =
      cal_minimise(cal_rect_residual, context, m, n, x, n, 200 * context->packed + 600, offsets, fvec);
  double sum = 0;
  for (double f : fvec) sum += std::fabs(f);
  if (info < 1) {
    QVX_LOG('!', "Calibration failed!");
  } else {
    // The residual function leaves the camera at the last vector tried, which need not be the
    // accepted one, so the solution is written back.
    cal_unpack_params_d(context->camera, x);
    context->offset = {(float)x[context->packed], (float)x[context->packed + 1]};
  }
  return (float)(sum * 0.125);
}

// Tries up to 100 times and returns at the first error below the threshold. The offset is both
// input and output: each round starts from it, and it always travels with the camera state it was
// fitted with.
float cal_rect_fit(TQVCamera* camera, const vec2_f32 floor[4], const vec2_f32 image[4], vec2_f32* offset,
                   float threshold) {
  CalParamMaskScope caller(cal_param_mask);
  CalCameraState best_state = cal_save_state(camera);
  vec2_f32 best_offset = *offset;
  float best = kCalNoResult;
  for (int t = 0; t < 100; ++t) {
    cal_param_mask = kAngles;
    CalRectFitContext context{camera, {}, {}, {}, *offset, 0};
    for (int i = 0; i < 4; ++i) context.image[i] = image[i], context.floor[i] = floor[i];
    float e = opt_rectpos(&context);
    *offset = context.offset;
    // A NaN or infinite error becomes the no-result value, which can't count as an improvement and
    // so leads to a restart from the best state.
    if (!std::isfinite(e)) e = kCalNoResult;
    if (e < threshold) {
      camera->Update();
      return e;
    }
    // An improvement is followed up from where it ended, without a perturbation. Errors 3.0, 2.9,
    // 2.9 run on twice; the third is no better, so the best state returns and is shaken.
    if (e < best) {
      best = e;
      best_state = cal_save_state(camera);
      best_offset = *offset;
    } else {
      cal_restore_state(camera, best_state);
      *offset = best_offset;
      perturb_angles_and_offset(camera, offset);
    }
  }
  // The last round may have ended in a perturbed state, so the best one is put back. If no round
  // improved on the start, that is the state at entry.
  cal_restore_state(camera, best_state);
  *offset = best_offset;
  return best;
}
