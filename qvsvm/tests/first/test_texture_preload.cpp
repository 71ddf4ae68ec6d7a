// The first build's background texture loads on Mesa: a pending load uploaded when it is
// finished (and replaced, failed or dropped), cube faces loaded into their slots, the sprite
// offsets from pixel rectangles, the atlases by UI style and language, start-up's preloads read
// back from the renderer's textures, the backplane panels, and the vehicle picture: "veh.png" stands in for
// the read-back only at its style's width and the read-back's size, and a read-back turns opaque black
// transparent in the texture and in the PNG written for the next start.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gl_headless.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_main.h"
#include "qvsvm_operator_settings.h"
#include "qvx_gles2.h"
#include "render/qvsvm_backplane_first.h"
#include "render/qvsvm_textures_first.h"
#include "render/qvsvm_vehicle_renderer.h"
#include "view/qvsvm_view_modes_first.h"
#include "sample_atlas.h"
#include "view/view_mode_test_support.h"

namespace {

using qvsvm_sample::Picture;
using qvsvm_test::FileExists;
using qvsvm_test::ReadFile;

Picture pattern(int w, int h, uint8_t seed) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = p.At(x, y);
      px[0] = (uint8_t)(x * 7 + seed), px[1] = (uint8_t)(y * 13 + seed), px[2] = (uint8_t)(x ^ y),
      px[3] = 255;
    }
  return p;
}

struct TexturePreload : ::testing::Test {
  void OpenGl() { ASSERT_TRUE(gl.Open(64, 64)) << gl.error; }
  std::string QviFile(const Picture& p, const std::string& name) {
    if (folder.empty()) folder = qvsvm_test::FreshDir();
    const std::string path = folder + "/" + name;
    EXPECT_TRUE(qvsvm_sample::WriteQvi(p, path));
    return path;
  }
  GlHeadless gl;
  std::string folder;
};

TEST_F(TexturePreload, AtlasNamesFollowTheStyleAndLanguage) {
  const struct {
    int style;
    bool korean;
    const char* path;
  } kCases[] = {
      {0, false, "res/HXR_2048x8192_v1.9_PX31_CustomQP_eng_truck.qvi"},
      {0, true, "res/HXR_2048x8192_v1.9_PX31_CustomQP_eng_truck.qvi"},
      {1, false, "res/KOVI-Q31R_HD_GUI_GUIDELINE_ENG_V203_dorvik.qvi"},
      {1, true, "res/KOVI-Q31R_HD_GUI_GUIDELINE_KOR_V203_dorvik.qvi"},
      {2, false, "res/KOVI-Q31R_WHD_GUI_GUIDELINE_ENG_V153.qvi"},
      {2, true, "res/KOVI-Q31R_WHD_GUI_GUIDELINE_KOR_V153.qvi"},
      {3, false, "res/KOVI-Q31R_HD_GUI_GUIDELINE_ENG_V203_dorvik.qvi"},
      {3, true, "res/KOVI-Q31R_HD_GUI_GUIDELINE_ENG_V203_dorvik.qvi"},
      {-1, false, "res/KOVI-Q31R_HD_GUI_GUIDELINE_ENG_V203_dorvik.qvi"},
  };
  for (const auto& c : kCases)
    EXPECT_STREQ(StyleAtlasPathV1(c.style, c.korean), c.path) << c.style << (c.korean ? " Korean" : "");
  EXPECT_STREQ(kSecondaryAtlasPathV1, "res/KOVI-Q52VNT_HD_GUI_GUIDELINE_ENG_V206B.qvi");
  EXPECT_EQ(VehiclePictureWidth(0), 1280);
  EXPECT_EQ(VehiclePictureWidth(1), 1280);
  EXPECT_EQ(VehiclePictureWidth(2), 1920);
}

TEST_F(TexturePreload, APendingLoadIsUploadedWhenFinished) {
  ASSERT_NO_FATAL_FAILURE(OpenGl());
  const Picture first = pattern(6, 4, 1), second = pattern(5, 3, 90);
  const std::string a = QviFile(first, "a.qvi"), b = QviFile(second, "b.qvi");

  TGLTexture2D t;
  EXPECT_EQ(FinishTexturePreload(&t), 0) << "nothing pending";
  EXPECT_EQ(t.PreLoadFromFile(a.c_str()), 1);
  EXPECT_TRUE(t.pending_load.valid());
  EXPECT_EQ(FinishTexturePreload(&t), 1);
  EXPECT_FALSE(t.pending_load.valid());
  EXPECT_EQ(gl_texture_rgba(GL_TEXTURE_2D, t.GetHandle(), 6, 4), first.rgba);
  EXPECT_EQ(t.image.planes[0].size.width, 6) << "the size stays for the glyphs";
  EXPECT_EQ(t.image.planes[0].size.height, 4);
  EXPECT_FALSE(t.image.flags & QVX_IMAGE_OWNS_BUFFER) << "the pixels are dropped";
  EXPECT_EQ(FinishTexturePreload(&t), 0) << "taken once";

  // a second preload replaces the first
  t.PreLoadFromFile(a.c_str());
  t.PreLoadFromFile(b.c_str());
  EXPECT_EQ(FinishTexturePreload(&t), 1);
  EXPECT_EQ(gl_texture_rgba(GL_TEXTURE_2D, t.GetHandle(), 5, 3), second.rgba);

  // a file that is not there, or not an image, uploads nothing and leaves no record
  for (const std::string& bad : {folder + "/missing.qvi", folder + "/a.qvi.txt"}) {
    if (bad.find(".txt") != std::string::npos) qvsvm_test::WriteFile(bad, "not an image");
    TGLTexture2D u;
    EXPECT_EQ(u.PreLoadFromFile(bad.c_str()), 1);
    EXPECT_EQ(FinishTexturePreload(&u), 0) << bad;
    EXPECT_EQ(u.image.planes[0].size.width, 0);
    EXPECT_EQ(u.image.planes[0].data, nullptr);
  }

  // destroyed or copied while its load runs: both wait for the task
  auto* pending = new TGLTexture2D;
  pending->PreLoadFromFile(a.c_str());
  TGLTexture2D copy(*pending);
  EXPECT_FALSE(copy.pending_load.valid());
  delete pending;
}

TEST_F(TexturePreload, CubeFacesLoadIntoTheirSlots) {
  ASSERT_NO_FATAL_FAILURE(OpenGl());
  TGLTexture3D cube;
  const int n = qvsvm_sample::kCubeFaceSize;
  for (int face = 0; face < 6; ++face) {
    const std::string path = QviFile(qvsvm_sample::CubeFace(face), "face" + std::to_string(face) + ".qvi");
    EXPECT_EQ(LoadImageToTexture(&cube, path.c_str(), face), 1) << face;
  }
  for (int face = 0; face < 6; ++face)
    EXPECT_EQ(gl_texture_rgba(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, cube.GetHandle(), n, n),
              qvsvm_sample::CubeFace(face).rgba)
        << "face " << face;
  EXPECT_EQ(LoadImageToTexture(&cube, (folder + "/missing.qvi").c_str(), 0), 0);
  EXPECT_EQ(gl_texture_rgba(GL_TEXTURE_CUBE_MAP_POSITIVE_X, cube.GetHandle(), n, n),
            qvsvm_sample::CubeFace(0).rgba)
      << "a failed load keeps the face";
}

TEST_F(TexturePreload, SpriteOffsetsComeFromPixelRectangles) {
  TGLTexture2D atlas;
  atlas.image.planes[0].size = {200, 100};
  TGlyph sprite(&atlas);
  sprite.SetBoundary(20, 10, 120, 60);  // base 0.1, 0.1, 0.6, 0.6
  ASSERT_EQ(sprite.fit, nullptr);
  SetSpriteUvRect(&sprite, 40, 20, 100, 50);
  ASSERT_NE(sprite.fit, nullptr) << "made on first use";
  const float want[4] = {0.2f - 0.1f, 0.2f - 0.1f, 0.5f - 0.6f, 0.5f - 0.6f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(sprite.fit[i], want[i], 1e-6f) << i;
  const float* block = sprite.fit;
  sprite.flags = QVX_GLYPH_SWAP_AXIS;
  SetSpriteUvRectEx(&sprite, 20, 10, 120, 60, true);
  EXPECT_EQ(sprite.fit, block) << "the block is reused";
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(sprite.fit[i], 0.0f, 1e-6f) << i;
  EXPECT_EQ(sprite.flags, QVX_GLYPH_SWAP_AXIS | 1u);
  SetSpriteUvRectEx(&sprite, 20, 10, 120, 60, false);
  EXPECT_EQ(sprite.flags, QVX_GLYPH_SWAP_AXIS);
}

// --- on a first-build core started on the sample ------------------------------------------------

struct PictureCase;

struct TexturePreloadCore : ::testing::Test {
  void Enter(int style) {
    ASSERT_NO_FATAL_FAILURE(qvsvm_test::EnterSampleCopy(
        qvsvm_test::StyledSample(style, qvsvm_sample::kDisplayWidth, qvsvm_sample::kDisplayHeight), &dir,
        cwd));
  }
  void Start() {
    qvsvm_test::SampleCoreBase::ResetViewModeGlobals();
    core = new TQVSVM;
    ASSERT_TRUE(qvsvm_test::InitCoreOffscreen(core, dir));
    g_core.store(core);
  }
  void TearDown() override {
    WaitVehiclePngWriters();
    DropVehiclePicturePreload();
    g_core.store(nullptr);
    delete core;
    qvsvm_test::LeaveSampleCopy(cwd);
  }
  std::string picture_path() const { return dir + "/root/home/root/veh.png"; }
  void RunPictureCase(const PictureCase& c);

  std::string dir;
  char cwd[PATH_MAX] = {};
  TQVSVM* core = nullptr;
};

TEST_F(TexturePreloadCore, StartUpPreloadsTheAtlasesAndTheFirstFrameTakesThem) {
  ASSERT_NO_FATAL_FAILURE(Enter(0));
  ASSERT_NO_FATAL_FAILURE(Start());
  RenderResources& r = Resources();
  EXPECT_TRUE(r.atlas_a.pending_load.valid());
  EXPECT_TRUE(r.atlas_b.pending_load.valid());
  core->previous_input = *core->input;
  core->CaptureCameras();
  Render(core, 0);
  core->ReleaseCaptureFrames();
  EXPECT_FALSE(r.atlas_a.pending_load.valid());
  ASSERT_TRUE(r.atlas_a_loaded);
  ASSERT_TRUE(r.atlas_b_loaded);
  const int w = qvsvm_sample::kAtlasWidth;
  EXPECT_EQ(gl_texture_rgba(GL_TEXTURE_2D, r.atlas_a.GetHandle(), w, qvsvm_sample::kAtlasAHeight),
            qvsvm_sample::AtlasA().rgba);
  // atlas B: the rows of the vehicle-image glyph and of the bar under the top view
  const Picture b = qvsvm_sample::AtlasB(0);
  const std::vector<uint8_t> got =
      gl_texture_rgba(GL_TEXTURE_2D, r.atlas_b.GetHandle(), w, qvsvm_sample::kAtlasBHeight);
  ASSERT_EQ(got.size(), b.rgba.size());
  for (int y : {60, 300, 700, 1930, 5400, 8150}) {
    const size_t row = (size_t)y * w * 4;
    EXPECT_EQ(memcmp(got.data() + row, b.rgba.data() + row, (size_t)w * 4), 0) << "row " << y;
  }
  EXPECT_EQ(r.glyphs[0].texture, &r.atlas_b);
  EXPECT_NEAR(r.glyphs[0].box_tc[3], 710.0f / qvsvm_sample::kAtlasBHeight, 1e-6f)
      << "normalised by the kept size";
  // the vehicle renderer's environment faces
  const int n = qvsvm_sample::kCubeFaceSize;
  for (int face = 0; face < 6; ++face)
    EXPECT_EQ(
        gl_texture_rgba(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, VehicleRenderer().env_map.GetHandle(), n, n),
        qvsvm_sample::CubeFace(face).rgba)
        << "face " << face;
}

// The framebuffer's rows 1 .. h (what SaveVehImages reads for top 0), top row first, with the
// RGBA pixel (0, 0, 0, 255) made (0, 0, 0, 0).
std::vector<uint8_t> expected_read_back(int w, int h) {
  std::vector<uint8_t> gl = gl_read_rgba(0, 1, w, h), out(gl.size());
  const size_t row = (size_t)w * 4;
  for (int y = 0; y < h; ++y) memcpy(&out[(size_t)y * row], &gl[(size_t)(h - 1 - y) * row], row);
  for (size_t i = 0; i < out.size(); i += 4)
    if (out[i] == 0 && out[i + 1] == 0 && out[i + 2] == 0 && out[i + 3] == 255) out[i + 3] = 0;
  return out;
}

// Opaque black everywhere, a red band over GL rows 20 and up, a green square.
void draw_black_and_colours() {
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 20, 1280, 40);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glScissor(8, 4, 8, 8);
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
}

TEST_F(TexturePreloadCore, OpaqueBlackIsTransparentInTheTextureAndThePng) {
  ASSERT_NO_FATAL_FAILURE(Enter(0));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_FALSE(FileExists(picture_path()));
  const int w = 64, h = 32;
  draw_black_and_colours();
  const std::vector<uint8_t> want = expected_read_back(w, h);
  const uint32_t before = WaitVehiclePngWriters();
  const uint32_t name = SaveVehImages(0, 0, w, h);
  EXPECT_EQ(gl_texture_rgba(GL_TEXTURE_2D, name, w, h), want);
  EXPECT_EQ(WaitVehiclePngWriters(), before + 1);
  int pw = 0, ph = 0;
  const std::vector<uint8_t> png = png_read_rgba(picture_path(), &pw, &ph);
  ASSERT_EQ(pw, w);
  ASSERT_EQ(ph, h);
  EXPECT_EQ(png, want);
  // upright: the red band (GL rows 20 and up) is the picture's top, black (now clear) its bottom
  EXPECT_EQ(png[0], 255);
  EXPECT_EQ(png[3], 255);
  const size_t bottom = ((size_t)(h - 1) * w) * 4;
  EXPECT_EQ(png[bottom + 3], 0);
  EXPECT_EQ(png[bottom + 0] | png[bottom + 1] | png[bottom + 2], 0);
  // enlarged to look at, upright as the file holds it
  std::vector<uint8_t> flipped(png.size());
  const size_t row = (size_t)w * 4;
  for (int y = 0; y < h; ++y) memcpy(&flipped[(size_t)y * row], &png[(size_t)(h - 1 - y) * row], row);
  EXPECT_TRUE(png_write_rgba_bottom_up(qvx_test::test_path("veh_png_x8.png"), w, h, flipped.data(), 8));
}

struct PictureCase {
  int style, picture_w, picture_h;
  bool used;
};

// A start with the device's "veh.png" of the case's size, then the first vehicle capture of
// 1280 x 40 pixels and a second one.
void TexturePreloadCore::RunPictureCase(const PictureCase& c) {
  SCOPED_TRACE("style " + std::to_string(c.style) + ", " + std::to_string(c.picture_w) + " x " +
               std::to_string(c.picture_h));
  const int w = 1280, h = 40;
  ASSERT_NO_FATAL_FAILURE(Enter(c.style));
  const Picture picture = pattern(c.picture_w, c.picture_h, 40);
  ASSERT_TRUE(stbi_write_png(picture_path().c_str(), c.picture_w, c.picture_h, 4, picture.rgba.data(),
                             c.picture_w * 4));
  const std::string written = ReadFile(picture_path());
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(UiStyle(), c.style);
  draw_black_and_colours();
  const std::vector<uint8_t> read_back = expected_read_back(w, h);
  const uint32_t before = WaitVehiclePngWriters();
  const std::vector<uint8_t> texture = gl_texture_rgba(GL_TEXTURE_2D, SaveVehImages(0, 0, w, h), w, h);
  if (c.used) {
    EXPECT_EQ(texture, picture.rgba);
    EXPECT_EQ(WaitVehiclePngWriters(), before) << "no writer";
    EXPECT_EQ(ReadFile(picture_path()), written);
  } else {
    EXPECT_EQ(texture, read_back);
    EXPECT_EQ(WaitVehiclePngWriters(), before + 1);
    int pw = 0, ph = 0;
    EXPECT_EQ(png_read_rgba(picture_path(), &pw, &ph), read_back) << "the next start's picture";
  }
  // the next capture is the renderer's own again
  EXPECT_EQ(gl_texture_rgba(GL_TEXTURE_2D, SaveVehImages(0, 0, w, h), w, h), read_back);
  TearDown();
  dir.clear();
  core = nullptr;
  cwd[0] = 0;
}

// The UI style is the process's once it is set: one style per test.
TEST_F(TexturePreloadCore, AStyle0PictureStandsInAtTheReadBacksWidthAndHeightOnly) {
  for (const PictureCase& c :
       {PictureCase{0, 1280, 40, true}, PictureCase{0, 1280, 41, false}, PictureCase{0, 1920, 40, false}})
    ASSERT_NO_FATAL_FAILURE(RunPictureCase(c));
}

TEST_F(TexturePreloadCore, AStyle2CoreIgnoresA1280WidePicture) {
  ASSERT_NO_FATAL_FAILURE(RunPictureCase({2, 1280, 40, false}));
}

// --- backplane panels -----------------------------------------------------------------------

bool same_point(const vec4_f32& a, const vec4_f32& b) { return !memcmp(&a, &b, sizeof a); }
bool same_rect(const rect_i16& a, const rect_i16& b) { return !memcmp(&a, &b, sizeof a); }

// Pixels of a display rectangle (top-left origin) that are not clear.
int drawn_pixels(const std::vector<uint8_t>& frame, int frame_h, const rect_i16& r) {
  int n = 0;
  const int w = qvsvm_sample::kDisplayWidth;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const uint8_t* p = &frame[((size_t)(frame_h - 1 - y) * w + (size_t)x) * 4];
      n += (p[0] | p[1] | p[2]) != 0;
    }
  return n;
}

TEST_F(TexturePreloadCore, BackplanePanelsDrawFromTheBvmValuesAndRestoreTheView) {
  // the engineering window's start values
  const OperatorSettings defaults;
  const int32_t kLayout[2][4] = {{60, 100, 930, 620}, {990, 100, 1920, 620}};
  const float kEye[2][3] = {{-5170, 0, 0}, {5170, 0, 125}},
              kAt[2][3] = {{-2760, -11925, 0}, {2760, -11925, 0}};
  for (int side = 0; side < 2; ++side)
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(defaults.bvm_layout[side][i], kLayout[side][i]) << side << " " << i;
      if (i < 3) {
        EXPECT_EQ(defaults.bvm_eye[side][i], kEye[side][i]) << side << " " << i;
        EXPECT_EQ(defaults.bvm_at[side][i], kAt[side][i]) << side << " " << i;
      }
    }

  ASSERT_NO_FATAL_FAILURE(Enter(0));
  ASSERT_NO_FATAL_FAILURE(Start());
  core->previous_input = *core->input;
  core->CaptureCameras();
  Render(core, 0);
  // panels that fit the sample's 1280 x 720 display
  OperatorSettings& op = Operator();
  const int32_t kFit[2][4] = {{20, 100, 630, 620}, {650, 100, 1260, 620}};
  memcpy(op.bvm_layout, kFit, sizeof kFit);
  core->switches.car_top = 1;
  core->switches.pdc_3d = 1;

  TQVView* v = core->scene_views[1];
  ASSERT_NE(v, nullptr);
  const vec4_f32 eye = v->eye, target = v->target;
  const rect_i16 viewport = v->viewport;
  const VehicleLayerDraw layer{ProgramByName(core, "phong"), ProgramByName(core, "general"),
                               ProgramByName(core, "general_2d"), &core->grid};
  std::vector<const char*> steps;
  FrameRender().trace = &steps;
  RenderVehicleView(v, layer.model, layer.line, layer.image, layer.grid, 4);
  const std::vector<std::string> plain(steps.begin(), steps.end());
  steps.clear();
  op.backplane = true;
  Draw3DViewBackplane(BackplaneRect(0), v, layer, kBackplaneLeft);
  const std::vector<std::string> panel(steps.begin(), steps.end());
  steps.clear();
  Draw3DViewBackplane(BackplaneRect(1), v, layer, 6);
  EXPECT_TRUE(steps.empty()) << "types 4 and 5 only";
  FrameRender().trace = nullptr;
  auto has = [](const std::vector<std::string>& list, const char* step) {
    return std::find(list.begin(), list.end(), step) != list.end();
  };
  EXPECT_TRUE(has(plain, "top:zones"));
  EXPECT_TRUE(has(panel, "top:vehicle")) << "the model, though \"Backplane\" is on";
  EXPECT_FALSE(has(panel, "top:zones"));
  EXPECT_FALSE(BackplanePass());
  EXPECT_TRUE(same_point(v->eye, eye));
  EXPECT_TRUE(same_point(v->target, target));
  EXPECT_TRUE(same_rect(v->viewport, viewport));

  // a frame with "Backplane" on: the display cleared, both panels drawn, nothing between them
  v->visible = 1;  // whatever the start-up view mode showed
  Render(core, 0);
  core->ReleaseCaptureFrames();
  const int W = qvsvm_sample::kDisplayWidth, H = qvsvm_sample::kDisplayHeight;
  const std::vector<uint8_t> frame = gl_read_rgba(0, 0, W, H);
  EXPECT_TRUE(png_write_rgba_bottom_up(qvx_test::test_path("backplane_frame.png"), W, H, frame.data()));
  const rect_i16 left = BackplaneRect(0), right = BackplaneRect(1);
  const int area = (left.right - left.left) * (left.bottom - left.top);
  EXPECT_GT(drawn_pixels(frame, H, left), area / 10);
  EXPECT_GT(drawn_pixels(frame, H, right), area / 10);
  EXPECT_EQ(drawn_pixels(frame, H, {632, 120, 648, 600}), 0) << "between the panels";
  EXPECT_TRUE(same_point(v->eye, eye));
  EXPECT_TRUE(same_point(v->target, target));
  op = OperatorSettings{};
}

// --- the vehicle picture's normal arrangement ---------------------------------------------------

bool same_layout(const rect_f32& a, const rect_f32& b) { return !memcmp(&a, &b, sizeof a); }

// The top view's viewport in a named layout of the style; the views' rectangles stay.
rect_i16 top_viewport_in(TQVSVM* core, const char* layout) {
  rect_f32 kept[4];
  for (int i = 0; i < 4; ++i) kept[i] = core->scene_views[i]->layout;
  ApplyViewLayout(layout);
  TQVView* top = core->scene_views[0];
  const rect_i16 before = top->viewport;
  top->UpdateViewport(core->border_thickness, {0, 0, core->display_rect[2], core->display_rect[3]});
  const rect_i16 in_layout = top->viewport;
  top->viewport = before;
  for (int i = 0; i < 4; ++i) core->scene_views[i]->layout = kept[i];
  return in_layout;
}

// The picture is taken in the normal arrangement whatever the mode shows: the NORMAL layout with
// its top-view framing, the WIDE one in V3D_TOP_WIDE; the rectangles, eyes, look-at points, the
// top view's extents and the rest of its framing are the mode's again after it.
TEST_F(TexturePreloadCore, TheVehiclePictureIsTakenInTheNormalArrangement) {
  ASSERT_NO_FATAL_FAILURE(Enter(1));
  ASSERT_NO_FATAL_FAILURE(Start());
  core->previous_input = *core->input;
  auto frame = [&](bool picture) {
    FrameRender().vehicle_image_refresh = picture;
    core->CaptureCameras();
    Render(core, 0);
    core->ReleaseCaptureFrames();
  };
  TQVView* top = core->scene_views[0];
  TQVView* v3d = core->scene_views[1];
  // a frame with the picture; its pixels at the arrangement's size, and the PNG written of it
  auto picture = [&](const rect_i16& arranged) {
    const int w = arranged.right - arranged.left, h = arranged.bottom - arranged.top;
    const uint32_t before = WaitVehiclePngWriters();
    frame(true);
    EXPECT_EQ(WaitVehiclePngWriters(), before + 1);
    int pw = 0, ph = 0;
    EXPECT_FALSE(png_read_rgba(picture_path(), &pw, &ph).empty());
    EXPECT_EQ(pw, w) << "the arrangement's top view";
    EXPECT_EQ(ph, h);
    return gl_texture_rgba(GL_TEXTURE_2D, core->vehicle_image_texture, w, h);
  };
  // V2D_FRONT is laid out and framed as the normal arrangement is
  frame(false);
  SwitchViewModeV1(1, core->vehicle);
  top->visible = 1;
  frame(false);
  const rect_i16 normal = top_viewport_in(core, "NORMAL  ");
  ASSERT_TRUE(same_rect(top->viewport, normal));
  ASSERT_GT(normal.right - normal.left, 0);
  const std::vector<uint8_t> reference = picture(normal);

  const struct {
    int32_t mode;
    const char* arrangement;
  } kCases[] = {{12, "NORMAL  "}, {4, "NORMAL  "}, {44, "WIDE    "}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    SwitchViewModeV1(c.mode, core->vehicle);
    top->visible = 1;
    frame(false);  // the mode's viewports
    ASSERT_FALSE(same_rect(top->viewport, normal)) << "a layout of its own";
    v3d->eye = {1, 2, 3, 1}, v3d->target = {4, 5, 6, 1};
    top->ortho = {-100, 200, 100, -200};
    const rect_f32 layouts[2] = {top->layout, v3d->layout};
    const rect_i16 viewports[2] = {top->viewport, v3d->viewport};
    const vec4_f32 top_eye = top->eye, top_target = top->target, top_up = top->up;
    const uint8_t perspective = top->perspective;
    const rect_i16 arranged = top_viewport_in(core, c.arrangement);
    ASSERT_GT(arranged.right - arranged.left, 0);
    const std::vector<uint8_t> taken = picture(arranged);
    if (c.arrangement == std::string("NORMAL  ")) {
      EXPECT_TRUE(taken == reference) << "the picture V2D_FRONT gives";
    }
    EXPECT_TRUE(same_layout(top->layout, layouts[0]));
    EXPECT_TRUE(same_layout(v3d->layout, layouts[1]));
    EXPECT_TRUE(same_rect(top->viewport, viewports[0]));
    EXPECT_TRUE(same_rect(v3d->viewport, viewports[1]));
    EXPECT_TRUE(same_point(v3d->eye, {1, 2, 3, 1}));
    EXPECT_TRUE(same_point(v3d->target, {4, 5, 6, 1}));
    EXPECT_TRUE(same_point(top->eye, top_eye));
    EXPECT_TRUE(same_point(top->target, top_target));
    EXPECT_TRUE(same_point(top->up, top_up));
    EXPECT_EQ(top->perspective, perspective) << "the dual modes' top view stays perspective";
    EXPECT_TRUE(same_layout(top->ortho, {-100, 200, 100, -200})) << "the extents are put back";
    const int w = arranged.right - arranged.left, h = arranged.bottom - arranged.top;
    std::vector<uint8_t> upright(taken.size());
    const size_t row = (size_t)w * 4;
    for (int y = 0; y < h && !taken.empty(); ++y)
      memcpy(&upright[(size_t)y * row], &taken[(size_t)(h - 1 - y) * row], row);
    EXPECT_TRUE(png_write_rgba_bottom_up(
        qvx_test::test_path("vehicle_picture_mode" + std::to_string(c.mode) + ".png"), w, h, upright.data()));
  }
}

}  // namespace
