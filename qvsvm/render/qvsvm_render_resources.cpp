/*
 * Looks up the shader programs, loads or paints the sprite atlases and builds the strips and
 * batches that use them, all held in one lazily created RenderResources. CreateRenderResources has
 * to run first, because the guide-line handles and the widget atlas follow from what LoadAtlases
 * managed to load; DrawScreenSprites completes its own glyphs and batch on its first call. A
 * sprite goes from the glyph table through SetGlyph into a batch, and DrawSpriteBatch uploads that
 * batch only when its binder is dirty. ReleaseRenderResources deletes the holder, so references
 * obtained from Resources before it must not be used afterwards.
 */
#include "render/qvsvm_render_resources.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "host/qvsvm_core.h"
#include "host/qvsvm_records.h"
#include "host/qvsvm_variant.h"
#include "qvsvm_menu_screens.h"
#include "qvsvm_pdc_set.h"
#include "qvsvm_ui_labels.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_ui_widgets.h"
#include "render/qvsvm_disp.h"
#include "render/qvsvm_gl_check.h"
#include "render/qvsvm_label_images.h"
#include "render/qvsvm_render.h"
#include "render/qvsvm_vehicle_renderer.h"
#include "scene/qvsvm_classes.h"
#include "startup/qvsvm_startup.h"
#include "system/qvx_system.h"

const char* const kAtlasAPath = "res/tz_svm_pas_gui_guideline_v07.qvi";
// The position in this array is the face number handed to LoadImageToTexture: three positive
// faces, then three negative ones, not GL's alternating +X, -X order.
const char* const kCubeFacePaths[6] = {"res/posx.qvi", "res/posy.qvi", "res/posz.qvi",
                                       "res/negx.qvi", "res/negy.qvi", "res/negz.qvi"};

namespace {

// Rows are UI styles 0 to 2, columns English and Korean. Style 0 names the same file twice, so the
// language changes nothing there.
constexpr const char* kAtlasB[3][2] = {
    {"res/HXR_2048x8192_v1.9_PX31_CustomQP_eng_truck.qvi",
     "res/HXR_2048x8192_v1.9_PX31_CustomQP_eng_truck.qvi"},
    {"res/KOVI-Q31R_HD_GUI_GUIDELINE_ENG_V203.qvi", "res/KOVI-Q31R_HD_GUI_GUIDELINE_KOR_V203.qvi"},
    {"res/KOVI-Q31R_WHD_GUI_GUIDELINE_ENG_V154.qvi", "res/KOVI-Q31R_WHD_GUI_GUIDELINE_KOR_V154.qvi"},
};

RenderResources* g_resources = nullptr;

constexpr uint32_t kWhiteWord = 0xFFFFFFFFu;
constexpr uint32_t kOpaqueBlackWord = 0xFF000000u;  // bytes 0, 0, 0, 255
// Near and far are minus and plus this value, which makes the projection's depth offset -(f + n) /
// (f - n) zero.
constexpr float kSpriteDepth = 80000;

// A text of the core's base directory joined with a relative path.
struct BasePath {
  BasePath(TQVSVM* core, const char* relative) {
    char* text = nullptr;
    qv::rcm_strdup(&text, relative);
    path = core->JoinBasePath(text);
  }
  ~BasePath() { qv::rcm_free(&path); }
  // The destructor frees path, so a copy would free the same text twice.
  BasePath(const BasePath&) = delete;
  BasePath& operator=(const BasePath&) = delete;
  const char* c_str() const { return path ? path : ""; }
  char* path = nullptr;
};

// Keeps the decoded size (the glyphs normalise by it) and uploads the file when it exists.
bool LoadAtlas(TQVSVM* core, const char* relative, TGLTexture2D* atlas) {
  const BasePath path(core, relative);
  // A missing file returns here without reaching the loader; a load result of 0 or less counts as
  // a failure too.
  if (!file_exists(path.c_str())) return false;
  return atlas->LoadFromFile(path.c_str(), GL_TEXTURE_2D) > 0;
}

void CreateGroundMaskStrips(RenderResources& r, const QV_VEHICLE_SPEC* spec) {
  r.ground_binder.SetProgram(r.proj_to_phy);
  r.ground_binder.SetBuffer(GroundMaskBuffer()->GetHandle(), (int)sizeof(GroundMaskVertex));
  if (r.proj_to_phy) {
    // the lens programs' own attribute names for the mesh's position and colour
    r.ground_binder.AddBinding("aPosition", qvx_attrib_format(QVX_GL_FLOAT, 3), 0);
    // Three position floats take 3 x 4 = 12 bytes, so the colour starts at 12 and its four bytes
    // complete the 16-byte vertex.
    r.ground_binder.AddBinding("aColor", qvx_attrib_format(QVX_GL_UBYTE, 4), 12);
  }
  // Without a vehicle description the strips are still built, but no vertices are filled in for
  // them.
  if (spec) BuildGroundMaskMesh(spec);
  for (int k = 0; k < kGroundMaskStrips; ++k) {
    uint16_t indices[8];
    // Strip k owns vertices 8k to 8k + 7: strip 2 draws 16 to 23, and strip 5 ends at 47, the last
    // of the 48 vertices.
    for (int i = 0; i < 8; ++i) indices[i] = (uint16_t)(8 * k + i);
    TGLCommandList& strip = r.ground_strips[k];
    strip.Clear();
    strip.binder = &r.ground_binder;
    strip.Add(GL_TRIANGLE_STRIP, indices, 8, nullptr);
  }
}

// At the full height the pixel buffer takes 2048 x 8192 x 4 bytes, 64 MiB, on top of the texture.
constexpr int kFallbackAtlasWidth = 2048, kFallbackAtlasMaxHeight = 8192;

// Without an atlas B file the on-device widgets still show what each element does: a UI atlas
// painted from the style's label and layout tables, its captions in the UI font beside the core
// (else Debian's). False when the style has no labels.
bool BuildFallbackUiAtlas(TQVSVM* core, TGLTexture2D* atlas) {
  std::vector<uint8_t> layout(kScreenLayoutBytes);
  GetScreenLayoutTable(layout.data());
  const std::vector<UiLabelRow> rows = UiLabelRows(UiStyle());
  if (rows.empty()) return false;
  // The atlas grows to the lowest edge of any layout rectangle, rounded up: a y1 of 900.2 needs
  // 901 rows. Starting from 8 keeps the height positive even if no rectangle reaches further.
  int height = 8;
  for (int i = 0; i < kLayoutAtlasRects; ++i)
    height = std::max(height, (int)std::ceil(LayoutAtlasRect(layout.data(), i).y1));
  height = std::min(height, kFallbackAtlasMaxHeight);
  // Zero-filled, so whatever the painter leaves untouched stays fully transparent.
  std::vector<uint8_t> rgba((size_t)kFallbackAtlasWidth * (size_t)height * 4, 0);
  qvsvm_labels::Canvas canvas{kFallbackAtlasWidth, height, rgba.data()};
  qvsvm_labels::CaptionFont font;
  const BasePath beside(core, ".");
  font.Load(qvsvm_labels::CaptionFontPaths(beside.c_str()));
  qvsvm_labels::PaintUiLabels(canvas, font, UiStyle(), layout.data(), rows);
  QVX_IMAGE image{};
  QVX_IMAGE_Init(&image, (uint32_t)kFallbackAtlasWidth, (uint32_t)height, QVX_FOURCC('R', 'G', 'B', 'A'),
                 rgba.data());
  return atlas->SetImage(&image, GL_TEXTURE_2D) > 0;
}

// Atlases A and B from their files, unless the build's start-up loads give them.
void LoadAtlases(TQVSVM* core, RenderResources& r) {
  bool preloaded[2] = {false, false};
  // When the build supplies the atlases, its two flags decide alone: a false flag does not fall
  // back to the file, and the missing-file message below is not logged.
  const bool build_loads = TakeBuildAtlases(&r.atlas_a, &r.atlas_b, preloaded);
  r.atlas_a_loaded = build_loads ? preloaded[0] : LoadAtlas(core, kAtlasAPath, &r.atlas_a);
  if (r.atlas_a_loaded)
    SetPdcAtlasSize(r.atlas_a.image.planes[0].size.width, r.atlas_a.image.planes[0].size.height);
  const char* b = AtlasBPath(UiStyle(), InterfaceKorean());
  r.atlas_b_loaded = build_loads ? preloaded[1] : LoadAtlas(core, b, &r.atlas_b);
  if (r.atlas_b_loaded) {
    for (int g = 0; g < 3; ++g) SetGlyph(&r.glyphs[g], &r.atlas_b, kGlyphs[g]);
  } else if (!build_loads) {
    const BasePath path(core, b);
    log_line('!', __FILE__, "Render", __LINE__, "Cannot find file %s", path.c_str());
  }
  // Handle 0 tells the guide lines that an atlas is not there.
  GuideLines().atlas_a = r.atlas_a_loaded ? r.atlas_a.GetHandle() : 0;
  GuideLines().atlas_b = r.atlas_b_loaded ? r.atlas_b.GetHandle() : 0;
  // atlas B is the on-device widgets' UI atlas
  UiAtlas& ui = CurrentUiAtlas();
  // Reset before a source is chosen, so that if both the file and the painted atlas fail, no
  // earlier handle or size remains.
  ui = UiAtlas{};
  TGLTexture2D* source = r.atlas_b_loaded ? &r.atlas_b : nullptr;
  // The painted atlas serves the widgets only: atlas_b_loaded stays false and the guide lines keep
  // handle 0 for atlas B.
  if (!source && BuildFallbackUiAtlas(core, &r.fallback_ui_atlas)) {
    log_line('#', __FILE__, "Render", __LINE__, "UI atlas painted from the label tables");
    source = &r.fallback_ui_atlas;
  }
  if (source)
    ui = {source->GetHandle(), (uint16_t)source->image.planes[0].size.width,
          (uint16_t)source->image.planes[0].size.height};
}

// Each face through the texture loader; a missing face is the loader's to report.
void LoadCubeMaps(TQVSVM* core) {
  for (TQVVehicleRenderer* renderer : {&VehicleRenderer(), &PdcRenderer2D()})
    for (int face = 0; face < 6; ++face) {
      // Each renderer has its own env_map, so the six files are loaded once per renderer, twelve
      // loads in all.
      const BasePath path(core, kCubeFacePaths[face]);
      LoadImageToTexture(&renderer->env_map, path.c_str(), face);
    }
}

void SetLight(TGLProgram* program) {
  if (!program) return;
  program->Uniform("uLightColor", 1, &kLightColor);
  program->Uniform("uLightPos", 1, &kLightPos);
  program->Uniform("uLightDir", 1, &kLightDir);
}

void SetLightUniforms(TQVSVM* core) {
  SetLight(ProgramByName(core, "reflect"));
  SetLight(ProgramByName(core, "phong"));
  // A matte slot that is still null is passed over by SetLight.
  for (TQVVehicleRenderer* renderer : {&VehicleRenderer(), &PdcRenderer2D()})
    SetLight(renderer->programs[QV_SHADE_MATTE]);
  // the renderers take their materials by name each frame: "matte" is lit before they have it
  SetLight(ProgramByName(core, "matte"));
}

// The caller owns the batch. Null comes back when the program is missing, so users of a batch have
// to test for it. Sampler 0 matches the GL_TEXTURE0 unit that DrawScreenBatch selects.
TGLGlyphBatch* NewSpriteBatch(TGLProgram* program) {
  if (!program) return nullptr;
  auto* batch = new TGLGlyphBatch(program);
  BindSpriteLayout(&batch->binder);
  program->Uniform("uTexture0", 0);
  return batch;
}

void CreateTexturedQuad(RenderResources& r, TGLProgram* general) {
  r.quad_binder.SetProgram(general);
  r.quad_binder.SetBuffer(r.quad_vertices.GetHandle(), (int)sizeof(QVX_GLYPH_VERTEX));
  // Attributes are bound by name in the program, so without one no layout is added, while the
  // command below is still recorded.
  if (general) BindSpriteLayout(&r.quad_binder);
  static const uint16_t kQuad[4] = {0, 1, 2, 3};
  r.textured_quad.Clear();
  r.textured_quad.binder = &r.quad_binder;
  r.textured_quad.Add(GL_TRIANGLE_STRIP, kQuad, 4, nullptr);
}

// The frame around a viewport, 3 pixels outside each edge.
void AddFrame(TGLGlyphBatch* batch, TGlyph* frame, const rect_i16& v) {
  // A viewport from x 100 to 700 is framed from 97 to 703. Callers pass glyph 3, a border without
  // its centre, so the camera picture inside is not covered.
  batch->AddGlyph(frame, {(float)v.left - 3, (float)v.top - 3}, {(float)v.right + 3, (float)v.bottom + 3},
                  kOpaqueBlackWord);
}

void FillScreenBatch(TQVSVM* core, RenderResources& r, float s) {
  TGLGlyphBatch* batch = r.screen_batch;
  // Rebuilt from nothing on every call, because the viewports, visibility and switches it reads
  // can differ from one frame to the next.
  batch->Clear();
  TQVView* top = core->scene_views[0];
  TQVView* main_view = core->scene_views[1];
  if (!r.switches.fullscreen_sprite) {
    if (top) {
      const rect_i16& v = top->viewport;
      // The lower edge reduces to s x 720 + v.top. At scale 1, a top view from y 0 to 600 gives a
      // bar from 600 to 720 - 600 + 600 = 720. The bar does not depend on the view being visible;
      // its frame does.
      batch->AddGlyph(&r.glyphs[7], {0, (float)v.bottom},
                      {s * 1280, s * 720 - (float)(v.bottom - v.top) + (float)v.bottom}, kWhiteWord);
      if (top->visible) AddFrame(batch, &r.glyphs[3], v);
    }
    // In the single-camera view the picture occupies this viewport even when the 3D view itself is
    // hidden, so the frame is still wanted.
    if (main_view && (main_view->visible || r.switches.single_camera_view))
      AddFrame(batch, &r.glyphs[3], main_view->viewport);
  } else {
    batch->AddGlyph(&r.glyphs[8], {0, 0}, {s * 1280, s * 720}, kWhiteWord);
  }
}

void DrawScreenBatch(RenderResources& r) {
  TGLGlyphBatch* batch = r.screen_batch;
  // Binding acts on the active unit, and the sprite program samples unit 0; another unit left
  // active would receive the atlas instead.
  QV_GL(glActiveTexture(GL_TEXTURE0));
  r.atlas_b.Bind();
  DrawSpriteBatch(batch);
}

}  // namespace

const char* AtlasBPath(int ui_style, bool korean) {
  if (ui_style < 0 || ui_style > 2) return kAtlasB[1][0];
  return kAtlasB[ui_style][korean ? 1 : 0];
}

// Only the value 1 means Korean; any other reads as English, and the setter stores nothing but 0
// or 1.
bool InterfaceKorean() { return UiState().settings.language == 1; }
void SetInterfaceKorean(bool korean) { UiState().settings.language = korean ? 1 : 0; }

// The order is fixed by the code that indexes it: 0 to 2 are set in LoadAtlases, 3 is the viewport
// frame, 7 the bar and 8 the full-screen sprite. Rows of kind kNone leave inner empty, since
// SetGlyph does not read it for them.
const GlyphSpec kGlyphs[kGlyphCount] = {
    {{0, 53, 256, 710}, {17, 106, 242, 676}, GlyphFrame::kBoundary},
    {{390, 130, 600, 693}, {405, 168, 585, 668}, GlyphFrame::kBoundary},
    {{600, 130, 810, 693}, {615, 168, 795, 668}, GlyphFrame::kBoundary},
    {{2, 8116, 122, 8190}, {13, 8127, 111, 8179}, GlyphFrame::kBorderNoCentre},
    {{258, 198, 378, 245}, {267, 207, 369, 236}, GlyphFrame::kBorder},
    {{1834, 8051, 2040, 8109}, {}, GlyphFrame::kNone},
    {{738, 4486, 890, 4582}, {}, GlyphFrame::kNone},
    {{1608, 1928, 1912, 1938}, {}, GlyphFrame::kNone},
    {{8, 5380, 1288, 6100}, {}, GlyphFrame::kNone},
};

void SetGlyph(TGlyph* glyph, TGLTexture2D* atlas, const GlyphSpec& spec) {
  // The texture is assigned ahead of the rectangle, because pixel coordinates are normalised by
  // the atlas's decoded size.
  glyph->texture = atlas;
  glyph->SetBoundary(spec.rect);
  switch (spec.frame) {
    case GlyphFrame::kBoundary:
      glyph->FitTo(spec.inner);
      break;
    case GlyphFrame::kBorder:
    case GlyphFrame::kBorderNoCentre:
      glyph->SetBorder(spec.inner, spec.frame == GlyphFrame::kBorderNoCentre);
      break;
    case GlyphFrame::kNone:
      break;
  }
}

// Offsets follow the packed vertex: two position floats fill bytes 0 to 7, the colour 8 to 11, the
// two texture floats 12 to 19.
void BindSpriteLayout(TGLAttribBinder* binder) {
  binder->AddBinding("aPosition", qvx_attrib_format(QVX_GL_FLOAT, 2), 0);
  binder->AddBinding("aColor", qvx_attrib_format(QVX_GL_UBYTE, 4), 8);
  binder->AddBinding("aTexCoord", qvx_attrib_format(QVX_GL_FLOAT, 2), 12);
}

void DrawSpriteBatch(TGLGlyphBatch* batch) {
  // Clearing the flag after the upload lets an unchanged batch be drawn again from the buffer it
  // already has.
  if (batch->binder.dirty) {
    batch->vertices.Upload(GL_ARRAY_BUFFER);
    batch->binder.dirty = 0;
  }
  DrawCommandList(&batch->commands);
}

RenderResources& Resources() {
  if (!g_resources) g_resources = new RenderResources;  // lives until the process ends
  return *g_resources;
}

void ReleaseRenderResources() {
  // The record holds a texture handle of an atlas that is deleted just below, so it is emptied
  // first.
  CurrentUiAtlas() = UiAtlas{};
  if (g_resources) {
    // RenderResources holds the batches as raw pointers and has no destructor that deletes them,
    // so they go before the holder. Either may be null, which delete accepts.
    delete g_resources->batch_2d;
    delete g_resources->screen_batch;
    delete g_resources;
    g_resources = nullptr;
  }
  for (TQVVehicleRenderer* renderer : {&VehicleRenderer(), &PdcRenderer2D()}) renderer->ReleaseModel();
  *GroundMaskBuffer() = TGLAttribBuffer();
  ReleaseGuideLineLayers();
}

TGLProgram* ProgramByName(TQVSVM* core, const char* name) {
  qv::rcm_named_entry* e = core ? qv::rcm_named_find(core->programs, name) : nullptr;
  return e ? static_cast<TGLProgram*>(e->data) : nullptr;
}

void CreateRenderResources(TQVSVM* core) {
  RenderResources& r = Resources();
  r.proj_to_phy = ProgramByName(core, "proj_to_phy");
  r.proj_to_cam = ProgramByName(core, "proj_to_cam");
  r.drawing = ProgramByName(core, "drawing");
  CreateGroundMaskStrips(r, core->vehicle);
  LoadAtlases(core, r);
  // Placed after LoadAtlases, which has filled the UI atlas record by then.
  InitUiGlyphs();
  LoadCubeMaps(core);
  SetLightUniforms(core);
  // The null test keeps a repeated call from replacing, and so leaking, an existing batch.
  if (!r.batch_2d) r.batch_2d = NewSpriteBatch(ProgramByName(core, "general_2d"));
  CreateTexturedQuad(r, ProgramByName(core, "general"));
  r.created = true;
}

float DisplayScale(int width, int height) { return width == 1920 && height == 1080 ? 1.5f : 1.0f; }

tag_mat4_t PixelAreaProjection(float l, float t, float rgt, float b, float n, float f) {
  // Column-major, with the offsets in m[12] to m[14]. For an area 0, 0, 1280, 720, x 0 maps to -1
  // and 1280 to 1, while y 0 maps to 1 and 720 to -1. The width, height and depth range must not
  // be zero, since each is a divisor.
  tag_mat4_t m{};
  m.m[0] = 2 / (rgt - l);
  m.m[5] = 2 / (t - b);
  m.m[10] = -2 / (f - n);
  m.m[12] = -(rgt + l) / (rgt - l);
  m.m[13] = -(t + b) / (t - b);
  m.m[14] = -(f + n) / (f - n);
  m.m[15] = 1;
  return m;
}

void DrawScreenSprites(TQVSVM* core) {
  RenderResources& r = Resources();
  QV_DISPLAY* d = core->Display0();
  if (!d) return;
  const int16_t* area = core->display_rect;
  // The area is left, top, right, bottom from the top-left corner, while GL counts from the
  // bottom: on a 1080-line display, an area ending at 720 starts at y 1080 - 720 = 360.
  QV_GL(glViewport(area[0], d->height - area[3], area[2] - area[0], area[3] - area[1]));
  TGLProgram* general = ProgramByName(core, "general");
  const tag_mat4_t projection =
      PixelAreaProjection(area[0], area[1], area[2], area[3], -kSpriteDepth, kSpriteDepth);
  if (general) {
    general->Uniform("uProjection", 1, &projection);
    // the sprites keep their atlas colours: the program's pass colour stays white
    const tag_vec4_f32 white = {1, 1, 1, 1};
    general->Uniform("uGlobalColor", 1, &white);
  }
  const bool style0 = UiStyle() == 0;
  // Runs once per RenderResources; a release resets the flag along with the glyphs.
  if (!r.sprites_ready) {
    for (int g = 3; g < kGlyphCount; ++g) SetGlyph(&r.glyphs[g], &r.atlas_b, kGlyphs[g]);
    if (style0 && !r.screen_batch) r.screen_batch = NewSpriteBatch(general);
    if (general) general->Uniform("uTexture0", 0);
    r.sprites_ready = true;
  }
  // Other styles stop here, with the viewport already set, and the projection and colour too if
  // the program exists.
  if (!style0 || !r.screen_batch) return;
  FillScreenBatch(core, r, DisplayScale(d->width, d->height));
  DrawScreenBatch(r);
}
