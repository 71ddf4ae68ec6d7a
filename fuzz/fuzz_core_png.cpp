// The calibration core's "png" decoder on arbitrary bytes. Whatever decodes must be an owned
// "RGBA" picture whose buffer holds width x height pixels; every chunk the walk hands over must
// be a non-empty ancillary chunk with the CRC the file states, found in the input in file order.
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec.h"
#include "image/qvx_image.h"
#include "stream.h"
#include "svec.h"
#include "vrel_png.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  size_t cursor;  // where the last chunk handed over ended in the input
  int chunks;
};

uint32_t be32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// The callback sees the decoder's copy of the input: header, data and CRC around the pointer
// (ASan watches the copy's bounds), and the same bytes further on in the input, in file order.
int check_chunk(void* user, uint32_t fourcc, uint32_t length, const void* data) {
  auto* in = static_cast<Input*>(user);
  const auto* p = static_cast<const uint8_t*>(data);
  uint8_t type[4];
  memcpy(type, &fourcc, 4);
  if (length == 0 || type[0] < 'a' || type[0] > 'z') abort();
  if (memcmp(p - 4, type, 4) != 0 || be32(p - 8) != length) abort();
  if (qvx_crc32(p - 4, 4 + (uint64_t)length) != be32(p + length)) abort();
  const uint8_t* from = in->data + in->cursor;
  const uint8_t* end = in->data + in->size;
  const uint8_t* at = std::search(from, end, p - 8, p + length + 4);
  if (at == end || at < in->data + 8) abort();
  in->cursor = (size_t)(at - in->data) + 12 + length;
  return ++in->chunks < 1000 ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // pictures claiming huge sizes are the decoder library's allocation; keep this on the walk
  int w = 0, h = 0, n = 0;
  if (stbi_info_from_memory(data, (int)size, &w, &h, &n) && (int64_t)w * h > (1 << 20)) return 0;
  void* bytes = nullptr;
  QVX_STREAM* s = new_memory_stream(&bytes);
  s->ops->write(s->ctx, data, size);
  s->ops->seek(s->ctx, 0, 0);
  Input in{data, size, 0, 0};
  QVX_IMAGE image{};
  const int64_t r = png_decode_image(&image, s, check_chunk, &in);
  delete_stream(s);
  svec_free(&bytes);
  if (r > 0) {
    const QVX_PXL_PLANE& p = image.planes[0];
    if (r != (int64_t)size || image.flags != QVX_IMAGE_OWNS_BUFFER ||
        image.pixel_format != QVX_FOURCC('R', 'G', 'B', 'A'))
      abort();
    if (p.size.width < 1 || p.size.height < 1 || p.stride.x != 4 || p.stride.y != p.size.width * 4) abort();
    volatile uint8_t last = p.data[(size_t)p.size.width * p.size.height * 4 - 1];
    (void)last;
  } else if (image.planes[0].data) {
    abort();  // a failed decode leaves the image untouched
  }
  QVX_IMAGE_Free(&image);
  return 0;
}
