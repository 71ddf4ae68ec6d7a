// Loads arbitrary bytes as a QVi container. Whatever loads must describe planes inside its own
// buffer, and must survive saving (binary and JSON header) and loading again unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/qvi.h"
#include "image/qvx_image.h"
#include "stream.h"
#include "svec.h"

namespace {

// Every claim goes through: the loader allocates no more than the planes plus the payload
// (raw) or 255 bytes per payload byte (LZ4), and the fuzz run's malloc limit holds it to that.

void check_planes(const QVX_IMAGE& img) {
  if (img.plane_count < 1 || img.plane_count > 4 || !(img.flags & QVX_IMAGE_OWNS_BUFFER)) abort();
  const uint8_t* base = img.planes[0].data;
  for (int i = 0; i < img.plane_count; ++i) {
    const QVX_PXL_PLANE& p = img.planes[i];
    if (p.data < base || p.size.width < 1 || p.size.height < 1 || p.stride.x < 1 || p.stride.y < 1) abort();
    uint64_t last = uint64_t(p.data - base) + uint64_t(p.size.height - 1) * uint64_t(p.stride.y) +
                    uint64_t(p.size.width) * uint64_t(p.stride.x);
    if (last > img.buffer_size) abort();
    // touch the plane's first and last byte so ASan sees any stray pointer
    volatile uint8_t a = p.data[0], b = base[last - 1];
    (void)a;
    (void)b;
  }
}

void check_round_trip(const QVX_IMAGE& img, const char* format) {
  void* out = nullptr;
  QVX_STREAM os;
  stream_open_memory(&os, &out);
  int64_t written = QVX_IMAGE_SaveToStream(&img, &os, format, nullptr, 0);
  if (written <= 0 || uint64_t(written) != svec_length(out)) abort();
  os.ops->seek(os.ctx, 0, 0);
  QVX_IMAGE back;
  if (QVX_IMAGE_LoadFromStream(&back, &os, nullptr, nullptr) <= 0) abort();
  if (back.buffer_size != img.buffer_size || back.plane_count != img.plane_count ||
      memcmp(back.planes[0].data, img.planes[0].data, img.buffer_size) != 0)
    abort();
  for (int i = 0; i < img.plane_count; ++i)
    if (back.planes[i].data - back.planes[0].data != img.planes[i].data - img.planes[0].data) abort();
  QVX_IMAGE_Free(&back);
  os.ops->close(os.ctx);
  svec_free(&out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  void* bytes = svec_from_array(data, size, 1);
  QVX_STREAM s;
  stream_open_memory(&s, &bytes);

  QVX_IMAGE img;
  int64_t h = QVX_IMAGE_LoadHeaderFromStream(&img, &s);
  if (h > 0) {
    s.ops->seek(s.ctx, 0, 0);
    int64_t n = QVX_IMAGE_LoadFromStream(&img, &s, nullptr, nullptr);
    if (n > 0) {
      check_planes(img);
      // the binary header keeps the row step only: it serves planes whose pixel step is row / width
      bool binary_exact = true;
      for (int i = 0; i < img.plane_count; ++i)
        binary_exact &= img.planes[i].stride.x == img.planes[i].stride.y / img.planes[i].size.width;
      if (binary_exact) check_round_trip(img, nullptr);
      check_round_trip(img, "qvi");
      QVX_IMAGE_Free(&img);
    } else if (img.flags & QVX_IMAGE_OWNS_BUFFER) {
      abort();  // a failed load must not leave a buffer behind
    }
  }
  s.ops->close(s.ctx);
  svec_free(&bytes);
  return 0;
}
