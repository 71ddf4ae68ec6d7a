#include "sample.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <vector>

#include "capture/qvsvm_capture.h"
#include "sample_atlas.h"

extern char** environ;

namespace qvsvm_sample {

// Mounted high and tilted down so that each picture holds the floor from the car's edge out
// to a few metres; the sides look almost straight down.
const SampleCamera kCameras[kCameraCount] = {
    {"front", {{0, kVehicleLength - 100, 650}, 0, -35, 0}, {640, 400}, {330, -12, 2.5f, -0.4f}},
    {"rear", {{0, 100, 900}, 180, -45, 0}, {645, 395}, {332, -12, 2.5f, -0.4f}},
    {"left", {{-kVehicleWidth / 2 - 60, 2700, 1000}, 90, -62, 0}, {638, 402}, {328, -12, 2.5f, -0.4f}},
    {"right", {{kVehicleWidth / 2 + 60, 2700, 1000}, -90, -62, 0}, {642, 398}, {331, -12, 2.5f, -0.4f}},
};

// Front and rear: between the bumper and the board; sides: between the car and the board,
// ahead of and behind the floor beside the car's middle, which the top-view tests read. Sizes
// and places keep the ellipse detector's centres within a pixel of the discs' centres.
const Ox4Disc kOx4Discs[kCameraCount][4] = {
    {{-550, 5000, 80}, {550, 5000, 80}, {550, 4750, 80}, {-550, 4750, 80}},
    {{400, -450, 80}, {-400, -450, 80}, {-400, -150, 70}, {400, -150, 70}},
    {{-1350, 1350, 100}, {-1350, 3400, 80}, {-1050, 3400, 80}, {-1050, 1350, 100}},
    {{1350, 3400, 80}, {1350, 1350, 100}, {1050, 1350, 100}, {1050, 3400, 80}},
};

namespace {

// The sample floor, with or without the boards at the car's corners.
qvx_scene::Floor floor_of(double extra_length, bool corner_boards) {
  qvx_scene::Floor f;
  // The quadrants meet under the rear bumper: +x+y, -x+y, -x-y, +x-y.
  f.quadrant[0] = {200, 150, 90};
  f.quadrant[1] = {90, 170, 120};
  f.quadrant[2] = {110, 120, 200};
  f.quadrant[3] = {190, 190, 110};
  // Checkerboards in front, behind and on both sides, markers at the corners, and a circle
  // on each axis, as a calibration floor lays them out. The smart layout's chequerboards are
  // the interior crossings of these four boards.
  f.boards.push_back(
      {-900, kVehicleLength + 700 + extra_length, 0, 300, 6, 4, {20, 20, 20}, {235, 235, 235}});
  f.boards.push_back({900, -700, 180, 300, 6, 4, {20, 20, 20}, {235, 235, 235}});
  f.boards.push_back({-kVehicleWidth / 2 - 1900, 1100, 0, 300, 4, 8, {20, 20, 20}, {235, 235, 235}});
  f.boards.push_back({kVehicleWidth / 2 + 700, 1100, 0, 300, 4, 8, {20, 20, 20}, {235, 235, 235}});
  // One board at each corner of the car, seen by the two cameras beside it far out in their
  // lenses, where the Ox4 fit tells the lens centre from the camera's angles.
  if (corner_boards)
    for (double y : {-600.0, kVehicleLength - 600.0})
      for (double x : {-kVehicleWidth / 2 - 1200, kVehicleWidth / 2})
        f.boards.push_back({x, y, 0, 300, 4, 4, {20, 20, 20}, {235, 235, 235}});
  for (double x : {-2400.0, 2400.0})
    for (double y : {-1800.0, kVehicleLength + 1800.0}) f.rects.push_back({x, y, 600, 400, 0, {25, 25, 25}});
  // The smart layout's markers: vehicle-left and vehicle-right, in front and behind.
  const double front = kVehicleLength + kSmart.margin + kSmart.marker_y_offset + extra_length,
               rear = -(kSmart.margin + kSmart.marker_y_offset), half = kSmart.marker / 2;
  for (double cx : {-(kSmart.marker_distance + half), kSmart.marker_distance + half})
    for (double cy : {front + half, rear - half})
      f.rects.push_back({cx, cy, kSmart.marker, kSmart.marker, 0, {25, 25, 25}});
  f.circles.push_back({0, kVehicleLength + 3200, 250, {20, 20, 90}});
  f.circles.push_back({0, -3200, 250, {20, 20, 90}});
  for (const auto& camera : kOx4Discs)
    for (const Ox4Disc& d : camera) f.circles.push_back({d.x, d.y, d.radius, {30, 30, 30}});
  return f;
}

}  // namespace

qvx_scene::Floor SampleFloor(double extra_length) { return floor_of(extra_length, true); }

std::vector<vec3_f32> MarkerPositions(int i) {
  const qvx_scene::Checkerboard b = SampleFloor().boards[(size_t)i];
  const double c = std::cos(b.angle_deg * M_PI / 180), s = std::sin(b.angle_deg * M_PI / 180);
  const int row_step = b.rows > 4 ? 2 : 1;
  std::vector<vec3_f32> out;
  for (int j = 1; j < b.rows; j += row_step)
    for (int k = 1; k < b.cols; ++k)
      out.push_back({(float)std::lround(b.x + b.square * (k * c - j * s)),
                     (float)std::lround(b.y + b.square * (k * s + j * c)), 0});
  return out;
}

// The rectangle detection follows sides leaning one way in each half of a picture, and in the
// right half upright sides only while they lean by a third to one; the segments of each side
// must run on to its corners. Each marker is turned so that both cameras beside it see its sides
// leaning their way. Front left: its sides across the car turned by 16 degrees at the bumper and
// 8 further out (the side camera needs the one, the front camera the other), its sides along
// the car by 12. Front right: a square nearer the bumper, where the front camera's right half
// follows its sides. Rear right: a square turned by 8 degrees. Rear left: out from the car's
// side by 1.9 m and behind it by 0.4 m, its sides along the car turned by 28 degrees, those
// across it by 7 and 10. Nearer, beside the rear camera, its sides along the car lean too little
// in the right half of the rear picture (0.09 to 0.37 at 1 m out), and the left camera sees them
// end-on; out there the rear camera sees them leaning by 0.39 to 0.64 and the left camera its
// sides across the car leaning like "/" by 0.6 to 0.8, those along it like "\".
const qvx_scene::FilledQuad kEvaluationQuads[4] = {
    {{-1797, -1043, -1194, -1971}, {4115, 4331, 5043, 4934}, {25, 25, 25}},
    {{980, 1578, 1620, 1022}, {4622, 4580, 5178, 5220}, {25, 25, 25}},
    {{-4320, -3250, -2770, -3790}, {-1475, -1280, -355, -475}, {25, 25, 25}},
    {{1360, 2152, 2040, 1248}, {-252, -140, 652, 540}, {25, 25, 25}},
};

qvx_scene::Floor EvaluationFloor() {
  qvx_scene::Floor f = floor_of(0, false);
  f.quads.assign(std::begin(kEvaluationQuads), std::end(kEvaluationQuads));
  return f;
}

namespace {

std::string vec2(float x, float y) {
  char b[96];
  snprintf(b, sizeof b, "{ x: %.9g, y: %.9g }", x, y);
  return b;
}

std::string markers_entry(int i) {
  std::string t = "      cal_info: [\n";
  for (const vec3_f32& p : MarkerPositions(i)) {
    char m[160];
    snprintf(m, sizeof m,
             "        { pos_phy: { x: %.9g, y: %.9g, z: 0 }, pos_img: { x: 0, y: 0 }, anchor: 0 },\n", p.x,
             p.y);
    t += m;
  }
  return t + "      ],\n";
}

std::string camera_entry(int i) {
  const SampleCamera& c = kCameras[i];
  char b[512];
  snprintf(b, sizeof b,
           "    %s: { device: 'dev%d', area: { left: 0, top: 0, right: 1, bottom: 1 },\n"
           "      pos: { coord: { x: %.9g, y: %.9g, z: %.9g }, yaw: %.9g, pitch: %.9g, roll: %.9g },\n"
           "      lens: { center: %s, fov: 190, axis: { x: 0, y: 0, z: 1, w: 0 },\n"
           "              crv: { x: %.9g, y: %.9g, z: %.9g, w: %.9g } },\n",
           c.name, i, c.pos.coord.x, c.pos.coord.y, c.pos.coord.z, c.pos.yaw, c.pos.pitch, c.pos.roll,
           vec2(c.center.x, c.center.y).c_str(), c.crv.x, c.crv.y, c.crv.z, c.crv.w);
  return b + markers_entry(i) + "      scale: { x: 1, y: 1 } },\n";
}

// The Ox4 pattern: the marker base [width, length] (placed centred on the car, its length
// grown by the calibration's extra length: with kOx4ExtraLength its rear edge lies at y -400
// and its front edge at 5000), and per camera one entry whose frame is anchored at the base's front ("fr")
// or rear ("bk") edge with its first axis to the right of the camera's picture and its second
// away from the car. The marks land on the camera's discs; the checkers are the interior
// crossings of its board and of the two corner boards beside it. Each side camera leaves a
// quarter of its picture out towards the front (a fifth by default): there the floor-only
// pictures show the front discs, which the car's body would hide.
const char kOx4Pattern[] =
    "  cal_panel: { Ox4: { base: [2100, 4200],\n"
    "    front: [ { coord: { anchor: 'fr', origin: [0, 0], x_axis: [1, 0] },\n"
    "      marks: { size: [1100, 250], origin: [-550, 0] },\n"
    "      checkers: [ { x: [-600, -300, 0, 300, 600], y: [600, 900, 1200] },\n"
    "                  { x: [-1800, -1500, -1200, 1200, 1500, 1800], y: [-700, -400, -100] } ] } ],\n"
    "    rear: [ { coord: { anchor: 'bk', origin: [0, 0], x_axis: [-1, 0] },\n"
    "      marks: { size: [800, 300], origin: [-400, 50] },\n"
    "      checkers: [ { x: [-600, -300, 0, 300, 600], y: [600, 900, 1200] },\n"
    "                  { x: [-1800, -1500, -1200, 1200, 1500, 1800], y: [-700, -400, -100] } ] } ],\n"
    "    left: [ { coord: { anchor: 'bk', origin: [-1050, 0], x_axis: [0, 1] },\n"
    "      marks: { size: [2050, 300], origin: [1750, 300], excl: [0.2, 0.4, 0.25, 0] },\n"
    "      checkers: [ { x: [1800, 2100, 2400, 2700, 3000, 3300, 3600], y: [850, 1150, 1450] },\n"
    "                  { x: [100, 400, 700, 4700, 5000, 5300], y: [150, 450, 750] } ] } ],\n"
    "    right: [ { coord: { anchor: 'fr', origin: [1050, 0], x_axis: [0, -1] },\n"
    "      marks: { size: [2050, 300], origin: [1600, 300], excl: [0.25, 0.4, 0.2, 0] },\n"
    "      checkers: [ { x: [1800, 2100, 2400, 2700, 3000, 3300, 3600], y: [850, 1150, 1450] },\n"
    "                  { x: [100, 400, 700, 4700, 5000, 5300], y: [150, 450, 750] } ] } ],\n"
    "    },\n";

// The smart method's targets (kSmart) as the marker configuration "sample".
std::string smart_layout() {
  const SmartLayout& l = kSmart;
  char b[768];
  snprintf(b, sizeof b,
           "    Smart: { selected_marker: 'sample', marker_configs: { sample: {\n"
           "      pattern: { marker_shape: 'rect', marker_blocksize: %g,\n"
           "        checker_dims: [%d, %d], checker_blocksize: %g },\n"
           "      align: { front_margin: %g, rear_margin: %g, left_marker: %g, right_marker: %g,\n"
           "        left_marker_y_offset: %g, right_marker_y_offset: %g,\n"
           "        left_marker_to_checker: %g, right_marker_to_checker: %g } } } },\n",
           l.marker, l.columns, l.rows, l.square, l.margin, l.margin, l.marker_distance, l.marker_distance,
           l.marker_y_offset, l.marker_y_offset, l.marker_to_checker, l.marker_to_checker);
  return b;
}

// Shader key, type letter, source file below shaders/ (read as <file>.qvs).
struct ShaderFile {
  const char* key;
  char type;
  const char* file;
};
const ShaderFile kShaders[] = {
    {"general_v", 'v', "general.vert"},
    {"general_f", 'f', "general.frag"},
    {"general_2d_v", 'v', "general_2d.vert"},
    {"drawing_v", 'v', "drawing.vert"},
    {"drawing_f", 'f', "drawing.frag"},
    {"proj_to_cam_v", 'v', "proj_to_cam.vert"},
    {"proj_to_phy_v", 'v', "proj_to_phy.vert"},
    {"proj_to_phy_f", 'f', "proj_to_phy.frag"},
    {"proj_to_phy_w_f", 'f', "proj_to_phy_w.frag"},
    {"proj_to_phy_l_f", 'f', "proj_to_phy_l.frag"},
    {"proj_to_phy_lw_f", 'f', "proj_to_phy_lw.frag"},
    {"vehicle_v", 'v', "vehicle.vert"},
    {"phong_f", 'f', "phong.frag"},
    {"matte_f", 'f', "matte.frag"},
    {"reflect_f", 'f', "reflect.frag"},
    {"chrome_f", 'f', "chrome.frag"},
};
// The programs the renderer finds by name: the general, 2D, drawing and camera-projection
// programs, the four lens programs (tinted and white, polynomial and linear) and the four
// vehicle materials.
const char* kPrograms[][3] = {
    {"general", "general_v", "general_f"},
    {"general_2d", "general_2d_v", "general_f"},
    {"drawing", "drawing_v", "drawing_f"},
    {"proj_to_cam", "proj_to_cam_v", "general_f"},
    {"proj_to_phy", "proj_to_phy_v", "proj_to_phy_f"},
    {"proj_to_phy_w", "proj_to_phy_v", "proj_to_phy_w_f"},
    {"proj_to_phy_l", "proj_to_phy_v", "proj_to_phy_l_f"},
    {"proj_to_phy_lw", "proj_to_phy_v", "proj_to_phy_lw_f"},
    {"phong", "vehicle_v", "phong_f"},
    {"matte", "vehicle_v", "matte_f"},
    {"reflect", "vehicle_v", "reflect_f"},
    {"chrome", "vehicle_v", "chrome_f"},
};

// The files the shaders include, packed beside them.
const char* const kShaderIncludes[] = {"lens.glsl"};

std::string renderer_entry() {
  std::string s = "  renderer: { gles2_0: {\n    shader: {\n";
  for (const ShaderFile& f : kShaders)
    s +=
        "      " + std::string(f.key) + ": { type: '" + f.type + "', src_file: 'shaders/" + f.file + "' },\n";
  s += "    },\n    program: {\n";
  for (const auto& p : kPrograms)
    s += "      " + std::string(p[0]) + ": { vtx: '" + p[1] + "', frag: '" + p[2] + "' },\n";
  return s + "    } } },\n";
}

}  // namespace

std::string ConfigText(bool demo, int ui_style, int display_width, int display_height) {
  char head[1024];
  snprintf(head, sizeof head,
           "{\n"
           "  options: { ui_style: %d, demo_mode: %s },\n"
           "  camera_config: '%s',\n"
           "  display: { main: { desc: 'qvsvm sample', size: { width: %d, height: %d }, pixel_format: 'RGBA' "
           "} },\n"
           "  capture: {\n"
           "    image_format: { bgra: { pixel_format: 'BGRA', planes: [ { size: { width: %d, height: %d },"
           " bytes_per_line: %d } ] } },\n"
           "    driver: { files: { path: 'cap_v4l2' } },\n"
           "    device: {\n",
           ui_style, demo ? "true" : "false", kCameraTypeName, display_width, display_height, kDeviceWidth,
           kDeviceHeight, kDeviceWidth * 4);
  std::string s = head;
  for (int i = 0; i < kCameraCount; ++i)
    s += "      dev" + std::to_string(i) + ": { driver: 'files', dev_id: 'cam" + std::to_string(i) +
         "', image_format: 'bgra' },\n";
  s += "    } },\n  camera: {\n";
  for (int i = 0; i < kCameraCount; ++i) s += camera_entry(i);
  s += "  },\n" + std::string(kOx4Pattern) + smart_layout() + "  },\n" + renderer_entry();
  char vehicle[512];
  snprintf(vehicle, sizeof vehicle,
           "  vehicle: { model: 'sample' },\n"
           "  vehicle_db: { sample: { model: 'models/car.ply', length: %.9g, width: %.9g, height: %.9g,"
           " wheelbase: 2700, rear_overhang: 900, front_wheel_track: 1560, rear_wheel_track: 1570,"
           " steering_wheel_cw: 540, steering_wheel_ccw: -540, tire_width: 225 } }\n"
           "}\n",
           kVehicleLength, kVehicleWidth, kVehicleHeight);
  return s + vehicle;
}

// Scatter in thousandths: 30 mm and 2 degrees of pose, 5 px of lens centre, the curve's
// coefficients by a few per cent of their size, 1 % of scale.
std::string CameraTypeText() {
  std::string s = "{\n  camera: {\n";
  for (const SampleCamera& c : kCameras) {
    char b[1024];
    snprintf(
        b, sizeof b,
        "    %s: { area: { left: 0, top: 0, right: 1, bottom: 1 },\n"
        "      pos: { coord: [%.9g, %.9g, %.9g], yaw: %.9g, pitch: %.9g, roll: %.9g },\n"
        "      lens: { center: [%.9g, %.9g], fov: 190, axis: [0, 0, 1, 0], crv: [%.9g, %.9g, %.9g, %.9g] },\n"
        "      scale: [1, 1],\n"
        "      pos_std: { coord: [30000, 30000, 30000], yaw: 2000, pitch: 2000, roll: 2000 },\n"
        "      lens_std: { center: [5000, 5000], fov: 0, axis: [0, 0, 0, 0], crv: [3000, 500, 100, 20] },\n"
        "      scale_std: [10, 10] }",
        c.name, c.pos.coord.x, c.pos.coord.y, c.pos.coord.z, c.pos.yaw, c.pos.pitch, c.pos.roll, c.center.x,
        c.center.y, c.crv.x, c.crv.y, c.crv.z, c.crv.w);
    // no comma after the last member: the camera-type reader takes JSON, not script
    s += (&c == kCameras ? "" : ",\n") + std::string(b);
  }
  return s + "\n  }\n}\n";
}

void PoseCamera(TQVCamera* camera, int index, TQVVideoCaptureDevice* device) {
  const SampleCamera& c = kCameras[index];
  camera->device = device;
  camera->area = {0, 0, 1, 1};
  camera->pos = c.pos;
  camera->lens.center = c.center;
  camera->lens.fov = 190;
  camera->lens.axis = {0, 0, 1, 0};
  camera->lens.crv = c.crv;
  camera->scale = {1, 1};
  camera->Update();
}

QVX_CAMERA SceneCameraOf(const TQVCamera& camera, QVX_IMAGE* image) {
  QVX_CAMERA q;
  QVX_CAMERA_Init(&q);
  q.image = image;
  q.center = {camera.lens.center.x, camera.lens.center.y};
  q.k[0] = camera.lens.crv.x, q.k[1] = camera.lens.crv.y, q.k[2] = camera.lens.crv.z,
  q.k[3] = camera.lens.crv.w;
  q.f = {camera.scale.x, camera.scale.y};
  q.area = camera.area;
  memcpy(q.world_to_cam.m, camera.view.m, sizeof q.world_to_cam.m);
  return q;
}

qvx_scene::Projector ProjectorOf(const TQVCamera& camera, QVX_IMAGE* image) {
  return qvx_scene::Projector(SceneCameraOf(camera, image));
}

namespace {

bool write_text(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  return f.good();
}

bool make_dirs(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at)
    if (at == path.size() || path[at] == '/') {
      const std::string part = path.substr(0, at);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  return true;
}

// The package tool run on two paths, without a shell between.
bool pack(const std::string& tool, const std::string& plain, const std::string& package) {
  std::vector<std::string> args = {tool, "encrypt", plain, package};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The car's meshes in model units (metres), x right, y forward from the rear bumper, z up.
// Every face has vertices of its own carrying the face's normal, so that the lighting shows
// each panel flat; the colours sit on the faces, as the core reads them.
struct P3 {
  float x, y, z;
};

P3 operator+(P3 a, P3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
P3 operator-(P3 a, P3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 operator*(P3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
P3 lerp(P3 a, P3 b, float t) { return a + (b - a) * t; }

// The unit normal of a planar polygon (Newell's sum), counter-clockwise seen from outside.
P3 normal_of(const std::vector<P3>& p) {
  P3 n{0, 0, 0};
  for (size_t i = 0; i < p.size(); ++i) {
    const P3 a = p[i], b = p[(i + 1) % p.size()];
    n = n + P3{(a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y)};
  }
  const float l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  return l > 0 ? n * (1 / l) : n;
}

struct Mesh {
  std::vector<P3> at, normal;
  struct Triangle {
    uint32_t v[3];
    qvx_scene::Rgb rgb;
  };
  std::vector<Triangle> triangles;

  // A polygon's triangles (indices into p), in one colour.
  void add(const std::vector<P3>& p, const std::vector<std::array<uint32_t, 3>>& tris, qvx_scene::Rgb rgb) {
    const uint32_t base = (uint32_t)at.size();
    const P3 n = normal_of(p);
    for (const P3& q : p) at.push_back(q), normal.push_back(n);
    for (const auto& t : tris) triangles.push_back({{base + t[0], base + t[1], base + t[2]}, rgb});
  }
  // A convex polygon, as a fan.
  void add(const std::vector<P3>& p, qvx_scene::Rgb rgb) {
    std::vector<std::array<uint32_t, 3>> fan;
    for (uint32_t i = 1; i + 1 < p.size(); ++i) fan.push_back({0, i, i + 1});
    add(p, fan, rgb);
  }
  // An upright box from lo to hi.
  void box(P3 lo, P3 hi, qvx_scene::Rgb rgb) {
    const auto c = [&](int k) { return P3{k & 4 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 1 ? hi.z : lo.z}; };
    static const int kFaces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                                     {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    for (const auto& f : kFaces) add({c(f[0]), c(f[1]), c(f[2]), c(f[3])}, rgb);
  }
};

std::string ply_of(const Mesh& m) {
  std::ostringstream s;
  s << "ply\nformat ascii 1.0\nelement vertex " << m.at.size()
    << "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\n"
       "property float nz\nelement face "
    << m.triangles.size()
    << "\nproperty list uchar int vertex_indices\nproperty uchar red\nproperty uchar green\n"
       "property uchar blue\nproperty uchar alpha\nend_header\n";
  for (size_t i = 0; i < m.at.size(); ++i)
    s << m.at[i].x << ' ' << m.at[i].y << ' ' << m.at[i].z << ' ' << m.normal[i].x << ' ' << m.normal[i].y
      << ' ' << m.normal[i].z << '\n';
  for (const Mesh::Triangle& t : m.triangles)
    s << "3 " << t.v[0] << ' ' << t.v[1] << ' ' << t.v[2] << ' ' << (int)t.rgb.r << ' ' << (int)t.rgb.g << ' '
      << (int)t.rgb.b << " 255\n";
  return s.str();
}

// Ear clipping of a simple polygon that runs counter-clockwise in the (y, z) plane.
std::vector<std::array<uint32_t, 3>> triangulate_yz(const std::vector<P3>& p) {
  const auto cross = [&](uint32_t a, uint32_t b, uint32_t c) {
    return (p[b].y - p[a].y) * (p[c].z - p[a].z) - (p[b].z - p[a].z) * (p[c].y - p[a].y);
  };
  std::vector<uint32_t> left(p.size());
  for (uint32_t i = 0; i < left.size(); ++i) left[i] = i;
  std::vector<std::array<uint32_t, 3>> tris;
  while (left.size() > 3) {
    const size_t n = left.size();
    size_t ear = 0;
    for (; ear < n; ++ear) {
      const uint32_t a = left[(ear + n - 1) % n], b = left[ear], c = left[(ear + 1) % n];
      if (cross(a, b, c) <= 0) continue;  // a reflex corner
      bool empty = true;
      for (uint32_t q : left)
        if (q != a && q != b && q != c && cross(a, b, q) >= 0 && cross(b, c, q) >= 0 && cross(c, a, q) >= 0)
          empty = false;
      if (empty) break;
    }
    if (ear == n) break;  // not simple: what is left stays open
    tris.push_back({left[(ear + n - 1) % n], left[ear], left[(ear + 1) % n]});
    left.erase(left.begin() + (ptrdiff_t)ear);
  }
  if (left.size() == 3) tris.push_back({left[0], left[1], left[2]});
  return tris;
}

// A band of a strip across the car, from x0 to x1 (and mirrored to the left), in its own colour.
struct Lamp {
  float x0, x1;
  qvx_scene::Rgb rgb;
};
constexpr Lamp kHeadlights[] = {{0.48f, 0.80f, kCarHeadlight}, {0.0f, 0.40f, kCarTrim}};
constexpr Lamp kTaillights[] = {{0.52f, 0.84f, kCarTaillight}};

// A side outline point of the hull (y, z) with the colour of the strip from it to the next
// and the lamps that strip carries.
struct OutlinePoint {
  float y, z;
  qvx_scene::Rgb strip;
  std::span<const Lamp> lamps = {};
};

// The hull's side outline, counter-clockwise seen from the right: the sills with the wheel
// arches over the axles, the front bumper and the face with the headlights and the grille,
// the bonnet, the waist under the cabin, the boot lid, the tail with its lights and the rear
// bumper. The bumpers stand 4 cm proud of the faces.
std::vector<OutlinePoint> hull_outline() {
  std::vector<OutlinePoint> o = {{0.10f, 0.28f, kCarTrim}, {0.48f, 0.28f, kCarTrim}};
  const auto arch = [&](float axle) {
    constexpr int kSteps = 9;
    for (int i = 0; i <= kSteps; ++i) {
      const float a = (float)M_PI * (1 - (float)i / kSteps);
      o.push_back({axle + 0.42f * std::cos(a), 0.30f + 0.42f * std::sin(a), kCarTrim});
    }
  };
  arch(0.9f);
  o.push_back({1.32f, 0.28f, kCarTrim});
  o.push_back({3.18f, 0.28f, kCarTrim});
  arch(3.6f);
  const OutlinePoint rest[] = {
      {4.02f, 0.28f, kCarTrim}, {4.52f, 0.28f, kCarTrim}, {4.60f, 0.32f, kCarTrim},
      {4.60f, 0.47f, kCarTrim}, {4.56f, 0.47f, kCarHull}, {4.56f, 0.53f, kCarHull, kHeadlights},
      {4.56f, 0.64f, kCarHull}, {4.50f, 0.78f, kCarHull}, {4.20f, 0.86f, kCarHull},
      {3.40f, 0.96f, kCarHull}, {1.25f, 0.98f, kCarHull}, {0.40f, 0.95f, kCarHull},
      {0.06f, 0.88f, kCarHull}, {0.04f, 0.80f, kCarHull}, {0.04f, 0.74f, kCarHull, kTaillights},
      {0.04f, 0.62f, kCarHull}, {0.04f, 0.47f, kCarTrim}, {0.00f, 0.47f, kCarTrim},
      {0.00f, 0.32f, kCarTrim},
  };
  o.insert(o.end(), std::begin(rest), std::end(rest));
  return o;
}

// The outline without its points that lie on a straight line between their neighbours, as
// the side's triangulation takes it.
std::vector<P3> side_polygon(const std::vector<OutlinePoint>& outline, float x) {
  std::vector<P3> p;
  const size_t n = outline.size();
  for (size_t i = 0; i < n; ++i) {
    const OutlinePoint &a = outline[(i + n - 1) % n], &b = outline[i], &c = outline[(i + 1) % n];
    if (std::fabs((b.y - a.y) * (c.z - a.z) - (b.z - a.z) * (c.y - a.y)) > 1e-7f) p.push_back({x, b.y, b.z});
  }
  return p;
}

// One strip of the hull across the car between two outline points, with its lamps.
void add_strip(Mesh* m, const OutlinePoint& a, const OutlinePoint& b, float half_width) {
  struct Band {
    float x0, x1;
    qvx_scene::Rgb rgb;
  };
  std::vector<Band> bands;
  for (const Lamp& l : a.lamps) {
    bands.push_back({l.x0 > 0 ? l.x0 : -l.x1, l.x1, l.rgb});
    if (l.x0 > 0) bands.push_back({-l.x1, -l.x0, l.rgb});
  }
  std::sort(bands.begin(), bands.end(), [](const Band& p, const Band& q) { return p.x0 < q.x0; });
  const auto quad = [&](float x0, float x1, qvx_scene::Rgb rgb) {
    if (x1 > x0) m->add({{x0, a.y, a.z}, {x0, b.y, b.z}, {x1, b.y, b.z}, {x1, a.y, a.z}}, rgb);
  };
  float x = -half_width;
  for (const Band& band : bands) {
    quad(x, band.x0, a.strip);
    quad(band.x0, band.x1, band.rgb);
    x = band.x1;
  }
  quad(x, half_width, a.strip);
}

// The lower hull: its side outline drawn out across the car.
Mesh car_body() {
  const std::vector<OutlinePoint> outline = hull_outline();
  constexpr float kHalfWidth = 0.9f;
  Mesh m;
  const std::vector<P3> right = side_polygon(outline, kHalfWidth);
  const auto tris = triangulate_yz(right);
  m.add(right, tris, kCarHull);
  // the left side runs the other way round: its triangles are the right side's, mirrored
  const uint32_t n = (uint32_t)right.size();
  std::vector<P3> left;
  for (uint32_t i = 0; i < n; ++i) left.push_back({-kHalfWidth, right[n - 1 - i].y, right[n - 1 - i].z});
  std::vector<std::array<uint32_t, 3>> left_tris;
  for (const auto& t : tris) left_tris.push_back({n - 1 - t[0], n - 1 - t[2], n - 1 - t[1]});
  m.add(left, left_tris, kCarHull);
  for (size_t i = 0; i < outline.size(); ++i)
    add_strip(&m, outline[i], outline[(i + 1) % outline.size()], kHalfWidth);
  return m;
}

// The cabin's eight corners: its roof narrower and shorter than its foot, which lies deep in the
// hull, so that the faces cross the hull's top at a clear angle (the depth buffer cannot tell
// surfaces a few centimetres apart at the 3D view's distance).
struct Cabin {
  P3 foot[4] = {
      {-0.834f, 1.144f, 0.80f}, {0.834f, 1.144f, 0.80f}, {0.834f, 3.527f, 0.80f}, {-0.834f, 3.527f, 0.80f}};
  P3 roof[4] = {{-0.68f, 1.85f, 1.48f}, {0.68f, 1.85f, 1.48f}, {0.68f, 2.95f, 1.48f}, {-0.68f, 2.95f, 1.48f}};
  // The four slanted faces, counter-clockwise from outside, each from its foot's edge: rear
  // window, right side, windscreen, left side.
  std::array<P3, 4> face(int k) const {
    const int a = k, b = (k + 1) % 4;
    return {foot[a], foot[b], roof[b], roof[a]};
  }
};

// A part of a cabin face (foot f[0]-f[1], roof f[3]-f[2]): from u0 to u1 along the foot and v0
// to v1 up the face.
void add_face_part(Mesh* m, const std::array<P3, 4>& f, float u0, float u1, float v0, float v1,
                   qvx_scene::Rgb rgb) {
  const auto at = [&](float u, float v) { return lerp(lerp(f[0], f[1], u), lerp(f[3], f[2], u), v); };
  m->add({at(u0, v0), at(u1, v0), at(u1, v1), at(u0, v1)}, rgb);
}

// The panes of a cabin face: one band up the face, split along it into panes.
struct Glazing {
  float v0, v1;
  std::vector<std::pair<float, float>> panes;  // u ranges, in order along the foot
};

// The cabin: roof and pillars in the shell (painted), the windows in the body, which keeps its
// own colours. Panes and pillars share the faces' planes edge to edge, so that neither hides
// the other.
void add_cabin(Mesh* shell, Mesh* body) {
  const Cabin c;
  shell->add({c.roof[0], c.roof[1], c.roof[2], c.roof[3]}, kCarHull);
  const Glazing screen = {0.31f, 0.92f, {{0.07f, 0.93f}}};
  const Glazing side = {0.34f, 0.92f, {{0.10f, 0.47f}, {0.53f, 0.90f}}};
  const Glazing* glazing[4] = {&screen, &side, &screen, &side};  // rear, right, front, left
  for (int k = 0; k < 4; ++k) {
    const std::array<P3, 4> f = c.face(k);
    const Glazing& g = *glazing[k];
    add_face_part(shell, f, 0, 1, 0, g.v0, kCarHull);
    add_face_part(shell, f, 0, 1, g.v1, 1, kCarHull);
    float u = 0;
    for (const auto& [u0, u1] : g.panes) {
      add_face_part(shell, f, u, u0, g.v0, g.v1, kCarHull);
      add_face_part(body, f, u0, u1, g.v0, g.v1, kCarWindow);
      u = u1;
    }
    add_face_part(shell, f, u, 1, g.v0, g.v1, kCarHull);
  }
}

// The front right tyre on its wheel: a tread of 24 flats round the axle, the rim's disc and
// the hub on the outer face (+x; the core mirrors the wheel for the left side).
Mesh car_tire() {
  constexpr int kFlats = 24;
  constexpr float kInner = 0.67f, kOuter = 0.89f, kAxleY = 3.6f, kRadius = 0.33f, kRim = 0.21f, kHub = 0.07f;
  const auto round = [&](float x, float r, int i) {
    const float a = 2 * (float)M_PI * (float)i / kFlats;
    return P3{x, kAxleY + r * std::cos(a), kRadius + r * std::sin(a)};
  };
  Mesh m;
  std::vector<P3> hub, inner;
  for (int i = 0; i < kFlats; ++i) {
    m.add({round(kInner, kRadius, i), round(kInner, kRadius, i + 1), round(kOuter, kRadius, i + 1),
           round(kOuter, kRadius, i)},
          kCarTread);
    m.add({round(kOuter, kRadius, i), round(kOuter, kRadius, i + 1), round(kOuter, kRim, i + 1),
           round(kOuter, kRim, i)},
          kCarTread);
    m.add({round(kOuter, kRim, i), round(kOuter, kRim, i + 1), round(kOuter, kHub, i + 1),
           round(kOuter, kHub, i)},
          kCarRim);
    hub.push_back(round(kOuter, kHub, i));
    inner.push_back(round(kInner, kRadius, kFlats - i));
  }
  m.add(hub, kCarTrim);
  m.add(inner, kCarTread);
  return m;
}

// The car: lower hull, painted cabin with its windows, the front right tyre (the model mirrors
// it to the others and the renderer places, steers and rolls each) and one sensor zone.
bool write_car(const std::string& dir) {
  Mesh body = car_body(), shell;
  add_cabin(&shell, &body);
  Mesh pdc;
  pdc.box({-0.3f, 4.6f, 0.0f}, {0.3f, 5.2f, 0.01f}, {230, 200, 0});
  return write_text(dir + "/car.body.ply", ply_of(body)) &&
         write_text(dir + "/car.shell.ply", ply_of(shell)) &&
         write_text(dir + "/car.tire.ply", ply_of(car_tire())) &&
         write_text(dir + "/car.pdc.ply", ply_of(pdc));
}

std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return f ? s.str() : std::string();
}

std::string write_shaders(const std::string& dir, const Tools& tools) {
  std::vector<const char*> files;
  for (const ShaderFile& f : kShaders) files.push_back(f.file);
  files.insert(files.end(), std::begin(kShaderIncludes), std::end(kShaderIncludes));
  for (const char* file : files) {
    const std::string source = tools.shaders + "/" + file, plain = dir + "/shaders/" + file;
    const std::string text = read_text(source);
    if (text.empty()) return "cannot read " + source;
    if (!write_text(plain, text) || !pack(tools.pack, plain, plain + ".qvs")) return "cannot pack " + plain;
    remove(plain.c_str());
  }
  return "";
}

// The on-device screen tables of the core's data, as they ship.
std::string copy_screen_tables(const std::string& dir, const Tools& tools) {
  for (const char* file : {"screen_layout_f0.tbl", "screen_layout_f1.tbl", "screen_layout_f2.tbl",
                           "screen_items_f1.tbl", "screen_items_f2.tbl", "screen_nav_f1.tbl",
                           "screen_nav_f2.tbl", "labels_f0.tbl", "labels_f1.tbl", "labels_f2.tbl"}) {
    const std::string source = tools.tables + "/" + file, target = dir + "/ui/" + file;
    const std::string bytes = read_text(source);
    if (bytes.empty()) return "cannot read " + source;
    if (!write_text(target, bytes)) return "cannot write " + target;
  }
  return "";
}

// Each camera's picture through its own pose and lens, as the BGRA device of its tile.
std::string write_pictures(const std::string& dir, const qvx_scene::Floor& floor) {
  QV_IMAGE format{};
  format.plane_count = 1;
  format.planes[0].size = {(int16_t)kDeviceWidth, (int16_t)kDeviceHeight};
  TQVVideoCaptureDevice device;
  device.image_format = &format;
  QVX_IMAGE image = qvx_scene::size_only_image(kDeviceWidth, kDeviceHeight);
  for (int i = 0; i < kCameraCount; ++i) {
    TQVCamera camera;
    PoseCamera(&camera, i, &device);
    qvx_scene::Scene scene;
    if (!qvx_scene::render(SceneCameraOf(camera, &image), floor, &scene))
      return std::string("cannot render camera ") + kCameras[i].name;
    const std::string path = dir + "/cam" + std::to_string(i) + ".png";
    if (!qvx_scene::write_png(scene, path)) return "cannot write " + path;
  }
  return write_text(dir + "/cap_file.list", "cam%d.png\n") ? "" : "cannot write cap_file.list";
}

}  // namespace

std::string SettingsText(bool demo) {
  // the file stores 0 for "on"
  return std::string("view mode : 1 \ntop view : 1 \nvehicle color : 0 \nbvm : 0 \nlanguage : 0 \n") +
         "parking : 0 \ncan_comm : 1 \npdc_mode : " + (demo ? "0" : "1") +
         " \ncolor_correction : 1 \ndrv_rec : 0\n";
}

std::string DemoViewTuneText() {
  return R"({"version":6,"reorders":{)"
         R"("normal":[{"reorder_type":12},{"reorder_type":0},{"reorder_type":1},{"reorder_type":2},)"
         R"({"reorder_type":3},{"reorder_type":4},{"reorder_type":5}],)"
         R"("rear":[{"reorder_type":1},{"reorder_type":6,"enable":false},{"reorder_type":7,"enable":false}],)"
         R"("right":[{"reorder_type":3},{"reorder_type":8,"enable":false},{"reorder_type":9,"enable":false}],)"
         R"("left":[{"reorder_type":2},{"reorder_type":10,"enable":false},{"reorder_type":11,"enable":false}],)"
         R"("hazard":[{"reorder_type":4},{"reorder_type":12,"enable":false},{"reorder_type":13,"enable":false},)"
         R"({"reorder_type":14,"enable":false}]}})"
         "\n";
}

std::string WriteSample(const std::string& dir, const Tools& tools) {
  for (const char* sub : {"/shaders", "/models", "/ui", "/root/home/root", "/root/usr/bin/config",
                          "/root/run/media/sda1", "/app"})
    if (!make_dirs(dir + sub)) return "cannot create " + dir + sub;
  const std::string plain = dir + "/svm.cfg";
  if (!write_text(plain, ConfigText(tools.demo, tools.ui_style, tools.display_width, tools.display_height)))
    return "cannot write " + plain;
  if (!pack(tools.pack, plain, plain + ".qvs")) return "cannot pack " + plain + " with " + tools.pack;
  remove(plain.c_str());
  // like the configuration, the camera type ships encrypted only
  const std::string type = dir + "/" + kCameraTypeName + ".camconfig";
  if (!write_text(type, CameraTypeText()) || !pack(tools.pack, type, type + ".qvs"))
    return "cannot pack " + type;
  remove(type.c_str());
  const std::string settings = dir + "/root/home/root/.qvsetconfig";
  if (!write_text(settings, SettingsText(tools.demo))) return "cannot write " + settings;
  const std::string tuning = dir + "/root/home/root/qvsvm_view_tune.qvt";
  if (tools.demo && !write_text(tuning, DemoViewTuneText())) return "cannot write " + tuning;
  std::string error = write_shaders(dir, tools);
  if (error.empty()) error = copy_screen_tables(dir, tools);
  if (error.empty() && !write_car(dir + "/models")) error = "cannot write the car";
  if (error.empty()) error = write_pictures(dir, tools.evaluation ? EvaluationFloor() : SampleFloor());
  if (error.empty()) error = WriteRendererResources(dir, tools.ui_style);
  if (error.empty()) error = WriteFirstBuildAtlases(dir, tools.ui_style);
  return error;
}

}  // namespace qvsvm_sample
