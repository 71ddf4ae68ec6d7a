// qvsvm-contact-sheet: the frames a host run wrote as one PNG, scaled down and laid out side by
// side in rows, in the order given, so that a run's motion is seen in one picture.
//
//   qvsvm-contact-sheet [--columns <n>] [--width <tile width>] <sheet.png> <frame.png>...
//
// Every tile is --width pixels wide (320 by default) and as high as the first frame's aspect
// gives; a frame of another shape is fitted into its tile. Six columns by default. The exit
// status is 0 when every frame was read and the sheet was saved, 1 when a frame could not be
// read or the sheet not written (no sheet is left then), 2 for a bad command line.
// The decoder, encoder and scaler of the system's libstb (linked through pkg-config's stb).
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "stream.h"
#include "tool_main.h"

namespace {

constexpr int kGap = 4;                           // pixels between tiles and around them
constexpr uint8_t kBackground[3] = {24, 24, 24};  // RGB
constexpr size_t kMaxSheetBytes = size_t(1) << 28;

struct Sheet {
  int columns = 6, tile_w = 320, tile_h = 0;
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// Lays the sheet out for `count` tiles; false when it would be too large.
bool layout(Sheet* s, int count, int first_w, int first_h) {
  s->tile_h = (int)((int64_t)s->tile_w * first_h / first_w);
  if (s->tile_h < 1) s->tile_h = 1;
  const int columns = count < s->columns ? count : s->columns;
  const int rows = (count + s->columns - 1) / s->columns;
  const int64_t w = (int64_t)columns * (s->tile_w + kGap) + kGap;
  const int64_t h = (int64_t)rows * (s->tile_h + kGap) + kGap;
  if (w * h * 3 > (int64_t)kMaxSheetBytes) return false;
  s->width = (int)w, s->height = (int)h;
  s->rgb.resize((size_t)w * (size_t)h * 3);
  for (size_t i = 0; i < s->rgb.size(); i += 3) memcpy(&s->rgb[i], kBackground, 3);
  return true;
}

// Scales an RGB frame into tile `index`, keeping its aspect, centred in the tile.
bool place(Sheet* s, int index, const uint8_t* rgb, int w, int h) {
  int fit_w = s->tile_w, fit_h = (int)((int64_t)s->tile_w * h / w);
  if (fit_h > s->tile_h) fit_h = s->tile_h, fit_w = (int)((int64_t)s->tile_h * w / h);
  if (fit_w < 1) fit_w = 1;
  if (fit_h < 1) fit_h = 1;
  std::vector<uint8_t> tile((size_t)fit_w * (size_t)fit_h * 3);
  if (!stbir_resize_uint8(rgb, w, h, 0, tile.data(), fit_w, fit_h, 0, 3)) return false;
  const int x0 = kGap + (index % s->columns) * (s->tile_w + kGap) + (s->tile_w - fit_w) / 2;
  const int y0 = kGap + (index / s->columns) * (s->tile_h + kGap) + (s->tile_h - fit_h) / 2;
  for (int y = 0; y < fit_h; ++y)
    memcpy(&s->rgb[((size_t)(y0 + y) * (size_t)s->width + (size_t)x0) * 3], &tile[(size_t)y * fit_w * 3],
           (size_t)fit_w * 3);
  return true;
}

void append_bytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Encoded in memory and saved committed: a failed write leaves no cut sheet.
bool save(const Sheet& s, const std::string& path) {
  std::vector<uint8_t> png;
  if (!stbi_write_png_to_func(append_bytes, &png, s.width, s.height, 3, s.rgb.data(), s.width * 3))
    return false;
  return file_save_bytes(path.c_str(), png.data(), png.size());
}

// A whole number in [low, high] from the text, or -1.
int bounded_int(const char* text, int low, int high) {
  char* end = nullptr;
  const long v = strtol(text, &end, 10);
  return (end == text || *end || v < low || v > high) ? -1 : (int)v;
}

int usage(const char* name) {
  fprintf(stderr, "usage: %s [--columns <1..64>] [--width <16..4096>] <sheet.png> <frame.png>...\n", name);
  return 2;
}

int run(int argc, char** argv) {
  Sheet sheet;
  std::string out;
  std::vector<std::string> frames;
  for (int i = 1; i < argc; ++i) {
    int* setting = strcmp(argv[i], "--columns") == 0 ? &sheet.columns
                   : strcmp(argv[i], "--width") == 0 ? &sheet.tile_w
                                                     : nullptr;
    if (setting) {
      const bool columns = setting == &sheet.columns;
      if (i + 1 >= argc || (*setting = bounded_int(argv[++i], columns ? 1 : 16, columns ? 64 : 4096)) < 0)
        return usage(argv[0]);
    } else if (out.empty()) {
      out = argv[i];
    } else {
      frames.push_back(argv[i]);
    }
  }
  if (out.empty() || frames.empty()) return usage(argv[0]);
  for (size_t i = 0; i < frames.size(); ++i) {
    int w = 0, h = 0, n = 0;
    uint8_t* rgb = stbi_load(frames[i].c_str(), &w, &h, &n, 3);
    if (!rgb) {
      fprintf(stderr, "qvsvm-contact-sheet: cannot read %s: %s\n", frames[i].c_str(), stbi_failure_reason());
      return 1;
    }
    bool ok = (i > 0 || layout(&sheet, (int)frames.size(), w, h)) && place(&sheet, (int)i, rgb, w, h);
    stbi_image_free(rgb);
    if (!ok) {
      fprintf(stderr, "qvsvm-contact-sheet: cannot lay out %s\n", frames[i].c_str());
      return 1;
    }
  }
  if (!save(sheet, out)) {
    fprintf(stderr, "qvsvm-contact-sheet: cannot write %s\n", out.c_str());
    return 1;
  }
  printf("contact sheet of %zu frames: %s (%d x %d)\n", frames.size(), out.c_str(), sheet.width,
         sheet.height);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return RunToolMain("qvsvm-contact-sheet", run, argc, argv); }
