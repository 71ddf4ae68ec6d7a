// The second build's host view requests: a type request shows the single-camera set of the
// type, a trigger request the trigger's view; both under the screen variant the host names.
#include "host/qvsvm_core.h"
#include "host/qvsvm_variant.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_view_selection.h"
#include "render/qvsvm_render_resources.h"

namespace {
constexpr int32_t kNoView = 1;
}  // namespace

int32_t HostSetViewMode(TQVSVM* core, int32_t type, int32_t screen) {
  if (!ViewsSelectable(core)) return kNoView;
  core->scene_views[1]->visible = 0;
  Resources().switches.single_camera_view = true;
  UiState().settings.view_mode = (uint8_t)screen;
  return SetViewModeByType(type);
}

int32_t HostSetTriggerViewMode(TQVSVM* core, int32_t trigger, int32_t screen) {
  if (!ViewsSelectable(core)) return kNoView;
  UiState().settings.view_mode = (uint8_t)screen;
  return ApplyTriggerViewMode(trigger);
}
