#pragma once
// The first build's background image loads: its two guide-line sprite atlases, started at
// start-up and taken by the renderer's first frame, and the vehicle picture "veh.png" of the
// device's home folder, decoded at start-up in place of the first read-back and written again
// by a detached writer from every read-back.
#include <cstdint>
#include <memory>
#include <vector>

class TQVSVM;

// Atlas files below the core's base directory. The secondary atlas serves where the second
// build's atlas A does, the style atlas where its atlas B does.
inline constexpr const char* kSecondaryAtlasPathV1 = "res/KOVI-Q52VNT_HD_GUI_GUIDELINE_ENG_V206B.qvi";
// By UI style and interface language; styles outside 0 to 2 take the English HD atlas.
inline const char* StyleAtlasPathV1(int ui_style, bool korean) {
  constexpr const char* kStyleAtlas[3][2] = {
      {"res/HXR_2048x8192_v1.9_PX31_CustomQP_eng_truck.qvi",
       "res/HXR_2048x8192_v1.9_PX31_CustomQP_eng_truck.qvi"},
      {"res/KOVI-Q31R_HD_GUI_GUIDELINE_ENG_V203_dorvik.qvi",
       "res/KOVI-Q31R_HD_GUI_GUIDELINE_KOR_V203_dorvik.qvi"},
      {"res/KOVI-Q31R_WHD_GUI_GUIDELINE_ENG_V153.qvi", "res/KOVI-Q31R_WHD_GUI_GUIDELINE_KOR_V153.qvi"},
  };
  if (ui_style < 0 || ui_style > 2) return kStyleAtlas[1][0];
  return kStyleAtlas[ui_style][korean ? 1 : 0];
}

// The width a vehicle picture has under the UI style: 1,920 in style 2, else 1,280.
inline int VehiclePictureWidth(int ui_style) { return ui_style == 2 ? 1920 : 1280; }

// Start-up, after the device settings can be read: preloads the atlases that exist into the
// renderer's two atlas textures and, when the device's "veh.png" exists, decodes it on a worker
// (kept only when it is as wide as the UI style's picture). Missing files are skipped silently.
void PreloadTexture(TQVSVM* core);

// The vehicle picture's writer (a detached thread): the pixels as PNG into the device's
// "/home/root/veh.png" through the committed write path; nothing is written when the file
// cannot be.
struct VehiclePngArgs {
  std::shared_ptr<const std::vector<uint8_t>> pixels;  // rows top first, RGBA
  int width = 0, height = 0, channels = 4;
};
void WriteVehiclePngThread(VehiclePngArgs args);
// Waits until no writer runs (the core's end, and tests that read the file); the writes that
// have ended since the process started.
uint32_t WaitVehiclePngWriters();
// Drops a vehicle-picture preload that is still held (waiting for its decode).
void DropVehiclePicturePreload();
