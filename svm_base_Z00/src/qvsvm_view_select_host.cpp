// The host's view-mode requests, guide-line and 3D parameters, touches, vehicle role and the
// trailer split. They run on the host's threads: the host-call lock keeps the core object, the
// core mutex is held for the whole of a call that selects a view (as the loop holds it while it
// steps tweens and draws); the getters wait for the next frame before any lock.
#include <cmath>
#include <mutex>
#include <string>

#include "host/qvsvm_api.h"
#include "host/qvsvm_boundary.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_main.h"
#include "host/qvsvm_variant.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_view_layout.h"
#include "qvsvm_view_selection.h"
#include "render/qvsvm_render_resources.h"
#include "view/qvsvm_view_tuning.h"

namespace {

constexpr int32_t kNoView = 1, kNoSetter = 3;
constexpr float kDefaultSplit = 0.3f;

// Runs f(core) under the host-call lock and the core mutex; 1 without a core.
template <class F>
int32_t with_core(const char* what, F f) {
  return AtHostBoundary(what, kNoView, [&] {
    auto call = LockHostCall();
    TQVSVM* core = g_core.load();
    if (!core) return kNoView;
    std::lock_guard<CoreMutex> lock(core->mutex);
    return f(core);
  });
}

// As with_core, while the views can be selected; 1 otherwise.
template <class F>
int32_t with_views(const char* what, F f) {
  return with_core(what, [&](TQVSVM* core) { return ViewsSelectable(core) ? f(core) : kNoView; });
}

const char* keep(std::string& slot, bool ok) { return ok ? slot.c_str() : nullptr; }

}  // namespace

// The two builds select their views apart (host/qvsvm_variant.h).
QVS_API int32_t qvsSetViewMode(int32_t type, int32_t screen) {
  return with_core("qvsSetViewMode", [&](TQVSVM* core) { return HostSetViewMode(core, type, screen); });
}

QVS_API int32_t qvsSetTrigerViewMode(int32_t trigger, int32_t screen) {
  return with_core("qvsSetTrigerViewMode",
                   [&](TQVSVM* core) { return HostSetTriggerViewMode(core, trigger, screen); });
}

QVS_API const char* qvsGetGuideLineParams(int32_t which) {
  static thread_local std::string text;
  return AtHostBoundary("qvsGetGuideLineParams", (const char*)nullptr, [&] {
    WaitForNextFrame();
    auto call = LockHostCall();
    return keep(text, GetGuideLineParams(g_core.load(), which != 0, &text));
  });
}

QVS_API const char* qvsGet3DViewParams(int32_t which) {
  static thread_local std::string text;
  return AtHostBoundary("qvsGet3DViewParams", (const char*)nullptr, [&] {
    WaitForNextFrame();
    auto call = LockHostCall();
    return keep(text, Get3DViewParams(g_core.load(), which != 0, &text));
  });
}

QVS_API int32_t qvsSetGuideLineParams(const char* json) {
  return AtHostBoundary("qvsSetGuideLineParams", kNoSetter, [&] {
    auto call = LockHostCall();
    TQVSVM* core = g_core.load();
    return !json || !core ? kNoSetter : SetGuideLineParams(core, json);
  });
}

QVS_API int32_t qvsSet3DViewParams(const char* json) {
  return AtHostBoundary("qvsSet3DViewParams", kNoSetter, [&] {
    auto call = LockHostCall();
    TQVSVM* core = g_core.load();
    return !json || !core ? kNoSetter : Set3DViewParams(core, json);
  });
}

QVS_API int32_t qvsSet3DViewTouchEvent(int32_t kind, int32_t x, int32_t y) {
  return AtHostBoundary("qvsSet3DViewTouchEvent", kNoSetter, [&] {
    auto call = LockHostCall();
    TQVSVM* core = g_core.load();
    if (!core) return kNoSetter;
    if (kind == 0) return 0;
    std::lock_guard<CoreMutex> lock(core->mutex);
    core->touch_events.push_back({kind, x, y});
    return 0;
  });
}

QVS_API int32_t qvsSetVehicleRole(int32_t role) {
  return AtHostBoundary("qvsSetVehicleRole", kNoSetter, [&] {
    auto call = LockHostCall();
    if (!g_core.load()) return kNoSetter;
    SetVehicleRole(role == 1 ? "Tractor" : role == 2 ? "Trailer" : "Single");
    return 0;
  });
}

QVS_API int32_t qvsGetVehicleRole() {
  return AtHostBoundary("qvsGetVehicleRole", 0, [] {
    auto call = LockHostCall();
    if (!g_core.load()) return 0;
    const std::string role = VehicleRole();
    return role == "Tractor" ? 1 : role == "Trailer" ? 2 : 0;
  });
}

QVS_API int32_t qvsSetViewSplitRatio(int32_t enable, float ratio) {
  return AtHostBoundary("qvsSetViewSplitRatio", 0, [&] {
    auto call = LockHostCall();
    TQVSVM* core = g_core.load();
    if (!core) return 0;
    // a ratio that is no number would put the trailer views nowhere
    if (ratio < 0 || !std::isfinite(ratio)) ratio = kDefaultSplit;
    std::lock_guard<CoreMutex> lock(core->mutex);
    core->tune.trailer_split_ratio = ratio;
    core->tune.trailer_split = enable != 0;
    SetTrailerSplitRatio(enable ? ratio : kDefaultSplit);
    ApplyViewModeLayers(core->view_mode.load());
    return 0;
  });
}

QVS_API float qvsGetViewSplitRatio(int32_t* enabled) {
  return AtHostBoundary("qvsGetViewSplitRatio", -1.0f, [&] {
    auto call = LockHostCall();
    TQVSVM* core = g_core.load();
    std::unique_lock<CoreMutex> lock;
    if (core) lock = std::unique_lock<CoreMutex>(core->mutex);
    const int32_t mode = core ? core->view_mode.load() : -1;
    const bool trailer = mode >= 46 && mode <= 48;
    if (enabled) *enabled = trailer && core->tune.trailer_split ? 1 : 0;
    return trailer ? core->tune.trailer_split_ratio : -1.0f;
  });
}
