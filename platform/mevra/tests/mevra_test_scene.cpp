/*
 * Builds test pictures of a calibration floor together with the positions a detector should find
 * in them. A camera at the exact pose renders the picture and gives the true positions, while a
 * second one, shifted by the pose errors, gives the starting positions handed to detection.
 * make_picture lays out the floor, projects the targets through both cameras, renders and then
 * blurs; picture keeps the result per set of options. The exact cameras live in a store that a
 * picture reaches by index, so it can project further floor points later.
 */
#include "mevra_test_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include "capture/qvsvm_capture.h"
#include "host/qvsvm_core.h"
#include "sample.h"
#include "scene.h"

namespace mevra_test {

namespace {

using qvsvm_sample::kDeviceHeight;
using qvsvm_sample::kDeviceWidth;

constexpr double kSquare = 200;
// Four rows of crossings span 3 * 200 = 600 mm, so this centre puts them 1000 to 1600 mm ahead;
// the squares around them reach from 800 to 1800.
constexpr double kBoardAhead = 1300;   // the crossings' centre ahead of the bumper
constexpr double kMarkerInner = 1500;  // inner edge of each marker from the centre line
constexpr double kMarkerSide = 1000;
constexpr int kWindowMargin = 16;

// A lens spreads an edge over a few pixels; the renderer's edges are sharp, on which gradient
// refinement locks to the pixel grid. A binomial 5-tap blur each way stands in for the optics.
void blur_like_a_lens(std::vector<uint8_t>* gray, int w, int h) {
  // The weights add up to 16, so the two passes together scale by 256. A step from 0 to 160
  // becomes 10, 50, 110, 150 over four pixels; the kernel is symmetric, so the edge stays in
  // place.
  static const int k[5] = {1, 4, 6, 4, 1};
  std::vector<int> tmp(gray->size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int i = -2; i <= 2; ++i) s += k[i + 2] * (*gray)[(size_t)y * w + std::clamp(x + i, 0, w - 1)];
      tmp[(size_t)y * w + x] = s;
    }
  // This pass reads only tmp, so gray can be overwritten in place, and rounding happens just once.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int i = -2; i <= 2; ++i) s += k[i + 2] * tmp[(size_t)std::clamp(y + i, 0, h - 1) * w + x];
      (*gray)[(size_t)y * w + x] = (uint8_t)((s + 128) / 256);
    }
}

struct Rotation {
  double c, s, cx, cy;
  void apply(double x, double y, double* ox, double* oy) const {
    *ox = cx + c * (x - cx) - s * (y - cy);
    *oy = cy + s * (x - cx) + c * (y - cy);
  }
};

// One posed camera of the sample on its own device.
struct PosedCamera {
  // device points at format and the scene camera is made with the address of image, so the object
  // must stay where it was built. The store holds it through a unique_ptr, so growing the store
  // does not move it.
  QV_IMAGE format{};
  TQVVideoCaptureDevice device;
  TQVCamera camera;
  QVX_IMAGE image = qvx_scene::size_only_image(kDeviceWidth, kDeviceHeight);
  std::unique_ptr<qvx_scene::Projector> lens;

  PosedCamera(float yaw_error, float pitch_error, float x_error) {
    format.plane_count = 1;
    format.planes[0].size = {kDeviceWidth, kDeviceHeight};
    device.image_format = &format;
    qvsvm_sample::PoseCamera(&camera, 0, &device);
    // The errors are added to the sample's pose, and the lens is built after Update so that it has
    // the shifted pose.
    camera.pos.yaw += yaw_error, camera.pos.pitch += pitch_error, camera.pos.coord.x += x_error;
    camera.Update();
    lens = std::make_unique<qvx_scene::Projector>(qvsvm_sample::SceneCameraOf(camera, &image));
  }
  mevra_vec2 project(double x, double y) const {
    double u = -1, v = -1, ix = -1, iy = -1;
    if (lens->project(x, y, &u, &v)) lens->to_image(u, v, &ix, &iy);
    return {(float)ix, (float)iy};
  }
};

std::vector<std::unique_ptr<PosedCamera>>& true_cameras() {
  static std::vector<std::unique_ptr<PosedCamera>> cameras;
  return cameras;
}

mevra_marker_point floor_point(double x, double y, float block) {
  mevra_marker_point p{};
  p.phy_x = (float)x, p.phy_y = (float)y;
  p.shape = 1, p.plane = 'z', p.block_size = block, p.weight = 1;
  return p;
}

// The floor and the floor positions of its targets.
qvx_scene::Floor build_floor(const Options& o, Picture* out) {
  const double ahead = qvsvm_sample::kVehicleLength + kBoardAhead;
  const double a = o.board_angle_deg * M_PI / 180;
  const Rotation r{std::cos(a), std::sin(a), 0, ahead};
  qvx_scene::Floor f;
  qvx_scene::Checkerboard b;
  // 7 x 5 squares have 6 x 4 inner crossings. x and y are the board's near left corner after
  // turning: unturned it lies at (-700, -500) from the centre, one square out from the first
  // crossing at (-500, -300).
  b.square = kSquare, b.cols = kColumns + 1, b.rows = kRows + 1, b.angle_deg = o.board_angle_deg;
  r.apply(-(kColumns + 1) * kSquare / 2, ahead - (kRows + 1) * kSquare / 2, &b.x, &b.y);
  f.boards.push_back(b);
  // Slot = row * kColumns + col, near row first. Crossings under the sheet are listed too, so a
  // completed board can be checked.
  for (int row = 0; row < kRows; ++row)
    for (int col = 0; col < kColumns; ++col) {
      double x, y;
      r.apply((col - (kColumns - 1) / 2.0) * kSquare, ahead + (row - (kRows - 1) / 2.0) * kSquare, &x, &y);
      out->board.push_back(floor_point(x, y, (float)kSquare));
    }
  // The sheet is centred 400 mm right of the board's centre and is 800 wide, so it begins between
  // the third column at -100 and the fourth at 100, and ends 100 past the board's edge at 700. It
  // turns with the board.
  if (o.hide_right_half) {
    double cx, cy;
    r.apply(2 * kSquare, ahead, &cx, &cy);
    f.rects.push_back({cx, cy, 4 * kSquare, (kRows + 2) * kSquare, o.board_angle_deg, f.quadrant[0]});
  }
  // The left marker comes first, from x = -2500 to -1500. Each marker adds four consecutive
  // points, a grouping that render relies on.
  for (double side : {-1.0, 1.0}) {
    const double cx = side * (kMarkerInner + kMarkerSide / 2);
    f.rects.push_back({cx, ahead, kMarkerSide, kMarkerSide, 0, {25, 25, 25}});
    const double left = cx - kMarkerSide / 2, right = cx + kMarkerSide / 2;
    const double near = ahead - kMarkerSide / 2, far = ahead + kMarkerSide / 2;
    for (auto [x, y] : {std::pair{left, near}, {right, near}, {left, far}, {right, far}})
      out->markers.push_back(floor_point(x, y, (float)kMarkerSide));
  }
  return f;
}

// The window around a set of image points, finely sampled.
bool window_around(const std::vector<mevra_vec2>& p, qvx_scene::RenderOptions* o) {
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  for (const mevra_vec2& q : p)
    x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
  o->supersample = 16;
  // Points from x = 100.7 to 180.2 give a window that starts at 84 and is 112 wide, if the picture
  // reaches that far. Clamping to the picture keeps paste inside the full image; a target well
  // outside leaves no positive size.
  o->window_x = std::max(0, (int)x0 - kWindowMargin);
  o->window_y = std::max(0, (int)y0 - kWindowMargin);
  o->window_width = std::min(kDeviceWidth, (int)x1 + kWindowMargin) - o->window_x;
  o->window_height = std::min(kDeviceHeight, (int)y1 + kWindowMargin) - o->window_y;
  return o->window_width > 0 && o->window_height > 0;
}

void paste(const qvx_scene::Scene& part, const qvx_scene::RenderOptions& o, qvx_scene::Scene* full) {
  for (int y = 0; y < part.height; ++y)
    memcpy(&full->rgb[((size_t)(y + o.window_y) * full->width + o.window_x) * 3],
           &part.rgb[(size_t)y * part.width * 3], (size_t)part.width * 3);
}

// The whole picture coarsely, the targets' surroundings finely.
void render(const PosedCamera& truth, const qvx_scene::Floor& floor, const Picture& p,
            qvx_scene::Scene* full) {
  const QVX_CAMERA scene_camera =
      qvsvm_sample::SceneCameraOf(truth.camera, const_cast<QVX_IMAGE*>(&truth.image));
  qvx_scene::RenderOptions coarse;
  coarse.supersample = 1;
  qvx_scene::render(scene_camera, floor, full, coarse);
  std::vector<std::vector<mevra_vec2>> targets;
  std::vector<mevra_vec2> board_outline;
  const qvx_scene::Checkerboard& b = floor.boards[0];
  const double a = b.angle_deg * M_PI / 180;
  for (int j = 0; j <= b.rows; ++j)
    for (int i = 0; i <= b.cols; ++i)
      board_outline.push_back(truth.project(b.x + b.square * (i * std::cos(a) - j * std::sin(a)),
                                            b.y + b.square * (i * std::sin(a) + j * std::cos(a))));
  targets.push_back(board_outline);
  // Each marker gets its own window from four true positions, so marker_truth must be filled
  // before this runs.
  for (size_t m = 0; m < p.marker_truth.size(); m += 4)
    targets.push_back({p.marker_truth.begin() + (long)m, p.marker_truth.begin() + (long)m + 4});
  for (const std::vector<mevra_vec2>& t : targets) {
    qvx_scene::RenderOptions fine;
    if (!window_around(t, &fine)) continue;
    qvx_scene::Scene part;
    if (qvx_scene::render(scene_camera, floor, &part, fine)) paste(part, fine, full);
  }
}

Picture make_picture(const Options& o) {
  Picture p;
  const qvx_scene::Floor floor = build_floor(o, &p);
  true_cameras().push_back(std::make_unique<PosedCamera>(0, 0, 0));
  p.camera_index = (int)true_cameras().size() - 1;
  const PosedCamera& truth = *true_cameras().back();
  const PosedCamera given(o.yaw_error_deg, o.pitch_error_deg, o.x_error_mm);
  // The starting position goes into the record itself, the true one into a parallel list with the
  // same index.
  for (std::vector<mevra_marker_point>* list : {&p.board, &p.markers})
    for (mevra_marker_point& q : *list) {
      const mevra_vec2 g = given.project(q.phy_x, q.phy_y);
      q.img_x = g.x, q.img_y = g.y;
      (list == &p.board ? p.board_truth : p.marker_truth).push_back(truth.project(q.phy_x, q.phy_y));
    }
  qvx_scene::Scene scene;
  render(truth, floor, p, &scene);
  p.width = scene.width, p.height = scene.height;
  p.gray = scene.gray();
  blur_like_a_lens(&p.gray, p.width, p.height);
  return p;
}

}  // namespace

mevra_vec2 Picture::project(float x, float y) const {
  return true_cameras()[(size_t)camera_index]->project(x, y);
}

const Picture& picture(const Options& o) {
  // Each option that changes the picture has to be in the key, or two sets would share one
  // picture. Map nodes do not move, so returned references, and pixel pointers taken through
  // image(), stay valid as pictures are added.
  static std::map<std::tuple<float, bool, float, float, float>, Picture> cache;
  const auto key =
      std::make_tuple(o.board_angle_deg, o.hide_right_half, o.yaw_error_deg, o.pitch_error_deg, o.x_error_mm);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, make_picture(o)).first;
  return it->second;
}

}  // namespace mevra_test
