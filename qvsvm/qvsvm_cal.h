#pragma once
// Camera calibration entry points the engine calls.
class TQVSVM;

// Inline calibration of every camera, run by the loop thread before a frame when the console
// asked for it. Placeholder: the marker search and fit are not part of the core yet.
void cal_inline_calibrate_all(TQVSVM* core);
