#pragma once
// The first build's automatic calibration: a smart calibration of every camera on a worker
// thread of its own, started by the host's "AutoCalibration" request or the calibration window,
// ending with host reply 5; the rectangle-marker quality pass; and the second smart variant.
#include <cstdint>

class TQVCamera;
class TQVSVM;
struct MasterCalCamera;
struct MarkerPoint;
struct SmartFitContext;

constexpr uint32_t kReplySmartCalibrationFinished = 5;

// The run's state: idle, running (set by the start), finished (set by the worker just before
// reply 5; the worker or the calibration window sets it back to idle).
enum SmartCalibrationState : int32_t { kSmartIdle = 0, kSmartRunning = 1, kSmartFinished = 7 };
int32_t SmartCalibrationStateNow();

// Loop thread. Does nothing while a run is on; otherwise reopens the detection library, hands it
// every camera's picture and starts the worker with the selector (1: the first smart variant,
// any other: the second). A worker that cannot start is logged, and the run ends at once as
// without the library: state idle, reply 5.
void StartSmartCalibration(TQVSVM* core, int32_t camera_count, const int32_t* selector);
// The worker's body: the model follows the vehicle length, then every camera is calibrated,
// each under the core mutex, so that the loop renders between them; reply 5 goes out with no
// lock held. Answers 0.
int32_t RunSmartCalibrationThread(TQVSVM* core, int32_t selector);
// Waits until a started worker has ended (the core is destroyed after it).
void JoinSmartCalibration();
// Loop thread, while the calibration window is drawn: a finished run clears the load state,
// rebuilds the projection surfaces and becomes idle. true when it took one over.
bool ConsumeFinishedSmartCalibration(TQVSVM* core);

// The quality pass (core mutex held): every camera's picture, camera type and rectangle
// markers to the library, then its validation, whose results are not kept.
void ComputeBlendQualityScores(TQVSVM* core);
// One camera's rectangle markers registered and updated in the library.
void RefreshRectMarkers(MasterCalCamera* record, TQVCamera* camera);

// The second smart variant; the forwarding function is what the worker's method calls.
float CalSmart_v2_impl(MasterCalCamera* record, TQVCamera* camera);
float CalSmart_v2(MasterCalCamera* record, TQVCamera* camera);

// What a fit of the second variant starts from: its stage ("board", "coarse" or "fine"), the
// run's working points (R board crossings, then the S marker points) and the fit's context.
struct SmartV2Fit {
  const char* stage;
  const MarkerPoint* working;
  int32_t board_points, marker_points;
  const SmartFitContext* context;
};
// Tests only: sees every fit of the second variant as it starts (null: none). Returns the
// observer it replaced.
using SmartV2FitObserver = void (*)(const SmartV2Fit& fit);
SmartV2FitObserver CalSmart_v2_observe(SmartV2FitObserver observer);
