/*
 * Paints a procedural floor through a fisheye camera and records the exact positions of the points
 * it knows. render builds one Projector, then goes backwards for colour, from image sample through
 * unproject to floor_color, and forwards for features, from floor point through project to image
 * position. Picture and ground truth agree only while these two paths stay inverse to each other.
 * A finished Scene can pass through spoil, which changes pixels but not features, and on to
 * write_files.
 */
#include "scene.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <nlohmann/json.hpp>

namespace qvx_scene {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kD2R = kPi / 180.0;

// Turns a floor point into the board's own axes by undoing the shift and then the rotation. For a
// board at (-1700, 1200) turned by 180 degrees, the point (-1800, 1100) gives u = 100, v = 100,
// which lies in square (0, 0).
void board_frame(const Checkerboard& bd, double x, double y, double* u, double* v) {
  const double ca = std::cos(bd.angle_deg * kD2R), sa = std::sin(bd.angle_deg * kD2R);
  const double dx = x - bd.x, dy = y - bd.y;
  *u = dx * ca + dy * sa;
  *v = -dx * sa + dy * ca;
}

}  // namespace

Rgb floor_color(const Floor& fl, double x, double y) {
  Rgb c = fl.quadrant[x >= 0 ? (y >= 0 ? 0 : 3) : (y >= 0 ? 1 : 2)];
  for (const Checkerboard& bd : fl.boards) {
    double u, v;
    board_frame(bd, x, y, &u, &v);
    // floor, not a plain cast, so that u = -10 falls in column -1 and off the board instead of
    // into column 0.
    const double i = std::floor(u / bd.square), j = std::floor(v / bd.square);
    if (i >= 0 && i < bd.cols && j >= 0 && j < bd.rows)
      c = (((long long)i + (long long)j) & 1) == 0 ? bd.dark : bd.light;
  }
  for (const FilledRect& r : fl.rects) {
    const double ca = std::cos(r.angle_deg * kD2R), sa = std::sin(r.angle_deg * kD2R);
    const double dx = x - r.cx, dy = y - r.cy;
    const double u = dx * ca + dy * sa, v = -dx * sa + dy * ca;
    if (std::fabs(u) <= 0.5 * r.width && std::fabs(v) <= 0.5 * r.height) c = r.color;
  }
  for (const FilledQuad& q : fl.quads) {
    // inside when the point lies on the same side of all four edges
    int sides = 0;
    for (int k = 0; k < 4; ++k) {
      const int n = (k + 1) % 4;
      const double cross = (q.x[n] - q.x[k]) * (y - q.y[k]) - (q.y[n] - q.y[k]) * (x - q.x[k]);
      // The value 1 marks a point left of an edge, 2 right of it, and a point on the edge's line
      // adds nothing. Both together make 3: the sides differ and the point is outside.
      sides |= cross > 0 ? 1 : cross < 0 ? 2 : 0;
    }
    if (sides != 3) c = q.color;
  }
  for (const Circle& ci : fl.circles)
    if (std::hypot(x - ci.cx, y - ci.cy) <= ci.radius) c = ci.color;
  return c;
}

namespace {

Rgb sample_color(const Projector& lens, const Floor& fl, double X, double Y) {
  double u, v;
  if (!lens.from_image(X, Y, &u, &v)) return {0, 0, 0};
  double wx, wy;
  switch (lens.unproject(u, v, &wx, &wy)) {
    case Hit::floor:
      return floor_color(fl, wx, wy);
    case Hit::sky:
      return fl.sky;
    default:
      return fl.outside_lens;
  }
}

bool make_feature(const Projector& lens, int object, int i, int j, double x, double y, Feature* f) {
  double u, v;
  // Only the lens field and the area decide; shapes painted over the point and the render window
  // do not matter. On false, f is left untouched.
  if (!lens.project(x, y, &u, &v) || !(u >= 0 && u < lens.area_width() && v >= 0 && v < lens.area_height()))
    return false;
  f->object = object;
  f->i = i;
  f->j = j;
  f->world_x = x;
  f->world_y = y;
  f->cam_x = u;
  f->cam_y = v;
  lens.to_image(u, v, &f->image_x, &f->image_y);
  return true;
}

nlohmann::json feature_json(const Feature& f, const char* object, const char* i, const char* j) {
  nlohmann::json o;
  o[object] = f.object;
  o[i] = f.i;
  if (j) o[j] = f.j;
  o["world"] = {f.world_x, f.world_y};
  o["cam"] = {f.cam_x, f.cam_y};
  o["image"] = {f.image_x, f.image_y};
  return o;
}

nlohmann::json rgb_json(Rgb c) { return {c.r, c.g, c.b}; }

}  // namespace

// Derives once what project and unproject need. Each early return leaves valid_ false, and both
// methods then refuse every point.
Projector::Projector(const QVX_CAMERA& cam, const RenderOptions& opt) {
  if (!cam.image) return;
  w_ = cam.image->planes[0].size.width;
  h_ = cam.image->planes[0].size.height;
  // the float products the camera itself forms
  W_ = (double)(std::fabs(cam.area.right - cam.area.left) * (float)w_);
  H_ = (double)(std::fabs(cam.area.top - cam.area.bottom) * (float)h_);
  const float px = cam.center.x, py = cam.center.y;
  // Both centre coordinates within -1 to 1 mean fractions of the area: (0.5, 0.5) on 1280 x 800
  // gives (640, 400). If one lies outside, both are taken as pixels.
  const bool frac = px >= -1.0f && px <= 1.0f && py >= -1.0f && py <= 1.0f;
  cx_ = frac ? (double)(px * (float)W_) : px;
  cy_ = frac ? (double)(py * (float)H_) : py;
  fx_ = cam.f.x;
  fy_ = cam.f.y;
  for (int i = 0; i < 4; ++i) k_[i] = cam.k[i];
  mirror_x_ = cam.area.left > cam.area.right;
  mirror_y_ = cam.area.top > cam.area.bottom;
  minx_ = std::min(cam.area.left, cam.area.right);
  miny_ = std::min(cam.area.top, cam.area.bottom);

  const float* m = cam.world_to_cam.m;
  for (int r = 0; r < 3; ++r) {
    // The matrix is stored column by column, with the translation in m[12] to m[14].
    for (int col = 0; col < 3; ++col) A_[r][col] = m[4 * col + r];
    b_[r] = m[12 + r];
  }
  for (int col = 0; col < 4; ++col) row3_[col] = m[4 * col + 3];
  const double det = A_[0][0] * (A_[1][1] * A_[2][2] - A_[1][2] * A_[2][1]) -
                     A_[0][1] * (A_[1][0] * A_[2][2] - A_[1][2] * A_[2][0]) +
                     A_[0][2] * (A_[1][0] * A_[2][1] - A_[1][1] * A_[2][0]);
  // Written as negated comparisons so that NaN fails too. Past this point the divisions by det,
  // fx_ and fy_ are defined.
  if (!(std::fabs(det) > 1e-12) || !(W_ > 0) || !(H_ > 0) || fx_ == 0 || fy_ == 0) return;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Cyclic indices give the cofactors with their signs built in, and taking rows from j and
      // columns from i transposes them: entry (0, 0) is A11 * A22 - A12 * A21 over det.
      const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      Ainv_[i][j] = (A_[i1][j1] * A_[i2][j2] - A_[i1][j2] * A_[i2][j1]) / det;
    }
  for (int i = 0; i < 3; ++i) c_[i] = -(Ainv_[i][0] * b_[0] + Ainv_[i][1] * b_[1] + Ainv_[i][2] * b_[2]);

  // the rising (or falling) range of the polynomial from 0, cut to the field of view
  const double limit = std::min(kPi, 0.5 * opt.field_of_view * kD2R);
  // The slope is taken just past 0, so that with k_[0] zero the next coefficient that is not zero
  // decides the sign.
  sign_ = dpoly(1e-9) < 0 ? -1.0 : 1.0;
  theta_max_ = limit;
  const int steps = 4096;
  // solve_theta needs a polynomial without turning points, so the range ends at the first step
  // where the slope vanishes or flips. Halving that step 60 times closes in on the place, and lo
  // stays on the side where the slope still holds.
  for (int i = 1; i <= steps; ++i) {
    const double t = limit * i / steps;
    if (sign_ * dpoly(t) <= 0) {
      double lo = limit * (i - 1) / steps, hi = t;
      for (int it = 0; it < 60; ++it) {
        const double mid = 0.5 * (lo + hi);
        (sign_ * dpoly(mid) > 0 ? lo : hi) = mid;
      }
      theta_max_ = lo;
      break;
    }
  }
  r_max_ = sign_ * poly(theta_max_);
  valid_ = r_max_ > 0;
}

double Projector::poly(double t) const { return ((k_[3] * t + k_[2]) * t + k_[1]) * t * t + k_[0] * t; }
double Projector::dpoly(double t) const { return ((4 * k_[3] * t + 3 * k_[2]) * t + 2 * k_[1]) * t + k_[0]; }
double Projector::qw_of(double x, double y) const { return row3_[0] * x + row3_[1] * y + row3_[3]; }

// theta in [0, theta_max] with sign * poly(theta) = radius: Newton kept inside a bracket
double Projector::solve_theta(double radius) const {
  // The root stays between lo and hi because sign_ * poly rises over the whole range; radius must
  // not exceed r_max_, which unproject checks first.
  double lo = 0, hi = theta_max_;
  double t = std::clamp(radius / std::fabs(k_[0] != 0 ? k_[0] : 1.0), lo, hi);
  for (int it = 0; it < 100; ++it) {
    const double f = sign_ * poly(t) - radius;
    if (f == 0) break;
    (f > 0 ? hi : lo) = t;
    const double d = sign_ * dpoly(t);
    // A Newton step is used only if it lands inside the bracket, else the bracket is halved, so a
    // nearly flat slope cannot throw t out of range.
    double next = d > 0 ? t - f / d : 0.5 * (lo + hi);
    if (!(next >= lo && next <= hi)) next = 0.5 * (lo + hi);
    if (std::fabs(next - t) <= 1e-15 * (1 + t)) {
      t = next;
      break;
    }
    t = next;
  }
  return t;
}

// the angle the camera's projection sees: the norm takes the homogeneous w as well
static double model_angle(const double q[3], double qw) {
  // For q = (0, 0, 1) and qw = 1 this leads to acos(1 / sqrt(2)), 45 degrees, where the plain ray
  // angle would be 0. The clamp keeps rounding from pushing acos out of its domain.
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + qw * qw);
  return std::acos(std::clamp(q[2] / n, -1.0, 1.0));
}

// Reverses project: image offset to radius, radius to model angle, then a ray cut with the floor.
// The outputs are written only when the answer is floor.
Hit Projector::unproject(double u, double v, double* wx, double* wy) const {
  if (!valid_) return Hit::outside_lens;
  const double dx = (u - cx_) / fx_, dy = (v - cy_) / fy_;
  const double rad = std::hypot(dx, dy);
  if (!(rad <= r_max_)) return Hit::outside_lens;
  if (!(c_[2] > 0)) return Hit::sky;
  const double theta = solve_theta(rad);
  // At the exact centre the direction is undefined and zero serves, as theta is 0 there. sign_
  // turns the direction round for a falling polynomial, whose negative radius lands on the
  // opposite side.
  const double ax = rad > 0 ? sign_ * dx / rad : 0.0, ay = rad > 0 ? sign_ * dy / rad : 0.0;
  // find the ray angle alpha whose floor point shows the model angle theta
  double alpha = theta;
  double P[3] = {0, 0, 0};
  // The model angle depends on w, w on the floor point, and the floor point on alpha, so alpha is
  // found by rounds: each shifts it by the angle still missing. Stopping at the first guess would
  // break the round trip with project.
  for (int it = 0; it < 50; ++it) {
    const double d[3] = {std::sin(alpha) * ax, std::sin(alpha) * ay, std::cos(alpha)};
    double D[3];
    for (int i = 0; i < 3; ++i) D[i] = Ainv_[i][0] * d[0] + Ainv_[i][1] * d[1] + Ainv_[i][2] * d[2];
    if (!(D[2] < 0)) return Hit::sky;
    // Stretches the ray down to z = 0: from height 650 with D[2] = -0.5, t is 1300.
    const double t = -c_[2] / D[2];
    for (int i = 0; i < 3; ++i) P[i] = c_[i] + t * D[i];
    const double q[3] = {t * d[0], t * d[1], t * d[2]};
    const double err = theta - model_angle(q, qw_of(P[0], P[1]));
    if (std::fabs(err) < 1e-14) break;
    alpha += err;
  }
  if (!std::isfinite(P[0]) || !std::isfinite(P[1])) return Hit::sky;
  *wx = P[0];
  *wy = P[1];
  return Hit::floor;
}

bool Projector::project(double x, double y, double* u, double* v) const {
  if (!valid_) return false;
  double q[3];
  for (int i = 0; i < 3; ++i) q[i] = A_[i][0] * x + A_[i][1] * y + b_[i];
  const double theta = model_angle(q, qw_of(x, y));
  // Points behind the camera have angles over 90 degrees and still count while within theta_max_;
  // NaN fails the test.
  if (!(theta <= theta_max_)) return false;
  const double r = poly(theta);
  const double rho = std::hypot(q[0], q[1]);
  *u = rho > 0 ? cx_ + fx_ * r * q[0] / rho : cx_;
  *v = rho > 0 ? cy_ + fy_ * r * q[1] / rho : cy_;
  return true;
}

// With an area from left 0.5 to right 1 on a 1280 wide image, u = 10 lands at 650; with left and
// right swapped it is mirrored to 1270.
void Projector::to_image(double u, double v, double* X, double* Y) const {
  *X = (mirror_x_ ? W_ - u : u) + minx_ * w_;
  *Y = (mirror_y_ ? H_ - v : v) + miny_ * h_;
}

bool Projector::from_image(double X, double Y, double* u, double* v) const {
  const double x = X - minx_ * w_, y = Y - miny_ * h_;
  if (!(x >= 0 && x < W_ && y >= 0 && y < H_)) return false;
  *u = mirror_x_ ? W_ - x : x;
  *v = mirror_y_ ? H_ - y : y;
  return true;
}

// Works on floats and rounds once at the end, so blur and noise do not add separate rounding
// errors. Feature positions are not touched.
void spoil(Scene* scene, double blur_sigma, double noise_sigma, uint32_t seed) {
  const int w = scene->width, h = scene->height;
  if (w <= 0 || h <= 0) return;
  std::vector<float> v(scene->rgb.begin(), scene->rgb.end());
  if (blur_sigma > 0) {
    const int r = (int)std::ceil(3 * blur_sigma);
    std::vector<float> kernel((size_t)(2 * r + 1));
    float sum = 0;
    for (int k = -r; k <= r; ++k)
      sum += kernel[(size_t)(k + r)] = (float)std::exp(-0.5 * k * k / (blur_sigma * blur_sigma));
    for (float& k : kernel) k /= sum;
    // separable: along rows, then along columns, edges clamped
    std::vector<float> t(v.size());
    for (int pass = 0; pass < 2; ++pass) {
      const int n = pass == 0 ? w : h;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < 3; ++c) {
            float a = 0;
            for (int k = -r; k <= r; ++k) {
              const int q = std::clamp((pass == 0 ? x : y) + k, 0, n - 1);
              a += kernel[(size_t)(k + r)] *
                   v[((size_t)(pass == 0 ? y : q) * w + (pass == 0 ? q : x)) * 3 + c];
            }
            t[((size_t)y * w + x) * 3 + c] = a;
          }
      v.swap(t);
    }
  }
  std::mt19937 generator(seed);
  std::normal_distribution<float> noise(0, (float)noise_sigma);
  for (size_t i = 0; i < v.size(); ++i) {
    const float n = noise_sigma > 0 ? noise(generator) : 0;
    // Clamping before the cast matters: 260 would wrap to 4 in a byte instead of staying at 255.
    scene->rgb[i] = (uint8_t)std::clamp(std::lround(v[i] + n), 0L, 255L);
  }
}

std::vector<uint8_t> Scene::gray() const {
  std::vector<uint8_t> g((size_t)width * (size_t)height);
  for (size_t i = 0; i < g.size(); ++i) {
    const uint8_t* p = &rgb[3 * i];
    g[i] = (uint8_t)((p[0] + 2 * p[1] + p[2] + 2) / 4);
  }
  return g;
}

// Colours every pixel backwards through the lens, then projects the floor's known points forwards.
// out is changed only after all checks pass, and its earlier contents are then replaced.
bool render(const QVX_CAMERA& cam, const Floor& floor, Scene* out, const RenderOptions& options) {
  const Projector lens(cam, options);
  if (!cam.image || !lens.valid()) return false;
  const bool window = options.window_width > 0 && options.window_height > 0;
  const int w = window ? options.window_width : cam.image->planes[0].size.width;
  const int h = window ? options.window_height : cam.image->planes[0].size.height;
  const int ox = window ? options.window_x : 0, oy = window ? options.window_y : 0;
  if (w <= 0 || h <= 0) return false;
  out->width = w;
  out->height = h;
  out->rgb.assign((size_t)w * (size_t)h * 3, 0);
  out->checker_corners.clear();
  out->marker_corners.clear();
  out->circle_centres.clear();

  const int s = std::max(1, options.supersample);
  std::vector<Rgb> sub((size_t)s * (size_t)s);
  for (int Y = 0; Y < h; ++Y)
    for (int X = 0; X < w; ++X) {
      // Samples sit at cell centres: with s = 4 the offsets are 0.125, 0.375, 0.625 and 0.875.
      const auto at = [&](int a, int b2) {
        return sample_color(lens, floor, ox + X + (a + 0.5) / s, oy + Y + (b2 + 0.5) / s);
      };
      Rgb result;
      bool done = false;
      // Four equal corner samples stand for the whole pixel, which saves the other 12 of 16 at s =
      // 4. With s = 1 they would be one and the same sample.
      if (options.adaptive && s > 1) {
        const Rgb c0 = at(0, 0);
        if (c0 == at(s - 1, 0) && c0 == at(0, s - 1) && c0 == at(s - 1, s - 1)) {
          result = c0;
          done = true;
        }
      }
      if (!done) {
        unsigned sum[3] = {0, 0, 0};
        for (int b2 = 0; b2 < s; ++b2)
          for (int a = 0; a < s; ++a) {
            const Rgb c = at(a, b2);
            sum[0] += c.r;
            sum[1] += c.g;
            sum[2] += c.b;
          }
        const unsigned n = (unsigned)(s * s);
        result = {(uint8_t)((sum[0] + n / 2) / n), (uint8_t)((sum[1] + n / 2) / n),
                  (uint8_t)((sum[2] + n / 2) / n)};
      }
      uint8_t* p = &out->rgb[((size_t)Y * (size_t)w + (size_t)X) * 3];
      p[0] = result.r;
      p[1] = result.g;
      p[2] = result.b;
    }

  for (size_t bi = 0; bi < floor.boards.size(); ++bi) {
    const Checkerboard& bd = floor.boards[bi];
    const double ca = std::cos(bd.angle_deg * kD2R), sa = std::sin(bd.angle_deg * kD2R);
    // Both bounds are included because a board has one more corner than squares each way: 6 x 8
    // squares offer 63 corners.
    for (int j = 0; j <= bd.rows; ++j)
      for (int i = 0; i <= bd.cols; ++i) {
        // The inverse of board_frame; a change in one needs the same in the other, or corners
        // drift off the drawn squares.
        const double x = bd.x + bd.square * (i * ca - j * sa), y = bd.y + bd.square * (i * sa + j * ca);
        Feature f;
        if (make_feature(lens, (int)bi, i, j, x, y, &f)) out->checker_corners.push_back(f);
      }
  }
  for (size_t ri = 0; ri < floor.rects.size(); ++ri) {
    const FilledRect& r = floor.rects[ri];
    const double ca = std::cos(r.angle_deg * kD2R), sa = std::sin(r.angle_deg * kD2R);
    const double lu[4] = {-0.5, 0.5, 0.5, -0.5}, lv[4] = {-0.5, -0.5, 0.5, 0.5};
    for (int c = 0; c < 4; ++c) {
      const double u = lu[c] * r.width, v = lv[c] * r.height;
      Feature f;
      if (make_feature(lens, (int)ri, c, 0, r.cx + u * ca - v * sa, r.cy + u * sa + v * ca, &f))
        out->marker_corners.push_back(f);
    }
  }
  for (size_t ci = 0; ci < floor.circles.size(); ++ci) {
    Feature f;
    if (make_feature(lens, (int)ci, 0, 0, floor.circles[ci].cx, floor.circles[ci].cy, &f))
      out->circle_centres.push_back(f);
  }
  return true;
}

bool write_png(const Scene& scene, const std::string& path) {
  // stb reads width * height * 3 bytes without knowing the buffer's size, so a mismatch is refused
  // here.
  if (scene.width <= 0 || scene.height <= 0 || scene.rgb.size() != (size_t)scene.width * scene.height * 3)
    return false;
  return stbi_write_png(path.c_str(), scene.width, scene.height, 3, scene.rgb.data(), scene.width * 3) != 0;
}

std::string ground_truth_json(const QVX_CAMERA& cam, const Floor& floor, const Scene& scene,
                              const std::string& png_name) {
  using nlohmann::json;
  json j;
  j["image"] = {{"file", png_name}, {"width", scene.width}, {"height", scene.height}};
  j["pixel_convention"] = "pixel (i, j) spans [i, i+1) x [j, j+1)";
  j["camera"] = {
      {"center", {cam.center.x, cam.center.y}},
      {"axis", {cam.axis.x, cam.axis.y, cam.axis.z}},
      {"k", std::vector<double>(cam.k, cam.k + 8)},
      {"f", {cam.f.x, cam.f.y}},
      {"area",
       {{"left", cam.area.left},
        {"top", cam.area.top},
        {"right", cam.area.right},
        {"bottom", cam.area.bottom}}},
      {"pos", {{"x", cam.pos.x}, {"y", cam.pos.y}, {"z", cam.pos.z}}},
      {"yaw", cam.yaw},
      {"pitch", cam.pitch},
      {"roll", cam.roll},
  };
  json boards = json::array(), rects = json::array(), circles = json::array();
  for (const Checkerboard& b : floor.boards)
    boards.push_back({{"x", b.x},
                      {"y", b.y},
                      {"angle", b.angle_deg},
                      {"square", b.square},
                      {"cols", b.cols},
                      {"rows", b.rows},
                      {"dark", rgb_json(b.dark)},
                      {"light", rgb_json(b.light)}});
  for (const FilledRect& r : floor.rects)
    rects.push_back({{"cx", r.cx},
                     {"cy", r.cy},
                     {"width", r.width},
                     {"height", r.height},
                     {"angle", r.angle_deg},
                     {"color", rgb_json(r.color)}});
  for (const Circle& c : floor.circles)
    circles.push_back({{"cx", c.cx}, {"cy", c.cy}, {"radius", c.radius}, {"color", rgb_json(c.color)}});
  j["floor"] = {{"boards", boards}, {"rects", rects}, {"circles", circles}};
  json cc = json::array(), mc = json::array(), ce = json::array();
  for (const Feature& f : scene.checker_corners) cc.push_back(feature_json(f, "board", "i", "j"));
  for (const Feature& f : scene.marker_corners) mc.push_back(feature_json(f, "marker", "corner", nullptr));
  for (const Feature& f : scene.circle_centres) ce.push_back(feature_json(f, "circle", "index", nullptr));
  j["checker_corners"] = cc;
  j["marker_corners"] = mc;
  j["circle_centres"] = ce;
  return j.dump(1, '\t');
}

bool write_files(const QVX_CAMERA& cam, const Floor& floor, const Scene& scene, const std::string& png_path,
                 const std::string& json_path) {
  // If the picture fails, the JSON file is not opened and an earlier one stays as it was.
  if (!write_png(scene, png_path)) return false;
  // The JSON names the picture without its folder, so the pair can be moved together:
  // out/scene_front.png becomes scene_front.png.
  const size_t slash = png_path.find_last_of('/');
  std::ofstream out(json_path, std::ios::binary | std::ios::trunc);
  out << ground_truth_json(cam, floor, scene,
                           slash == std::string::npos ? png_path : png_path.substr(slash + 1))
      << '\n';
  return bool(out);
}

Floor default_floor() {
  Floor f;
  // car body roughly x -1000 .. 3700, y -950 .. 950
  f.boards.push_back({4400, -1200, 0, 300, 6, 8, {20, 20, 20}, {235, 235, 235}});    // front
  f.boards.push_back({-1700, 1200, 180, 300, 6, 8, {20, 20, 20}, {235, 235, 235}});  // rear
  f.boards.push_back({300, 1500, 0, 300, 8, 6, {20, 20, 20}, {235, 235, 235}});      // left
  f.boards.push_back({300, -3300, 0, 300, 8, 6, {20, 20, 20}, {235, 235, 235}});     // right
  // The order fixes the marker numbers in the ground truth: front left is 0, front right 1, rear
  // left 2, rear right 3.
  for (double x : {4700.0, -2000.0})
    for (double y : {2400.0, -2400.0}) f.rects.push_back({x, y, 600, 400, 0, {25, 25, 25}});
  f.circles.push_back({6800, 0, 250, {20, 20, 90}});
  f.circles.push_back({-4100, 0, 250, {20, 20, 90}});
  f.circles.push_back({1500, 3800, 250, {20, 20, 90}});
  f.circles.push_back({1500, -3800, 250, {20, 20, 90}});
  return f;
}

void preset_camera(QVX_CAMERA* cam, int index, QVX_IMAGE* image) {
  struct P {
    float x, y, z, yaw, pitch, roll;
  };
  static const P poses[4] = {
      {3800, 0, 650, 0, 35, 0},
      {-1000, 0, 900, 180, 40, 0},
      {2000, 960, 1000, 90, 62, 0},
      {2000, -960, 1000, -90, 62, 0},
  };
  const P& p = poses[index & 3];
  // Init comes first so that it cannot overwrite the fields set below, and Update last, after the
  // pose is complete, since Projector reads world_to_cam and not the angles.
  QVX_CAMERA_Init(cam);
  cam->image = image;
  cam->center = {0.5f, 0.5f};
  const float k[4] = {330.0f, -12.0f, 2.5f, -0.4f};
  memcpy(cam->k, k, sizeof k);
  cam->pos = {p.x, p.y, p.z};
  cam->yaw = p.yaw;
  cam->pitch = p.pitch;
  cam->roll = p.roll;
  QVX_CAMERA_Update(cam);
}

QVX_IMAGE size_only_image(int width, int height) {
  QVX_IMAGE img;
  memset(&img, 0, sizeof img);
  img.plane_count = 1;
  img.planes[0].size.width = (int16_t)width;
  img.planes[0].size.height = (int16_t)height;
  return img;
}

void sample_bilinear(const Scene& s, float fx, float fy, float rgb[3]) {
  const float x = fx - 0.5f, y = fy - 0.5f;
  const int x0 = (int)std::floor(x), y0 = (int)std::floor(y);
  // At fx = 2.5, ax is 0 and texel 2 shows alone; at fx = 3, texels 2 and 3 mix half and half.
  const float ax = x - (float)x0, ay = y - (float)y0;
  auto at = [&](int i, int j, int k) {
    i = std::clamp(i, 0, s.width - 1);
    j = std::clamp(j, 0, s.height - 1);
    return (float)s.rgb[(size_t)(j * s.width + i) * 3 + (size_t)k];
  };
  for (int k = 0; k < 3; ++k)
    rgb[k] = (at(x0, y0, k) * (1 - ax) + at(x0 + 1, y0, k) * ax) * (1 - ay) +
             (at(x0, y0 + 1, k) * (1 - ax) + at(x0 + 1, y0 + 1, k) * ax) * ay;
}

bool within_neighbourhood(const Scene& s, float fx, float fy, const uint8_t* px, int tol) {
  const int cx = (int)std::floor(fx), cy = (int)std::floor(fy);
  // Each channel is judged by itself over 5 x 5 texels. With a range of 20 to 235 and tol 2,
  // values from 18 to 237 pass.
  for (int k = 0; k < 3; ++k) {
    int lo = 255, hi = 0;
    for (int j = cy - 2; j <= cy + 2; ++j)
      for (int i = cx - 2; i <= cx + 2; ++i) {
        const int v =
            s.rgb[(size_t)(std::clamp(j, 0, s.height - 1) * s.width + std::clamp(i, 0, s.width - 1)) * 3 +
                  (size_t)k];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    if (px[k] < lo - tol || px[k] > hi + tol) return false;
  }
  return true;
}

}  // namespace qvx_scene
