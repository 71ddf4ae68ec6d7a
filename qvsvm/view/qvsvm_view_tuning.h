#pragma once
// The view-tuning operations behind the host functions: the top view, the 2D view, the vehicle
// model, the blend areas, the guide lines and the 3D view read and set as JSON texts.
//
// The host-side operations take the core mutex themselves while they touch the records and
// views, and let go of it before they queue a rebuild or wait for the loop thread; the getters
// answer false (no text) when their view is not shown. ApplyTopViewParams, ApplyTopViewRotation
// and Start3DViewTransition run on the loop thread, whose caller holds the core mutex.
#include <cstdint>
#include <string>

class TQVSVM;

constexpr int32_t kViewTuneInvalid = 22;
constexpr int32_t kViewTuneNotTaken = 138;

// --- top view ---
// The top view's rectangle, origin and angle (initial: the base copies); an entry of the
// current key is rewritten from them. False while the top view is hidden.
bool GetTopViewParams(TQVSVM* core, bool initial, std::string* text);
// 0, or 22 when the text does not read whole (nothing changes); queues a surface rebuild.
int32_t SetTopViewParams(TQVSVM* core, const char* text);
// The mode's enabled top-view tuning onto the top view.
void ApplyTopViewParams(TQVSVM* core, int32_t mode);
// Eye and look-at y at the vehicle's front, rear or middle, the up vector turned by the angle;
// an empty origin changes nothing.
void ApplyTopViewRotation(TQVSVM* core, const std::string& origin, float angle_deg);

// --- 2D view ---
// The current mode's adjustment (the neutral one without entry); false while the 2D view is
// hidden or its layer switch is off.
bool Get2DViewParams(TQVSVM* core, std::string* text);
// 0; 22 when the text does not read whole; 138 when the loop thread did not take the capture
// request within about 1000 ms (the entry stays). Called with no lock held.
int32_t Set2DViewParams(const char* text);

// --- model, blend areas, guide lines ---
std::string ModelParamsText(TQVSVM* core);
// 0, or 22 when the text does not read whole (the record then stays as it was).
int32_t SetModelParams(TQVSVM* core, const char* text);
std::string BlendAreaParamsText(TQVSVM* core);
// 0 in every case; a text that does not read whole changes nothing (logged). Sets the surface
// angles (the built-in ones while disabled) and queues a surface rebuild.
int32_t SetBlendAreaParams(TQVSVM* core, const char* text);
// The drawer's untuned record (defaults) or the tuned one; false unless the gear is 'R'.
bool GetGuideLineParams(TQVSVM* core, bool defaults, std::string* text);
// 0 in every case; a text that does not read whole changes nothing (logged).
int32_t SetGuideLineParams(TQVSVM* core, const char* text);

// --- 3D view ---
bool Get3DViewParams(TQVSVM* core, bool defaults, std::string* text);
// 0, or 22 when the text does not read whole; stores the record under the current mode and
// puts it (or, disabled, the default 3D view) on the 3D view at once.
int32_t Set3DViewParams(TQVSVM* core, const char* text);
// Keeps the values as the default 3D view and animates the 3D view over 200 ms towards the
// mode's enabled entry, else towards the values.
void Start3DViewTransition(TQVSVM* core, const float eye[3], const float look_at[3], float fov);

// Switches the custom top-view layer of the current mode's key, the entry made when missing;
// switching it on marks the key's image present. The caller holds the core mutex.
void SetCustomTopviewLayer(TQVSVM* core, bool on);

// The version of the view-tune file the last load read; 0 before one was read.
int32_t ViewTuneFileVersion();

// Copies the enabled custom top-view images and the enabled custom vehicle image from the
// directory (a device path; "" when unset) to "/home/root", each committed whole; a failed
// copy is logged and keeps the old image.
void CopyCustomImagesToHome(TQVSVM* core, const char* directory);
