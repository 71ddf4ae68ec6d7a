// Which lens-curve terms a fit's points pin down. A camera's markers often lie in one part of
// its picture (a board ahead of the bumper): the points then fix the curve over the angles
// they span and leave its higher terms free to trade against each other and against the pose,
// so that a fit on exact pictures wandered off the lens's true curve by tens of pixels at the
// picture's edge, dragging the pose millimetres with it. A term is fitted only while the
// points bound the whole curve, out to the picture's edge, within a pixel.
#include <algorithm>
#include <cmath>
#include <vector>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_fit.h"

namespace {

constexpr double kDetectionSigma = 0.1;  // pixels: a refined crossing's usual scatter
constexpr double kCurveTolerance = 1.0;  // pixels: the curve's allowed uncertainty anywhere
constexpr int kEdgeSamples = 12;

struct Column {
  uint32_t bit;
  float* (*member)(TQVCamera* camera);
  float step;  // central-difference step
};

// The parameters of the mask in bit order; the steps move a projection by well under a pixel.
const Column kColumns[] = {
    {CAL_POS_X, [](TQVCamera* c) { return &c->pos.coord.x; }, 0.5f},
    {CAL_POS_Y, [](TQVCamera* c) { return &c->pos.coord.y; }, 0.5f},
    {CAL_POS_Z, [](TQVCamera* c) { return &c->pos.coord.z; }, 0.5f},
    {CAL_YAW, [](TQVCamera* c) { return &c->pos.yaw; }, 0.02f},
    {CAL_PITCH, [](TQVCamera* c) { return &c->pos.pitch; }, 0.02f},
    {CAL_ROLL, [](TQVCamera* c) { return &c->pos.roll; }, 0.02f},
    {CAL_CENTER_X, [](TQVCamera* c) { return &c->lens.center.x; }, 0.2f},
    {CAL_CENTER_Y, [](TQVCamera* c) { return &c->lens.center.y; }, 0.2f},
    {CAL_SCALE, [](TQVCamera* c) { return &c->scale.y; }, 0.0005f},
    {CAL_K0, [](TQVCamera* c) { return &c->lens.crv.x; }, 0.1f},
    {CAL_K1, [](TQVCamera* c) { return &c->lens.crv.y; }, 0.1f},
    {CAL_K2, [](TQVCamera* c) { return &c->lens.crv.z; }, 0.1f},
    {CAL_K3, [](TQVCamera* c) { return &c->lens.crv.w; }, 0.1f},
};
constexpr uint32_t kCurveBits = CAL_K0 | CAL_K1 | CAL_K2 | CAL_K3;

int curve_order(uint32_t bit) { return bit == CAL_K0 ? 0 : bit == CAL_K1 ? 1 : bit == CAL_K2 ? 2 : 3; }

std::vector<vec2_f32> projections(TQVCamera* camera, const CalFitContext& context) {
  std::vector<vec2_f32> out((size_t)context.count);
  camera->MapPhyToStdCoord(&out[0].x, sizeof(vec2_f32), &context.pairs[0].phy.x, sizeof(PointPair),
                           context.count, 4);
  return out;
}

// The weighted projections' derivatives by each selected parameter, a column each.
std::vector<std::vector<double>> jacobian(const CalFitContext& context, const std::vector<Column>& columns) {
  TQVCamera* camera = context.camera;
  std::vector<std::vector<double>> j;
  for (const Column& c : columns) {
    float* member = c.member(camera);
    const float at = *member;
    const float scale_x = camera->scale.x;
    auto moved = [&](float delta) {
      *member = at + delta;
      if (c.bit == CAL_SCALE) camera->scale.x = *member;  // one entry moves both scales
      camera->Update();
      return projections(camera, context);
    };
    const std::vector<vec2_f32> plus = moved(c.step), minus = moved(-c.step);
    *member = at;
    camera->scale.x = scale_x;
    std::vector<double> column(2 * (size_t)context.count);
    for (int32_t i = 0; i < context.count; ++i) {
      const double w = context.pairs[i].weight / (2.0 * c.step);
      column[2 * i] = (plus[i].x - minus[i].x) * w;
      column[2 * i + 1] = (plus[i].y - minus[i].y) * w;
    }
    j.push_back(std::move(column));
  }
  camera->Update();
  return j;
}

// The inverse of the normal matrix of the kept columns (Gauss-Jordan on the matrix scaled to a
// unit diagonal); empty when the points leave a combination of them free.
std::vector<double> covariance(const std::vector<std::vector<double>>& j, const std::vector<int>& kept) {
  const size_t n = kept.size();
  std::vector<double> a(n * n), inv(n * n, 0), d(n);
  for (size_t r = 0; r < n; ++r)
    for (size_t c = 0; c < n; ++c) {
      double s = 0;
      const std::vector<double>& u = j[(size_t)kept[r]];
      const std::vector<double>& v = j[(size_t)kept[c]];
      for (size_t k = 0; k < u.size(); ++k) s += u[k] * v[k];
      a[r * n + c] = s;
    }
  for (size_t r = 0; r < n; ++r) {
    if (!(a[r * n + r] > 0)) return {};
    d[r] = 1 / std::sqrt(a[r * n + r]);
  }
  for (size_t r = 0; r < n; ++r) {
    for (size_t c = 0; c < n; ++c) a[r * n + c] *= d[r] * d[c];
    inv[r * n + r] = 1;
  }
  for (size_t p = 0; p < n; ++p) {
    // the scaled matrix is symmetric and positive semi-definite: its own pivots suffice
    const double pivot = a[p * n + p];
    if (!(pivot > 1e-10)) return {};
    for (size_t c = 0; c < n; ++c) a[p * n + c] /= pivot, inv[p * n + c] /= pivot;
    for (size_t r = 0; r < n; ++r) {
      if (r == p) continue;
      const double f = a[r * n + p];
      for (size_t c = 0; c < n; ++c) a[r * n + c] -= f * a[p * n + c], inv[r * n + c] -= f * inv[p * n + c];
    }
  }
  for (size_t r = 0; r < n; ++r)
    for (size_t c = 0; c < n; ++c) inv[r * n + c] *= d[r] * d[c];
  return inv;
}

// The largest angle from the axis that the picture shows: where the curve reaches the area
// corner farthest from the lens centre, or the lens's half field, or where the curve stops
// rising.
double edge_angle(const TQVCamera* camera) {
  const double w = camera->area_size[0], h = camera->area_size[1];
  const double cx = camera->lens.center.x, cy = camera->lens.center.y;
  const double reach = std::hypot(std::max(cx, w - cx), std::max(cy, h - cy));
  const vec4_f32 k = camera->lens.crv;
  const double half_field = camera->lens.fov > 0 ? camera->lens.fov * M_PI / 360 : M_PI / 2;
  double previous = 0;
  for (double t = 0.01; t < half_field; t += 0.01) {
    const double r = std::fabs(camera->scale.y) * t * (k.x + t * (k.y + t * (k.z + t * k.w)));
    if (r >= reach || r <= previous) return t;
    previous = r;
  }
  return half_field;
}

// The largest standard deviation of the curve's radius over the picture's angles that the kept
// columns' covariance gives (the curve terms are the columns of kCurveBits).
double curve_uncertainty(const TQVCamera* camera, const std::vector<Column>& columns,
                         const std::vector<int>& kept, const std::vector<double>& cov) {
  const double edge = edge_angle(camera);
  const size_t n = kept.size();
  double worst = 0;
  for (int s = 1; s <= kEdgeSamples; ++s) {
    const double t = edge * s / kEdgeSamples;
    std::vector<double> g(n, 0);
    for (size_t r = 0; r < n; ++r) {
      const uint32_t bit = columns[(size_t)kept[r]].bit;
      if (bit & kCurveBits) g[r] = std::fabs(camera->scale.y) * std::pow(t, curve_order(bit) + 1);
    }
    double v = 0;
    for (size_t r = 0; r < n; ++r)
      for (size_t c = 0; c < n; ++c) v += g[r] * cov[r * n + c] * g[c];
    worst = std::max(worst, std::sqrt(std::max(v, 0.0)) * kDetectionSigma);
  }
  return worst;
}

}  // namespace

uint32_t cal_supported_mask(const CalFitContext* context, uint32_t mask) {
  if (!(mask & kCurveBits) || !context->camera) return mask;
  if (context->count <= 0) return mask & ~kCurveBits;
  std::vector<Column> columns;
  for (const Column& c : kColumns)
    if (mask & c.bit) columns.push_back(c);
  const std::vector<std::vector<double>> j = jacobian(*context, columns);
  std::vector<int> kept;
  for (size_t i = 0; i < columns.size(); ++i) kept.push_back((int)i);
  // the highest term goes first: it shapes the curve only far out, where points are fewest
  while (mask & kCurveBits) {
    const std::vector<double> cov = covariance(j, kept);
    if (!cov.empty() && curve_uncertainty(context->camera, columns, kept, cov) <= kCurveTolerance) break;
    int highest = -1;
    for (size_t r = 0; r < kept.size(); ++r)
      if (columns[(size_t)kept[r]].bit & kCurveBits) highest = (int)r;
    mask &= ~columns[(size_t)kept[(size_t)highest]].bit;
    kept.erase(kept.begin() + highest);
  }
  return mask;
}

namespace {

// The RMS over the points of the projections' spread (cov: the columns' covariance).
double projection_spread(const CalFitContext& fit, const std::vector<Column>& columns,
                         const std::vector<double>& cov, const MarkerPoint* points, int32_t n) {
  if (!points || n <= 0) return 0;
  CalFitContext all;
  all.camera = fit.camera;
  cal_pairs_append(&all, points, n);
  const std::vector<std::vector<double>> j = jacobian(all, columns);
  const size_t p = columns.size();
  double sum = 0;
  for (size_t row = 0; row < 2 * (size_t)all.count; ++row)
    for (size_t a = 0; a < p; ++a)
      for (size_t b = 0; b < p; ++b) sum += j[a][row] * cov[a * p + b] * j[b][row];
  const int32_t count = all.count;
  cal_pairs_release(&all);
  return count > 0 ? std::sqrt(std::max(sum, 0.0) / count) : 0;
}

}  // namespace

CalPoseSpread cal_pose_spread(const CalFitContext* context, uint32_t mask, const MarkerPoint* points,
                              int32_t n) {
  CalPoseSpread out{INFINITY, INFINITY, INFINITY};
  if (!context->camera || context->count <= 0) return out;
  std::vector<Column> columns;
  for (const Column& c : kColumns)
    if (mask & c.bit & 0xFF) columns.push_back(c);
  if (columns.empty()) return {0, 0, 0};
  const std::vector<std::vector<double>> j = jacobian(*context, columns);
  std::vector<int> kept;
  for (size_t i = 0; i < columns.size(); ++i) kept.push_back((int)i);
  const std::vector<double> cov = covariance(j, kept);
  if (cov.empty()) return out;
  const size_t k = columns.size();
  double position = 0, angle = 0;
  for (size_t r = 0; r < k; ++r) {
    const double v = std::max(cov[r * k + r], 0.0);
    if (columns[r].bit & (CAL_POS_X | CAL_POS_Y | CAL_POS_Z))
      position += v;
    else
      angle = std::max(angle, std::sqrt(v));
  }
  return {std::sqrt(position), angle, projection_spread(*context, columns, cov, points, n)};
}
