#pragma once
// The capture-file driver: camera frames played from files instead of live cameras. The four
// cameras share one frame, a mosaic of four W x H tiles side by side; a list of capture
// entries names the frames and the current entry is chosen by the playback controls, the host
// or the "Play" switch. An entry is
//   "pattern,frame[,fourcc]"  one frame in each of four per-camera raw captures (NV12 unless
//                             the fourcc or the camera's device format says otherwise),
//   "name%d.png"              four per-camera images (".png", ".bmp", ".jpg") or raw BGRA files,
//   "name"                    one mosaic image of 4W x H or a raw BGRA mosaic.
// Every raw read is bounded by its tile: a frame larger than W x H x 4 bytes, or of a pixel
// format the driver does not know, loads nothing for its entry. All open devices share one
// tile size, set by the first of them; a device of another size does not open.
//
// Frames hand on BGRA pixels: a tile, or the whole mosaic for a mosaic-sized device (4W wide).
#include <atomic>
#include <cstdint>

#include "capture/qvsvm_capture.h"

// Fills the eight operations; always 1.
int init_interface_of_cap_file(QV_CAPTURE_INTERFACE* iface);

// The driver's process-wide state (the loop thread writes it; host calls take the core mutex).
struct CapFileState {
  char* base = nullptr;   // rcm text; "./" until set "base"
  char** list = nullptr;  // rcm array of rcm texts
  std::atomic<int32_t> current{0};
  int32_t loaded = -1;  // -1: read the list file before the next load
  int32_t tile_width = 1, tile_height = 1;
  bool tile_set = false;           // an open device set the tile size
  uint8_t* mosaic_bgra = nullptr;  // A: row y holds row y of tiles 0..3
  uint8_t* tiles_bgra = nullptr;   // B: the tiles one after another
  uint8_t* mosaic_rgba = nullptr;  // C
  uint8_t* tiles_rgba = nullptr;   // D
  uint8_t* decoded = nullptr;      // last decoded image file, 8-bit RGBA
  int32_t decoded_width = 0, decoded_height = 0;
  int32_t devices = 0;
  int32_t pending_uploads = 0;
  bool play = false;
};
CapFileState& cap_file_state();
// Bytes of one of the four frame buffers: W x H x 16.
uint64_t cap_file_buffer_size();

// The path to open for a list name: names starting with '.', '/' or '\', or with ':' second,
// as they stand; others joined to the base directory (which gains a '/' when it ends in
// neither '/' nor '\'). Null for an empty name. rcm text, the caller's.
char* ResolveCapturePath(const char* name);
// Appends the entries of "cap_file.list" in the base directory; answers the list length.
int32_t read_file_list();
// 1 loaded (cap_file_state().decoded), 0 failed, -1 not an image file by its extension.
// A required size of 0 is not checked.
int LoadConventionalImage(const char* path, int32_t required_width, int32_t required_height);
// The four per-camera files of a "%d" pattern into the tiles, then the mosaic.
bool Load1280x960BGR4x4(const char* pattern);
// One frame of four per-camera raw captures into the tiles and the mosaic.
void LoadNv12IntegratedRaw(const char* entry);
// The playback controls "VCap", "Prev", "Next" and "Play" (set(null, "show", "ui")).
void DrawCaptureControls();
// What the controls do once per drawing while "Play" is on.
void AdvanceCapturePlay();
