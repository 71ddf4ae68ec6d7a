#include "vrel_png.h"

#include "vrel_png_chunks.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec.h"
#include "stream.h"

namespace {

const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
const uint8_t kIend[8] = {0, 0, 0, 0, 'I', 'E', 'N', 'D'};
constexpr int kMaxWidth = 32767 / 4;  // RGBA rows within a 16-bit row stride
constexpr int kMaxHeight = 32767;

uint32_t load_be32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

void store_be32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}

// Four bytes at an offset; bytes past the end read as 0.
uint32_t be32_at(const uint8_t* data, int64_t size, int64_t at) {
  uint8_t b[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i)
    if (at + i >= 0 && at + i < size) b[i] = data[at + i];
  return load_be32(b);
}

// The chunk written where the IEND chunk stood, IEND moved behind it; false (nothing changed)
// when the encoded data does not end with IEND.
bool insert_before_iend(std::vector<uint8_t>* png, const QVX_IMAGE_CHUNK& chunk) {
  if (png->size() <= 12 || memcmp(png->data() + png->size() - 12, kIend, 8) != 0) return false;
  if (chunk.length && !chunk.data) return false;
  const size_t at = png->size() - 12;
  png->insert(png->begin() + (std::ptrdiff_t)at, 12 + (size_t)chunk.length, 0);
  uint8_t* p = png->data() + at;
  store_be32(p, chunk.length);
  memcpy(p + 4, &chunk.type, 4);  // the fourcc's bytes are the letters in file order
  if (chunk.length) memcpy(p + 8, chunk.data, chunk.length);
  store_be32(p + 8 + chunk.length, qvx_crc32(p + 4, 4 + (uint64_t)chunk.length));
  return true;
}

void write_to_vector(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

void png_walk_chunks(const uint8_t* data, int size, QVX_IMAGE_CHUNK_CB callback, void* user) {
  if (!callback || !data || size < 8 || memcmp(data, kSignature, 8) != 0) return;
  int64_t at = 8;
  while (at + 8 <= size) {
    const uint32_t length = be32_at(data, size, at);
    const uint8_t* type = data + at + 4;
    const bool ancillary = type[0] >= 'a' && type[0] <= 'z';
    if (ancillary && length > 0) {
      if ((int64_t)length > size - at - 12) return;  // runs past the data
      const uint32_t crc = qvx_crc32(type, 4 + (uint64_t)length);
      if (crc != be32_at(data, size, at + 8 + length)) return;
      uint32_t fourcc;
      memcpy(&fourcc, type, 4);
      if (callback(user, fourcc, length, data + at + 8) == 0) return;
      at += 12 + (int64_t)length;
      continue;
    }
    if (memcmp(type, "IEND", 4) == 0) return;
    if (length & 0x80000000u) return;
    at += 12 + (int64_t)length;
  }
}

int64_t png_decode_image(QVX_IMAGE* image, QVX_STREAM* stream, QVX_IMAGE_CHUNK_CB callback, void* user) {
  if (!image || !stream || !stream->ops || !stream->ops->read) return 0;
  const int64_t size = stream_get_size(stream);
  if (size <= 0 || size > (int64_t)0x7FFFFFFF) return 0;
  std::vector<uint8_t> bytes((size_t)size);
  if (stream->ops->read(stream->ctx, bytes.data(), (uint64_t)size) != (uint64_t)size) return 0;
  if (!png_chunks_inside(bytes.data(), size)) return 0;
  int w = 0, h = 0, n = 0;
  // a picture the record's 16-bit sizes and row stride cannot describe is not decoded at all
  if (!stbi_info_from_memory(bytes.data(), (int)size, &w, &h, &n) || w > kMaxWidth || h > kMaxHeight)
    return 0;
  // a PNM's pixels are stored raw: a header stating more of them than the file holds is refused
  // here, as stb's reader runs past the end of such a file
  if (bytes[0] == 'P' && (int64_t)w * h * n > size) return 0;
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), (int)size, &w, &h, &n, 4);
  if (!pixels) return 0;
  // stb hands a header that states no size (a PNM "P5" with no digits) back as a 0 x 0 picture
  if (w < 1 || h < 1 || w > kMaxWidth || h > kMaxHeight) {
    stbi_image_free(pixels);
    return 0;
  }
  // the image's buffer is released with free(), so it must not stay stb's
  const size_t buffer_size = (size_t)w * (size_t)h * 4;
  void* buffer = malloc(buffer_size);
  if (!buffer) {
    stbi_image_free(pixels);
    return 0;
  }
  memcpy(buffer, pixels, buffer_size);
  stbi_image_free(pixels);
  QVX_IMAGE_Init(image, (uint32_t)w, (uint32_t)h, QVX_FOURCC('R', 'G', 'B', 'A'), buffer);
  image->flags = QVX_IMAGE_OWNS_BUFFER;
  if (callback) png_walk_chunks(bytes.data(), (int)size, callback, user);
  return size;
}

int64_t png_encode_image(const QVX_IMAGE* image, QVX_STREAM* stream, const char* format,
                         const QVX_IMAGE_CHUNK* chunks, int count) {
  (void)format;
  if (!image || !stream || !stream->ops || !stream->ops->write) return 0;
  const QVX_PXL_PLANE& plane = image->planes[0];
  std::vector<uint8_t> png;
  if (plane.data && plane.size.width > 0 && plane.size.height > 0 && plane.stride.x > 0 &&
      plane.stride.x <= 4 && plane.stride.y >= plane.size.width * plane.stride.x)
    stbi_write_png_to_func(write_to_vector, &png, plane.size.width, plane.size.height, plane.stride.x,
                           plane.data, plane.stride.y);
  for (int i = 0; chunks && i < count; ++i) insert_before_iend(&png, chunks[i]);
  return (int64_t)stream->ops->write(stream->ctx, png.data(), png.size());
}

uint32_t png_register_format() {
  static const uint32_t slot = QVX_IMAGE_RegisterImageFormat("png", png_decode_image, png_encode_image);
  return slot;
}
