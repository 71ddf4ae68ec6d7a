/*
 * Renders the sample floor as one synthetic camera picture, runs the marker search on it from a
 * displaced pose, and grades the pose it ends at. A rig holds two cameras on one device, and so on
 * one picture: the truth, which stays as posed, and a second one that is offset and searched.
 * SearchFrom must reset the rig before it offsets, because an offset adds to the current pose.
 * Sweep builds a new rig per picture, repeats SearchFrom on it and adds up the graded runs by
 * picture and by camera.
 */
#include "cal_sweep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_record.h"
#include "calib/qvsvm_cal_search.h"
#include "sample.h"
#include "scene.h"
#include "scene_test_support.h"

namespace qvsvm_sweep {

struct SampleRig::Device {
  qvsvm_test::SizedDevice sized{qvsvm_sample::kDeviceWidth, qvsvm_sample::kDeviceHeight};
};

namespace {

// The floor with camera's board grown as asked and the first third of it, along its longer
// side, laid over by the floor's own colour there.
qvx_scene::Floor floor_for(int camera, const Picture& picture) {
  qvx_scene::Floor floor = qvsvm_sample::SampleFloor();
  qvx_scene::Checkerboard& grown = floor.boards[(size_t)camera];
  // (ux, uy) runs along the board's columns and (vx, vy) is the same direction turned by 90
  // degrees. At angle 0 they are (1, 0) and (0, 1).
  double a = grown.angle_deg * M_PI / 180;
  double ux = std::cos(a), uy = std::sin(a), vx = -uy, vy = ux;
  // grown by whole squares on every side, its square (0, 0) keeps its colour
  const int g = picture.board_growth;
  // The origin steps back g squares along both axes, so the 2 * g squares added below end up as g
  // on each side. With g = 1 the old square (0, 0) becomes (1, 1), whose index sum is still even.
  grown.x -= g * grown.square * (ux + vx), grown.y -= g * grown.square * (uy + vy);
  grown.cols += 2 * g, grown.rows += 2 * g;
  if (!picture.third_hidden) return floor;
  // Copied after the growth, so the hidden third is a third of the grown board. For 9 by 6 squares
  // the cover is centred at u = 1.5, v = 3 and measures 3 by 8 squares, reaching one square past
  // both long sides.
  const qvx_scene::Checkerboard b = floor.boards[(size_t)camera];
  const bool along_u = b.cols >= b.rows;
  const double length = (along_u ? b.cols : b.rows) * b.square / 3,
               across = (along_u ? b.rows : b.cols) * b.square;
  // a square's margin beyond the board's sides, so that no edge of the hidden part is left
  const double u = along_u ? length / 2 : across / 2, v = along_u ? across / 2 : length / 2;
  qvx_scene::FilledRect cover;
  cover.cx = b.x + u * ux + v * vx;
  cover.cy = b.y + u * uy + v * vy;
  cover.width = along_u ? length : across + 2 * b.square;
  cover.height = along_u ? across + 2 * b.square : length;
  cover.angle_deg = b.angle_deg;
  // The colour is looked up on a copy without boards, since the cover's centre lies on the board
  // and would otherwise give a square's colour.
  qvx_scene::Floor bare = floor;
  bare.boards.clear();
  cover.color = qvx_scene::floor_color(bare, cover.cx, cover.cy);
  floor.rects.insert(floor.rects.begin(), cover);
  return floor;
}

// Replaces the camera's marker list, releasing the old one first. Only the physical position is
// filled in; the other fields keep their defaults.
void set_markers(TQVCamera* camera, int index) {
  const std::vector<vec3_f32> at = qvsvm_sample::MarkerPositions(index);
  qv::rcm_free(&camera->cal_info);
  qv::rcm_header* h = qv::rcm_alloc((int32_t)at.size(), sizeof(MARKER_INFO));
  camera->cal_info = static_cast<MARKER_INFO*>(qv::rcm_data(h));
  for (size_t i = 0; i < at.size(); ++i) {
    camera->cal_info[i] = MARKER_INFO{};
    camera->cal_info[i].pos_phy = at[i];
  }
}

}  // namespace

// Only camera_ gets markers; truth_ supplies the pose to render from and compare with. The picture
// is spoiled before its grey values are taken, and the device's plane points into gray_, so gray_
// must not be resized while the rig lives.
SampleRig::SampleRig(int camera, const Picture& picture)
    : device_(new Device), camera_(new TQVCamera), truth_(new TQVCamera), index_(camera) {
  TQVVideoCaptureDevice* dev = &device_->sized.device;
  qvsvm_sample::PoseCamera(truth_.get(), camera, dev);
  QVX_IMAGE image = qvx_scene::size_only_image(qvsvm_sample::kDeviceWidth, qvsvm_sample::kDeviceHeight);
  qvx_scene::Scene scene;
  qvx_scene::render(qvsvm_sample::SceneCameraOf(*truth_, &image), floor_for(camera, picture), &scene);
  qvx_scene::spoil(&scene, picture.blur, picture.noise, picture.seed);
  gray_ = scene.gray();
  dev->image.pixel_format = 'N' | 'V' << 8 | '1' << 16 | '2' << 24;
  dev->image.planes[0] = {{(int16_t)scene.width, (int16_t)scene.height}, (int16_t)scene.width, gray_.data()};
  qvsvm_sample::PoseCamera(camera_.get(), camera, dev);
  set_markers(camera_.get(), camera);
}

// Defaulted here because destroying the unique_ptr needs the complete Device, which the header
// only declares.
SampleRig::~SampleRig() = default;

// The constructor does not build the calibration points, so a search needs this call first.
void SampleRig::reset() {
  qvsvm_sample::PoseCamera(camera_.get(), index_, &device_->sized.device);
  cal_build_points(camera_.get());
}

// Both vectors are scaled as given and not normalised: components of 1, 1, 1 with mm = 50 move the
// camera about 86.6 mm. Update comes last, once all six values have changed.
void SampleRig::offset(const double direction[3], double mm, const double turn[3], double deg) {
  CAM_POS& p = camera_->pos;
  p.coord.x += (float)(direction[0] * mm), p.coord.y += (float)(direction[1] * mm);
  p.coord.z += (float)(direction[2] * mm);
  p.yaw += (float)(turn[0] * deg), p.pitch += (float)(turn[1] * deg), p.roll += (float)(turn[2] * deg);
  camera_->Update();
}

Error ErrorOf(const TQVCamera& camera, const TQVCamera& truth) {
  Error e;
  const CAM_POS &a = camera.pos, &b = truth.pos;
  e.mm = std::hypot(a.coord.x - b.coord.x, a.coord.y - b.coord.y, a.coord.z - b.coord.z);
  // The remainder takes the short way round the circle: 359.9 against 0.1 degrees differs by
  // 359.8, which becomes 0.2.
  for (const double d : {a.yaw - b.yaw, a.pitch - b.pitch, a.roll - b.roll})
    e.deg = std::max(e.deg, std::fabs(std::remainder(d, 360.0)));
  // The markers come from the first camera, whose list is projected through both poses. An empty
  // list gives an RMS of 0 instead of a division by zero.
  const int32_t n = qv::rcm_length(camera.cal_info);
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    vec2_f32 p, q;
    camera.MapPhyToStdCoord(&p.x, 8, &camera.cal_info[i].pos_phy.x, 12, 1, 3);
    truth.MapPhyToStdCoord(&q.x, 8, &camera.cal_info[i].pos_phy.x, 12, 1, 3);
    sum += (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y);
  }
  e.rms_px = n > 0 ? std::sqrt(sum / n) : 0;
  return e;
}

const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::kRight:
      return "right";
    case Outcome::kReportedFailure:
      return "reported failure";
    case Outcome::kSilentWrong:
      return "silent wrong";
  }
  return "?";
}

Run SearchFrom(SampleRig& rig, uint32_t seed, double mm, double deg) {
  rig.reset();
  // Direction and turn are drawn in a fixed order from a seeded generator, so a seed reproduces
  // its start. The C generator is seeded too, which makes any rand() in the search repeat as well.
  std::mt19937 draw(seed);
  std::uniform_real_distribution<double> unit(-1, 1);
  const double direction[3] = {unit(draw), unit(draw), unit(draw)};
  const double turn[3] = {unit(draw), unit(draw), unit(draw)};
  rig.offset(direction, mm, turn, deg);
  srand(seed);
  CalParamMaskScope pose(0xFF);
  Run run{};
  run.score = cal_research_markers(&rig.camera());
  const CalOutcome& outcome = GetCAL_V0(&rig.camera())->outcome;
  run.found = outcome.found;
  run.expected = outcome.expected;
  run.reason = outcome.reason;
  run.error = ErrorOf(rig.camera(), rig.truth());
  const bool right =
      run.error.mm <= kRightMm && run.error.deg <= kRightDeg && run.error.rms_px <= kRightRmsPx;
  // The search's own verdict is tested first, so a failed search that happens to end near the
  // truth still counts as a reported failure. A successful one at 1 mm and 0.06 degrees is a
  // silent wrong, as the angle exceeds 0.05.
  run.outcome = !outcome.success ? Outcome::kReportedFailure
                : right          ? Outcome::kRight
                                 : Outcome::kSilentWrong;
  return run;
}

std::vector<Counts> Sweep(uint32_t cameras, int starts, std::vector<std::string>* lines, bool each_run) {
  // One entry per sample camera, indexed by camera number; cameras not selected keep zero counts.
  std::vector<Counts> out(qvsvm_sample::kCameraCount);
  uint32_t picture_seed = 1;
  for (int c = 0; c < qvsvm_sample::kCameraCount; ++c) {
    if (!(cameras >> c & 1)) continue;
    for (const double noise : {0.0, 2.0, 4.0})
      for (const double blur : {0.7, 1.2})
        for (const bool hidden : {false, true}) {
          SampleRig rig(c, {blur, noise, hidden, picture_seed++});
          Counts here;
          std::vector<std::string> runs;  // after the picture's line
          for (int s = 0; s < starts; ++s) {
            // picture_seed has already moved on here: the picture rendered with seed 1 gets starts
            // from 2000, the next from 3000. Up to 1000 starts per picture, no two pictures share
            // a start seed.
            const Run run = SearchFrom(rig, 1000u * picture_seed + (uint32_t)s, 50, 3);
            Counts& all = out[(size_t)c];
            if (each_run && run.outcome != Outcome::kRight) {
              char line[320];
              snprintf(line, sizeof line,
                       "  start %d: %s, %.2f mm %.3f deg %.3f px, score %.3f, %d of %d: %s", s,
                       OutcomeName(run.outcome), run.error.mm, run.error.deg, run.error.rms_px, run.score,
                       run.found, run.expected, run.reason.c_str());
              runs.push_back(line);
            }
            // A run is counted twice, once for its picture and once for its camera's total.
            for (Counts* k : {&here, &all}) {
              if (run.outcome == Outcome::kRight) {
                ++k->right;
                k->worst_mm = std::max(k->worst_mm, run.error.mm);
                k->worst_deg = std::max(k->worst_deg, run.error.deg);
                k->worst_rms = std::max(k->worst_rms, run.error.rms_px);
              } else {
                ++(run.outcome == Outcome::kReportedFailure ? k->failed : k->wrong);
              }
            }
          }
          char line[256];
          snprintf(line, sizeof line,
                   "%-5s noise %.0f blur %.1f %-12s right %3d failed %3d wrong %3d  worst %.2f mm %.3f deg "
                   "%.3f px",
                   qvsvm_sample::kCameras[c].name, noise, blur, hidden ? "third hidden" : "whole", here.right,
                   here.failed, here.wrong, here.worst_mm, here.worst_deg, here.worst_rms);
          if (lines) {
            lines->push_back(line);
            lines->insert(lines->end(), runs.begin(), runs.end());
          }
        }
  }
  return out;
}

}  // namespace qvsvm_sweep
