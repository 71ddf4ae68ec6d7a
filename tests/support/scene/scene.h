#pragma once
// qvx-test-scene: what a fisheye QVX_CAMERA sees of a procedural floor (z = 0), with the
// exact image positions of every checker corner and marker corner it drew. For detection,
// calibration and rendering tests and for sample data; not part of the system.
//
// Each sample inverts the camera's own model (lens polynomial by Newton, including the
// homogeneous w in the angle's norm), so the floor point behind any pixel maps back through
// QVX_CAMERA_MapPhyToStdCoord onto that pixel.
//
// Positions are continuous: pixel (i, j) spans [i, i + 1) x [j, j + 1), its centre is at
// (i + 0.5, j + 0.5). "cam" positions are camera image coordinates (what
// QVX_CAMERA_MapPhyToStdCoord answers); "image" positions are pixels of the rendered device
// image (they differ when the camera's area is a part of the image or mirrored).
#include <cstdint>
#include <string>
#include <vector>

#include "qvx_camera.h"

namespace qvx_scene {

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// Squares on the floor. Corner (i, j) of the grid lies at origin + i * square * U +
// j * square * V, U at angle_deg counter-clockwise from world +x, V 90 degrees further.
// Square (0, 0) is dark.
struct Checkerboard {
  double x = 0, y = 0;
  double angle_deg = 0;
  double square = 300;
  int cols = 6, rows = 4;
  Rgb dark{20, 20, 20}, light{235, 235, 235};
};

// A filled rectangle (marker) centred at (cx, cy), its width along angle_deg. Its corners are
// numbered counter-clockwise from the local (-width/2, -height/2).
struct FilledRect {
  double cx = 0, cy = 0, width = 600, height = 400, angle_deg = 0;
  Rgb color{25, 25, 25};
};

// A filled convex quadrilateral, its corners (x[k], y[k]) in order around it (either way).
struct FilledQuad {
  double x[4] = {}, y[4] = {};
  Rgb color{25, 25, 25};
};

struct Circle {
  double cx = 0, cy = 0, radius = 200;
  Rgb color{20, 20, 90};
};

// Later entries cover earlier ones: quadrants, boards, rectangles, quadrilaterals, circles.
struct Floor {
  Rgb quadrant[4] = {
      {200, 190, 170}, {170, 200, 185}, {185, 175, 205}, {205, 200, 160}};  // +x+y, -x+y, -x-y, +x-y
  Rgb sky{135, 180, 235};
  Rgb outside_lens{0, 0, 0};
  std::vector<Checkerboard> boards;
  std::vector<FilledRect> rects;
  std::vector<FilledQuad> quads;
  std::vector<Circle> circles;
};

// The floor's colour at a floor point (what a sample that lands there shows).
Rgb floor_color(const Floor& floor, double x, double y);

struct RenderOptions {
  int supersample = 4;         // s x s samples per pixel
  bool adaptive = true;        // full supersampling only where the pixel's corner samples differ
  double field_of_view = 190;  // degrees; beyond it (or the polynomial's rising range) is outside the lens
  // A part of the image to render instead of the whole (width 0: the whole image). The scene
  // is then the window's size; features keep whole-image positions.
  int window_x = 0, window_y = 0, window_width = 0, window_height = 0;
};

// A drawn feature point. For board corners object is the board, (i, j) the grid corner; for
// marker corners object is the marker and i the corner number (j 0); for circles i = j = 0.
struct Feature {
  int object = 0, i = 0, j = 0;
  double world_x = 0, world_y = 0;
  double cam_x = 0, cam_y = 0;
  double image_x = 0, image_y = 0;
};

struct Scene {
  int width = 0, height = 0;  // the attached image's size
  std::vector<uint8_t> rgb;   // width * height * 3, top row first
  std::vector<Feature> checker_corners, marker_corners, circle_centres;

  std::vector<uint8_t> gray() const;  // (r + 2g + b) / 4 per pixel
};

enum class Hit { floor, sky, outside_lens };

// The camera's model in double precision, built from its float world_to_cam matrix so that it
// agrees with QVX_CAMERA_MapPhyToStdCoord. Build once, use for many points.
class Projector {
 public:
  explicit Projector(const QVX_CAMERA& cam, const RenderOptions& options = {});
  bool valid() const { return valid_; }
  // The floor point seen at camera image coordinates (cam_x, cam_y).
  Hit unproject(double cam_x, double cam_y, double* world_x, double* world_y) const;
  // Camera image coordinates of a floor point; false outside the lens field.
  bool project(double world_x, double world_y, double* cam_x, double* cam_y) const;
  // Camera image coordinates to device image pixels (area offset and mirroring) and back;
  // from_image is false outside the camera's area.
  void to_image(double cam_x, double cam_y, double* image_x, double* image_y) const;
  bool from_image(double image_x, double image_y, double* cam_x, double* cam_y) const;
  double area_width() const { return W_; }
  double area_height() const { return H_; }

 private:
  double poly(double t) const;
  double dpoly(double t) const;
  double solve_theta(double radius) const;
  double qw_of(double x, double y) const;

  double w_ = 0, h_ = 0, W_ = 0, H_ = 0, cx_ = 0, cy_ = 0, fx_ = 1, fy_ = 1;
  double k_[4] = {0, 0, 0, 0};
  double A_[3][3] = {}, b_[3] = {}, row3_[4] = {};  // q = A p + b, qw = row3 . (p, 1)
  double Ainv_[3][3] = {};
  double c_[3] = {};  // camera centre in world
  double sign_ = 1;   // sign of the polynomial's slope at 0
  double theta_max_ = 0, r_max_ = 0;
  bool mirror_x_ = false, mirror_y_ = false;
  double minx_ = 0, miny_ = 0;
  bool valid_ = false;
};

// Renders the whole attached image: the camera's area shows the floor, the rest is black.
// false when the camera has no image or an empty area.
bool render(const QVX_CAMERA& cam, const Floor& floor, Scene* out, const RenderOptions& options = {});

// Blurs the picture (Gaussian of blur_sigma px per axis; 0 none) and adds Gaussian noise of
// noise_sigma grey levels to every channel, drawn from seed; what a lens and a sensor make of it.
void spoil(Scene* scene, double blur_sigma, double noise_sigma, uint32_t seed);

bool write_png(const Scene& scene, const std::string& path);
// Ground truth: camera record, floor, and every drawn feature.
std::string ground_truth_json(const QVX_CAMERA& cam, const Floor& floor, const Scene& scene,
                              const std::string& png_name = "");
bool write_files(const QVX_CAMERA& cam, const Floor& floor, const Scene& scene, const std::string& png_path,
                 const std::string& json_path);

// A floor around a car at the origin (x forward, y left, millimetres): one board, two markers
// and a circle in front of, behind and beside the car.
Floor default_floor();
// Surround cameras 0 front, 1 rear, 2 left, 3 right on that car, fisheye lens for a 1280 x 800
// image; the image record is the caller's (only its first plane's size is read).
void preset_camera(QVX_CAMERA* cam, int index, QVX_IMAGE* image);
// An image record that carries only a first-plane size.
QVX_IMAGE size_only_image(int width, int height);

// What GL's linear filter gives at a continuous position of the picture (texel centres at
// half-integers, edges clamped), per channel.
void sample_bilinear(const Scene& scene, float x, float y, float rgb[3]);
// Whether each channel of px lies within tol of the range the texels around (x, y) span: what
// a coordinate a fraction of a texel off could still show.
bool within_neighbourhood(const Scene& scene, float x, float y, const uint8_t* px, int tol);

}  // namespace qvx_scene
