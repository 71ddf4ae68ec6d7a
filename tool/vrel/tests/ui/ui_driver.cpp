/*
 * Builds a fresh GUI context and document for each test, then turns calls such as clicks and
 * typing into window messages passed to the driver's hook. Sending a message draws nothing by
 * itself; the helpers follow it with Frame, which runs the plug-in's UI and refills the shared
 * Items map. Lookups by label therefore describe the last frame only, so a test needs a frame
 * before its first Click. Title commands from the document collect in Titles.
 */
#include "ui_driver.h"

#include "test_dir.h"

namespace vrel_ui_test {

namespace {

var_t record_title(const char* command, var_t value) {
  if (command && std::string(command) == "settitle") {
    const char* title = var_get_str(&value);
    // The text is copied here because value is freed below; a null title is recorded as an empty
    // string.
    Titles().push_back(title ? title : "");
  }
  var_free(&value);
  return var_i32_(0);
}

// The document as a fresh start has it, kept pointing at the stand-in window so that its file
// requests go to the picker.
void reset_document() {
  VREL_DATA& d = GetVRELData();
  var_free(&d.car_data);
  d.car_data = VAR_EMPTY_OBJ;
  QVX_IMAGE_Free(&d.car_image);
  d.car_image = QVX_IMAGE{};
  d.car_texture = 0;  // the names went with the previous context
  d.check_texture = 0;
  d.car_texture_stale = false;
  d.file_name.clear();
  d.last_error.clear();
  d.request = VREL_REQUEST_NONE;
  d.request_folder = ".";
  d.quit = 0;
  d.native_window = kWindow;
  d.command = record_title;
}

}  // namespace

void UiDriver::SetUp() {
  ASSERT_TRUE(gl_.Open(kW, kH)) << gl_.error;
  QVX_GUI_DRIVER_Init(&drv_, 0);
  ASSERT_EQ(qvx_gui_entry(&drv_, QVX_MODULE_OPEN, 0), var_i32_(0));
  // the tool's own configuration and options
  var_t config = var_json_(
      "{'fonts':{'default':{'file':'malgun.ttf','size':26},'fixed':{'file':'consola.ttf','size':20}}}",
      USTR_ZTERM, false);
  var_t r = drv_.init(&config);
  var_free(&config);
  ASSERT_NE(var_tag_of(r), VAR_TAG_ERR);
  var_free(&r);
  var_t options =
      var_json_("{'theme':'Dark','area':{'width':1920,'height':1080},'ini_file':''}", USTR_ZTERM, false);
  context_ = drv_.create_context(kWindow, &options);
  var_free(&options);
  ASSERT_NE(context_, nullptr);
  hook_ = plat_x11_msg_hook_of(uintptr_t(kWindow));
  ASSERT_NE(hook_, nullptr);
  // The hook is set after the panel is replaced, since the assignment would overwrite it.
  panel() = VrelPanel();
  panel().on_item = RecordItem;
  Items().clear();
  Titles().clear();
  reset_document();
  png_register_format();
}

void UiDriver::TearDown() {
  // gtest runs TearDown even when an assertion stopped SetUp, so the context and the shutdown
  // entry may still be null.
  if (context_) drv_.destroy_context(context_, 0);
  if (drv_.shutdown) drv_.shutdown(0);
  panel() = VrelPanel();
  reset_document();
  // These two come after reset_document, which sets both again.
  GetVRELData().native_window = nullptr;
  GetVRELData().command = nullptr;
}

void UiDriver::OpenMap(const std::string& path, int w, int h, const char* mesh_json) {
  WriteMap(path, w, h, mesh_json);
  ASSERT_TRUE(doc().OpenPath(path.c_str()));
}

void UiDriver::Frame(uint32_t elapsed_ms) {
  Items().clear();
  drv_.new_frame(context_, rect_i16{0, 0, kW, kH}, elapsed_ms, 0);
  doc().area[2] = kW;
  doc().area[3] = kH;
  vrel_process_ui(static_cast<ImGuiContext*>(context_), 0);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  drv_.render(context_, 0);
}

void UiDriver::Send(uint32_t message, uint64_t wparam, int x, int y) {
  hook_(uintptr_t(kWindow), message, wparam, int64_t(plat_wm::MakeParam(x, y)));
}

void UiDriver::MoveTo(ImVec2 p, uint32_t elapsed_ms) {
  mouse_ = p;
  Send(plat_wm::kMouseMove, 0, int(p.x), int(p.y));
  Frame(elapsed_ms);
}

void UiDriver::Down(ImVec2 p) {
  mouse_ = p;
  Send(plat_wm::kLButtonDown, plat_wm::kMkLButton, int(p.x), int(p.y));
  Frame();
}

void UiDriver::Up(ImVec2 p) {
  mouse_ = p;
  Send(plat_wm::kLButtonUp, 0, int(p.x), int(p.y));
  Frame();
}

void UiDriver::ClickAt(ImVec2 p) {
  MoveTo(p);
  Down(p);
  Up(p);
}

// With 16 ms frames the second press lands 32 ms after the first: one frame for the release, one
// for the press.
void UiDriver::DoubleClickAt(ImVec2 p) {
  Frame(500);  // past the double-click time of any click before
  ClickAt(p);
  Down(p);
  Up(p);
}

void UiDriver::Click(const std::string& label) {
  ASSERT_TRUE(Has(label)) << label << " was not laid out";
  ClickAt(At(label).centre());
}

void UiDriver::OpenMenu(const std::string& menu, const std::string& item) {
  Frame();  // a menu closed by its item's click goes in the frame after
  ASSERT_TRUE(Has(menu)) << menu << " was not laid out";
  // The position is copied out because the next Frame clears Items.
  const ImVec2 at = At(menu).centre();
  MoveTo(at);
  // Skipped when hovering already laid the item out; otherwise at most two clicks, each given an
  // extra frame to show the menu.
  for (int i = 0; i < 2 && !Has(item); ++i) {
    Down(at);
    Up(at);
    Frame();
  }
  ASSERT_TRUE(Has(item)) << menu << " did not open";
}

// The key is down for one frame and released in the next, with Control held around both.
void UiDriver::Key(int vk, bool ctrl) {
  if (ctrl) Send(plat_wm::kKeyDown, plat_vk::kControl, 0, 0);
  Send(plat_wm::kKeyDown, uint64_t(vk), 0, 0);
  Frame();
  Send(plat_wm::kKeyUp, uint64_t(vk), 0, 0);
  if (ctrl) Send(plat_wm::kKeyUp, plat_vk::kControl, 0, 0);
  Frame();
}

void UiDriver::Type(const std::string& text) {
  // Unsigned, so a byte such as 0xE9 is sent as 233 and not sign-extended to 64 bits.
  for (unsigned char c : text) Send(plat_wm::kChar, c, 0, 0);
  Frame();
}

void UiDriver::TypeIntoDrag(ImVec2 at, const std::string& value) {
  MoveTo(at);
  Send(plat_wm::kKeyDown, plat_vk::kControl, 0, 0);
  Down(at);
  Up(at);
  // Control is released before typing, so that it covers only the click.
  Send(plat_wm::kKeyUp, plat_vk::kControl, 0, 0);
  Frame();
  Key('A', true);  // the field's text selected, then replaced
  Type(value);
  Key(plat_vk::kReturn);
}

// A missing level at any step gives a null pointer that falls through to the empty string; 5 is
// the length of "grids".
std::string UiDriver::GridMember(const char* grid, const char* key) const {
  const var_t* grids = var_find_rawkey(GetCarData(), "grids", 5);
  const var_t* g = grids ? var_find_rawkey(grids, grid, USTR_ZTERM) : nullptr;
  const var_t* m = g ? var_find_rawkey(g, key, USTR_ZTERM) : nullptr;
  return m ? JsonOf(m) : "";
}

}  // namespace vrel_ui_test
