#pragma once
// Sample data of the calibration core: a configuration of one 1280 x 720 display, four
// 1280 x 800 BGRA capture-file devices and four cameras posed in the core's vehicle frame
// (x right, y forward from the rear bumper, z up, millimetres), the lens programs, a vehicle
// data base with a PLY car, and the four camera pictures of a synthetic floor. Each picture
// is rendered through the core camera's own view matrix and lens, so a floor point that the
// core maps to a camera pixel shows the floor's colour there. Test and demonstration data only.
#include <string>
#include <vector>

#include "scene.h"
#include "scene/qvsvm_camera.h"

namespace qvsvm_sample {

constexpr int kDisplayWidth = 1280, kDisplayHeight = 720;
constexpr int kDeviceWidth = 1280, kDeviceHeight = 800;
constexpr float kVehicleLength = 4600, kVehicleWidth = 1800, kVehicleHeight = 1480;
constexpr int kCameraCount = 4;

// The sample car's colours in its model files: the lower hull (light silver-blue), its dark trim
// (sills, wheel arches, bumpers, grille, hubs), the windows, the lights and the wheels' tyres and
// rims. The cabin is the painted shell: its file gives it the hull's colour, which the paint the
// core chooses replaces.
constexpr qvx_scene::Rgb kCarHull = {172, 194, 222}, kCarTrim = {58, 60, 66}, kCarWindow = {52, 72, 104},
                         kCarHeadlight = {246, 240, 205}, kCarTaillight = {205, 30, 35},
                         kCarTread = {34, 34, 38}, kCarRim = {196, 200, 208};

struct SampleCamera {
  const char* name;  // the configuration's key
  CAM_POS pos;
  vec2_f32 center;
  vec4_f32 crv;
};
// Front, rear, left, right, on devices "dev0" .. "dev3" (tiles 0 .. 3).
extern const SampleCamera kCameras[kCameraCount];

// The Ox4 calibration discs: four dark discs per camera (centre and radius, millimetres), in
// the order of the pattern's marks m0..m3, which the camera sees clockwise from the top left of
// the region of its picture the Ox4 detection keeps. Each camera's four lie outside the kept
// regions of the other pictures, so every detection finds exactly its own.
struct Ox4Disc {
  double x, y, radius;
};
extern const Ox4Disc kOx4Discs[kCameraCount][4];
// The length the Ox4 calibration adds to the pattern's marker base at the calibration
// windows' starting base length (1.2 m); the pattern's base is laid out for it.
constexpr float kOx4ExtraLength = 1200;

// The smart method's marker configuration "sample": per camera a chequerboard of 5 x 3
// crossings 300 apart, on the interior crossings of the board the floor has in front of that
// camera, and two 600 mm square markers 1600 to either side of the centre line, 800 past the
// bumpers, clear of the boards at the car's corners (the "align" values of the marker table).
struct SmartLayout {
  int columns = 5, rows = 3;
  double square = 300, marker = 600;
  double margin = 700;              // front and rear
  double marker_distance = 1600;    // left and right
  double marker_y_offset = 100;     // left and right
  double marker_to_checker = 1800;  // left and right
};
constexpr SmartLayout kSmart;

// The floor under and around the car, in the core's vehicle frame. extra_length moves the
// smart targets ahead of the car (the front board and the two front markers) forward by it,
// as a car that is longer than its configured length finds them.
qvx_scene::Floor SampleFloor(double extra_length = 0);
// Camera i's markers ("cal_info"): the interior crossings of the board in front of it (all of
// the front and rear boards, every other row of the longer side boards) in the vehicle frame,
// row by row; single points without preset image positions.
std::vector<vec3_f32> MarkerPositions(int i);
// The evaluation floor: the sample floor with a dark quadrilateral in place of each board at
// the car's corners, where the two cameras beside the corner both find it as a rectangle
// marker (each camera's rectangle detection follows sides leaning one way in each half of its
// picture, hence the turns and the rear-left marker's place out beside the corner). Corners in
// floor order, FL, FR, RL, RR as the evaluation's corner guesses.
extern const qvx_scene::FilledQuad kEvaluationQuads[4];
qvx_scene::Floor EvaluationFloor();
// The sample's device settings file as a user leaves it: UI style 0's defaults with the 3D view
// shown; the demo also switches the 3D parking-sensor display on.
std::string SettingsText(bool demo);
// The demo sample's view tuning "root/home/root/qvsvm_view_tune.qvt", as an engineer leaves it:
// its view list puts the front 3D view (code 12: the top view beside the 3D view) ahead of the
// shipped list, so that the demo shows the orbiting 3D view from its first frame; the turn-signal
// lists stay as they ship. The samples without the demo carry no tuning.
std::string DemoViewTuneText();

// The plain configuration text; demo turns the core's demo animation on ("demo_mode"); the UI
// style ("ui_style") and display 0's size as given.
std::string ConfigText(bool demo = false, int ui_style = 0, int display_width = kDisplayWidth,
                       int display_height = kDisplayHeight);
// The camera type the configuration names ("camera_config"), written into the base directory
// as kCameraTypeName + ".camconfig.qvs": each camera's configured pose, lens and scale with
// their scatter in thousandths.
constexpr const char* kCameraTypeName = "sample";
std::string CameraTypeText();
// The camera set up as the configuration sets it (full area, scale 1) and updated.
void PoseCamera(TQVCamera* camera, int index, TQVVideoCaptureDevice* device);
// The scene's camera record of a core camera: its view matrix, lens and area as they stand.
QVX_CAMERA SceneCameraOf(const TQVCamera& camera, QVX_IMAGE* image);
// The scene projector of a core camera: its view matrix, lens and area as they stand.
qvx_scene::Projector ProjectorOf(const TQVCamera& camera, QVX_IMAGE* image);

struct Tools {
  std::string pack;         // qvsvm-pack
  std::string shaders;      // folder of the plain lens programs
  std::string tables;       // folder of the on-device screen tables ("ui/" of the sample)
  bool demo = false;        // the configuration's "demo_mode"
  bool evaluation = false;  // the pictures show EvaluationFloor()
  int ui_style = 0;         // the configuration's "ui_style"
  int display_width = kDisplayWidth, display_height = kDisplayHeight;
};
// Writes the sample into dir (which must exist): "svm.cfg.qvs" (the plain file is removed),
// the camera type "sample.camconfig.qvs" (likewise), "shaders/*.qvs", "cam0.png" .. "cam3.png" with
// "cap_file.list", "models/car.*.ply", the screen tables "ui/*.tbl", the renderer's atlases and cube maps in
// "res/" (sample_atlas.h; the first build's for the UI style beside them), and the device root "root/" with
// the folders the core writes to and the device settings "root/home/root/.qvsetconfig" (SettingsText),
// with the demo also the view tuning beside them (DemoViewTuneText).
// Empty on success, else the error.
std::string WriteSample(const std::string& dir, const Tools& tools);

}  // namespace qvsvm_sample
