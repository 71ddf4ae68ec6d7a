// The plug-in's exports, the first call's scaling and theme, and the main menu with its
// shortcuts.
#include "vrel_ui.h"

#include <algorithm>

namespace {

// ImGui 1.86 names no letter keys but these; the shortcuts read the backend's key codes, the
// upper-case letters.
constexpr int kKeyO = 'O';
constexpr int kKeyS = 'S';

// One row of a theme table: the ImGui colour slot and the value it gets.
struct ThemeColour {
  ImGuiCol colour;
  ImVec4 value;
};

// Takes alpha in the top byte, then blue, green and red, so 0xffeb8026 is a blue: red 0x26, green
// 0x80, blue 0xeb.
ImVec4 packed(ImU32 abgr) { return ImGui::ColorConvertU32ToFloat4(abgr); }

// The numbers follow the order of kThemes in draw_view_menu and the values of VrelPanel::theme, so
// the three change together. Dark is 3, and any number outside 0 to 2 ends up there as well.
void apply_theme(int32_t theme) {
  switch (theme) {
    case 0:
      apply_spectrum_theme();
      break;
    case 1:
      ImGui::StyleColorsClassic();
      break;
    case 2:
      ImGui::StyleColorsLight();
      break;
    default:
      ImGui::StyleColorsDark();
      break;
  }
}

void rescale(VrelPanel& panel, float factor) {
  panel.scale = std::clamp(panel.scale * factor, 0.1f, 10.0f);
  ImGui::GetStyle().ScaleAllSizes(panel.scale);
}

bool menu_item(VrelPanel& panel, const char* label, const char* shortcut = nullptr, bool selected = false) {
  const bool chosen = ImGui::MenuItem(label, shortcut, selected);
  // Has to come straight after the widget, as vrel_track asks ImGui for the last item's rectangle.
  vrel_track(panel, label);
  return chosen;
}

// On true the caller must close the menu with ImGui::EndMenu; on false it must not.
bool begin_menu(VrelPanel& panel, const char* label) {
  const bool open = ImGui::BeginMenu(label);
  vrel_track(panel, label);
  return open;
}

// ImGui merely displays the shortcut texts. Ctrl+O and Ctrl+S are acted on in draw_main_menu, and
// Exit just sets doc.quit.
void draw_file_menu(VrelPanel& panel, VREL_DATA& doc) {
  if (menu_item(panel, "Open ...", "Ctrl+O")) doc.Open();
  if (menu_item(panel, "Save", "Ctrl+S")) doc.Save();
  if (menu_item(panel, "Save As ...")) doc.SaveAs();
  ImGui::Separator();
  if (menu_item(panel, "Exit", "Alt+F4")) doc.quit = 1;
}

void draw_view_menu(VrelPanel& panel) {
  static const char* const kThemes[] = {"Spectrum", "Classic", "Light", "Dark"};
  if (begin_menu(panel, "Theme")) {
    for (int32_t i = 0; i < 4; ++i)
      if (menu_item(panel, kThemes[i], nullptr, panel.theme == i)) {
        panel.theme = i;
        // Changes the style at once, so widgets drawn later in the same frame already have the new
        // colours.
        apply_theme(i);
      }
    ImGui::EndMenu();
  }
  ImGui::Separator();
  if (menu_item(panel, "Increase UI Scale")) rescale(panel, 1.1f);
  if (menu_item(panel, "Decrease UI Scale")) rescale(panel, 0.9f);
}

}  // namespace

VrelPanel& vrel_ui_panel() {
  // Built at the first call, which is also when the viewer's default state is fetched.
  static VrelPanel panel;
  return panel;
}

int32_t vrel_ui_entry() { return 0; }

int vrel_process_ui(void* gui_context, int) {
  auto* ctx = static_cast<ImGuiContext*>(gui_context);
  VrelPanel& panel = vrel_ui_panel();
  // ImGui finds its context through a global pointer, and a library with its own copy of ImGui has
  // its own pointer. It must be set before the style or any widget is touched.
  if (ctx && ctx != ImGui::GetCurrentContext()) ImGui::SetCurrentContext(ctx);
  // Without a context nothing is drawn and first_call stays true, so the setup below waits for a
  // call that has one.
  if (!ImGui::GetCurrentContext()) return 0;
  if (panel.first_call) {
    ImGui::GetStyle().ScaleAllSizes(1.2f);
    panel.theme = 0;
    apply_spectrum_theme();
    panel.first_call = false;
  }
  draw_tool_windows(panel);
  return 0;
}

void apply_spectrum_theme() {
  // Filled once, at the first call. Slots that are not listed keep the colour they had, and the
  // row order is free because each row names its slot.
  static const ThemeColour kColours[] = {
      {ImGuiCol_Text, packed(0xff4b4b4b)},
      {ImGuiCol_TextDisabled, packed(0xffb3b3b3)},
      {ImGuiCol_WindowBg, packed(0xfff5f5f5)},
      {ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0)},
      {ImGuiCol_PopupBg, packed(0xffffffff)},
      {ImGuiCol_Border, packed(0xffe1e1e1)},
      {ImGuiCol_BorderShadow, packed(0x00000000)},
      {ImGuiCol_FrameBg, packed(0xfffafafa)},
      {ImGuiCol_FrameBgHovered, packed(0xffffffff)},
      {ImGuiCol_FrameBgActive, packed(0xffeaeaea)},
      {ImGuiCol_TitleBg, packed(0xffe1e1e1)},
      {ImGuiCol_TitleBgActive, packed(0xffeaeaea)},
      {ImGuiCol_TitleBgCollapsed, packed(0xffcacaca)},
      {ImGuiCol_MenuBarBg, packed(0xfff5f5f5)},
      {ImGuiCol_ScrollbarBg, packed(0xfff5f5f5)},
      {ImGuiCol_ScrollbarGrab, packed(0xffcacaca)},
      {ImGuiCol_ScrollbarGrabHovered, packed(0xff8e8e8e)},
      {ImGuiCol_ScrollbarGrabActive, packed(0xff707070)},
      {ImGuiCol_CheckMark, packed(0xffe67314)},
      {ImGuiCol_SliderGrab, packed(0xff707070)},
      {ImGuiCol_SliderGrabActive, packed(0xff4b4b4b)},
      {ImGuiCol_Button, packed(0xfffafafa)},
      {ImGuiCol_ButtonHovered, packed(0xffffffff)},
      {ImGuiCol_ButtonActive, packed(0xffeaeaea)},
      {ImGuiCol_Header, packed(0xffeb8026)},
      {ImGuiCol_HeaderHovered, packed(0xffe67314)},
      {ImGuiCol_HeaderActive, packed(0xffd0660d)},
      {ImGuiCol_Separator, packed(0xffcacaca)},
      {ImGuiCol_SeparatorHovered, packed(0xff8e8e8e)},
      {ImGuiCol_SeparatorActive, packed(0xff707070)},
      {ImGuiCol_ResizeGrip, packed(0xffcacaca)},
      {ImGuiCol_ResizeGripHovered, packed(0xff8e8e8e)},
      {ImGuiCol_ResizeGripActive, packed(0xff707070)},
      {ImGuiCol_PlotLines, packed(0xffeb8026)},
      {ImGuiCol_PlotLinesHovered, packed(0xffd0660d)},
      {ImGuiCol_PlotHistogram, packed(0xffeb8026)},
      {ImGuiCol_PlotHistogramHovered, packed(0xffd0660d)},
      {ImGuiCol_TextSelectedBg, packed(0x33eb8026)},
      {ImGuiCol_DragDropTarget, ImVec4(1.0f, 1.0f, 0.0f, 0.9f)},
      {ImGuiCol_NavHighlight, packed(0x0a2c2c2c)},  // the newer interface's NavCursor
      {ImGuiCol_NavWindowingHighlight, ImVec4(1.0f, 1.0f, 1.0f, 0.7f)},
      {ImGuiCol_NavWindowingDimBg, ImVec4(0.8f, 0.8f, 0.8f, 0.2f)},
      {ImGuiCol_ModalWindowDimBg, ImVec4(0.2f, 0.2f, 0.2f, 0.35f)},
  };
  ImGuiStyle& style = ImGui::GetStyle();
  // Not a colour, so ImGui's own StyleColors functions leave it in place when another theme is
  // picked later.
  style.GrabRounding = 4;
  for (const ThemeColour& c : kColours) style.Colors[c.colour] = c.value;
}

void draw_main_menu(VrelPanel& panel) {
  VREL_DATA& doc = GetVRELData();
  const ImGuiIO& io = ImGui::GetIO();
  // Read before the menu bar, so the shortcuts work with the menus closed. The false turns key
  // repeat off: holding Ctrl+O asks for one open, not a stream of them.
  if (io.KeyCtrl && ImGui::IsKeyPressed(kKeyO, false)) doc.Open();
  if (io.KeyCtrl && ImGui::IsKeyPressed(kKeyS, false)) doc.Save();
  // EndMainMenuBar may be called just when BeginMainMenuBar returned true, hence the early return.
  if (!ImGui::BeginMainMenuBar()) return;
  if (begin_menu(panel, "File")) {
    draw_file_menu(panel, doc);
    ImGui::EndMenu();
  }
  if (begin_menu(panel, "View")) {
    draw_view_menu(panel);
    ImGui::EndMenu();
  }
  ImGui::EndMainMenuBar();
}
