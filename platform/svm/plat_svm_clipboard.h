#pragma once
// The clipboard of the desktop stand-in: one process-wide slot that keeps the last bitmap put on
// it (32-bit BGRA, rows top to bottom), as the system clipboard would until the next copy.
#include <cstdint>
#include <vector>

struct PlatBitmap {
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;  // width x height x 4 bytes, top row first
};

// Largest side of a bitmap the clipboard accepts, in pixels.
constexpr int kPlatBitmapMaxSide = 16384;

// Creates a bitmap of the pixels and puts it on the clipboard in place of what was there. False
// when no bitmap can be created (a side not positive or above the limit, no memory): the
// clipboard then stays as it was.
bool plat_clipboard_put_bitmap(int width, int height, const uint8_t* bgra_top_down);
// Copies the clipboard's bitmap; false when it holds none.
bool plat_clipboard_bitmap(PlatBitmap* out);
void plat_clipboard_empty();
