// A capture list and the files its entries name, played through the capture-file driver. The
// input up to its first zero byte is "cap_file.list"; the bytes after it are the content of
// every file an entry can name here ("f", "f.png", "f0" .. "f3", "f0.png" .. "f3.png", the
// raw captures "r0" .. "r3"). Each entry is loaded in turn for two devices (a 640 x 4 tile and
// its 2560 x 4 mosaic); whatever an entry holds, the frames must describe their BGRA pixels
// inside the driver's buffers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/qv_cap_file.h"

namespace {

std::string g_dir;

void write_file(const std::string& name, const uint8_t* data, size_t size) {
  FILE* f = fopen((g_dir + "/" + name).c_str(), "wb");
  if (!f) abort();
  if (size) fwrite(data, 1, size, f);
  fclose(f);
}

void check_frame(const QV_CAPTURE_INTERFACE& io, void* frame, int width) {
  if (!frame) return;
  QV_IMAGE img{};
  if (io.get_image(frame, &img) != 1) abort();
  const CapFileState& s = cap_file_state();
  const uint8_t* base = width == 2560 ? s.mosaic_bgra : s.tiles_bgra;
  const QV_PXL_PLANE& p = img.planes[0];
  if (img.plane_count != 1 || p.size.width != width || p.size.height != 4 || p.bytes_per_line != width * 4)
    abort();
  if (p.data < base || p.data + width * 16 > base + cap_file_buffer_size()) abort();
  volatile uint8_t last = p.data[width * 16 - 1];
  (void)last;
  io.release_frame(frame);
  io.release_image(frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_dir.empty()) {
    // in memory where the system has it: the files are written anew for every input
    char shm[] = "/dev/shm/fuzz_capture_list.XXXXXX", tmp[] = "/tmp/fuzz_capture_list.XXXXXX";
    const char* made = mkdtemp(shm);
    if (!made) made = mkdtemp(tmp);
    if (!made) abort();
    g_dir = made;
  }
  const uint8_t* zero = static_cast<const uint8_t*>(memchr(data, 0, size));
  const size_t list_size = zero ? (size_t)(zero - data) : size;
  const uint8_t* content = zero ? zero + 1 : data + size;
  const size_t content_size = (size_t)(data + size - content);
  write_file("cap_file.list", data, list_size);
  for (const char* name :
       {"f", "f.png", "f0", "f1", "f2", "f3", "f0.png", "f1.png", "f2.png", "f3.png", "r0", "r1", "r2", "r3"})
    write_file(name, content, content_size);

  QV_CAPTURE_INTERFACE io{};
  init_interface_of_cap_file(&io);
  QV_IMAGE tile{}, mosaic{};
  tile.plane_count = mosaic.plane_count = 1;
  tile.planes[0] = {{640, 4}, 640 * 4, nullptr};
  mosaic.planes[0] = {{2560, 4}, 2560 * 4, nullptr};
  CapFileState& s = cap_file_state();
  void* a = io.open("cam1", &tile, qv::QV_UNDEFINED);
  void* b = io.open("whole", &mosaic, qv::QV_UNDEFINED);
  if (!a || !b) abort();
  io.set(a, "base", g_dir.c_str());
  for (int32_t i = 0; i < qv::rcm_length(s.list); ++i) qv::rcm_free(&s.list[i]);
  qv::rcm_free(&s.list);
  s.loaded = -1;
  for (int32_t i = 0; i < 64; ++i) {
    s.current = i;
    check_frame(io, io.grab(a), 640);
    check_frame(io, io.grab(b), 2560);
    if (s.current.load() < i) break;  // clamped: past the last entry
  }
  io.set(a, "state", "closed");
  io.set(b, "state", "closed");
  if (s.devices != 0) abort();
  return 0;
}
