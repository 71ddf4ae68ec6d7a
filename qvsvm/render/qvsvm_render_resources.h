#pragma once
// The GL resources the frame renderer and its neighbours share, created once on the first
// frame: the programs found by name, the six ground-mask strips, the two sprite atlases with
// their glyphs, the vehicle renderers' environment cube maps and light, the sprite batches and
// the textured quad; and the screen-space sprite pass that ends every frame of display 0.
//
// Everything here is process-wide, made on the render thread with display 0's context current
// and kept until the process ends.
#include <cstdint>

#include "qvx_gles2.h"
#include "qvx_types.h"

class TQVSVM;

// A program of the core's list by name; null when there is none.
TGLProgram* ProgramByName(TQVSVM* core, const char* name);

// Files below the core's base directory.
extern const char* const kAtlasAPath;  // the parking-assist sprites and the extra guide-line layer
extern const char* const kCubeFacePaths[6];
// Atlas B by UI style and interface language; styles outside 0 to 2 take the English HD atlas.
const char* AtlasBPath(int ui_style, bool korean);

// The on-device interface language: the device settings' (English unless they chose Korean),
// loaded on the first frame before the renderer loads its atlases.
bool InterfaceKorean();
void SetInterfaceKorean(bool korean);

// Glyphs of atlas B: G1 to G9 are kGlyphs[0] to [8].
enum class GlyphFrame : uint8_t { kNone, kBoundary, kBorder, kBorderNoCentre };
struct GlyphSpec {
  tag_rect_i16 rect;   // pixels of the atlas
  tag_rect_i16 inner;  // the boundary (fitted to the target) or the nine-patch border
  GlyphFrame frame;
};
constexpr int kGlyphCount = 9;
extern const GlyphSpec kGlyphs[kGlyphCount];
// Gives the glyph the atlas and sets its rectangle and frame from the table.
void SetGlyph(TGlyph* glyph, TGLTexture2D* atlas, const GlyphSpec& spec);

// Vertex of the sprite layout: "aPosition", "aColor", "aTexCoord" (QVX_GLYPH_VERTEX).
void BindSpriteLayout(TGLAttribBinder* binder);
// Uploads a sprite batch's vertices when they changed, then draws its commands.
void DrawSpriteBatch(TGLGlyphBatch* batch);

// The ground-mask layout on "proj_to_phy": "in_position", "in_color".
constexpr int kGroundMaskStrips = 6;

// The light of the lit materials.
constexpr tag_vec3_f32 kLightColor = {1, 1, 1};
constexpr tag_vec3_f32 kLightPos = {-3000000, -3000000, 8000000};
constexpr tag_vec3_f32 kLightDir = {-0.331295f, -0.331295f, 0.883452f};

// Where the frame renderer draws glyph G1 (the vehicle image): it fills this on its first frame.
struct VehicleImageSprite {
  TGLProgram* program = nullptr;
  uint32_t texture = 0;
  bool visible = false;
  uint32_t colour = 0xFFFFFFFF;
};

// Switches of the sprite pass that the view modes and the single-camera view set.
struct SpritePassSwitches {
  bool fullscreen_sprite = false;  // G9 over the whole screen instead of the frames
  bool single_camera_view = false;
};

struct RenderResources {
  bool created = false;
  TGLProgram* proj_to_phy = nullptr;
  TGLProgram* proj_to_cam = nullptr;
  TGLProgram* drawing = nullptr;
  TGLAttribBinder ground_binder;
  TGLCommandList ground_strips[kGroundMaskStrips];
  TGLTexture2D atlas_a, atlas_b;
  TGLTexture2D fallback_ui_atlas;  // painted from the label tables when atlas B has no file
  bool atlas_a_loaded = false, atlas_b_loaded = false;
  TGlyph glyphs[kGlyphCount];
  VehicleImageSprite vehicle_image;
  TGLGlyphBatch* batch_2d = nullptr;      // "general_2d": the vehicle view's sprites
  TGLGlyphBatch* screen_batch = nullptr;  // "general": the screen-space pass (UI style 0)
  TGLAttribBuffer quad_vertices;          // four sprite-layout vertices, filled by the user
  TGLAttribBinder quad_binder;
  TGLCommandList textured_quad;  // one GL_TRIANGLE_STRIP 0, 1, 2, 3 on "general"
  bool sprites_ready = false;    // G4 to G9 set by the first sprite pass
  SpritePassSwitches switches;
};
RenderResources& Resources();
// Drops every resource with its GL names (the context must be current), the vehicle
// renderers' model, meshes, programs and cube maps, and the ground-mask buffer: the library's
// unload, and a fresh start for the next core and context.
void ReleaseRenderResources();

// First frame of Render: programs, ground-mask strips, atlases A and B with G1 to G3, the UI
// glyphs, both vehicle renderers' cube maps, the light, the "general_2d" sprite batch and the
// textured quad. A missing atlas B logs "Cannot find file %s".
void CreateRenderResources(TQVSVM* core);

// Last step of every Render: viewport and pixel projection over the display area on
// "general", then (UI style 0 only) the frames around the views, the bar under the top view
// or the full-screen sprite, drawn from atlas B.
void DrawScreenSprites(TQVSVM* core);

// Display scale of the sprite pass: 1.5 for a 1920 x 1080 display, else 1.
float DisplayScale(int width, int height);

// Orthographic projection over a pixel area, y growing downwards (top-left origin).
tag_mat4_t PixelAreaProjection(float left, float top, float right, float bottom, float near_z, float far_z);
