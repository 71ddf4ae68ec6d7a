// The factory test screen: every item of the core's factory mode with its result and, for items
// with several inputs, every input with its own, over the top view. The results are read
// through one snapshot a frame, so a group changed by the poller shows whole.
#include <imgui.h>

#include "host/qvsvm_core.h"
#include "qvsvm_factory_mode.h"
#include "qvsvm_operator_windows.h"
#include "qvsvm_ui_state.h"
#include "scene/qvsvm_classes.h"

namespace {

ImVec4 colour_of(int32_t state) {
  if (state == kFactoryPassed) return ImVec4(0, 1, 0, 1);
  if (state == kFactoryFailed) return ImVec4(1, 0, 0, 1);
  return ImVec4(1, 1, 1, 1);
}

const char* word_of(int32_t state) {
  if (state == kFactoryPassed) return "PASS";
  if (state == kFactoryFailed) return "FAIL";
  return "NONE";
}

void draw_sub_results(const FactoryModeQ31r::ResultItemGroup& group) {
  ImGui::SetCursorPosX(40);
  bool first = true;
  for (const auto& sub : group.sub_results) {
    if (!first) ImGui::SameLine();
    first = false;
    ImGui::TextColored(colour_of(sub.state), "%s", sub.name.c_str());
  }
}

// One line a record, numbered by records (not ids), with its inputs on the line below.
void draw_results(FactoryModeQ31r& mode) {
  FactoryModeQ31r::ResultMap results;
  mode.snapshot_factory_results(&results);
  int line = 1;
  for (const auto& [id, result] : results) {
    const ImVec4 colour = colour_of(result->state);
    const FactoryItem* item = mode.item(id);
    ImGui::TextColored(colour, "%d. %s", line++, item ? item->name.c_str() : "");
    ImGui::SameLine(350);
    ImGui::TextColored(colour, "%s", word_of(result->state));
    if (result->is_group) draw_sub_results(static_cast<const FactoryModeQ31r::ResultItemGroup&>(*result));
  }
}

}  // namespace

bool BeginFactoryScreenWindow(const TQVSVM* core) {
  const TQVView* top = core->scene_views[0];
  const rect_i16 r = top ? top->viewport : rect_i16{0, 0, 0, 0};
  ImGui::SetNextWindowPos(ImVec2(r.left, r.top));
  ImGui::SetNextWindowSize(ImVec2((float)(r.right - r.left), (float)(r.bottom - r.top)));
  ImGui::SetNextWindowBgAlpha(0.3f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar;
  if (!ImGui::Begin("show_factory_mode", nullptr, flags)) return false;
  ImGui::SetWindowFontScale(1.5f);
  return true;
}

void DrawFactoryModeScreen() {
  UiState().style_alpha = 1.0f;
  TQVSVM* core = g_core.load();
  FactoryModeQ31r* mode = CoreFactoryModeQ31r(core);
  if (!mode) return;
  if (BeginFactoryScreenWindow(core)) {
    draw_results(*mode);
  }
  ImGui::End();
}
