#include "qvx/ui/qvx_imgui.h"

#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui_internal.h>
#include <backends/imgui_impl_opengl3.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "imgui_impl_qvx.h"
#include "stream.h"
#include "system/qvx_system.h"

namespace qv {
namespace {

bool g_created_context = false;

// Large collection fonts reach a few tens of megabytes; more is no font.
constexpr uint64_t kMaxFontFileBytes = uint64_t(64) << 20;

// The whole file, or empty when it cannot be read or is above the bound of a font.
std::vector<unsigned char> read_whole_file(const char* path) {
  uint64_t size = 0;
  uint8_t* block = file_read_bounded(path, kMaxFontFileBytes, "font file", &size);
  std::vector<unsigned char> bytes(block, block + (block ? size : 0));
  free(block);
  return bytes;
}

// The warning carries the name of the step a reader of the log knows, not of this helper.
void font_warning() { log_line('!', __FILE__, "InitImGui", __LINE__, "Cannot read font file"); }

// TrueType, OpenType and collection files open with one of these tags. The library asserts on
// data it cannot parse, so anything else is refused before it gets there.
bool looks_like_font(const std::vector<unsigned char>& b) {
  if (b.size() < 12) return false;
  static const unsigned char kTags[][4] = {
      {0, 1, 0, 0}, {'t', 'r', 'u', 'e'}, {'O', 'T', 'T', 'O'}, {'t', 't', 'c', 'f'}};
  for (const auto& tag : kTags)
    if (memcmp(b.data(), tag, 4) == 0) return true;
  return false;
}

// True when the font file is in the atlas; false leaves the library's default font.
bool load_font_if_present(ImGuiIO& io) {
  FILE* probe = fopen(kImGuiFontFile, "rb");
  if (!probe) return false;  // no file: the library's default font, silently
  fclose(probe);
  std::vector<unsigned char> bytes = read_whole_file(kImGuiFontFile);
  if (!looks_like_font(bytes)) {
    font_warning();
    return false;
  }
  // the atlas owns and frees the data it is given
  void* data = IM_ALLOC(bytes.size());
  memcpy(data, bytes.data(), bytes.size());
  ImFontConfig cfg;
  snprintf(cfg.Name, sizeof cfg.Name, "%s, %.0fpx", kImGuiFontFile, kImGuiFontPixels);
  ImFont* font = io.Fonts->AddFontFromMemoryTTF(data, (int)bytes.size(), kImGuiFontPixels, &cfg,
                                                io.Fonts->GetGlyphRangesKorean());
  if (!font || !io.Fonts->Build()) {
    io.Fonts->Clear();
    font_warning();
    return false;
  }
  return true;
}

}  // namespace

bool InitImGui(void* native_window, int width, int height) {
  if (!ImGui::GetCurrentContext()) {
    ImGui::CreateContext();
    g_created_context = true;
  }
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = kImGuiIniFile;
  // docking (kConfigDockingEnable) does not exist in this library; the bit is never set
  ImGui::StyleColorsDark();
  // The scale suits the 57 px font; it would draw the 13 px default font 4 px high.
  io.FontGlobalScale = load_font_if_present(io) ? kImGuiFontScale : kImGuiDefaultFontScale;
  if (!ImGui_ImplOpenGL3_Init(kImGuiGlslVersion)) return false;
  if (!ImGui_ImplQvx_Init(native_window, width, height)) {
    ImGui_ImplOpenGL3_Shutdown();
    return false;
  }
  // one viewport only, so the multi-viewport style adjustment never applies
  return true;
}

void ShutdownImGui() {
  if (!ImGui::GetCurrentContext()) return;
  ImGui_ImplQvx_Shutdown();
  ImGui_ImplOpenGL3_Shutdown();
  if (g_created_context) {
    ImGui::DestroyContext();
    g_created_context = false;
  }
}

namespace {

// A window over the whole main viewport (one viewport only, so none is chosen for it).
bool begin_fullscreen(const char* name, bool* open, ImGuiWindowFlags extra_flags) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  return ImGui::Begin(name, open, (kFullscreenWindowFlags & ~kWindowNoDocking) | extra_flags);
}

}  // namespace

bool BeginFullscreenWindow(const char* name, bool* open) { return begin_fullscreen(name, open, 0); }

bool ShowDockSpace() {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // Without docking the host window is all there is of the dock space: it lets the mouse through,
  // as the pass-through central node would, so the windows above it get every click.
  const bool shown = begin_fullscreen(kDockSpaceWindowName, nullptr, ImGuiWindowFlags_NoMouseInputs);
  ImGui::PopStyleVar();
  ImGui::End();
  return shown;
}

bool BeginChildLimited(const char* name, float height, float max_height) {
  const float h = (max_height != 0.0f && max_height < height) ? max_height : height;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  const bool shown = ImGui::BeginChild(name, ImVec2(0, h), true, kChildLimitedFlags);
  ImGui::PopStyleVar();
  return shown;
}

namespace {

struct ImageButtonResult {
  bool added = false;
  bool pressed = false;
  bool held = false;
  ImRect bb;
};

// Lays out the button rectangle at the cursor and runs the library's button behaviour.
ImageButtonResult image_button_behaviour(const char* label, const ImVec2& size) {
  ImageButtonResult r;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return r;
  ImGui::PushID(label);
  const ImGuiID id = window->GetID("#image");
  ImGui::PopID();
  ImGui::KeepAliveID(id);
  r.bb = ImRect(window->DC.CursorPos, window->DC.CursorPos + size);
  ImGui::ItemSize(r.bb);
  if (!ImGui::ItemAdd(r.bb, id)) return r;
  r.added = true;
  bool hovered = false;
  r.pressed = ImGui::ButtonBehavior(r.bb, id, &hovered, &r.held, 0);
  ImGui::RenderNavHighlight(r.bb, id);
  return r;
}

ImVec4 multiply(const ImVec4& a, const ImVec4& b) {
  return ImVec4(a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w);
}

// One textured quad in the colour, with the style's global alpha; nothing when transparent.
void draw_image_quad(ImRect bb, bool active, ImTextureID texture, const ImVec2& uv0, const ImVec2& uv1,
                     ImVec4 colour) {
  if (active) bb.Expand(-1.0f);
  colour.w *= ImGui::GetStyle().Alpha;
  if (colour.w <= 0.0f) return;
  ImGui::GetWindowDrawList()->AddImage(texture, bb.Min, bb.Max, uv0, uv1,
                                       ImGui::ColorConvertFloat4ToU32(colour));
}

}  // namespace

bool ImageButtonLabeled(const char* label, ImTextureID texture, const ImVec2& size, const ImVec2& uv0,
                        const ImVec2& uv1, const ImVec4& tint, const ImVec4& press_colour) {
  const ImageButtonResult r = image_button_behaviour(label, size);
  if (!r.added) return false;
  const bool active = r.pressed || r.held;
  draw_image_quad(r.bb, active, texture, uv0, uv1, active ? multiply(tint, press_colour) : tint);
  return r.pressed;
}

bool ImageToolButton(const char* label, ImTextureID texture, const ImVec2& size, const ImVec2& uv0,
                     const ImVec2& uv1, const ImVec4& tint, int display_mode, const ImVec4& press_colour) {
  const ImageButtonResult r = image_button_behaviour(label, size);
  if (!r.added) return false;
  const bool always_active =
      display_mode == 1 || display_mode == 3 || display_mode == 5 || display_mode == 7 || display_mode == 8;
  const bool active = r.pressed || r.held || always_active;
  const bool orange = display_mode == 8 || display_mode == 9;
  const ImVec4 active_multiplier = orange ? ImVec4(1.0f, 0.647f, 0.0f, press_colour.w) : press_colour;
  draw_image_quad(r.bb, active, texture, uv0, uv1, active ? multiply(tint, active_multiplier) : tint);
  return display_mode == 7 ? true : r.pressed;
}

bool ToggleButton(const char* label, bool on, const ImVec2& size_arg) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  ImGuiContext& g = *GImGui;
  const ImGuiStyle& style = g.Style;
  const ImGuiID id = window->GetID(label);
  const ImVec2 label_size = ImGui::CalcTextSize(label, nullptr, true);
  const ImVec2 pos = window->DC.CursorPos;
  const ImVec2 size = ImGui::CalcItemSize(size_arg, label_size.x + style.FramePadding.x * 2.0f,
                                          label_size.y + style.FramePadding.y * 2.0f);
  const ImRect bb(pos, pos + size);
  ImGui::ItemSize(size, style.FramePadding.y);
  if (!ImGui::ItemAdd(bb, id)) return false;
  ImGuiButtonFlags flags = 0;
  if (g.CurrentItemFlags & ImGuiItemFlags_ButtonRepeat) flags |= ImGuiButtonFlags_Repeat;
  bool hovered = false, held = false;
  const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, flags);
  const ImGuiCol col = on                  ? ImGuiCol_ButtonActive
                       : (held && hovered) ? ImGuiCol_ButtonActive
                       : hovered           ? ImGuiCol_ButtonHovered
                                           : ImGuiCol_Button;
  ImGui::RenderNavHighlight(bb, id);
  ImGui::RenderFrame(bb.Min, bb.Max, ImGui::GetColorU32(col), true, style.FrameRounding);
  ImGui::RenderTextClipped(bb.Min + style.FramePadding, bb.Max - style.FramePadding, label, nullptr,
                           &label_size, style.ButtonTextAlign, &bb);
  return pressed;
}

void DrawTextSized(const ImVec2& position, float font_size, ImU32 colour, const char* text,
                   float shadow_offset) {
  if (!text || !*text) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImFont* font = ImGui::GetFont();
  const float size = font_size > 0.0f ? font_size : ImGui::GetFontSize();
  if (shadow_offset != 0.0f)
    dl->AddText(font, size, position + ImVec2(shadow_offset, shadow_offset), IM_COL32(0, 0, 0, 200), text);
  if ((colour & IM_COL32_A_MASK) != 0) dl->AddText(font, size, position, colour, text);
}

void ImageFramed(ImTextureID texture, const ImVec2& size, const ImVec2& uv0, const ImVec2& uv1,
                 const ImVec4& tint, const ImVec4& border) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const bool framed = border.w > 0.0f;
  ImRect bb(window->DC.CursorPos, window->DC.CursorPos + size);
  if (framed) bb.Max += ImVec2(2, 2);
  ImGui::ItemSize(bb);
  if (!ImGui::ItemAdd(bb, 0)) return;
  if (framed) {
    window->DrawList->AddRect(bb.Min, bb.Max, ImGui::GetColorU32(border), 0.0f);
    window->DrawList->AddImage(texture, bb.Min + ImVec2(1, 1), bb.Max - ImVec2(1, 1), uv0, uv1,
                               ImGui::GetColorU32(tint));
  } else {
    window->DrawList->AddImage(texture, bb.Min, bb.Max, uv0, uv1, ImGui::GetColorU32(tint));
  }
}

}  // namespace qv
