#pragma once
// The points where the two builds of the core part ways. Shared code calls these; each build's
// own units define them (the second build's in *_q70.cpp, the first build's in *_first.cpp),
// so no shared unit is compiled twice or carries a build switch.
#include <cstdint>
#include <string>
#include <vector>

class TQVSVM;

// Before each pass of the process loop, after the quit test: true when the pass is to render
// nothing (the first build's host holds the GPU; the call then waited about 10 ms).
bool CoreLoopPaused();
// The first build: how many pause steps the loop has waited, so a caller can tell that a frame
// under way when the pause was asked has ended.
uint32_t CoreLoopPauseSteps();
// A queued host command that only one build knows; false when it is none of this build's.
bool RunVariantCommand(TQVSVM* core, const std::vector<std::string>& fields);
// The loop has ended and the core object is about to be destroyed: work the build started
// beside the loop ends first.
void EndCoreVariant(TQVSVM* core);
// The user calibration window's smart-method buttons (selector 1 " Cal ", 2 "Auto Tune"): true
// when this build ran its own calibration for them (the window then does nothing more).
bool StartWindowSmartCalibration(TQVSVM* core, int32_t selector);
// Once a frame while the user calibration window is drawn: takes a finished calibration over.
void PollWindowSmartCalibration(TQVSVM* core);
