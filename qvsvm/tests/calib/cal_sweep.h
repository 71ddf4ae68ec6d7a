#pragma once
// The marker search of the sample's cameras on pictures the scene generator renders from the
// true poses, searched from starts across a camera's mounting scatter: each run ends right
// (within 2 mm, 0.05 degrees and 0.1 px RMS of the truth), as a reported failure, or wrong with
// a passing score, which must never happen. Shared by the tests and the sweep tool.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "calib/qvsvm_cal_points.h"
#include "scene/qvsvm_camera.h"

namespace qvsvm_sweep {

// How a picture is spoiled: Gaussian blur (sigma px, 0 none), Gaussian noise (sigma grey
// levels, drawn from seed), whether a third of the camera's board is covered by floor, and
// by how many squares the board grows on every side beyond the sample's.
struct Picture {
  double blur = 0, noise = 0;
  bool third_hidden = false;
  uint32_t seed = 1;
  int board_growth = 0;
};

// One sample camera on one rendered picture, its markers those of the sample's configuration.
class SampleRig {
 public:
  SampleRig(int camera, const Picture& picture);
  ~SampleRig();
  SampleRig(const SampleRig&) = delete;
  SampleRig& operator=(const SampleRig&) = delete;

  TQVCamera& camera() { return *camera_; }
  const TQVCamera& truth() const { return *truth_; }
  // Puts the camera back at its configured pose, lens and scale (the truth).
  void reset();
  // Moves the camera off the truth by mm along the unit direction and deg on each angle.
  void offset(const double direction[3], double mm, const double turn[3], double deg);

 private:
  struct Device;
  std::unique_ptr<Device> device_;
  std::vector<uint8_t> gray_;
  std::unique_ptr<TQVCamera> camera_, truth_;
  int index_;
};

struct Error {
  double mm = 0, deg = 0, rms_px = 0;  // position, largest angle, marker projections against the truth
};
Error ErrorOf(const TQVCamera& camera, const TQVCamera& truth);

enum class Outcome { kRight, kReportedFailure, kSilentWrong };
const char* OutcomeName(Outcome o);
// A right run lies within these of the truth.
constexpr double kRightMm = 2, kRightDeg = 0.05, kRightRmsPx = 0.1;

struct Run {
  Outcome outcome;
  float score;
  Error error;
  int32_t found, expected;
  std::string reason;  // the search's, for a reported failure
};

// Searches from a start drawn (seeded) within +-mm and +-deg of the truth, under the inline
// calibration's mask (position and angles).
Run SearchFrom(SampleRig& rig, uint32_t seed, double mm, double deg);

struct Counts {
  int right = 0, failed = 0, wrong = 0;
  double worst_mm = 0, worst_deg = 0, worst_rms = 0;  // over the right runs
};
// starts runs per picture of each camera in cameras (bits), over noise 0, 2, 4, blur 0.7 and
// 1.2, with and without a third of the board hidden; one line per camera and picture to lines,
// and with each_run one more for every run that did not end right (its error and reason).
std::vector<Counts> Sweep(uint32_t cameras, int starts, std::vector<std::string>* lines,
                          bool each_run = false);

}  // namespace qvsvm_sweep
