#pragma once
// The plug-in driven as the tool drives it, headless: a GL ES pbuffer on Mesa, the GUI driver
// with the tool's fonts and a context on a stand-in window, the plug-in's frame between the
// driver's new_frame and render, and the user's input as window messages through the hook the
// driver set on the window. Widgets are found by the rectangles the panel's item hook reports.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gl_headless.h"
#include "intf/qvx_module.h"
#include "json.h"
#include "plat_winmsg.h"
#include "plat_x11.h"
#include "stream.h"
#include "qvx_gui.h"
#include "vrel_core.h"
#include "vrel_png.h"
#include "vrel_ui.h"

namespace vrel_ui_test {

constexpr int kW = 1920, kH = 1080;  // the tool's window
void* const kWindow = reinterpret_cast<void*>(uintptr_t(0x7A110050));

struct ItemRect {
  ImVec2 min, max;
  ImVec2 centre() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
};

// The widgets of the last frame by label, in the order they were laid out.
inline std::map<std::string, ItemRect>& Items() {
  static std::map<std::string, ItemRect> items;
  return items;
}
inline void RecordItem(const char* label, ImVec2 min, ImVec2 max) { Items()[label] = ItemRect{min, max}; }

// The titles the document asked the window for, in order.
inline std::vector<std::string>& Titles() {
  static std::vector<std::string> titles;
  return titles;
}

// The car document's JSON text (compact).
inline std::string JsonOf(const var_t* v) {
  ustr text = var_to_json(v, 0);
  std::string s = text ? std::string(text, svec_length(text)) : "";
  svec_free(&text);
  return s;
}

// A texture map of w x h pixels (a gradient) with the mesh's JSON text, written to path.
inline void WriteMap(const std::string& path, int w, int h, const char* mesh_json) {
  png_register_format();
  std::vector<uint32_t> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[size_t(y) * w + x] = 0xFF000000u | uint32_t(x & 255) | uint32_t(y & 255) << 8;
  QVX_IMAGE image{};
  QVX_IMAGE_Init(&image, w, h, QVX_FOURCC('R', 'G', 'B', 'A'), px.data());
  var_t mesh = var_json_(mesh_json, USTR_ZTERM, false);
  const std::vector<uint8_t> bytes = VREL_WriteTextureMap(&image, &mesh);
  var_free(&mesh);
  ASSERT_FALSE(bytes.empty());
  ASSERT_TRUE(file_save_bytes(path.c_str(), bytes.data(), bytes.size()));
}

class UiDriver : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The document opened from a new texture map (w x h, mesh) named path.
  void OpenMap(const std::string& path, int w, int h, const char* mesh_json);
  // One frame of elapsed_ms, rendered.
  void Frame(uint32_t elapsed_ms = 16);
  void Send(uint32_t message, uint64_t wparam, int x, int y);
  void MoveTo(ImVec2 p, uint32_t elapsed_ms = 16);
  void Down(ImVec2 p);
  void Up(ImVec2 p);
  void ClickAt(ImVec2 p);
  void DoubleClickAt(ImVec2 p);
  // A click on the widget of that label as the last frame laid it out (fails when it was not).
  void Click(const std::string& label);
  // Opens the menu (a click when hovering alone does not) until its item is laid out.
  void OpenMenu(const std::string& menu, const std::string& item);
  void Key(int vk, bool ctrl = false);
  void Type(const std::string& text);
  // Ctrl+click on a drag field turns it into a text field: its text is replaced by the value.
  void TypeIntoDrag(ImVec2 at, const std::string& value);
  bool Has(const std::string& label) const { return Items().count(label) > 0; }
  ItemRect At(const std::string& label) const { return Items().at(label); }
  // The display pixel at (x, y) counted from the top.
  uint32_t Pixel(int x, int y) const { return gl_read_pixel(x, kH - 1 - y); }
  // The selected grid's member as the document holds it, as JSON ("" when missing).
  std::string GridMember(const char* grid, const char* key) const;
  ImVec2 TextureToScreen(float x, float y) const {
    return qvxImageViewerImageToScreen(&panel().viewer, tag_vec2_f32{x, y});
  }

  static VrelPanel& panel() { return vrel_ui_panel(); }
  static VREL_DATA& doc() { return GetVRELData(); }

  GlHeadless gl_;
  QVX_GUI_DRIVER drv_{};
  void* context_ = nullptr;
  plat_x11_msg_hook hook_ = nullptr;
  ImVec2 mouse_{0, 0};
};

}  // namespace vrel_ui_test
