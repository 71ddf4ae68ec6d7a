#pragma once
// Device input messages and the host's touches on the 3D view. A message is a byte string
// whose second byte is its type and whose payload follows from the third byte:
//
//   50  touch: x, y (16-bit big-endian each, signed); high bytes 0xFF and 0xFF: release
//   51  release when the high bytes of x and y are 0xFF (same payload as 50)
//   52  2D view request (code)           53  3D view request (code)
//   55  steering: 16-bit big-endian value, angle = value - 540
//   56  parking sensors: eight distance bytes
//   57  gear code (0 P, 1 R, 2 N, 3 D)   58  turn signal (0 off, 1 left, 2 right)
//   62  key code (UI styles 1 and 2)     254 menu action (code)
//   255 dynamic guide lines off (no payload)
//
// A message shorter than its type's payload, or of another type, changes nothing. Loop thread.
#include <cstddef>
#include <cstdint>

constexpr uint8_t kInputTouch = 50, kInputRelease = 51, kInputView2D = 52, kInputView3D = 53;
constexpr uint8_t kInputSteering = 55, kInputParking = 56, kInputGear = 57, kInputSignal = 58;
constexpr uint8_t kInputKey = 62, kInputMenuAction = 254, kInputGuideLinesOff = 255;

// The payload bytes a type needs; -1 for a type that is not handled.
int32_t InputPayloadSize(uint8_t type);

void DispatchInputEvent(const uint8_t* message, size_t length);

// Every frame, under the core mutex: the next gesture step of the host's touch queue (moves
// waiting behind each other collapse to the last) as a touch message; a release stores the 3D
// view's eye and field of view as the current mode's 3D parameters.
void Drain3DTouchEvents();

// A touch at display position (x, y) that may take the 3D view's orbit.
void Begin3DTouch(int32_t x, int32_t y);
// A drag step of the orbit: 0.28125 degrees of azimuth per pixel across, 0.15 of elevation
// per pixel down (held within 35 to 85).
void OrbitByTouch(int32_t x, int32_t y);
