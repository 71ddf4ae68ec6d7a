#pragma once
// Glue between the calibration core and Dear ImGui: start-up of the UI context and its two
// backends, a full-screen host window standing for the dock space, a full-screen window, a
// height-limited child region, and the core's own widgets (two image buttons, a toggle button, a
// framed image) plus sized text with a shadow. Called on the render thread only, between
// ImGui::NewFrame and ImGui::Render (InitImGui once, with the display's GL context current).
//
// The ImGui here has no docking: the dock space is the full-screen host window alone (no
// background, mouse input passing through to the windows above it), and docking flags are
// masked off before they reach the library.
#include <imgui.h>

#include <cstdint>

namespace qv {

constexpr const char* kImGuiIniFile = "qvsvm_enst";
constexpr const char* kImGuiFontFile = "Roboto-Regular.ttf";
constexpr float kImGuiFontPixels = 57.0f;
constexpr float kImGuiFontScale = 0.3f;
constexpr float kImGuiDefaultFontScale = 1.0f;  // without the font file: 13 px text
constexpr const char* kImGuiGlslVersion = "#version 100";
constexpr const char* kDockSpaceName = "kovi SVM Dockspace";
constexpr const char* kDockSpaceWindowName = "kovi SVM Dockspace_window";

// Flag words as the operator interfaces pass them; the docking bits have no meaning here.
constexpr int kConfigDockingEnable = 1 << 6;
constexpr int kWindowNoDocking = 1 << 21;
constexpr int kDockSpaceFlags = 76;
constexpr int kFullscreenWindowFlags = 2891951;
constexpr int kChildLimitedFlags = 2064;

// Creates (when none is current) and configures the UI context, loads the font when the file is
// in the working directory, and starts the GL ES 2 renderer and the window-message platform
// backend for the native window of size (width, height). False when a backend cannot start.
bool InitImGui(void* native_window, int width = 0, int height = 0);
// Stops both backends and destroys the context InitImGui created.
void ShutdownImGui();

bool ShowDockSpace();
bool BeginFullscreenWindow(const char* name, bool* open = nullptr);
bool BeginChildLimited(const char* name, float height, float max_height);

bool ImageButtonLabeled(const char* label, ImTextureID texture, const ImVec2& size, const ImVec2& uv0,
                        const ImVec2& uv1, const ImVec4& tint, const ImVec4& press_colour);
bool ImageToolButton(const char* label, ImTextureID texture, const ImVec2& size, const ImVec2& uv0,
                     const ImVec2& uv1, const ImVec4& tint, int display_mode, const ImVec4& press_colour);
bool ToggleButton(const char* label, bool on, const ImVec2& size = ImVec2(0, 0));
void DrawTextSized(const ImVec2& position, float font_size, ImU32 colour, const char* text,
                   float shadow_offset = 0.0f);
void ImageFramed(ImTextureID texture, const ImVec2& size, const ImVec2& uv0, const ImVec2& uv1,
                 const ImVec4& tint, const ImVec4& border);

// GL texture name as the library's texture identifier.
inline ImTextureID ImGuiTexture(uint32_t gl_name) { return (ImTextureID)(uintptr_t)gl_name; }

}  // namespace qv
