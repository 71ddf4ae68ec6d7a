/*
 * Keeps a bitmap and a presence flag behind one mutex. A put checks and copies the pixels before
 * it takes the lock, so the lock covers only the move, and a put that fails leaves the slot
 * untouched.
 */
#include "plat_svm_clipboard.h"

#include <cstring>
#include <mutex>
#include <new>

namespace {

std::mutex g_lock;
PlatBitmap g_bitmap;
bool g_has_bitmap = false;

}  // namespace

bool plat_clipboard_put_bitmap(int width, int height, const uint8_t* bgra_top_down) {
  if (width <= 0 || height <= 0 || width > kPlatBitmapMaxSide || height > kPlatBitmapMaxSide ||
      !bgra_top_down)
    return false;
  PlatBitmap made;
  try {
    // At the side limit this is 16384 x 16384 x 4 bytes, 1 GiB, so a failed allocation is answered
    // as false.
    made.bgra.resize((size_t)width * (size_t)height * 4);
  } catch (const std::bad_alloc&) {
    return false;
  }
  made.width = width;
  made.height = height;
  memcpy(made.bgra.data(), bgra_top_down, made.bgra.size());
  std::lock_guard<std::mutex> lock(g_lock);
  g_bitmap = std::move(made);
  g_has_bitmap = true;
  return true;
}

bool plat_clipboard_bitmap(PlatBitmap* out) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_has_bitmap) return false;
  *out = g_bitmap;
  return true;
}

void plat_clipboard_empty() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_bitmap = PlatBitmap{};
  g_has_bitmap = false;
}
