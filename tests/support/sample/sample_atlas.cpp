#include "sample_atlas.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "codec.h"
#include "frame/qvsvm_device_frame_first.h"
#include "image/qvi.h"
#include "qvsvm_pdc_set.h"
#include "qvsvm_ui_labels.h"
#include "render/qvsvm_label_images.h"
#include "render/qvsvm_render_resources.h"
#include "render/qvsvm_textures_first.h"
#include "stream.h"

namespace qvsvm_sample {

namespace {

constexpr uint32_t Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return (uint32_t)r | (uint32_t)g << 8 | (uint32_t)b << 16 | (uint32_t)a << 24;
}

std::string ReadBytes(const std::string& path) {
  std::string out;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    fclose(f);
  }
  return out;
}

constexpr uint32_t kWhite = Rgba(255, 255, 255), kLine = Rgba(255, 225, 60), kNear = Rgba(235, 40, 30),
                   kMid = Rgba(250, 200, 30), kFar = Rgba(60, 200, 70);

// Fills a rectangle with rounded corners of radius r.
void FillRounded(Picture& p, int l, int t, int r_, int b, int radius, uint32_t c) {
  for (int y = std::max(t, 0); y < std::min(b, p.h); ++y)
    for (int x = std::max(l, 0); x < std::min(r_, p.w); ++x) {
      const int cx = std::clamp(x, l + radius, r_ - 1 - radius),
                cy = std::clamp(y, t + radius, b - 1 - radius);
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) memcpy(p.At(x, y), &c, 4);
    }
}

// Pixels of the rectangle between two distances from (cx, cy).
void FillRing(Picture& p, const tag_rect_i16& box, float cx, float cy, float inner, float outer, uint32_t c) {
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x) {
      const float d = std::hypot((float)x + 0.5f - cx, (float)y + 0.5f - cy);
      if (d >= inner && d <= outer) memcpy(p.At(x, y), &c, 4);
    }
}

// A car seen from above, nose up, filling the boundary: body, cabin glass, four wheels.
void DrawCarFromAbove(Picture& p, const tag_rect_i16& b, uint32_t paint) {
  const int w = b.right - b.left, h = b.bottom - b.top;
  const int wheel_w = w / 7, wheel_h = h / 6;
  for (int front = 0; front < 2; ++front) {
    const int y = front ? b.top + h / 8 : b.bottom - h / 8 - wheel_h;
    p.Fill(b.left, y, b.left + wheel_w, y + wheel_h, Rgba(20, 20, 20));
    p.Fill(b.right - wheel_w, y, b.right, y + wheel_h, Rgba(20, 20, 20));
  }
  FillRounded(p, b.left + wheel_w / 2, b.top, b.right - wheel_w / 2, b.bottom, w / 5, paint);
  FillRounded(p, b.left + w / 5, b.top + h / 4, b.right - w / 5, b.top + h * 2 / 5, w / 10, Rgba(40, 60, 80));
  FillRounded(p, b.left + w / 5, b.top + h * 7 / 10, b.right - w / 5, b.top + h * 4 / 5, w / 10,
              Rgba(40, 60, 80));
}

// A frame line of the given width inside the rectangle.
void Frame(Picture& p, const tag_rect_i16& r, int width, uint32_t c) {
  p.Fill(r.left, r.top, r.right, r.top + width, c);
  p.Fill(r.left, r.bottom - width, r.right, r.bottom, c);
  p.Fill(r.left, r.top, r.left + width, r.bottom, c);
  p.Fill(r.right - width, r.top, r.right, r.bottom, c);
}

// The caption font of the label images, read once.
const qvsvm_labels::CaptionFont& LabelFont() {
  static const qvsvm_labels::CaptionFont font = [] {
    qvsvm_labels::CaptionFont f;
    f.Load(qvsvm_labels::CaptionFontPaths(""));
    return f;
  }();
  return font;
}

// A button image with its caption (the alternate look orange).
void DrawLabelImage(Picture& p, const AtlasRect& a, const std::string& caption, bool alternate) {
  qvsvm_labels::Canvas c{p.w, p.h, p.rgba.data()};
  qvsvm_labels::PaintLabel(c, LabelFont(), a, {qvsvm_labels::Look::kButton, caption, 0}, alternate);
}

// Every image of the UI style's label table at its atlas rectangle in the layout, each showing
// what its element does. Nothing when the tables do not read.
void DrawUiLabels(Picture& p, int ui_style, const std::string& ui_dir) {
  std::string why;
  std::vector<UiLabelRow> rows;
  const std::string labels = ReadBytes(ui_dir + "/" + UiLabelFileName(ui_style).substr(3));
  const std::string layout = ReadBytes(ui_dir + "/screen_layout_f" + std::to_string(ui_style) + ".tbl");
  if (layout.size() != 16 + kScreenLayoutBytes ||
      !ParseUiLabelTable(reinterpret_cast<const uint8_t*>(labels.data()), labels.size(), ui_style, &rows,
                         &why))
    return;
  qvsvm_labels::Canvas c{p.w, p.h, p.rgba.data()};
  qvsvm_labels::PaintUiLabels(c, LabelFont(), ui_style, reinterpret_cast<const uint8_t*>(layout.data()) + 16,
                              rows);
}

// The screen sprites of UI style 0: G4 to G9.
void DrawScreenGlyphs(Picture& p) {
  const GlyphSpec* g = kGlyphs;
  // G4: a white line along the outer 3 pixels of its border, clear inside (tinted black by
  // the pass, which draws it 3 pixels outside a view, so the line lies just around the view)
  Frame(p, g[3].rect, 3, kWhite);
  // G5: a button with a light rim
  FillRounded(p, g[4].rect.left, g[4].rect.top, g[4].rect.right, g[4].rect.bottom, 9, Rgba(200, 205, 215));
  FillRounded(p, g[4].inner.left, g[4].inner.top, g[4].inner.right, g[4].inner.bottom, 4, Rgba(50, 90, 160));
  // G6: a tab with a notch
  FillRounded(p, g[5].rect.left, g[5].rect.top, g[5].rect.right, g[5].rect.bottom, 12, Rgba(30, 120, 200));
  p.Fill(g[5].rect.left + 20, g[5].rect.top + 24, g[5].rect.left + 60, g[5].rect.top + 34, kWhite);
  // G7: a ring
  const tag_rect_i16 r7 = g[6].rect;
  FillRing(p, r7, (r7.left + r7.right) / 2.0f, (r7.top + r7.bottom) / 2.0f, 30, 46, Rgba(250, 170, 0));
  // G8: the bar under the top view, darker toward its ends; its colour runs 2 pixels past the
  // glyph, so that filtering at its edges, stretched over many screen rows, does not fade it
  const tag_rect_i16 r8 = g[7].rect;
  for (int x = r8.left - 2; x < r8.right + 2; ++x) {
    const float t = std::fmin(std::fabs(2.0f * (float)(x - r8.left) / (float)(r8.right - r8.left) - 1), 1);
    const uint8_t v = (uint8_t)(220 - 150 * t);
    p.Fill(x, r8.top - 2, x + 1, r8.bottom + 2, Rgba(v, v, v));
  }
  // G9: a dark panel with a light frame and a car in the middle
  const tag_rect_i16 r9 = g[8].rect;
  p.Fill(r9.left, r9.top, r9.right, r9.bottom, Rgba(18, 26, 40));
  Frame(p, r9, 12, Rgba(150, 170, 200));
  const int cx = (r9.left + r9.right) / 2, cy = (r9.top + r9.bottom) / 2;
  DrawCarFromAbove(p, {(int16_t)(cx - 90), (int16_t)(cy - 220), (int16_t)(cx + 90), (int16_t)(cy + 220)},
                   Rgba(190, 190, 200));
}

// Colour of a distance mark by its row: near rows red, then yellow, then green.
uint32_t MarkColour(int row, int near_row, int mid_row) {
  return row >= near_row ? kNear : row >= mid_row ? kMid : kFar;
}

// The guide-line sprites of UI style 0 at the profiles' texels: solid outer line columns,
// distance marks across the inner columns, the narrow lines, the axle bar and the sweep.
void DrawTruckLineSprites(Picture& p) {
  struct Band {
    int left, right;  // columns of the line itself
    int inner;        // the mark's inner end
  } bands[] = {{1336, 1384, 1480}, {1527, 1575, 1671}};
  const int marks[][2] = {{5259, 5293}, {5164, 5200}, {5088, 5122}, {5012, 5046}, {4936, 4970}, {4881, 4900}};
  for (const Band& b : bands) {
    p.Fill(b.left, 4860, b.right, 5370, kLine);
    for (const auto& m : marks) p.Fill(b.left, m[0], b.inner + 1, m[1], MarkColour(m[0], 5250, 5080));
  }
  // alternative lines B: outer column and two marks
  p.Fill(1471, 5470, 1519, 6090, kLine);
  p.Fill(1471, 5932, 1631, 5954, kNear);
  p.Fill(1471, 5485, 1631, 5535, kFar);
  // narrow lines (wheel track, static side, alternative lines A) and the axle bar
  p.Fill(1761, 5060, 1779, 5190, kLine);
  p.Fill(1534, 5384, 1567, 5433, kWhite);
  // the swept path: a translucent band
  p.Fill(1723, 4930, 1754, 5070, Rgba(120, 200, 255, 110));
}

// The HD atlases: plain line columns over the rows their profiles address.
void DrawHdLineSprites(Picture& p) {
  const int columns[][2] = {{48, 97}, {184, 202},   {244, 262},   {374, 392},
                            {56, 89}, {1598, 1647}, {1784, 1849}, {1891, 1893}};
  for (const auto& c : columns) p.Fill(c[0], 5500, c[1], 8200, kLine);
}

}  // namespace

void Picture::Fill(int left, int top, int right, int bottom, uint32_t c) {
  for (int y = std::max(top, 0); y < std::min(bottom, h); ++y)
    for (int x = std::max(left, 0); x < std::min(right, w); ++x) memcpy(At(x, y), &c, 4);
}

Picture AtlasB(int ui_style, const std::string& ui_dir) {
  Picture p(kAtlasWidth, kAtlasBHeight);
  const uint32_t paints[3] = {Rgba(200, 200, 210), Rgba(60, 110, 220), Rgba(230, 120, 40)};
  for (int g = 0; g < 3; ++g) DrawCarFromAbove(p, kGlyphs[g].inner, paints[g]);
  if (ui_style == 0) {
    DrawScreenGlyphs(p);
    DrawTruckLineSprites(p);
  } else {
    DrawHdLineSprites(p);
  }
  if (!ui_dir.empty()) DrawUiLabels(p, ui_style, ui_dir);
  return p;
}

Picture AtlasA() {
  Picture p(kAtlasWidth, kAtlasAHeight);
  const uint32_t level_colour[3] = {kFar, Rgba(250, 150, 20), kNear};
  for (int item = 0; item < 6; ++item)
    for (int level = 1; level <= 3; ++level) {
      const rect_f32 r = PdcSpriteRect(item, level);
      const tag_rect_i16 box = {(int16_t)r.left, (int16_t)r.top, (int16_t)r.right, (int16_t)r.bottom};
      // front arcs bulge forward (up), rear arcs backward; the centre lies on the vehicle
      const bool front = item < 3;
      const float cx = item % 3 == 0 ? r.right + 40 : item % 3 == 2 ? r.left - 40 : (r.left + r.right) / 2;
      const float cy = front ? r.top + 250 : r.bottom - 250;
      FillRing(p, box, cx, cy, 190, 240, level_colour[level - 1]);
    }
  const rect_f32 dot = PdcSpriteRect(6, 1);
  FillRing(p, {(int16_t)dot.left, (int16_t)dot.top, (int16_t)dot.right, (int16_t)dot.bottom},
           (dot.left + dot.right) / 2, (dot.top + dot.bottom) / 2, 0, 38, Rgba(250, 200, 30));
  return p;
}

Picture CubeFace(int slot) {
  Picture p(kCubeFaceSize, kCubeFaceSize);
  for (int row = 0; row < p.h; ++row)
    for (int col = 0; col < p.w; ++col) {
      const float s = 2 * ((float)col + 0.5f) / (float)p.w - 1, t = 2 * ((float)row + 0.5f) / (float)p.h - 1;
      // the direction GL samples at (s, t) of the face
      const float dirs[6][3] = {{1, -t, -s}, {-1, -t, s}, {s, 1, t}, {s, -1, -t}, {s, -t, 1}, {-s, -t, -1}};
      const float* d = dirs[slot];
      const float z = d[2] / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      uint8_t c[4] = {0, 0, 0, 255};
      if (z >= 0) {  // sky: pale at the horizon, deep blue overhead
        c[0] = (uint8_t)(205 - 140 * z), c[1] = (uint8_t)(215 - 100 * z), c[2] = (uint8_t)(230 - 30 * z);
      } else {  // ground: warm grey, darker straight down
        c[0] = (uint8_t)(110 + 60 * z), c[1] = (uint8_t)(100 + 55 * z), c[2] = (uint8_t)(90 + 50 * z);
      }
      const float light = (d[0] * kLightDir.x + d[1] * kLightDir.y + d[2] * kLightDir.z) /
                          std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      if (light > 0.97f) c[0] = c[1] = c[2] = 255;
      memcpy(p.At(col, row), c, 4);
    }
  return p;
}

bool WriteQvi(const Picture& picture, const std::string& path) {
  QVX_IMAGE image{};
  QVX_IMAGE_Init(&image, (uint32_t)picture.w, (uint32_t)picture.h, QVX_FOURCC('R', 'G', 'B', 'A'),
                 const_cast<uint8_t*>(picture.rgba.data()));
  image.codec = QVX_CODEC_LZ4;
  QVX_STREAM* out = new_file_stream(path.c_str(), "wb");
  if (!out) return false;
  const bool ok = QVX_IMAGE_SaveToStream(&image, out, nullptr, nullptr, 0) > 0;
  return delete_stream(out) == 0 && ok;
}

std::string WriteRendererResources(const std::string& dir, int ui_style) {
  if (mkdir((dir + "/res").c_str(), 0755) != 0 && errno != EEXIST) return "cannot create " + dir + "/res";
  const Picture b = AtlasB(ui_style, dir + "/ui");
  for (bool korean : {false, true}) {
    const std::string path = dir + "/" + AtlasBPath(ui_style, korean);
    if (!WriteQvi(b, path)) return "cannot write " + path;
  }
  if (!WriteQvi(AtlasA(), dir + "/" + kAtlasAPath)) return std::string("cannot write ") + kAtlasAPath;
  for (int slot = 0; slot < 6; ++slot)
    if (!WriteQvi(CubeFace(slot), dir + "/" + kCubeFacePaths[slot]))
      return std::string("cannot write ") + kCubeFacePaths[slot];
  return "";
}

Picture TuningPanelImage() {
  Picture p(kTuningPanelImageWidth, kTuningPanelImageHeight);
  struct Item {
    AtlasRect atlas;
    const char* caption;
    bool alternate;
  };
  // the mode buttons' chosen look (the lower row) in the alternate colour
  const Item items[] = {
      {{618, 8, 778, 90}, "Save", false},      {{786, 8, 946, 90}, "Exit", false},
      {{954, 8, 1114, 90}, "Position", false}, {{954, 98, 1114, 180}, "Position", true},
      {{1122, 8, 1282, 90}, "Scale", false},   {{1122, 98, 1282, 180}, "Scale", true},
      {{1820, 8, 1980, 90}, "Angle", false},   {{1820, 98, 1980, 180}, "Angle", true},
      {{130, 8, 244, 118}, "Up", false},       {{374, 8, 488, 118}, "Down", false},
      {{8, 8, 122, 118}, "Left", false},       {{496, 8, 610, 118}, "Right", false},
  };
  for (const Item& i : items) DrawLabelImage(p, i.atlas, i.caption, i.alternate);
  return p;
}

std::string WriteFirstBuildAtlases(const std::string& dir, int ui_style) {
  if (mkdir((dir + "/res").c_str(), 0755) != 0 && errno != EEXIST) return "cannot create " + dir + "/res";
  if (!WriteQvi(AtlasA(), dir + "/" + kSecondaryAtlasPathV1))
    return std::string("cannot write ") + kSecondaryAtlasPathV1;
  if (!WriteQvi(TuningPanelImage(), dir + "/" + kTuningPanelImage))
    return std::string("cannot write ") + kTuningPanelImage;
  Picture style = AtlasB(ui_style, dir + "/ui");
  // the zoom buttons of UI style 1's screen, at the atlas places that screen draws them from
  DrawLabelImage(style, {676, 4760, 754, 4838}, "Zoom in", false);
  DrawLabelImage(style, {762, 4760, 840, 4838}, "Zoom out", false);
  for (bool korean : {false, true}) {
    const std::string path = dir + "/" + StyleAtlasPathV1(ui_style, korean);
    if (!WriteQvi(style, path)) return "cannot write " + path;
  }
  return "";
}

}  // namespace qvsvm_sample
