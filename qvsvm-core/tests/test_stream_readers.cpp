// Every stream reader of the tree against the streams it may meet: a valid file read from a
// stream that answers whole, and from streams that answer 1, 2 or 3 bytes per read, gives
// one result; a stream that fails in the middle gives the reader's failure, never a partial
// success. This is the first library that sees every reader (framework, GL layer, V1 file).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codec.h"
#include "gl_headless.h"
#include "image/qvi.h"
#include "image/qvx_image.h"
#include "log_capture.h"
#include "qvsvm_vehicle.h"
#include "qvx_gles2.h"
#include "stream.h"
#include "svec.h"
#include "test_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Result = std::optional<Bytes>;

// Copies the value as it lies in memory, in the byte order of the machine and with any padding, so
// T must be trivially copyable.
template <class T>
void append(Bytes* b, const T& v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  b->insert(b->end(), p, p + sizeof v);
}

// What a writer of the tree puts into a memory stream.
Bytes written_by(const std::function<void(QVX_STREAM*)>& write) {
  void* data = nullptr;
  // The stream keeps its bytes in the vector behind data, which may move while it grows. So data
  // is read only after the writer has finished, and the stream is deleted before the vector is
  // freed.
  QVX_STREAM* s = new_memory_stream(&data);
  write(s);
  const auto* p = static_cast<const uint8_t*>(data);
  Bytes out(p, p + svec_size(data));
  delete_stream(s);
  svec_free(&data);
  return out;
}

// An RGBA image with a pattern LZ4 can shrink.
struct Picture {
  static constexpr int kW = 12, kH = 9;
  Bytes pixels = Bytes(kW * kH * 4);
  QVX_IMAGE img{};
  explicit Picture(uint32_t codec) {
    // Runs of 8 bytes share a base value, so pixels come in equal pairs. Every fourth byte gets
    // 255 more, which wraps to one less: byte 11 is 7 + 255 = 262, stored as 6.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i / 8) * 7 + (i % 4 == 3 ? 255 : 0));
    QVX_IMAGE_Init(&img, kW, kH, QVX_FOURCC('R', 'G', 'B', 'A'), pixels.data());
    img.codec = codec;
  }
  Bytes file(const char* format) const {
    return written_by([&](QVX_STREAM* s) { QVX_IMAGE_SaveToStream(&img, s, format, nullptr, 0); });
  }
};

Result read_qvi(QVX_STREAM* s) {
  QVX_IMAGE img{};
  if (QVX_IMAGE_LoadFromStream(&img, s, nullptr, nullptr) <= 0) return std::nullopt;
  Bytes out;
  // Format, buffer size and dimensions go in front of the pixels, so a header read wrongly shows
  // up even when the pixel bytes agree.
  append(&out, img.pixel_format);
  append(&out, img.buffer_size);
  append(&out, img.planes[0].size);
  out.insert(out.end(), img.planes[0].data, img.planes[0].data + img.buffer_size);
  QVX_IMAGE_Free(&img);
  return out;
}

// The pixels GL holds after the upload, read back through a frame buffer.
Result read_texture(QVX_STREAM* s) {
  TGLTexture2D tex;
  // Success is exactly 1 here, while the image reader above accepts anything positive. The
  // read-back needs the GL context the fixture opens.
  if (tex.LoadFromStream(s, nullptr, nullptr) != 1) return std::nullopt;
  const tag_size2_i16 size = tex.image.planes[0].size;
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex.GetHandle(), 0);
  Bytes out = gl_read_rgba(0, 0, size.width, size.height);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  return out;
}

Bytes svec_file(bool compress) {
  std::vector<uint32_t> v(700);
  // Runs of ten equal values made of four equal bytes, such as 0x02020202 for index 25, give the
  // compressor something to shrink.
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint32_t(i / 10) * 0x01010101u;
  void* a = svec_from_array(v.data(), v.size(), 4);
  Bytes file = written_by([&](QVX_STREAM* s) { svec_save_to_stream(a, s, compress); });
  svec_free(&a);
  return file;
}

Result read_svec(QVX_STREAM* s) {
  void* v = nullptr;
  const uint64_t n = svec_load_from_stream(&v, s);
  // The file holds 700 elements, so a count of zero is a failure too and not an empty success.
  if (n == SVEC_STREAM_ERROR || n == 0) return std::nullopt;
  const auto* p = static_cast<const uint8_t*>(v);
  Bytes out(p, p + svec_size(v));
  svec_free(&v);
  return out;
}

Bytes utf16_text() {
  // The mark for little-endian UTF-16. The units are appended in the machine's own order, so the
  // text matches the mark only on a little-endian machine. Reads of 1 or 3 bytes split units in
  // the middle.
  Bytes b = {0xFF, 0xFE};
  for (char16_t c : std::u16string(u"Kalibrierung \u00fcber alle vier Kameras \u20ac")) append(&b, c);
  return b;
}

Result read_text(QVX_STREAM* s) {
  ustr text = nullptr;
  const uint64_t n = ustr_read_stream(&text, s);
  if (n == 0 || !text) return std::nullopt;
  Bytes out(text, text + n);
  svec_free(&text);
  return out;
}

constexpr const char* kKey = "key text of the configuration";

Bytes encrypted_file() {
  // 68 bytes, which is four blocks of 16 and 4 bytes over, so the last block is a partial one.
  std::string plain = "fragment shader source, a few blocks long, not a multiple of sixteen";
  void* p = svec_from_array(plain.data(), plain.size(), 1);
  QVX_STREAM src;
  stream_open_memory(&src, &p);
  Bytes file = written_by([&](QVX_STREAM* s) { aes_encrypt(s, kKey, &src); });
  // The source is a local object opened in place, so it is closed through its own operations, and
  // before the vector it reads from is freed.
  src.ops->close(src.ctx);
  svec_free(&p);
  return file;
}

Result read_aes(QVX_STREAM* s) {
  Result out;
  Bytes plain = written_by([&](QVX_STREAM* dst) {
    // Decryption may already have written output when the stream fails. The return value alone
    // decides whether there is a result, and the bytes are filled in after written_by returns,
    // because only then are they complete.
    if (aes_decrypt(dst, kKey, s) > 0) out = Bytes();
  });
  if (out) *out = plain;
  return out;
}

Bytes v1_file() {
  Bytes b;
  append(&b, uint32_t(0xF8010000u));
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 13; ++k) append(&b, 10.0f * float(i) + float(k) * 0.25f + 0.125f);
  QV_VEHICLE_SPEC spec{};
  spec.length = 4700;
  spec.width = 1900;
  spec.wheelbase = 2800;
  spec.rear_overhang = 1000;
  append(&b, spec);
  return b;
}

Result read_v1(QVX_STREAM* s) {
  QVX_CAMERA cams[4];
  for (auto& c : cams) QVX_CAMERA_Init(&c);
  VEH_UNIT unit{};
  // Start values unlike those in the file, so a length that was never loaded would not look like
  // 4700.
  VEH_UNIT_Init(&unit, 1, 1, 1, 0);
  // The image size is packed with the height in the upper and the width in the lower 16 bits. This
  // reader reports success as 0, unlike the others.
  const int r = LoadV1CalFile(s, (800u << 16) | 1280u, cams, &unit, nullptr, nullptr, 0);
  Result out;
  if (r == 0) {
    out = Bytes();
    for (const auto& c : cams) {
      append(&*out, c.pos);
      append(&*out, c.center);
      append(&*out, c.k);
    }
    append(&*out, unit.length);
    append(&*out, unit.origin);
  }
  VEH_UNIT_Free(&unit);
  return out;
}

struct Reader {
  const char* name;
  // The reader functions turn their different return codes into one form: the bytes on success,
  // nullopt on failure.
  Bytes file;
  std::function<Result(QVX_STREAM*)> read;
};

class StreamReaders : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gl_.Open(16, 16)) << gl_.error; }
  GlHeadless gl_;
};

TEST_F(StreamReaders, PiecesGiveTheWholeResultAndFailuresNoPartialOne) {
  const Reader readers[] = {
      {"QVi raw, JSON header", Picture(QVX_CODEC_RAW).file(nullptr), read_qvi},
      {"QVi raw, binary header", Picture(QVX_CODEC_RAW).file("qvi-v2"), read_qvi},
      {"QVi LZ4", Picture(QVX_CODEC_LZ4).file(nullptr), read_qvi},
      {"svec record raw", svec_file(false), read_svec},
      {"svec record LZ4", svec_file(true), read_svec},
      {"UTF-16 text", utf16_text(), read_text},
      {"AES decryption", encrypted_file(), read_aes},
      {"V1 calibration file", v1_file(), read_v1},
      {"texture from a QVi stream", Picture(QVX_CODEC_RAW).file(nullptr), read_texture},
  };
  qvx_test::LogCapture log;  // the failures below log; that is their business
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.name);
    // Keeps the three failure points below, byte 1, the middle and the last byte, apart from each
    // other and inside the file.
    ASSERT_GT(r.file.size(), 16u);
    qvx_test::TestStream whole(r.file);
    // The whole read is the yardstick for the short reads. The test proves that the results agree,
    // not that the content itself is right.
    const Result expected = r.read(whole.get());
    ASSERT_TRUE(expected.has_value()) << "the valid file reads";
    for (uint64_t piece : {1u, 2u, 3u}) {
      qvx_test::TestStream s(r.file, {.piece = piece});
      EXPECT_EQ(r.read(s.get()), expected) << piece << " bytes per read";
    }
    // Failing at the last byte catches a reader that ignores a short read at the end of its data,
    // and failing at byte 1 one that trusts a broken header.
    for (uint64_t at : {uint64_t(1), uint64_t(r.file.size() / 2), uint64_t(r.file.size() - 1)}) {
      // With pieces of 3 the later failures come after reads that succeeded, so the reader has
      // partial data in hand when it must give up.
      for (uint64_t piece : {0u, 3u}) {
        qvx_test::TestStream s(r.file, {.piece = piece, .fail_at = at});
        EXPECT_EQ(r.read(s.get()), std::nullopt) << "stream failing at byte " << at << ", pieces " << piece;
      }
    }
  }
}

}  // namespace
