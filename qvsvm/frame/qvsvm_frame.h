#pragma once
// The frame loop's image outputs and per-frame rules: screen dumps of display 0, the clipboard
// copy of a view, the factory-mode test and the demo animation's process-wide state (the
// vehicle-image capture and the steering-synchronised view sit with the renderer's outputs).
// Loop thread only, with display 0's context current.
#include <cstdint>

class TQVSVM;
class TQVView;

// Bits of TQVSVM::dump_request: when display 0's image is written.
constexpr uint32_t kDumpAfterRender = 4;   // after the render, before the UI pass
constexpr uint32_t kDumpBeforeSwap = 8;    // after the frame, before the buffer swap
constexpr uint32_t kDumpAfterSwap = 0x10;  // after the buffer swap

// Demo animation (option "demo_mode"); it steps through the car-colour palette.
struct DemoState {
  int32_t palette_index = 0;
  float steering_step = 4.0f;
  int32_t sensor_distance = 1;
  int32_t sensor_step = 4;
  float orbit_angle = 135.0f;  // degrees
};
DemoState& Demo();
// Back to the start values (tests).
void ResetDemo();
// One frame of the demo: shell-colour tween every 300 frames, then steering, gear, orbit and
// sensor distances.
void RunDemoColours(TQVSVM* core);
void RunDemoVehicle(TQVSVM* core);

// ORs the bits into the core's dump request, stores the path pattern and sets the append mark.
void RequestScreenDump(TQVSVM* core, const char* pattern, uint32_t bits);
// Reads display 0 back (RGBA, bottom row first) and writes or appends it to the pattern with
// each "%d" given 0 ("%%" is '%'); answers the number of displays. A file that cannot be
// opened is skipped, and so is a pattern with any other conversion (it has no argument for it).
int32_t SaveScreenRaw(TQVSVM* core, const char* pattern, bool append);
// Puts the view's share of display 0 on the clipboard as a BGRA bitmap, top row first; 0, or 12
// when no bitmap could be created.
int32_t CopyViewToClipboard(TQVSVM* core, const TQVView* view);
// True exactly in UI style 3.
bool IsFactoryMode();
