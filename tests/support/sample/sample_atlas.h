#pragma once
// The project's own sprite atlases and environment cube maps for the calibration core, drawn
// as plain shapes where the renderer looks for them and written as QVi files:
// - atlas B (2048 x 8192): car silhouettes in the vehicle-image and vehicle-view glyphs, a
//   frame, a button, a tab, a ring, the bar under the top view, a full-screen panel, and the
//   guide-line sprites at the atlas rows and columns the guide-line profiles address, and the
//   on-device labels' images where the UI style's layout table puts them;
// - atlas A (2048 x 512): the parking-sensor arcs of items 0 to 5 at levels 1 to 3 (green,
//   orange, red) and the dot of the two middle items;
// - six cube faces (64 x 64): sky above the horizon, ground below, a bright patch toward the
//   light.
// Test and sample data only.
#include <cstdint>
#include <string>
#include <vector>

#include "qvx_types.h"

namespace qvsvm_sample {

struct Picture {
  Picture(int width, int height) : w(width), h(height), rgba((size_t)width * (size_t)height * 4, 0) {}
  uint8_t* At(int x, int y) { return &rgba[((size_t)y * (size_t)w + (size_t)x) * 4]; }
  // Fills the pixel rectangle [left, right) x [top, bottom), clipped to the picture.
  void Fill(int left, int top, int right, int bottom, uint32_t rgba_word);

  int w, h;
  std::vector<uint8_t> rgba;  // rows top to bottom, bytes R, G, B, A
};

constexpr int kAtlasWidth = 2048, kAtlasBHeight = 8192, kAtlasAHeight = 512, kCubeFaceSize = 64;

// Atlas B of a UI style (0: the truck atlas with its screen sprites; 1 and 2: the HD atlases);
// with the folder of the core's UI tables, also every on-device label's images, each showing
// what its element does (the alternate look orange).
Picture AtlasB(int ui_style, const std::string& ui_dir = "");
Picture AtlasA();
// The face the loader puts in cube slot k (GL's +X, -X, +Y, -Y, +Z, -Z, z up).
Picture CubeFace(int slot);

// The picture as an RGBA QVi file with an LZ4 payload; false when it cannot be written.
bool WriteQvi(const Picture& picture, const std::string& path);

// Writes below dir (which must exist): res/ with atlas A, the atlas B of the UI style in its
// English and Korean file names and the six cube faces. Empty on success, else the error.
std::string WriteRendererResources(const std::string& dir, int ui_style);
// The first build's view tuning panel image (2048 x 256): each panel button's caption at its
// place, the chosen look of the mode buttons in the alternate colour.
Picture TuningPanelImage();
// The first build's atlases below dir: atlas A as its secondary atlas, the tuning panel image and
// the UI style's atlas B (with the zoom buttons) under that style's English and Korean names.
// Empty on success, else the error.
std::string WriteFirstBuildAtlases(const std::string& dir, int ui_style);

}  // namespace qvsvm_sample
