// The image viewer: a child region showing a texture at a zoom and pan of the caller's state,
// the background pattern behind it, the wheel zooming about the pointer, a right-button drag
// panning, and a readout of the texel under the pointer; plus outlined text.
#include <cmath>
#include <cstdio>

#include "qvx_gui.h"

namespace {

// The viewer between its begin and end (viewers do not nest).
struct CurrentViewer {
  ImageViewerState* state = nullptr;
  // In texels, as the caller passed it to begin. The state holds no image size, so the render call
  // takes the far corner of the image's rectangle from here.
  ImVec2 image_size;
};
CurrentViewer g_viewer;

float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// The texel under the pointer is read at the old zoom, and the pan is then solved from screen =
// origin + pan + texel * zoom so that the same texel lands there again. With origin and pan 0,
// zoom 4 and the pointer at x 50, the texel is 12.5; one wheel step of 0.5 gives zoom 5.657 and
// pan 50 - 12.5 * 5.657 = -20.71.
void zoom_about(ImageViewerState* s, const ImVec2& pointer, float wheel) {
  const tag_vec2_f32 texel = qvxImageViewerScreenToImage(s, pointer);
  // A least zoom of zero or less becomes 0.1 and a greatest zoom below the least becomes the
  // least, so clampf gets an ordered range with a positive lower end.
  const float lo = s->min_zoom > 0.0f ? s->min_zoom : 0.1f;
  const float hi = s->max_zoom >= lo ? s->max_zoom : lo;
  s->zoom = clampf(s->zoom * std::exp2(wheel * s->wheel_step), lo, hi);
  s->pan_x = pointer.x - s->origin_x - texel.x * s->zoom;
  s->pan_y = pointer.y - s->origin_y - texel.y * s->zoom;
}

// A right-button drag that began over the widget pans by the pointer's movement; the frame of
// the press itself does not move (the drag starts where the button went down).
void pan_by_drag(ImageViewerState* s, bool hovered) {
  const ImGuiIO& io = ImGui::GetIO();
  // The order matters: pan with the flag of earlier frames, drop it on release, then set it on a
  // press. Hovering counts at the press alone, so a drag goes on when the pointer leaves the
  // widget.
  if (s->dragging && io.MouseDown[1]) {
    s->pan_x += io.MouseDelta.x;
    s->pan_y += io.MouseDelta.y;
  }
  if (!io.MouseDown[1]) s->dragging = 0;
  if (hovered && ImGui::IsMouseClicked(1)) s->dragging = 1;
}

// Runs after zoom and pan, so the texel matches what this frame draws. When nothing is hovered the
// position and value keep their old contents; read them only while hovered is 1.
void update_hover(ImageViewerState* s, bool hovered, const ImVec2& image_size) {
  s->hovered = 0;
  if (!hovered) return;
  const tag_vec2_f32 t = qvxImageViewerScreenToImage(s, ImGui::GetIO().MousePos);
  // The far edges are excluded: in a width of 16, 15.99 counts and 16 does not. The negated form
  // also turns away a NaN coordinate.
  if (!(t.x >= 0.0f && t.y >= 0.0f && t.x < image_size.x && t.y < image_size.y)) return;
  s->hovered = 1;
  s->hover_x = int32_t(std::floor(t.x));
  s->hover_y = int32_t(std::floor(t.y));
  s->hover_value = 0;
  const QVX_IMAGE* img = s->image;
  // image_size is the caller's word and may exceed the plane, so the reader is asked only about
  // texels inside the plane; otherwise the value stays 0.
  if (s->pixel_reader && img && s->hover_x < img->planes[0].size.width &&
      s->hover_y < img->planes[0].size.height)
    s->hover_value = s->pixel_reader(s->hover_x, s->hover_y, img);
}

// The box is the state's size at least, grown to the text in the current font.
void draw_readout(const ImageViewerState* s) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const uint32_t v = s->hover_value;
  char text[96];
  // Red is the lowest byte: 0xff00ffff reads R 255 G 255 B 0 A 255.
  snprintf(text, sizeof text, "%d, %d  x%.2f\nR %u G %u B %u A %u", int(s->hover_x), int(s->hover_y), s->zoom,
           v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
  const ImVec2 text_size = ImGui::CalcTextSize(text);
  const ImVec2 at(s->origin_x + 8.0f, s->origin_y + 8.0f);
  // The 12 is the 6 pixel margin on both sides of the text: a text 170 wide makes the box 182
  // instead of the default 160.
  const float w = text_size.x + 12.0f > s->readout_width ? text_size.x + 12.0f : s->readout_width;
  const float h = text_size.y + 12.0f > s->readout_height ? text_size.y + 12.0f : s->readout_height;
  dl->AddRectFilled(at, ImVec2(at.x + w, at.y + h), s->readout_background, 4.0f);
  qvxImGuiAddTextOutlined(dl, ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(at.x + 6.0f, at.y + 6.0f),
                          s->readout_colour, IM_COL32(0, 0, 0, 255), text, s->readout_outline);
}

}  // namespace

ImageViewerState qvxImageViewerStateDefault() {
  // Value initialisation leaves the pan, the flags and the three pointers zero; the viewer checks
  // the callback, the reader and the image for null before using them.
  ImageViewerState s{};
  s.zoom = 1.0f;
  s.reserved1 = -10.0f;
  s.readout_width = 160.0f;
  s.min_zoom = 0.1f;
  s.wheel_step = 0.5f;
  s.max_zoom = 16.0f;
  s.show_readout = true;
  s.readout_background = 0x80000000u;
  s.checker_alpha = 0.5f;
  s.readout_height = 60.0f;
  s.checker_tile = 100.0f;
  s.show_checker = true;
  s.readout_colour = 0xff00ffffu;
  s.readout_outline = 0.6f;
  return s;
}

ImVec2 qvxImageViewerImageToScreen(const ImageViewerState* s, const tag_vec2_f32& t) {
  return ImVec2(s->origin_x + s->pan_x + t.x * s->zoom, s->origin_y + s->pan_y + t.y * s->zoom);
}

tag_vec2_f32 qvxImageViewerScreenToImage(const ImageViewerState* s, const ImVec2& p) {
  // A zoom of zero or less, as in a zeroed state, divides by 1 instead. The two mappings are
  // inverses for a positive zoom.
  const float z = s->zoom > 0.0f ? s->zoom : 1.0f;
  return tag_vec2_f32{(p.x - s->origin_x - s->pan_x) / z, (p.y - s->origin_y - s->pan_y) / z};
}

bool qvxImGuiBeginAdvancedImageViewer(const char* id, ImageViewerState* state, const ImVec2& image_size,
                                      const ImVec2& widget_size, int flags) {
  if (!state) return false;
  // With both scroll flags the wheel neither scrolls the child nor passes to the parent window,
  // which leaves it to the zoom.
  const ImGuiWindowFlags child_flags = ImGuiWindowFlags(flags) | ImGuiWindowFlags_NoScrollbar |
                                       ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoMove;
  // ImGui wants EndChild whatever BeginChild returned. It is called here, so after false the
  // caller must not call the viewer's end.
  if (!ImGui::BeginChild(id, widget_size, false, child_flags)) {
    ImGui::EndChild();
    return false;
  }
  const ImVec2 origin = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  // The rectangle is stored before any input is handled, because the zoom and the hover both map
  // through the origin.
  state->origin_x = origin.x;
  state->origin_y = origin.y;
  state->size_x = size.x;
  state->size_y = size.y;
  const bool hovered = ImGui::IsWindowHovered();
  const ImGuiIO& io = ImGui::GetIO();
  if (hovered && io.MouseWheel != 0.0f) zoom_about(state, io.MousePos, io.MouseWheel);
  pan_by_drag(state, hovered);
  update_hover(state, hovered, image_size);
  g_viewer = CurrentViewer{state, image_size};
  return true;
}

void qvxImGuiRenderImageInViewer(ImageViewerState* s, uint64_t texture, uint64_t background,
                                 const ImVec2& uv0, const ImVec2& uv1, const ImVec4& tint) {
  if (!s) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 o(s->origin_x, s->origin_y), end(s->origin_x + s->size_x, s->origin_y + s->size_y);
  if (s->show_checker && background && s->checker_tile > 0.0f) {
    const ImU32 shade = IM_COL32(255, 255, 255, int(clampf(s->checker_alpha, 0.0f, 1.0f) * 255.0f));
    // Texture coordinates beyond 1 make the pattern repeat, which needs a texture with repeat
    // wrapping: a widget 320 wide with tiles of 100 spans 3.2 repeats.
    dl->AddImage(ImTextureID(uintptr_t(background)), o, end, ImVec2(0, 0),
                 ImVec2(s->size_x / s->checker_tile, s->size_y / s->checker_tile), shade);
  }
  s->texture = texture;
  if (!texture) return;
  // The callback is queued, not called: it runs when the draw data is rendered, so the state must
  // live until then and is read as it stands at that time.
  if (s->filter_callback) dl->AddCallback(s->filter_callback, s);
  // Without an open begin for this same state the size is zero and the image's rectangle is empty.
  const ImVec2 size = g_viewer.state == s ? g_viewer.image_size : ImVec2(0, 0);
  const ImVec2 p0 = qvxImageViewerImageToScreen(s, tag_vec2_f32{0.0f, 0.0f});
  const ImVec2 p1 = qvxImageViewerImageToScreen(s, tag_vec2_f32{size.x, size.y});
  dl->AddImage(ImTextureID(uintptr_t(texture)), p0, p1, uv0, uv1, ImGui::ColorConvertFloat4ToU32(tint));
}

void qvxImGuiEndAdvancedImageViewer() {
  ImageViewerState* s = g_viewer.state;
  // Drawn before EndChild so that it goes into the child's draw list, after the image and
  // therefore over it.
  if (s && s->show_readout && s->hovered) draw_readout(s);
  g_viewer = CurrentViewer{};
  ImGui::EndChild();
}

void qvxImGuiAddTextOutlined(ImDrawList* list, ImFont* font, float size, ImVec2 position, uint32_t colour,
                             uint32_t outline, const char* text, float thickness) {
  if (!list || !text || !*text) return;
  if (!font) font = ImGui::GetFont();
  if (thickness > 0.0f) {
    static const float kOffsets[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                         {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
    for (const auto& d : kOffsets)
      list->AddText(font, size, ImVec2(position.x + d[0] * thickness, position.y + d[1] * thickness), outline,
                    text);
  }
  // Last, so that the text covers the outline copies where they overlap. With no thickness this is
  // the one copy drawn.
  list->AddText(font, size, position, colour, text);
}
