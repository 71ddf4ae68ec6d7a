// The GUI driver: its entry and configuration, the viewer's two mappings, and ImGui frames drawn
// headless on Mesa with window messages handed to the hook the driver set on the window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gl_headless.h"
#include "intf/qvx_module.h"
#include "json.h"
#include "log_capture.h"
#include "plat_winmsg.h"
#include "plat_x11.h"
#include "qvx_gui.h"
#include "test_dir.h"
#include "varconv.h"

namespace fs = std::filesystem;

namespace {

// The display is much larger than the texture, so at the zooms tested below there is room to
// magnify and pan it.
constexpr int kW = 320, kH = 240;
constexpr int kTexW = 16, kTexH = 8;
// An off-screen stand-in for the window: the hook is keyed by the handle alone.
void* const kWindow = reinterpret_cast<void*>(uintptr_t(0x7A110001));

// Owns the parsed value until the scope ends. Text that does not parse leaves an error value in v,
// which can be handed on like another value.
struct Var {
  var_t v;
  explicit Var(const char* json) : v(var_json_(json, uint64_t(-1), false)) {}
  ~Var() { var_free(&v); }
};

// The init call supplies the id and version that the entry checks before it fills the slots. A
// function that returns a value cannot use ASSERT, hence EXPECT.
QVX_GUI_DRIVER OpenDriver() {
  QVX_GUI_DRIVER drv;
  QVX_GUI_DRIVER_Init(&drv, 0);
  var_t r = qvx_gui_entry(&drv, QVX_MODULE_OPEN, 0);
  EXPECT_EQ(r, var_i32_(0));
  return drv;
}

// Takes the value over and frees it, so the caller must not use it afterwards.
bool IsError(var_t v) {
  const bool e = var_tag_of(v) == VAR_TAG_ERR;
  var_free(&v);
  return e;
}

// A headless GL context and the driver open; Start adds its context on the stand-in window.
class GuiDriver : public ::testing::Test {
 protected:
  // The GL context comes first because the renderer that create_context starts needs a current
  // one.
  void SetUp() override {
    ASSERT_TRUE(gl_.Open(kW, kH)) << gl_.error;
    drv_ = OpenDriver();
  }
  // The driver's contexts and atlas are globals that outlive a test. Shutting down here leaves no
  // context open, without which the next test's init would be refused.
  void TearDown() override {
    if (context_) drv_.destroy_context(context_, 0);
    drv_.shutdown(0);
    unsetenv("QVX_GUI_FONT_DIR");
  }
  // Init goes before create_context: it refuses to run while a context is open, and without it the
  // context would get an atlas of the default font. Afterwards the new ImGui context is the
  // current one, so tests may call ImGui directly.
  void Start(const char* config_json) {
    Var config(config_json);
    ASSERT_FALSE(IsError(drv_.init(&config.v)));
    // An empty ini_file turns ImGui's settings file off, so no window state carries over between
    // runs.
    Var options("{'theme':'Dark','area':{'width':320,'height':240},'ini_file':''}");
    context_ = drv_.create_context(kWindow, &options.v);
    ASSERT_NE(context_, nullptr);
    hook_ = plat_x11_msg_hook_of(uintptr_t(kWindow));
    ASSERT_NE(hook_, nullptr);
  }
  void Send(uint32_t message, uint64_t wparam, int x, int y) {
    hook_(uintptr_t(kWindow), message, wparam, int64_t(plat_wm::MakeParam(x, y)));
  }
  // One frame with the viewer over the whole display.
  void Frame() {
    // The record's third and fourth fields carry width and height, not a right and bottom edge.
    // The 16 ms become a DeltaTime of 0.016.
    drv_.new_frame(context_, rect_i16{0, 0, kW, kH}, 16, 0);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kW, kH));
    // Without padding the viewer's origin is the display's (0, 0), so a texel's screen position is
    // just pan + texel * zoom in the expectations.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("viewer test", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    // Set on every frame because a test may replace the whole state with the defaults.
    state_.pixel_reader = ReadTexel;
    state_.image = &image_;
    if (qvxImGuiBeginAdvancedImageViewer("image", &state_, ImVec2(kTexW, kTexH), ImVec2(kW, kH), 0)) {
      qvxImGuiRenderImageInViewer(&state_, texture_, 0, ImVec2(0, 0), ImVec2(1, 1), ImVec4(1, 1, 1, 1));
      qvxImGuiEndAdvancedImageViewer();
    }
    ImGui::End();
    // The calls above only record draw lists; the drawing happens in render, so the clear belongs
    // here.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    drv_.render(context_, 0);
  }
  static uint32_t ReadTexel(int x, int y, const QVX_IMAGE* image) {
    const QVX_PXL_PLANE p = image->planes[0];
    uint32_t v;
    // Copying the four bytes puts no alignment demand on the pixel data.
    memcpy(&v, p.data + y * p.stride.y + x * p.stride.x, 4);
    return v;
  }
  // The largest values are 15 * 15 = 225 and 7 * 30 = 210, so nothing wraps in a byte and no two
  // texels share a colour: a pixel from the wrong texel fails the comparison.
  static uint32_t Texel(int x, int y) { return rgba_word(uint8_t(x * 15), uint8_t(y * 30), 200, 255); }
  void MakeTexture() {
    for (int y = 0; y < kTexH; ++y)
      for (int x = 0; x < kTexW; ++x) texels_[size_t(y * kTexW + x)] = Texel(x, y);
    QVX_IMAGE_Init(&image_, kTexW, kTexH, QVX_FOURCC('R', 'G', 'B', 'A'), texels_.data());
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kTexW, kTexH, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels_.data());
    // Nearest filtering gives a magnified pixel exactly one texel's colour, which the exact
    // comparisons need. The default minifying filter would also expect mipmaps, and there are
    // none.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    texture_ = name;
  }
  // The display pixel at (x, y) counted from the top.
  uint32_t Pixel(int x, int y) { return gl_read_pixel(x, kH - 1 - y); }

  GlHeadless gl_;
  QVX_GUI_DRIVER drv_{};
  void* context_ = nullptr;
  plat_x11_msg_hook hook_ = nullptr;
  ImageViewerState state_ = qvxImageViewerStateDefault();
  std::vector<uint32_t> texels_ = std::vector<uint32_t>(kTexW * kTexH);
  QVX_IMAGE image_{};
  uint64_t texture_ = 0;
};

TEST_F(GuiDriver, EntryFillsTheSlotsAndRefusesForeignRecords) {
  QVX_GUI_DRIVER drv = OpenDriver();
  EXPECT_TRUE(drv.init && drv.create_context && drv.destroy_context && drv.new_frame && drv.render &&
              drv.shutdown);
  EXPECT_STREQ(drv.head.name, "qvx GUI Driver");
  EXPECT_EQ(qvx_gui_entry(&drv, QVX_MODULE_CLOSE, 0), var_i32_(0));

  qvx_test::LogCapture log;
  QVX_PLATFORM_DRIVER platform;
  QVX_PLATFORM_DRIVER_Init(&platform, 0);
  // The platform record carries another interface id, and the id is checked before the version,
  // hence -303 here and -305 for the next record.
  EXPECT_EQ(qvx_gui_entry(reinterpret_cast<QVX_GUI_DRIVER*>(&platform), 0, 0), var_i32_(-303));
  QVX_GUI_DRIVER old;
  QVX_GUI_DRIVER_Init(&old, 0);
  old.head.version = 0x01000000;
  EXPECT_EQ(qvx_gui_entry(&old, 0, 0), var_i32_(-305));
  // The refusal comes before the first slot is written.
  EXPECT_EQ(old.init, nullptr);
  EXPECT_EQ(qvx_gui_entry(nullptr, 0, 0), var_i32_(-303));
}

TEST_F(GuiDriver, ConfigurationsItRefuses) {
  // No context is open in this test; otherwise init would refuse every configuration for that
  // reason and the cases would prove nothing.
  QVX_GUI_DRIVER drv = OpenDriver();
  const struct {
    const char* name;
    const char* json;
  } cases[] = {
      {"unparsable text (its error value)", "{'fonts':{'default':"},
      {"not an object", "[1,2]"},
      {"fonts not an object", "{'fonts':3}"},
      {"a font without a file", "{'fonts':{'default':{'size':26}}}"},
      {"a font of no sensible size", "{'fonts':{'default':{'file':'a.ttf','size':-3}}}"},
  };
  for (const auto& c : cases) {
    Var config(c.json);
    EXPECT_TRUE(IsError(drv.init(&config.v))) << c.name;
  }
  EXPECT_TRUE(IsError(drv.init(nullptr)));
  // No "fonts" entry is valid and gives an atlas with the default font alone.
  Var empty("{}");
  EXPECT_FALSE(IsError(drv.init(&empty.v)));
  drv.shutdown(0);
}

// The font folder's files, the system's stand-ins for the tool's two names, the default font
// for a file that is missing or no font, and the fixed font last whatever the order.
TEST_F(GuiDriver, FontsFromTheFolderAndTheirStandIns) {
  const std::string dir = qvx_test::test_path("fonts");
  fs::create_directories(dir);
  fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir + "/sans.ttf");
  // Longer than the 12 bytes the driver asks for at least, so it is refused for its opening tag
  // and not for its length.
  std::ofstream(dir + "/broken.ttf") << "this is no font at all";
  // Must be set before Start, since init reads the variable while it builds the atlas.
  setenv("QVX_GUI_FONT_DIR", dir.c_str(), 1);
  qvx_test::LogCapture log;
  Start(
      "{'fonts':{'fixed':{'file':'consola.ttf','size':20},'body':{'file':'sans.ttf','size':18},"
      "'broken':{'file':'broken.ttf','size':15},'missing':{'file':'none.ttf','size':14}}}");
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  ASSERT_EQ(atlas->Fonts.Size, 4);
  const auto name = [&](int i) { return std::string(atlas->Fonts[i]->ConfigData->Name); };
  EXPECT_EQ(name(0), "sans.ttf, 18px");
  EXPECT_EQ(name(1), "broken (default), 15px");
  EXPECT_EQ(name(2), "missing (default), 14px");
  // The name shows the file asked for, even though the folder lacks it and the system's DejaVu
  // Sans Mono was loaded.
  EXPECT_EQ(name(3), "consola.ttf, 20px") << "the fixed font comes last";
  EXPECT_FLOAT_EQ(atlas->Fonts[3]->FontSize, 20.0f);
  EXPECT_TRUE(log.contains_text('!', "Cannot read font file broken.ttf")) << log.dump();
  EXPECT_TRUE(log.contains_text('!', "Cannot read font file none.ttf")) << log.dump();
}

TEST_F(GuiDriver, ConversionsAreInverseOverZoomsAndPans) {
  ImageViewerState s = qvxImageViewerStateDefault();
  // An origin off zero, with one negative part, shows up a mapping that drops the origin or gets
  // its sign wrong.
  s.origin_x = 37;
  s.origin_y = -12.5f;
  for (float zoom : {0.1f, 0.5f, 1.0f, 3.0f, 16.0f})
    for (const auto& [px, py] : {std::pair{0.0f, 0.0f}, {-100.0f, -50.0f}, {33.5f, -7.25f}, {1e3f, 2e3f}}) {
      s.zoom = zoom;
      s.pan_x = px;
      s.pan_y = py;
      for (float tx = -8; tx <= 64; tx += 9.5f)
        for (float ty = -8; ty <= 64; ty += 11.25f) {
          const tag_vec2_f32 back =
              qvxImageViewerScreenToImage(&s, qvxImageViewerImageToScreen(&s, {tx, ty}));
          // The tolerance allows for float rounding: at zoom 0.1 the way back multiplies an error
          // in the screen position by ten.
          EXPECT_NEAR(back.x, tx, 1e-3) << zoom << " " << px;
          EXPECT_NEAR(back.y, ty, 1e-3) << zoom << " " << py;
        }
      // The round trip would also hold if both mappings shared a mistake, so the forward one is
      // checked by itself for origin, pan and scale.
      const ImVec2 origin = qvxImageViewerImageToScreen(&s, {0, 0});
      EXPECT_FLOAT_EQ(origin.x, 37 + px);
      const ImVec2 one = qvxImageViewerImageToScreen(&s, {1, 1});
      EXPECT_NEAR(one.x - origin.x, zoom, 1e-4) << "the zoom is screen pixels per texel";
    }
}

// The wheel keeps the texel under the pointer, a right-button drag pans by the drag, the readout
// holds the hovered texel's value, and the frames show the texture where the mapping says.
TEST_F(GuiDriver, WheelDragAndReadoutThroughTheWindowHook) {
  Start("{}");
  MakeTexture();
  state_.zoom = 4.0f;
  Frame();
  // At zoom 4 texel (3, 2) covers pixels 12 to 15 by 8 to 11, and (14, 9) is inside. It is read
  // before the pointer enters the viewer, because the readout box starts at (8, 8) and would cover
  // it.
  EXPECT_EQ(Pixel(3 * 4 + 2, 2 * 4 + 1), Texel(3, 2));
  // Pixel (63, 31) is the last one of the last texel, so the image's far corner is tested too.
  EXPECT_EQ(Pixel(15 * 4 + 3, 7 * 4 + 3), Texel(15, 7));
  gl_dump_png(qvx_test::test_path("zoom4.png"), kW, kH);

  Send(plat_wm::kMouseMove, 0, 50, 22);
  Frame();
  EXPECT_EQ(state_.hovered, 1);
  // 50 / 4 = 12.5 and 22 / 4 = 5.5, rounded down to texel (12, 5).
  EXPECT_EQ(state_.hover_x, 12);
  EXPECT_EQ(state_.hover_y, 5);
  EXPECT_EQ(state_.hover_value, Texel(12, 5)) << "the readout's value";
  const tag_vec2_f32 under = qvxImageViewerScreenToImage(&state_, ImVec2(50, 22));
  Send(plat_wm::kMouseWheel, uint64_t(plat_wm::MakeParam(0, plat_wm::kWheelDelta)), 50, 22);
  Frame();
  // One wheel step multiplies by 2 to the power of wheel_step, 0.5 by default, so two steps would
  // double the zoom.
  EXPECT_NEAR(state_.zoom, 4.0f * std::sqrt(2.0f), 1e-4);
  const tag_vec2_f32 after = qvxImageViewerScreenToImage(&state_, ImVec2(50, 22));
  EXPECT_NEAR(after.x, under.x, 1e-3);
  EXPECT_NEAR(after.y, under.y, 1e-3);
  // From 5.657 down to 0.1 takes 12 steps of a factor of 1.414; the remaining ones push against
  // the limit.
  for (int i = 0; i < 20; ++i) {
    Send(plat_wm::kMouseWheel, uint64_t(plat_wm::MakeParam(0, -plat_wm::kWheelDelta)), 50, 22);
    Frame();
  }
  EXPECT_FLOAT_EQ(state_.zoom, 0.1f) << "held at the least zoom";

  // Drops the pan that the wheel left behind, so the expected pan below is the drag's alone.
  state_ = qvxImageViewerStateDefault();
  state_.zoom = 8.0f;
  Send(plat_wm::kMouseMove, 0, 100, 40);
  // A frame before the press takes up the jump to (100, 40), which keeps it out of the drag.
  Frame();
  Send(plat_wm::kRButtonDown, 0, 100, 40);
  Frame();
  Send(plat_wm::kMouseMove, 0, 130, 30);
  Frame();
  Send(plat_wm::kMouseMove, 0, 145, 35);
  Frame();
  Send(plat_wm::kRButtonUp, 0, 145, 35);
  Frame();
  // Moved after the button is up, so the pan must stay: the drag's steps of (30, -10) and (15, 5)
  // add up to (45, -5).
  Send(plat_wm::kMouseMove, 0, 60, 10);
  Frame();
  EXPECT_FLOAT_EQ(state_.pan_x, 45.0f);
  EXPECT_FLOAT_EQ(state_.pan_y, -5.0f);
  EXPECT_EQ(state_.dragging, 0);
  // Pixel (65, 7) maps back to (65 - 45) / 8 = 2.5 and (7 + 5) / 8 = 1.5, the middle of texel (2,
  // 1). Row 7 lies just above the readout box.
  EXPECT_EQ(Pixel(45 + 8 * 2 + 4, -5 + 8 * 1 + 4), Texel(2, 1));
  // (60 - 45) / 8 and (10 + 5) / 8 are both 1.875, rounded down to 1.
  EXPECT_EQ(state_.hover_value, Texel(1, 1)) << "(60, 10) is texel (1, 1) now";
  gl_dump_png(qvx_test::test_path("panned.png"), kW, kH);
}

TEST_F(GuiDriver, TheHookGoesWithTheContext) {
  Start("{}");
  drv_.destroy_context(context_, 0);
  // Cleared so that TearDown does not pass the destroyed context to the driver again.
  context_ = nullptr;
  EXPECT_EQ(plat_x11_msg_hook_of(uintptr_t(kWindow)), nullptr);
}

TEST_F(GuiDriver, OutlinedTextIsTheTextOverItsEightOffsets) {
  Start("{}");
  drv_.new_frame(context_, rect_i16{0, 0, kW, kH}, 16, 0);
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  const int before = dl->VtxBuffer.Size;
  // A plain draw of the same text gives the vertex count of one copy, so the test need not know
  // how many vertices a glyph takes.
  dl->AddText(ImVec2(10, 10), 0xff00ffffu, "Ab");
  const int one = dl->VtxBuffer.Size - before;
  ASSERT_GT(one, 0);
  const int start = dl->VtxBuffer.Size;
  qvxImGuiAddTextOutlined(dl, nullptr, ImGui::GetFontSize(), ImVec2(10, 10), 0xff00ffffu, 0xff000000u, "Ab",
                          1.0f);
  EXPECT_EQ(dl->VtxBuffer.Size - start, 9 * one);
  EXPECT_EQ(dl->VtxBuffer[start].col, 0xff000000u);
  // Eight outline copies come first, so the ninth starts at 8 * one and carries the text's own
  // colour.
  EXPECT_EQ(dl->VtxBuffer[start + 8 * one].col, 0xff00ffffu);
  // The first outline copy sits at offset (-1, -1), one pixel left of the text at thickness 1.
  EXPECT_FLOAT_EQ(dl->VtxBuffer[start].pos.x + 1.0f, dl->VtxBuffer[start + 8 * one].pos.x);
  drv_.render(context_, 0);
}

}  // namespace
