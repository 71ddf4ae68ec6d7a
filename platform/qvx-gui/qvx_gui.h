#pragma once
// qvx-gui, the tool's GUI driver: Dear ImGui (the whole library, exported from this one shared
// object so that the UI plug-in draws with the same copy), bound to a window by its native
// handle (input through the window's message hook) and to the current EGL surface (the GL ES 2
// renderer), with fonts from a font folder, an image viewer and outlined text.
//
// The driver record is filled by qvx_gui_entry (op 0). Fonts: each entry of the configuration's
// "fonts" object names a file, looked up in the folder $QVX_GUI_FONT_DIR; "malgun.ttf" and
// "consola.ttf" that are not there are NanumGothic (with the Korean ranges) and DejaVu Sans Mono.
// A file that is missing or no font gives ImGui's default font at that place and a '!' line.
// The "fixed" font comes last in the atlas.
#include <imgui.h>

#include <cstddef>
#include <cstdint>

#include "image/qvx_image.h"
#include "qvx_types.h"
#include "var.h"

#define QVX_GUI_API __attribute__((visibility("default")))

struct QVX_GUI_DRIVER;

// (x, y, image) -> the texel's value, 0xAABBGGRR as ImGui packs colours.
typedef uint32_t (*qvx_pixel_reader_t)(int x, int y, const QVX_IMAGE* image);

// The viewer's state, owned by the caller. The mapping: screen = origin + pan + texel * zoom.
struct ImageViewerState {
  float pan_x, pan_y;    // screen offset of texel (0, 0) from the widget's top-left [0, 0]
  float zoom;            // screen pixels per texel [1]
  float reserved0;       // [0]
  uint64_t texture;      // texture drawn last, read by the filter callback [0]
  int32_t hover_x;       // texel under the pointer [0]
  int16_t hovered;       // 1 while the pointer is over a texel of the image [0]
  int32_t hover_y;       // [0]
  int16_t dragging;      // 1 while a right-button drag that began in the widget pans [0]
  uint32_t hover_value;  // the pixel reader's value of the hovered texel [0]
  float reserved1;       // [-10]
  float origin_x, origin_y, size_x, size_y;  // the widget's screen rectangle this frame [0]
  float readout_width;                       // pixels of the readout box [160]
  float min_zoom;                            // [0.1]
  float wheel_step;                          // log2 of the zoom factor of one wheel step [0.5]
  float max_zoom;                            // [16]
  bool show_readout;                         // draw the hovered texel's position and value [true]
  uint32_t readout_background;               // [0x80000000]
  float checker_alpha;                       // alpha of the background pattern [0.5]
  float readout_height;                      // [60]
  float checker_tile;                        // screen pixels one repeat of the background spans [100]
  bool show_checker;                         // [true]
  uint32_t readout_colour;                   // [0xff00ffff]
  float readout_outline;                     // outline thickness of the readout text [0.6]
  ImDrawCallback filter_callback;            // called before the image is drawn, user data: this state
  qvx_pixel_reader_t pixel_reader;
  const QVX_IMAGE* image;  // the texture's pixels, for the readout
};

static_assert(offsetof(ImageViewerState, texture) == 16 && offsetof(ImageViewerState, hover_value) == 40);
static_assert(offsetof(ImageViewerState, reserved1) == 44 && offsetof(ImageViewerState, readout_width) == 64);
static_assert(offsetof(ImageViewerState, show_readout) == 80 &&
              offsetof(ImageViewerState, checker_alpha) == 88);
static_assert(offsetof(ImageViewerState, show_checker) == 100 &&
              offsetof(ImageViewerState, readout_outline) == 108);
static_assert(offsetof(ImageViewerState, filter_callback) == 112 && sizeof(ImageViewerState) == 136);

// The state as the caller writes it once.
QVX_GUI_API ImageViewerState qvxImageViewerStateDefault();

// Lays the viewer out at the cursor (a child region of widget_size) and takes its input: the
// wheel zooms about the pointer, a right-button drag pans. Only when true is content drawn and
// qvxImGuiEndAdvancedImageViewer called. flags: ImGuiWindowFlags added to the child's.
QVX_GUI_API bool qvxImGuiBeginAdvancedImageViewer(const char* id, ImageViewerState* state,
                                                  const ImVec2& image_size, const ImVec2& widget_size,
                                                  int flags);
// The background pattern (repeating), the filter callback, then the texture over the image's
// rectangle.
QVX_GUI_API void qvxImGuiRenderImageInViewer(ImageViewerState* state, uint64_t texture, uint64_t background,
                                             const ImVec2& uv0, const ImVec2& uv1, const ImVec4& tint);
// The readout over the image, then the end of the child region.
QVX_GUI_API void qvxImGuiEndAdvancedImageViewer();
QVX_GUI_API ImVec2 qvxImageViewerImageToScreen(const ImageViewerState* state, const tag_vec2_f32& texel);
QVX_GUI_API tag_vec2_f32 qvxImageViewerScreenToImage(const ImageViewerState* state, const ImVec2& screen);

// The text in the outline colour at the eight offsets of thickness around the position, then in
// its colour at the position.
QVX_GUI_API void qvxImGuiAddTextOutlined(ImDrawList* list, ImFont* font, float size, ImVec2 position,
                                         uint32_t colour, uint32_t outline, const char* text,
                                         float thickness);

// The driver's entry over a QVX_GUI_DRIVER record (op 0 fills its slots, op 1 closes), typed as
// the module interface calls it.
extern "C" QVX_GUI_API var_t qvx_gui_entry(void* driver, int op, uint64_t arg);
