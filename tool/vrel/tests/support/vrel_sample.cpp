#include "vrel_sample.h"

#include <cmath>

#include "json.h"
#include "stream.h"
#include "vrel_core.h"
#include "vrel_png.h"

namespace vrel_sample {

namespace {

constexpr uint32_t rgba(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | b << 16 | g << 8 | r; }

// Inside the rectangle with corners rounded by radius r.
bool in_rounded(int x, int y, int x0, int y0, int x1, int y1, int r) {
  if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  const int cx = x < x0 + r ? x0 + r : x > x1 - r ? x1 - r : x;
  const int cy = y < y0 + r ? y0 + r : y > y1 - r ? y1 - r : y;
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

uint32_t car_pixel(int x, int y) {
  // the car points right: bonnet on the right, boot on the left
  const bool wheel = in_rounded(x, y, 200, 70, 330, 120, 16) || in_rounded(x, y, 200, 392, 330, 442, 16) ||
                     in_rounded(x, y, 700, 70, 830, 120, 16) || in_rounded(x, y, 700, 392, 830, 442, 16);
  if (wheel) return rgba(30, 30, 30);
  if (in_rounded(x, y, 120, 100, 920, 412, 90)) {
    if (in_rounded(x, y, 620, 150, 680, 362, 20)) return rgba(60, 90, 120);  // windscreen
    if (in_rounded(x, y, 300, 160, 340, 352, 16)) return rgba(60, 90, 120);  // rear window
    const bool seam = std::abs(x - 680) < 2 || std::abs(x - 300) < 2;
    const int shade = 150 + (y - 100) * 60 / 312;
    return seam ? rgba(120, 20, 20) : rgba(uint32_t(shade + 40), 30, 30);
  }
  // the floor: a light grey with a faint grid of 32 pixels
  return (x % 32 == 0 || y % 32 == 0) ? rgba(200, 205, 210) : rgba(225, 228, 232);
}

}  // namespace

std::vector<uint32_t> CarPixels() {
  std::vector<uint32_t> px(size_t(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) px[size_t(y) * kWidth + x] = car_pixel(x, y);
  return px;
}

// Both grids are nine-patch glyph descriptions: the outer lines box, the inner ones border
// ('b') or border without a centre ('x').
const char* CarDocumentJson() {
  return "{\"grids\": {"
         "\"Hood\": {\"x\": [700, 760, 820, 880], \"y\": [130, 210, 300, 382],"
         " \"x_tag\": [\"\", \"b1\", \"b2\", \"\"], \"y_tag\": [\"\", \"x1\", \"x2\", \"\"],"
         " \"dims\": [1100, 1700]},"
         "\"Roof\": {\"x\": [360, 440, 520, 600], \"y\": [170, 230, 290, 342],"
         " \"x_tag\": [\"\", \"b\", \"b\", \"\"], \"y_tag\": [\"\", \"b\", \"b\", \"\"],"
         " \"dims\": [1400, 1250], \"axis\": true}}}";
}

std::string WriteSample(const std::string& path) {
  png_register_format();
  std::vector<uint32_t> px = CarPixels();
  QVX_IMAGE image{};
  QVX_IMAGE_Init(&image, kWidth, kHeight, QVX_FOURCC('R', 'G', 'B', 'A'), px.data());
  var_t mesh = var_json_(CarDocumentJson(), USTR_ZTERM, false);
  const std::vector<uint8_t> bytes = VREL_WriteTextureMap(&image, &mesh);
  var_free(&mesh);
  if (bytes.empty()) return "the texture map does not encode";
  if (!file_save_bytes(path.c_str(), bytes.data(), bytes.size())) return "cannot write " + path;
  return "";
}

}  // namespace vrel_sample
