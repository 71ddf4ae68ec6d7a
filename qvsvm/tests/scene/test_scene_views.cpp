// Start-up's shaders, programs and scene views on llvmpipe: the project's shader sources
// packed with qvsvm-pack under a folder of the test's own, the configuration naming them as
// the device's configuration does, four cameras and the default vehicle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "gl_headless.h"
#include "host/qvsvm_core.h"
#include "log_capture.h"
#include "plat_svm_device.h"
#include "qvs_host.h"
#include "qvsvm_operator_settings.h"
#include "qvsvm_view_layout.h"
#include "qvx_gles2.h"
#include "scene/qvsvm_camera.h"
#include "scene/qvsvm_classes.h"
#include "scene/qvsvm_surround.h"
#include "stream.h"
#include "test_dir.h"

using qvsvm_test::Shell;

namespace {

const char* const kShaderFiles[] = {"general.vert",       "general.frag",        "general_2d.vert",
                                    "drawing.vert",       "drawing.frag",        "proj_to_cam.vert",
                                    "proj_to_phy.vert",   "proj_to_phy.frag",    "proj_to_phy_w.frag",
                                    "proj_to_phy_l.frag", "proj_to_phy_lw.frag", "lens.glsl"};

const char* const kPrograms[] = {"general",     "general_2d",    "drawing",       "proj_to_cam",
                                 "proj_to_phy", "proj_to_phy_w", "proj_to_phy_l", "proj_to_phy_lw"};

// Shader members: the package file is <name>.qvs beside the configuration; general_2d.vert
// is packed only under the substituted alias.
const char* kRenderer =
    "renderer: { gles2_0: {"
    " shader: {"
    "  general_vert: { type: 'v', src_file: 'general.vert' },"
    "  general_frag: { type: 'f', src_file: 'general.frag' },"
    "  general_2d_vert: { type: 'vertex', src_file: 'src/qvsvm_general_2d.vert', alias: 'qvsvm0014.qvs' },"
    "  drawing_vert: { type: 'v', src_file: 'drawing.vert' },"
    "  drawing_frag: { type: 'f', src_file: 'drawing.frag' },"
    "  proj_to_cam_vert: { type: 'v', src_file: 'proj_to_cam.vert' },"
    "  phy_vert: { type: 'v', src_file: 'proj_to_phy.vert' },"
    "  phy_frag: { type: 'f', src_file: 'proj_to_phy.frag' },"
    "  phy_w_frag: { type: 'f', src_file: 'proj_to_phy_w.frag' },"
    "  phy_l_frag: { type: 'f', src_file: 'proj_to_phy_l.frag' },"
    "  phy_lw_frag: { type: 'f', src_file: 'proj_to_phy_lw.frag' },"
    "  odd: { type: 'geometry', src_file: 'general.vert' },"
    "  untyped: { src_file: 'general.vert' },"
    "  gone: { type: 'f', src_file: 'missing.frag' },"
    "  lensless: { type: 'f', src_file: 'sub/proj_to_phy.frag' } },"
    " program: {"
    "  general: { vtx: 'general_vert', frag: 'general_frag' },"
    "  general_2d: { vtx: 'general_2d_vert', frag: 'general_frag' },"
    "  drawing: { vtx: 'drawing_vert', frag: 'drawing_frag' },"
    "  proj_to_cam: { vtx: 'proj_to_cam_vert', frag: 'general_frag' },"
    "  proj_to_phy: { vtx: 'phy_vert', frag: 'phy_frag' },"
    "  proj_to_phy_w: { vtx: 'phy_vert', frag: 'phy_w_frag' },"
    "  proj_to_phy_l: { vtx: 'phy_vert', frag: 'phy_l_frag' },"
    "  proj_to_phy_lw: { vtx: 'phy_vert', frag: 'phy_lw_frag' },"
    "  broken: { vtx: 'gone', frag: 'general_frag' } } } },";

const char* kCameras =
    "camera: {"
    " front: { pos: { coord: { x: 20, y: 4600, z: 700 }, pitch: -30 } },"
    " rear: { pos: { coord: { x: -40, y: -50, z: 900 }, yaw: 180, pitch: -30 } },"
    " left: { pos: { coord: { x: -950, y: 2800, z: 1000 }, yaw: 90, pitch: -45 } },"
    " right: { pos: { coord: { x: 950, y: 2800, z: 1000 }, yaw: -90, pitch: -45 } } },";

struct SceneStartUp : ::testing::Test {
  void SetUp() override {
    gl_pin_driver();
    dir = qvsvm_test::FreshDir();
    ASSERT_EQ(Shell("mkdir -p '" + dir + "/home/root'"), 0);
    plat_set_appdata_dir(dir.c_str());
    plat_set_device_root(dir.c_str());
    for (const char* f : kShaderFiles) {
      const std::string out = std::string(f) == "general_2d.vert" ? "qvsvm0016.qvs" : std::string(f) + ".qvs";
      ASSERT_EQ(Shell(std::string(QVSVM_PACK_PATH) + " encrypt '" + QVSVM_SHADER_DIR + "/" + f + "' '" + dir +
                      "/" + out + "'"),
                0);
    }
    ASSERT_EQ(Shell("mkdir -p '" + dir + "/sub' && cp '" + dir + "/proj_to_phy.frag.qvs' '" + dir + "/sub/'"),
              0);
  }
  void TearDown() override {
    Operator().plane = false;
    plat_set_device_root(nullptr);
    plat_set_appdata_dir(nullptr);
  }
  // Starts the core off-screen from the configuration with the base directory of the test.
  bool Start(TQVSVM& core, int ui_style = 0) {
    qv::rcm_strdup(&core.base_dir, dir.c_str());
    const std::string config = "{ options: { ui_style: " + std::to_string(ui_style) +
                               " }, display: { d: { size: { width: 64, height: 48 } } }, " + kRenderer +
                               kCameras + " }";
    void* bytes = nullptr;
    QVX_STREAM* s = new_memory_stream(&bytes);
    s->ops->write(s->ctx, config.data(), config.size());
    s->ops->seek(s->ctx, 0, 0);
    QVS_HOST host{nullptr, nullptr, 0, nullptr, QVS_HOST_OFFSCREEN};
    const bool ok = core.Init(s, &host);
    delete_stream(s);
    svec_free(&bytes);
    return ok;
  }
  std::string dir;
};

TGLProgram* program(TQVSVM& core, const char* name) {
  qv::rcm_named_entry* e = qv::rcm_named_find(core.programs, name);
  return e ? static_cast<TGLProgram*>(e->data) : nullptr;
}

// Gives the view's four surfaces patterned camera frames of w x h texels (linear filter):
// translucent at alpha0 + alpha_step * c for camera c, colours stepping by step + 2c along a
// row and by row_step from row to row. The texture names go to tex.
void GivePatternedFrames(TQVView* view, GLuint (&tex)[4], int w, int h, int alpha0, int alpha_step, int step,
                         int row_step) {
  glGenTextures(4, tex);
  for (int c = 0; c < 4; ++c) {
    std::vector<uint8_t> texels((size_t)w * h * 4);
    for (size_t i = 0; i < texels.size(); ++i)
      texels[i] = i % 4 == 3 ? (uint8_t)(alpha0 + alpha_step * c)
                             : (uint8_t)(i * (step + 2 * c) + i / ((size_t)w * 4) * row_step);
    glBindTexture(GL_TEXTURE_2D, tex[c]);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    static_cast<TQVProjSurface*>(view->ChildAt(c))->texture = tex[c];
  }
}

}  // namespace

TEST_F(SceneStartUp, ShadersFromPackagesLinkEveryProgramAndReportTheBadMembers) {
  qvx_test::LogCapture log;
  TQVSVM core;
  ASSERT_TRUE(Start(core)) << log.dump();
  for (const char* name : kPrograms) {
    TGLProgram* p = program(core, name);
    ASSERT_NE(p, nullptr) << name << "\n" << log.dump();
    EXPECT_EQ(p->GetIntParam(GL_LINK_STATUS), GL_TRUE) << name << "\n" << log.dump();
  }
  // the member's first letter decides: "vertex" is a vertex shader, "geometry" none
  EXPECT_TRUE(log.contains('!', "Unknown shader type g")) << log.dump();
  EXPECT_TRUE(log.contains('!', "Cannot open shader source file " + dir + "/missing.frag")) << log.dump();
  EXPECT_EQ(qv::rcm_named_find(core.shaders, "gone"), nullptr);
  EXPECT_EQ(qv::rcm_named_find(core.shaders, "untyped"), nullptr);
  // an include is read beside its shader: there is no lens.glsl in sub/
  EXPECT_TRUE(log.contains('!', "Cannot open shader source file " + dir + "/sub/lens.glsl (included by " +
                                    dir + "/sub/proj_to_phy.frag.qvs)"))
      << log.dump();
  EXPECT_EQ(qv::rcm_named_find(core.shaders, "lensless"), nullptr);
  EXPECT_EQ(program(core, "broken"), nullptr);
  EXPECT_EQ(qv::rcm_length(core.shaders), 11);
  EXPECT_EQ(qv::rcm_length(core.programs), 8);
}

TEST_F(SceneStartUp, ViewsTakeTheirCamerasProgramsAndLayout) {
  TQVSVM core;
  ASSERT_TRUE(Start(core));
  const float L = core.vehicle->length;
  const char* names[4] = {"Topview", "3DView", "2DView_Front_PDC", "2DView_Rear_PDC"};
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(core.scene_views[i], nullptr);
    EXPECT_STREQ(core.scene_views[i]->name, names[i]);
    EXPECT_EQ(core.scene_views[i]->programs[QV_PROGRAM_LINEAR_WHITE], program(core, "proj_to_phy_lw"));
    EXPECT_EQ(core.scene_views[i]->programs[QV_PROGRAM_TINTED], program(core, "proj_to_phy"));
  }
  EXPECT_FLOAT_EQ(core.scene_views[0]->eye.y, L / 2 - 1);
  EXPECT_FLOAT_EQ(core.scene_views[0]->eye.z, 13700);
  EXPECT_FLOAT_EQ(core.scene_views[1]->target.y, L / 2);
  EXPECT_FLOAT_EQ(core.scene_views[1]->fov, 45);
  // 2D views from the front and rear cameras: eye pulled to a quarter, target 1500 mm past
  EXPECT_FLOAT_EQ(core.scene_views[2]->eye.x, 5);
  EXPECT_FLOAT_EQ(core.scene_views[2]->target.x, -2.5f);
  EXPECT_FLOAT_EQ(core.scene_views[2]->target.y, 4600 + 1500);
  EXPECT_FLOAT_EQ(core.scene_views[3]->eye.z, 900);
  EXPECT_FLOAT_EQ(core.scene_views[3]->target.y, 50 - 1500);
  EXPECT_FLOAT_EQ(core.scene_views[3]->fov, 85);
  // "NORMAL  " of UI style 0 with the top view on the right
  EXPECT_FLOAT_EQ(core.scene_views[0]->layout.left, 0.625f);
  EXPECT_FLOAT_EQ(core.scene_views[0]->layout.bottom, 0.8334f);
  for (int i = 1; i < 4; ++i) {
    EXPECT_FLOAT_EQ(core.scene_views[i]->layout.left, 0.003125f);
    EXPECT_FLOAT_EQ(core.scene_views[i]->layout.right, 0.625f);
  }
  // eight surfaces, white for front and rear, vertex colours for the sides
  for (int v = 0; v < 2; ++v) {
    ASSERT_EQ(core.scene_views[v]->ChildCount(), 4);
    const char* cams[4] = {"front", "rear", "left", "right"};
    for (int c = 0; c < 4; ++c) {
      auto* s = dynamic_cast<TQVProjSurface*>(core.scene_views[v]->ChildAt(c));
      ASSERT_NE(s, nullptr);
      EXPECT_STREQ(s->name, cams[c]);
      EXPECT_EQ(s->camera, static_cast<TQVCamera*>(core.cameras[c].data));
      EXPECT_EQ(s->colour, c < 2 ? 0xFFFFFFFFu : 0u);
      EXPECT_EQ(s->material, core.scene_views[v]->programs);
      EXPECT_GT(s->index_count, 0);
    }
  }
}

// Index ranges at the initial settings over the built meshes (n = 41 top view, 27 bowl).
TEST_F(SceneStartUp, RebuildGivesEachSurfaceItsSectorRange) {
  TQVSVM core;
  ASSERT_TRUE(Start(core));
  for (int v = 0; v < 2; ++v) {
    const int32_t n = v == 0 ? kTopviewProfilePoints : kBowlProfilePoints;
    uint16_t sectors[8];
    FillSectorTable(sectors, ProjSurfaceSettings());
    const int32_t total = core.surround_indices[v]->GetLocalLength();
    for (int c = 0; c < 4; ++c) {
      auto* s = static_cast<TQVProjSurface*>(core.scene_views[v]->ChildAt(c));
      int32_t first = -1, count = -1;
      ASSERT_TRUE(ProjSurfaceIndexRange(s->name, n, sectors, &first, &count));
      EXPECT_EQ(s->first_index, first) << v << s->name;
      EXPECT_EQ(s->index_count, count) << v << s->name;
      EXPECT_LE(first + count, total) << v << s->name;
    }
  }
}

// A rebuild changes only meshes and ranges: with "Plane" on the top view keeps its mesh and
// ranges, refused settings keep both meshes' ranges, and a surface of another name keeps
// (0, 0) and draws nothing.
TEST_F(SceneStartUp, RebuildKeepsViewsPlaneMeshAndRefusedSettings) {
  TQVSVM core;
  ASSERT_TRUE(Start(core));
  auto* stranger = new TQVProjSurface;
  qv::rcm_strdup(&stranger->name, "roof");
  core.scene_views[1]->AddChild(stranger);
  const vec4_f32 eye = core.scene_views[1]->eye, target = core.scene_views[0]->target;
  auto range = [&](int v, int c) {
    auto* s = static_cast<TQVProjSurface*>(core.scene_views[v]->ChildAt(c));
    return std::pair<int32_t, int32_t>{s->first_index, s->index_count};
  };
  const auto top_front = range(0, 0), bowl_front = range(1, 0);
  QV_PROJ_SURFACE_SETTINGS& s = ProjSurfaceSettings();
  const QV_PROJ_SURFACE_SETTINGS saved = s;
  s.front_view_angle = 30;  // a narrower front sector
  Operator().plane = true;
  core.RebuildProjSurfaces();
  EXPECT_EQ(range(0, 0), top_front);
  EXPECT_NE(range(1, 0), bowl_front);
  EXPECT_EQ(core.surround_indices[0]->GetLocalLength(), 0);  // the GPU keeps the last mesh
  Operator().plane = false;
  const auto narrowed = range(1, 0);
  s.front_view_angle = 80;  // 80 + 40 passes 90: refused
  {
    qvx_test::LogCapture log;
    core.RebuildProjSurfaces();
    EXPECT_GT(log.size(), 0u);
  }
  EXPECT_EQ(range(1, 0), narrowed);
  s = saved;
  EXPECT_EQ(range(1, 4), (std::pair<int32_t, int32_t>{0, 0}));
  EXPECT_FLOAT_EQ(core.scene_views[1]->eye.y, eye.y);
  EXPECT_FLOAT_EQ(core.scene_views[0]->target.y, target.y);
}

// A range past the uploaded indices is not drawn (the right surface's old count ran one strip
// past the data with truncated sectors).
TEST_F(SceneStartUp, SurfaceRangeOutsideTheIndexBufferDrawsNothing) {
  TQVSVM core;
  ASSERT_TRUE(Start(core));
  auto* s = static_cast<TQVProjSurface*>(core.scene_views[1]->ChildAt(3));
  const int32_t total = core.surround_indices[1]->GetLocalLength();
  s->first_index = total - 6;
  s->index_count = 156 + 6;
  qvx_test::LogCapture log;
  EXPECT_EQ(s->Draw(nullptr), 1);
  EXPECT_TRUE(log.contains_text('!', "outside the")) << log.dump();
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// View 0 drawn with a solid texture per surface: each camera covers its own sector of the
// ring (front red ahead, rear blue behind, left green, right yellow), and across the blend
// sectors the side colours mix into their neighbours.
TEST_F(SceneStartUp, TopViewSurfacesCoverTheirSectors) {
  TQVSVM core;
  ASSERT_TRUE(Start(core));
  const uint8_t colours[4][4] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {0, 255, 0, 255}, {255, 255, 0, 255}};
  GLuint tex[4];
  glGenTextures(4, tex);
  TQVView* view = core.scene_views[0];
  for (int c = 0; c < 4; ++c) {
    glBindTexture(GL_TEXTURE_2D, tex[c]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, colours[c]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    static_cast<TQVProjSurface*>(view->ChildAt(c))->texture = tex[c];
  }
  view->viewport = {0, 0, 64, 48};
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_BLEND);
  EXPECT_EQ(view->Draw(nullptr), 1);
  gl_dump_png(qvx_test::test_path("top_view_sectors.png"), 64, 48, 4);
  // 5675 mm of ground per 24 pixels from the centre (fov 45 from 13700 mm)
  auto at = [](float x_mm, float y_mm) {
    const float k = 24.0f / (13700.0f * 0.41421356f);
    return gl_read_pixel((int)(32 + x_mm * k), (int)(24 + y_mm * k));
  };
  const float half = core.vehicle->length / 2;
  EXPECT_EQ(at(0, half + 1500) & 0xFFFFFF, 0x0000FFu) << std::hex << at(0, half + 1500);
  EXPECT_EQ(at(0, -half - 1500) & 0xFFFFFF, 0xFF0000u) << std::hex << at(0, -half - 1500);
  EXPECT_EQ(at(-2500, 0) & 0xFFFFFF, 0x00FF00u) << std::hex << at(-2500, 0);
  EXPECT_EQ(at(2500, 0) & 0xFFFFFF, 0x00FFFFu) << std::hex << at(2500, 0);
  // ahead and to the right the right camera fades out towards the front: red with some green
  const uint32_t corner = gl_read_pixel(48, 40);
  EXPECT_EQ(corner & 0xFF, 0xFFu) << std::hex << corner;
  EXPECT_GT((corner >> 8) & 0xFF, 0x10u) << std::hex << corner;
  EXPECT_LT((corner >> 8) & 0xFF, 0xF0u) << std::hex << corner;
  glDeleteTextures(4, tex);
}

// Into the multisampled display the top view draws through a single-sample picture of its
// viewport: the picture the view draws directly (a full scissor keeps it direct) within 0.6
// of a level on average, more than 8 levels off in at most 1.5 % of the bytes (the mesh's
// edges, aliased), over a background it blends with and with translucent camera frames. The
// view's blend and the display's frame buffer stay set after it. Into a single-sample frame
// buffer it draws directly, byte for byte.
TEST_F(SceneStartUp, TopViewIntoTheMultisampledDisplayGoesThroughAPicture) {
  TQVSVM core;
  ASSERT_TRUE(Start(core));
  GLint samples = 0;
  glGetIntegerv(GL_SAMPLES, &samples);
  ASSERT_GT(samples, 1);
  GLuint tex[4];
  TQVView* view = core.scene_views[0];
  GivePatternedFrames(view, tex, 37, 29, 160, 30, 7, 31);
  view->viewport = {3, 5, 61, 45};
  glEnable(GL_BLEND);
  // a background with a gradient, as a history under the view would be
  auto draw = [&](bool direct) {
    glClearColor(0.2f, 0.4f, 0.6f, 0.8f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 32, 48);
    glClearColor(0.7f, 0.1f, 0.3f, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (direct)
      glScissor(0, 0, 64, 48);
    else
      glDisable(GL_SCISSOR_TEST);
    EXPECT_EQ(view->Draw(nullptr), 1);
    glDisable(GL_SCISSOR_TEST);
    return gl_read_rgba(0, 0, 64, 48);
  };
  const std::vector<uint8_t> direct = draw(true), through = draw(false);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  GLint fb = -1, src = 0, dst = 0, src_alpha = 0, dst_alpha = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
  glGetIntegerv(GL_BLEND_SRC_RGB, &src);
  glGetIntegerv(GL_BLEND_DST_RGB, &dst);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &src_alpha);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &dst_alpha);
  EXPECT_EQ(fb, 0);
  EXPECT_EQ(src, GL_SRC_ALPHA);
  EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(src_alpha, GL_ONE);
  EXPECT_EQ(dst_alpha, GL_ONE_MINUS_SRC_ALPHA);
  double sum = 0;
  int far = 0, changed = 0;
  for (size_t i = 0; i < direct.size(); ++i) {
    const int d = std::abs(direct[i] - through[i]);
    sum += d;
    far += d > 8;
  }
  const std::vector<uint8_t> background = [&] {
    view->visible = 0;
    std::vector<uint8_t> b = draw(false);
    view->visible = 1;
    return b;
  }();
  for (size_t i = 0; i < direct.size(); ++i) changed += direct[i] != background[i];
  EXPECT_GT(changed, (int)direct.size() / 4);  // the view covers much of the viewport
  EXPECT_GT(sum, 0);                           // the picture ran: the edges are aliased
  // 0.39 and 86 of the 12288 bytes when this was written
  EXPECT_LT(sum / (double)direct.size(), 0.6) << sum / (double)direct.size();
  EXPECT_LT(far, (int)direct.size() * 3 / 200) << far;
  // into a single-sample frame buffer: directly, the same bytes as with a full scissor
  TGLFrameBufferObject fbo;
  ASSERT_EQ(fbo.SetSize({64, 48}, 0), (GLenum)GL_FRAMEBUFFER_COMPLETE);
  fbo.Bind();
  const std::vector<uint8_t> fbo_direct = draw(true), fbo_plain = draw(false);
  fbo.Release();
  EXPECT_TRUE(fbo_direct == fbo_plain);
  glDeleteTextures(4, tex);
}

// The top view's flat strip runs drawn merged (the front and rear surfaces, whose colour is
// constant) give the picture of the full mesh: drawn again after the staged mesh data is let
// go, which draws the mesh's own triangles, every byte within one level of it, nearly all
// equal. A rebuilt mesh (other sectors, a rounder corner) is merged again.
TEST_F(SceneStartUp, TopViewWithMergedStripsDrawsThePictureOfTheFullMesh) {
  TQVSVM core;
  ASSERT_TRUE(Start(core));
  GLuint tex[4];
  TQVView* view = core.scene_views[0];
  GivePatternedFrames(view, tex, 53, 41, 170, 25, 5, 29);
  TGLFrameBufferObject fbo;
  ASSERT_EQ(fbo.SetSize({192, 144}, 0), (GLenum)GL_FRAMEBUFFER_COMPLETE);
  fbo.Bind();
  view->viewport = {0, 0, 192, 144};
  glEnable(GL_BLEND);
  auto draw = [&] {
    glClearColor(0.3f, 0.5f, 0.1f, 0.6f);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(view->Draw(nullptr), 1);
    return gl_read_rgba(0, 0, 192, 144);
  };
  const std::vector<uint8_t> first = draw();
  QV_PROJ_SURFACE_SETTINGS& settings = ProjSurfaceSettings();
  const QV_PROJ_SURFACE_SETTINGS saved = settings;
  settings.front_view_angle = 30, settings.round_r = 300;
  core.RebuildProjSurfaces();
  settings = saved;
  ASSERT_NE(core.surround_vertices[0]->GetLocalData(), nullptr);
  const std::vector<uint8_t> merged = draw();
  EXPECT_NE(merged, first);
  core.surround_vertices[0]->ReleaseLocalData();
  const std::vector<uint8_t> full = draw();
  fbo.Release();
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  int changed = 0, differ = 0, most = 0;
  for (size_t i = 0; i < full.size(); ++i) {
    const int d = std::abs(full[i] - merged[i]);
    changed += full[i] != (i % 4 == 0 ? 77 : i % 4 == 1 ? 128 : i % 4 == 2 ? 26 : 153);
    differ += d != 0;
    most = std::max(most, d);
  }
  EXPECT_GT(changed, (int)full.size() / 3);  // the surfaces cover much of the view
  EXPECT_LE(most, 1);
  EXPECT_LT(differ, (int)full.size() / 100) << differ;
  glDeleteTextures(4, tex);
}
