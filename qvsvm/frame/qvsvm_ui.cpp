#include "frame/qvsvm_ui.h"

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "calib/qvsvm_mastercal.h"
#include "frame/qvsvm_frame.h"
#include "frame/qvsvm_window_layout.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_records.h"
#include "host/qvsvm_variant.h"
#include "imgui_impl_qvx.h"
#include "plat_desktop.h"
#include "plat_svm_device.h"
#include "qvsvm_custom_view.h"
#include "qvsvm_engineering_window.h"
#include "qvsvm_factory_mode.h"
#include "qvsvm_input_messages.h"
#include "qvsvm_menu_screens.h"
#include "qvsvm_operator_windows.h"
#include "qvsvm_single_cam_setup.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_ui_widgets.h"
#include "qvsvm_view_mode_state.h"
#include "qvsvm_view_modes.h"
#include "qvsvm_view_selection.h"
#include "qvx/ui/qvx_imgui.h"
#include "scene/qvsvm_classes.h"
#include "startup/qvsvm_startup.h"
#include "system/qvx_system.h"

namespace {

// The core object that started the UI: only it stops the UI again (a second core object, which
// never becomes the process's core, must not end the first one's UI).
TQVSVM* g_ui_owner = nullptr;

}  // namespace

bool UiHandleWin32Message(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // Before the UI starts (or after a failed start) there is no context to feed.
  if (!ImGui::GetCurrentContext()) return false;
  return ImGui_ImplQvx_WndProcHandler(reinterpret_cast<void*>(window), message, wparam, lparam);
}

intptr_t UiWndProc(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return UiHandleWin32Message(window, message, wparam, lparam) ? 1 : 0;
}

void InitUi(TQVSVM* core) {
  QV_DISPLAY* d0 = core->Display0();
  if (!d0) return;
  // Display 0's context is current: the renderer backend keeps its state in it.
  if (!qv::InitImGui(reinterpret_cast<void*>(d0->rc.native_window), d0->width, d0->height)) {
    QVX_LOG('!', "Cannot start the UI");
    qv::ShutdownImGui();
    return;
  }
  d0->extra_wndproc = UiWndProc;
  g_ui_owner = core;
}

void ShutdownUi(TQVSVM* core) {
  if (core != g_ui_owner) return;
  if (QV_DISPLAY* d0 = core->Display0()) d0->extra_wndproc = nullptr;
  qv::ShutdownImGui();
  g_ui_owner = nullptr;
}

UiPassState& UiPass() {
  static UiPassState state;
  return state;
}

namespace {

void set_visible(TQVView* view, bool visible) {
  if (view) view->visible = visible ? 1 : 0;
}

// A timer's start tick is taken when it is 0 and dropped once its period has passed.
void run_blink_timers(uint32_t now) {
  static constexpr uint32_t kPeriods[2] = {1000, 400};
  for (int i = 0; i < 2; ++i) {
    uint32_t& start = OperatorUi().blink_start[i];
    if (start == 0)
      start = now;
    else if (now - start >= kPeriods[i])
      start = 0;
  }
}

// A settings popup opening or closing, once per change: what a run's log tells of the menu.
void log_popup_change(const QvUiState& device) {
  static bool was_open = false;
  if (device.popup_open == was_open) return;
  was_open = device.popup_open;
  if (was_open)
    QVX_LOG('#', "settings popup open: menu item %d",
            UiStyle() == 2 ? (int)device.style2_menu_item : (int)device.style1_menu_item);
  else
    QVX_LOG('#', "settings popup closed");
}

void draw_on_device_pieces(TQVSVM* core) {
  if (UiStyle() == 3) {
    if (DrawVariantFactoryScreen(core)) return;
    StartCoreFactoryMode(core);  // once: the core owns the mode from then on
    DrawFactoryModeScreen();
    return;
  }
  QvUiState& device = UiState();
  device.style_alpha = 1.0f;
  DrawRecordState();
  if (RecordVideos().player_open) {
    AdvanceVideoPlayer();
    DrawVideoPlayer();
  }
  if (device.menu_mode) {
    // a settings popup is open: UI style 2 by its own entries 5 to 9, the others by entries 0 to 4
    device.popup_open = UiStyle() == 2 ? device.style2_menu_item >= 5 && device.style2_menu_item <= 9
                                       : device.style1_menu_item < 5;
    DrawSettingWindow();
  }
  log_popup_change(device);  // also the close that leaving the menu makes
  DrawUiOverlays();
}

void draw_main_window(TQVSVM* core) {
  if (qv::BeginFullscreenWindow(kDeviceScreenWindow)) {
    OperatorUiState& ui = OperatorUi();
    if (VehicleRole() != "Trailer" && ui.role_view_request) {
      SelectRoleViewMode(false);
      ui.role_view_request = false;
    }
    run_blink_timers(tick_now());
    RunDeviceFrameStep(core);
    if (!RunBuildDeviceUi(core)) {
      UpdateUiFadeTimers();  // with the pointer check and the frame's touch event
      draw_on_device_pieces(core);
    }
  }
  ImGui::End();
}

void draw_engineering(TQVSVM* core) {
  bool open = true;
  DrawEngineeringWindow(core, &open);
  if (open) return;
  core->engineering_mode.store(false);
  if (QV_DISPLAY* d0 = core->Display0()) d0->flags.fetch_and(~QV_DISPLAY_TAB_RELEASED);
}

void draw_custom_view(TQVSVM* core) {
  UiPassState& pass = UiPass();
  pass.custom_view_closed = true;
  if (!core->custom_view_window) return;
  pass.custom_view_closed = false;
  bool changed = false;
  int32_t& slot = CustomViewSlot();
  PlaceNextWindowFirstUse(WindowSlot::kCustomView);
  if (ImGui::Begin("Custom View", &core->custom_view_window)) {
    // the slots of the tunable single-camera modes, by the mode's name
    if (ImGui::BeginCombo("##2DView index", ViewModeName(ViewOffsetSlotMode(slot)).c_str())) {
      for (int32_t i = 0; ViewOffsetSlotMode(i) >= 0; ++i)
        if (ImGui::Selectable(ViewModeName(ViewOffsetSlotMode(i)).c_str(), i == slot)) {
          changed = i != slot;
          slot = i;
        }
      ImGui::EndCombo();
    }
    changed = DrawCustomViewTuning(changed);
  }
  ImGui::End();
  if (changed && UiStyle() != 0) ApplyViewMode(ViewOffsetSlotMode(slot), core->vehicle);
}

void draw_user_calibration(TQVSVM* core) {
  UiPassState& pass = UiPass();
  if (!core->user_cal_open.load()) {
    if (pass.remembered_view_mode >= 0) ApplyViewModeLayers(pass.remembered_view_mode);
    pass.remembered_view_mode = -1;
    return;
  }
  pass.custom_view_closed = true;
  if (pass.remembered_view_mode < 0) pass.remembered_view_mode = CurrentViewModeId();
  set_visible(core->scene_views[0], true);
  set_visible(core->scene_views[1], false);
  ApplyViewMode(1, core->vehicle);
  bool open = true;
  DrawUserCalibrationWindow(core, &open);
  if (!open) core->user_cal_open.store(false);
}

// The custom-view window follows the custom view-tune file on the device's media.
void follow_custom_view_file(TQVSVM* core) {
  if (!plat_path_exists(plat_device_path(kCustomViewMarker).c_str())) {
    core->custom_view_window = false;
  } else if (!core->custom_view_window) {
    set_visible(core->scene_views[1], false);
    core->custom_view_window = true;
    ApplyViewMode(ViewOffsetSlotMode(CustomViewSlot()), core->vehicle);
  }
}

void draw_windows(TQVSVM* core) {
  if (core->ui_window.load()) draw_main_window(core);
  if (core->engineering_mode.load()) draw_engineering(core);
  if (core->master_cal_panel.load()) DrawMasterCalibrationWindow(core);
  draw_custom_view(core);
  draw_user_calibration(core);
  if (IsFactoryMode()) {
    set_visible(core->scene_views[1], false);
    core->factory_display = true;
  }
  follow_custom_view_file(core);
}

}  // namespace

void RunUiPass(TQVSVM* core) {
  const bool skipped = core != g_ui_owner || !ImGui::GetCurrentContext() ||
                       (!core->ui_window.load() && !core->engineering_mode.load() &&
                        !core->master_cal_panel.load() && !core->user_cal_open.load() && !IsFactoryMode());
  if (skipped) {
    // the host's requests do not wait for a window to be open
    ProcessQueuedCommand(core);
    EndButtonPress(UiStyle());
    return;
  }
  UiPassState& pass = UiPass();
  if (!pass.device_objects) pass.device_objects = ImGui_ImplOpenGL3_CreateDeviceObjects();
  ImGui_ImplQvx_NewFrame();
  ImGui_ImplOpenGL3_NewFrame();
  ImGui::NewFrame();
  qv::ShowDockSpace();
  draw_windows(core);
  EndButtonPress(UiStyle());  // a press is offered to one pass's widgets only
  ProcessQueuedCommand(core);
  ImGui::Render();
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  // one viewport only: no platform windows to update
}
