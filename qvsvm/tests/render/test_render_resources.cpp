// The renderer's first-frame resources (atlases by UI style and language, glyphs normalised
// by the atlas size, ground-mask strips, cube maps, light, batches) and the screen-space sprite
// pass, on a bare core with the project's own atlas files; pictures for a look.
#include <gtest/gtest.h>

#include "core_test_support.h"
#include "gl_fixture.h"
#include "plat_svm_device.h"
#include "qvsvm_pdc_set.h"
#include "render/qvsvm_disp.h"
#include "render/qvsvm_render.h"
#include "render/qvsvm_render_resources.h"
#include "render/qvsvm_vehicle_renderer.h"
#include "render_test_support.h"
#include "sample_atlas.h"
#include "startup/qvsvm_startup.h"

namespace {

// Program name, vertex and fragment file of the shader folder.
const char* const kPrograms[][3] = {
    {"general", "general.vert", "general.frag"},
    {"general_2d", "general_2d.vert", "general.frag"},
    {"proj_to_phy", "proj_to_phy.vert", "proj_to_phy.frag"},
    {"drawing", "drawing.vert", "drawing.frag"},
    {"phong", "vehicle.vert", "phong.frag"},
    {"matte", "vehicle.vert", "matte.frag"},
    {"reflect", "vehicle.vert", "reflect.frag"},
    {"chrome", "vehicle.vert", "chrome.frag"},
};

constexpr uint32_t kClear = 0xFF302010u;  // bytes 16, 32, 48, 255

// Red lands in the lowest byte, the same order as kClear, so words read back can be compared with
// it directly.
uint32_t Word(const uint8_t* px) { return rgba_word(px[0], px[1], px[2], px[3]); }

// Within two steps per channel: blending and filtering round either way.
bool Near(uint32_t a, uint32_t b) {
  // All four bytes are compared, alpha too. The casts to int keep a negative difference negative;
  // unsigned it would wrap to a huge value. Against 16, a channel of 18 still passes and 19 does
  // not.
  for (int shift = 0; shift < 32; shift += 8) {
    const int d = (int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF);
    if (d < -2 || d > 2) return false;
  }
  return true;
}

// Gives each test a GL surface of W x H and a core assembled by hand: programs, one display and
// two views, without the regular start-up. Atlas files are left to the tests, which write them
// under dir before they call CreateRenderResources.
template <int W, int H>
class CoreResources : public gltest::SizedFixture<W, H> {
 protected:
  using Base = gltest::SizedFixture<W, H>;
  // The base set-up comes first because building the programs needs its GL context. The device
  // root and the core's base_dir both point to the same fresh folder, so files of an earlier test
  // cannot be picked up.
  void SetUp() override {
    Base::SetUp();
    dir = qvsvm_test::FreshDir();
    plat_set_device_root(dir.c_str());
    core = std::make_unique<TQVSVM>();
    qv::rcm_strdup(&core->base_dir, dir.c_str());
    for (const auto& p : kPrograms) {
      auto* program = new TGLProgram;
      ASSERT_EQ(
          program->Build(qvsvm_test::ShaderSource(p[1]).c_str(), qvsvm_test::ShaderSource(p[2]).c_str()), 1)
          << p[0] << "\n"
          << this->log.dump();
      qv::rcm_named_add(&core->programs, p[0], program);
    }
    auto* display = new QV_DISPLAY{};  // the core frees its displays
    display->width = (uint16_t)W;
    display->height = (uint16_t)H;
    qv::rcm_named_add(&core->displays, "main", display);
    core->display_rect[2] = (int16_t)W;
    core->display_rect[3] = (int16_t)H;
    for (int v = 0; v < 2; ++v) {
      core->scene_views[v] = new TQVView;
      core->scene_views[v]->AddRef();
    }
  }
  // The order matters: the render resources and then the core go while the base fixture's GL
  // context still exists, since GL objects can only be deleted with a current context. The device
  // root is reset because the folder belongs to this test alone.
  void TearDown() override {
    ReleaseRenderResources();
    core.reset();
    plat_set_device_root(nullptr);
    Base::TearDown();
  }
  // Hides the base fixture's Program(), which AtlasPicturesForALook therefore calls through the
  // base class's name.
  TGLProgram* Program(const char* name) { return ProgramByName(core.get(), name); }
  // GL counts rows from the bottom, the tests from the top: in a picture 180 high, row 80 from the
  // top is GL row 99.
  uint32_t PixelAt(int x, int y_from_top) {
    uint8_t px[4];
    glReadPixels(x, H - 1 - y_from_top, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return Word(px);
  }

  std::string dir;
  std::unique_ptr<TQVSVM> core;
};

TEST(AtlasTable, ByUiStyleAndLanguage) {
  struct {
    int style;
    bool korean;
    const char* path;
  } cases[] = {
      {0, false, "res/HXR_2048x8192_v1.9_PX31_CustomQP_eng_truck.qvi"},
      {0, true, "res/HXR_2048x8192_v1.9_PX31_CustomQP_eng_truck.qvi"},
      {1, false, "res/KOVI-Q31R_HD_GUI_GUIDELINE_ENG_V203.qvi"},
      {1, true, "res/KOVI-Q31R_HD_GUI_GUIDELINE_KOR_V203.qvi"},
      {2, false, "res/KOVI-Q31R_WHD_GUI_GUIDELINE_ENG_V154.qvi"},
      {2, true, "res/KOVI-Q31R_WHD_GUI_GUIDELINE_KOR_V154.qvi"},
      {3, false, "res/KOVI-Q31R_HD_GUI_GUIDELINE_ENG_V203.qvi"},
      {3, true, "res/KOVI-Q31R_HD_GUI_GUIDELINE_ENG_V203.qvi"},
      {-1, true, "res/KOVI-Q31R_HD_GUI_GUIDELINE_ENG_V203.qvi"},
  };
  // Style 0 has one file for both languages. Styles without a row of their own, here 3 and -1,
  // fall back to the English file of style 1 even when Korean is asked for.
  for (const auto& c : cases) EXPECT_STREQ(AtlasBPath(c.style, c.korean), c.path) << c.style << c.korean;
  EXPECT_FALSE(InterfaceKorean()) << "the interface starts in English";
}

using TruckResources = CoreResources<320, 180>;

// UI style 0 with the sample's own files: both atlases at their sizes, G1 to G3 normalised by
// atlas B's, the strips, cube maps, light and batches in place.
TEST_F(TruckResources, FirstFrameCreatesEverything) {
  // Style and files have to be in place before CreateRenderResources, which picks the atlas by the
  // style and loads it from disk.
  SetUiStyle(0, true);
  ASSERT_EQ(qvsvm_sample::WriteRendererResources(dir, 0), "");
  CreateRenderResources(core.get());
  RenderResources& r = Resources();
  // A fatal check, because the lines below read the first plane of both images.
  ASSERT_TRUE(r.atlas_a_loaded && r.atlas_b_loaded) << log.dump();
  EXPECT_EQ(r.atlas_b.image.planes[0].size.width, 2048);
  EXPECT_EQ(r.atlas_b.image.planes[0].size.height, 8192);
  EXPECT_EQ(r.atlas_a.image.planes[0].size.height, 512);
  // The guide lines hold the handles of these same textures and load no copies of their own.
  EXPECT_EQ(GuideLines().atlas_b, r.atlas_b.GetHandle());
  EXPECT_EQ(GuideLines().atlas_a, r.atlas_a.GetHandle());
  EXPECT_EQ(r.proj_to_phy, Program("proj_to_phy"));
  EXPECT_EQ(r.drawing, Program("drawing"));
  EXPECT_EQ(r.proj_to_cam, nullptr) << "not in this core's list";

  struct {
    int glyph;
    float l, t, rt, b;
  } boxes[] = {{0, 0, 53, 256, 710}, {1, 390, 130, 600, 693}, {2, 600, 130, 810, 693}};
  // A glyph's box is given in atlas pixels and stored as a share of the atlas: the right edge of
  // G1, 256 of 2048, becomes 0.125. fit[0] is the inset of the inner box from the left edge,
  // scaled the same way.
  for (const auto& g : boxes) {
    const TGlyph& glyph = r.glyphs[g.glyph];
    EXPECT_EQ(glyph.texture, &r.atlas_b);
    EXPECT_FLOAT_EQ(glyph.box_tc[0], g.l / 2048) << g.glyph;
    EXPECT_FLOAT_EQ(glyph.box_tc[1], g.t / 8192) << g.glyph;
    EXPECT_FLOAT_EQ(glyph.box_tc[2], g.rt / 2048) << g.glyph;
    EXPECT_FLOAT_EQ(glyph.box_tc[3], g.b / 8192) << g.glyph;
    ASSERT_NE(glyph.fit, nullptr) << g.glyph;
    EXPECT_FLOAT_EQ(glyph.fit[0], (float)(kGlyphs[g.glyph].inner.left - g.l) / 2048) << g.glyph;
  }
  EXPECT_EQ(r.glyphs[3].texture, nullptr) << "G4 to G9 wait for the first sprite pass";

  // Each strip draws its own run of eight vertices, so the indices tie it to the order in which
  // FillGroundMaskVertices writes them: strip 2 takes 16 to 23, the left band, and strip 3 takes
  // 24 to 31, the right one.
  for (int k = 0; k < kGroundMaskStrips; ++k) {
    ASSERT_EQ(r.ground_strips[k].GetCount(), 1) << k;
    const QVX_RENDER_COMMAND* c = r.ground_strips[k].GetCommand(0);
    EXPECT_EQ(c->command, (uint32_t)GL_TRIANGLE_STRIP);
    ASSERT_EQ(qv::rcm_length(c->indice), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(c->indice[i], 8 * k + i) << k;
  }
  EXPECT_EQ(r.ground_binder.program, Program("proj_to_phy"));
  EXPECT_EQ(GroundMaskBuffer()->GetLocalLength(), 0) << "uploaded directly";

  // The 3D and the 2D renderer each have an environment map of their own, so both are checked.
  for (TQVVehicleRenderer* v : {&VehicleRenderer(), &PdcRenderer2D()})
    EXPECT_EQ(v->env_map.image.planes[0].size.width, qvsvm_sample::kCubeFaceSize);
  GLfloat dir_read[3] = {};
  // Uniform values belong to a program object, so the light has to be set in each of these
  // programs separately. Reading one back does not need the program to be in use.
  for (const char* name : {"phong", "reflect", "matte"}) {
    TGLProgram* p = Program(name);
    glGetUniformfv(p->GetHandle(), p->GetUniformLocation("uLightDir"), dir_read);
    EXPECT_FLOAT_EQ(dir_read[2], kLightDir.z) << name;
  }
  ASSERT_NE(r.batch_2d, nullptr);
  EXPECT_EQ(r.batch_2d->binder.program, Program("general_2d"));
  EXPECT_EQ(r.screen_batch, nullptr) << "made by the first sprite pass";
  ASSERT_EQ(r.textured_quad.GetCount(), 1);
  EXPECT_EQ(r.textured_quad.GetCommand(0)->command, (uint32_t)GL_TRIANGLE_STRIP);
  EXPECT_EQ(r.quad_binder.program, Program("general"));
  EXPECT_FALSE(log.contains_text('X', "gl_assert!")) << log.dump();
  EXPECT_FALSE(log.contains_text('!', "Cannot find file")) << log.dump();
}

using HdResources = CoreResources<64, 48>;

TEST_F(HdResources, MissingAtlasBIsLoggedAndLeavesItsGlyphsUnset) {
  SetUiStyle(1, true);
  // No file was written for this test, so both atlases are missing; the failure of B is logged
  // with its full path, that of A is not.
  CreateRenderResources(core.get());
  const RenderResources& r = Resources();
  EXPECT_FALSE(r.atlas_a_loaded);
  EXPECT_FALSE(r.atlas_b_loaded);
  EXPECT_TRUE(log.contains('!', "Cannot find file " + dir + "/res/KOVI-Q31R_HD_GUI_GUIDELINE_ENG_V203.qvi"))
      << log.dump();
  EXPECT_FALSE(log.contains_text('!', "tz_svm_pas")) << "a missing atlas A is skipped silently";
  EXPECT_EQ(r.glyphs[0].texture, nullptr);
  EXPECT_EQ(GuideLines().atlas_b, 0u);
  // Creation counts as done even without the atlases.
  EXPECT_TRUE(r.created);
}

// Only the Korean file exists: the Korean interface of style 1 finds it.
TEST_F(HdResources, KoreanInterfaceLoadsTheKoreanAtlas) {
  SetUiStyle(1, true);
  SetInterfaceKorean(true);
  ASSERT_EQ(qvsvm_test::Shell("mkdir -p '" + dir + "/res'"), 0);
  // Far smaller than the real atlas, so the glyph check below can tell whether the loaded size or
  // a fixed one was used.
  qvsvm_sample::Picture small(64, 1024);
  ASSERT_TRUE(qvsvm_sample::WriteQvi(small, dir + "/" + AtlasBPath(1, true)));
  CreateRenderResources(core.get());
  // The language is process-wide state. It goes back to English before the first check that can
  // end the test, or a failure would leave Korean on for the tests that follow.
  SetInterfaceKorean(false);
  const RenderResources& r = Resources();
  ASSERT_TRUE(r.atlas_b_loaded) << log.dump();
  EXPECT_EQ(r.atlas_b.image.planes[0].size.width, 64);
  // 256 / 64 gives 4, beyond the texture's edge; with a fixed width of 2048 it would be 0.125.
  EXPECT_FLOAT_EQ(r.glyphs[0].box_tc[2], 256.0f / 64) << "normalised by this atlas";
}

// Style 0: the frames of both views from G4 in opaque black, the bar under the top view from
// G8; with the full-screen switch G9 instead. 320 x 180, so the 1280 x 720 sprites show their
// upper left quarter.
TEST_F(TruckResources, SpritePassDrawsTheFramesAndTheBar) {
  SetUiStyle(0, true);
  ASSERT_EQ(qvsvm_sample::WriteRendererResources(dir, 0), "");
  core->scene_views[0]->viewport = {10, 10, 110, 160};
  core->scene_views[1]->viewport = {130, 10, 310, 160};
  // View 1 is hidden, so its frame can only come from the single-camera switch set below.
  core->scene_views[1]->visible = 0;
  Resources().switches.single_camera_view = true;  // frames view 1 all the same
  CreateRenderResources(core.get());
  // the frame state Render leaves for the pass
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  // Alpha has its own factors: source alpha plus the remaining share of the old one. Over a
  // background of 255 the result stays 255 however transparent the sprite is, which is why the
  // expected words below end in 255.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  Clear(kClear);
  DrawScreenSprites(core.get());
  RenderResources& r = Resources();
  ASSERT_NE(r.screen_batch, nullptr);
  // G9 gets its box in this first pass, not in CreateRenderResources.
  EXPECT_FLOAT_EQ(r.glyphs[8].box_tc[3], 6100.0f / 8192);
  const uint32_t black = rgba_word(0, 0, 0, 255);
  // The probes lie just outside the viewports: x = 7 is left of view 0's edge at 10, y = 161 below
  // its bottom at 160, and x = 311 right of view 1's edge at 310.
  EXPECT_PRED2(Near, PixelAt(7, 80), black) << "left frame of view 0";
  EXPECT_EQ(PixelAt(11, 80), kClear) << "the frame lies outside the view";
  EXPECT_PRED2(Near, PixelAt(60, 161), black) << "bottom frame of view 0";
  EXPECT_EQ(PixelAt(60, 80), kClear) << "inside the frame";
  EXPECT_PRED2(Near, PixelAt(311, 80), black) << "right frame of view 1";
  const uint32_t bar = PixelAt(100, 170);
  EXPECT_FALSE(Near(bar, kClear));
  // The shade itself is left open: the red byte is repeated for green and blue, so the check
  // passes for a grey of any brightness.
  EXPECT_PRED2(Near, bar, rgba_word(bar & 0xFF, bar & 0xFF, bar & 0xFF, 255)) << "the grey bar";
  Dump("sprite_pass_frames");

  r.switches.fullscreen_sprite = true;
  Clear(kClear);
  DrawScreenSprites(core.get());
  EXPECT_PRED2(Near, PixelAt(160, 90), rgba_word(18, 26, 40, 255)) << "the panel of G9";
  EXPECT_PRED2(Near, PixelAt(3, 90), rgba_word(150, 170, 200, 255)) << "its frame";
  // The same pixel was black in the first pass; now it has to show the panel.
  EXPECT_PRED2(Near, PixelAt(60, 161), rgba_word(18, 26, 40, 255)) << "no view frames";
  Dump("sprite_pass_fullscreen");
  EXPECT_FALSE(log.contains_text('X', "gl_assert!")) << log.dump();
}

class OtherStylesSprites : public HdResources, public ::testing::WithParamInterface<int> {};

TEST_P(OtherStylesSprites, DrawNothing) {
  SetUiStyle((uint32_t)GetParam(), true);
  ASSERT_EQ(qvsvm_sample::WriteRendererResources(dir, 0), "");
  // Style 0's atlas B is copied to the name this style looks for, so the atlas is there to load
  // and an empty picture cannot be put down to a missing file.
  ASSERT_EQ(qvsvm_test::Shell("cp '" + dir + "/" + AtlasBPath(0, false) + "' '" + dir + "/" +
                              AtlasBPath(GetParam(), false) + "'"),
            0);
  core->scene_views[0]->viewport = {4, 4, 30, 40};
  core->scene_views[1]->viewport = {34, 4, 60, 40};
  CreateRenderResources(core.get());
  Clear(kClear);
  DrawScreenSprites(core.get());
  EXPECT_EQ(Resources().screen_batch, nullptr);
  std::vector<uint8_t> px(64 * 48 * 4);
  glReadPixels(0, 0, 64, 48, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  // The whole picture is compared exactly, without the tolerance of Near, and the number printed
  // is that of the first changed pixel, counted from the bottom left.
  for (size_t i = 0; i < px.size(); i += 4) ASSERT_EQ(Word(&px[i]), kClear) << i / 4;
}

// Style 0 is left out because it does draw sprites, as the truck test shows.
INSTANTIATE_TEST_SUITE_P(Styles, OtherStylesSprites, ::testing::Values(1, 2));

// The atlases and one cube face as the renderer samples them, for a look.
TEST_F(TruckResources, AtlasPicturesForALook) {
  // These textures are local to the test, filled straight from the generated pictures without
  // CreateRenderResources. They are destroyed when the body ends, before TearDown takes the
  // context away.
  TGLTexture2D a, b, face;
  QVX_IMAGE img{};
  const qvsvm_sample::Picture pa = qvsvm_sample::AtlasA(), pb = qvsvm_sample::AtlasB(0),
                              pf = qvsvm_sample::CubeFace(2);
  for (auto [texture, picture] : {std::pair{&a, &pa}, std::pair{&b, &pb}, std::pair{&face, &pf}}) {
    QVX_IMAGE_Init(&img, (uint32_t)picture->w, (uint32_t)picture->h, QVX_FOURCC('R', 'G', 'B', 'A'),
                   const_cast<uint8_t*>(picture->rgba.data()));
    ASSERT_EQ(texture->SetImage(&img, -1), 1);
  }
  TGLProgram* p = gltest::SizedFixture<320, 180>::Program();
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  Clear(rgba_word(60, 60, 60, 255));
  // screen rectangle (y up) and texture rectangle
  auto draw = [&](TGLTexture2D& t, float x0, float y0, float x1, float y1, float s0, float t0, float s1,
                  float t1) {
    // Strip order: top left, top right, bottom left, bottom right. The first texture row t0 goes
    // with the upper edge y1, so the picture stands upright although screen y points up.
    const gltest::Vertex v[4] = {
        gltest::vtx(x0, y1, 0xFFFFFFFF, s0, t0), gltest::vtx(x1, y1, 0xFFFFFFFF, s1, t0),
        gltest::vtx(x0, y0, 0xFFFFFFFF, s0, t1), gltest::vtx(x1, y0, 0xFFFFFFFF, s1, t1)};
    glActiveTexture(GL_TEXTURE0);
    t.Bind();
    p->Use();
    // With no buffer bound, the attribute pointers below are read as addresses in client memory,
    // here the local array v. The stride of 20 is 8 bytes of position, 4 of colour and 8 of
    // texture coordinates.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    const GLint pos = glGetAttribLocation(p->GetHandle(), "aPosition"),
                col = glGetAttribLocation(p->GetHandle(), "aColor"),
                tex = glGetAttribLocation(p->GetHandle(), "aTexCoord");
    glEnableVertexAttribArray(pos);
    glEnableVertexAttribArray(col);
    glEnableVertexAttribArray(tex);
    glVertexAttribPointer(pos, 2, GL_FLOAT, GL_FALSE, 20, &v[0].x);
    glVertexAttribPointer(col, 4, GL_UNSIGNED_BYTE, GL_TRUE, 20, v[0].rgba);
    glVertexAttribPointer(tex, 2, GL_FLOAT, GL_FALSE, 20, &v[0].s);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // The pointers refer to v, which is gone once the lambda returns, so no later draw may find
    // these arrays still enabled.
    glDisableVertexAttribArray(pos);
    glDisableVertexAttribArray(col);
    glDisableVertexAttribArray(tex);
  };
  draw(a, 0, 100, 320, 180, 0, 0, 1707.0f / 2048, 270.0f / 512);  // the parking-sensor sprites
  draw(b, 0, 0, 70, 100, 0, 0, 820.0f / 2048, 720.0f / 8192);     // G1 to G3
  draw(b, 75, 0, 215, 100, 1300.0f / 2048, 4850.0f / 8192, 1800.0f / 2048, 6100.0f / 8192);  // line sprites
  draw(b, 220, 40, 320, 100, 8.0f / 2048, 5380.0f / 8192, 1288.0f / 2048, 6100.0f / 8192);   // G9
  draw(face, 220, 0, 260, 40, 0, 0, 1, 1);
  Dump("atlases_for_a_look");
  // item 1's arc where it crosses its middle: green at level 1, red at level 3
  uint8_t px[4];
  // The scale of the first draw, which fits 1707 x 270 atlas pixels into 320 x 80 at the top of
  // the screen. Atlas point (449, 40) lands on column 84, 11 rows below the top row 179, so on GL
  // row 168.
  const float sx = 320.0f / 1707, sy = 80.0f / 270;
  glReadPixels((int)(449 * sx), 179 - (int)(40 * sy), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_GT(px[1], 150);
  EXPECT_LT(px[0], 100) << "level 1 arcs are green";
  glReadPixels((int)(1347 * sx), 179 - (int)(40 * sy), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_GT(px[0], 180);
  EXPECT_LT(px[1], 90) << "level 3 arcs are red";
}

}  // namespace
