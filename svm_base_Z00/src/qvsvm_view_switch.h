#pragma once
// The view-mode switch: puts the core's four screen views into one named view mode (ids 0 to
// 53): the screen layout of the UI style, the orthographic top view's framing, the 2D camera
// view and the 3D view's eye and look-at, at once or through linear tweens that keep running
// after the switch. Loop thread; a caller on another thread holds the core mutex for the call.
#include <cstdint>

struct QV_VEHICLE_SPEC;

// Any id is accepted: ids outside 0 to 53 get the NORMAL layout and the default treatment. A
// null spec means the core's vehicle spec.
void ApplyViewMode(int32_t mode, const QV_VEHICLE_SPEC* spec);
// The steps both builds' switches start with, once the core and the vehicle spec are known: the mode
// stored as the core's, the UI style's view scales, the cameras' metrics, the main 2D view
// untransformed and the top view upright.
void BeginViewModeSwitch(int32_t mode);
// The corner view flags of the mode; the build's default state (for the modes 0 to 10 but 4 and
// 5) runs after the corner bit is set and before the side bits are.
void SetCornerViewFlagsOfMode(int32_t mode, float length, void (*default_state)(float length));
// The step they end with: a visible top view's camera block kept as the tuning's base, then the
// mode's tuning.
void FinishViewModeSwitch(int32_t mode);
// The vehicle spec given, or the core's for null (null without a core).
const QV_VEHICLE_SPEC* SpecOrCoreSpec(const QV_VEHICLE_SPEC* spec);
// The default (NORMAL) state; a length of 0 or less warns and changes nothing.
void SetViewParamOfDefaultState(float length);
// Frames the orthographic top view over the vehicle: framing 1 sideways (V3D_TOP_WIDE), any
// other value lengthwise. A viewport without width or height keeps the extents.
void SetTopViewExtent(int32_t framing, const QV_VEHICLE_SPEC* spec);
// The framing with the extent E (half the shown length) given, the trailer framing when asked.
void FrameTopView(int32_t framing, const QV_VEHICLE_SPEC* spec, float E, bool trailer);
// V2D_TRAILER and V3D_TRAILER: the 3D eye over the hitch (over 300 ms), the eye then kept.
void SetTrailer3DEye(const QV_VEHICLE_SPEC* spec);
// V3D_FRONT's 3D view: by the length band and whether the remembered mode is a 3D one.
void SetFront3DView(const QV_VEHICLE_SPEC* spec);
// The fixed eye and look-at sets of the corner modes 2 to 7; other ids do nothing.
void Set3DViewOfMode(int32_t mode);
// The layout of the BVM screens (UI styles 1 and 2).
void ApplyBvmLayout();

// Bits of the corner view flags the renderer reads.
constexpr uint8_t kCornerView = 1u << 0;   // modes 2 to 7
constexpr uint8_t kCornerDual = 1u << 1;   // V2D_DUALFRONT, V2D_DUALREAR
constexpr uint8_t kCornerLeft = 1u << 2;   // V2D_FRONTLEFT, V2D_REARLEFT
constexpr uint8_t kCornerRight = 1u << 3;  // V2D_FRONTRIGHT, V2D_REARRIGHT
uint8_t CornerViewFlags();
void SetCornerViewFlags(uint8_t flags);
// Set by the trailer and car-wash modes: V3D_RR_WIDEVIEW then leaves the 3D eye where it is.
bool KeepFixed3DEye();
void SetKeepFixed3DEye(bool keep);
