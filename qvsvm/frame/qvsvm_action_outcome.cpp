/*
 * Keeps the result of the last action as a text with a failure flag, which SetActionOutcome fills
 * and DrawActionOutcome shows, and turns a camera bit mask into a list of names.
 */
#include "frame/qvsvm_action_outcome.h"

#include <imgui.h>

#include <cctype>
#include <cstdarg>
#include <vector>

#include "host/qvsvm_core.h"

const char* SetActionOutcome(ActionOutcome* outcome, bool ok, const char* format, ...) {
  va_list args, copy;
  va_start(args, format);
  va_copy(copy, args);
  // This pass only measures, on a copy because a va_list cannot be walked twice. A format error
  // leaves the text empty.
  const int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::vector<char> text((size_t)(n > 0 ? n : 0) + 1, '\0');
  if (n > 0) vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  outcome->text = text.data();
  outcome->failed = !ok;
  return outcome->text.c_str();
}

void DrawActionOutcome(const ActionOutcome& outcome) {
  if (outcome.text.empty()) return;
  const ImVec4 colour = outcome.failed ? ImVec4(1.0f, 0.38f, 0.2f, 1) : ImVec4(0.4f, 0.9f, 0.4f, 1);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextWrapped("%s", outcome.text.c_str());
  ImGui::PopStyleColor();
}

std::string CameraNamesOfMask(uint32_t mask) {
  const TQVSVM* core = g_core.load();
  std::string out;
  for (int32_t i = 0; i < 4; ++i) {
    if (!(mask >> i & 1u)) continue;
    if (!out.empty()) out += ", ";
    // Mask 5 with only camera 0 named, as front, gives "FRONT, camera 2".
    const char* name = core && i < qv::rcm_length(core->cameras) ? core->cameras[i].name : nullptr;
    if (!name) {
      out += "camera " + std::to_string(i);
      continue;
    }
    for (const char* c = name; *c; ++c) out += (char)toupper((unsigned char)*c);
  }
  return out;
}
