// Textures decoded from streams and files: the QVi container and registered image formats.
#include <cstdio>
#include <string>

#include "gl_fixture.h"
#include "image/qvi.h"
#include "stream.h"
#include "svec.h"
#include "test_dir.h"

using namespace gltest;

namespace {

void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}

// A one-plane QVi file with a raw payload, written byte by byte as the container lays it out.
std::vector<uint8_t> qvi_file(const char* fourcc, int w, int h, int row_stride,
                              const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> b = {'Q', 'V', 'i', 0, 40, 1};
  put32(b, QVX_FOURCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3]));
  put32(b, QVX_FOURCC('R', 'A', 'W', ' '));
  put32(b, (uint32_t)payload.size());
  put32(b, 1);  // one plane, reserved bytes
  put32(b, (uint32_t)(h << 16 | w));
  put32(b, (uint32_t)row_stride);
  for (int i = 0; i < 16; ++i) b.push_back(0);  // data offset and reserved
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// A memory stream over a copy of the bytes; the caller deletes both with close_memory.
struct MemoryStream {
  void* bytes = nullptr;
  QVX_STREAM* stream = nullptr;
  explicit MemoryStream(const std::vector<uint8_t>& b) {
    bytes = svec_from_array(b.data(), b.size(), 1);
    stream = new_memory_stream(&bytes);
  }
  ~MemoryStream() {
    delete_stream(stream);
    svec_free(&bytes);
  }
};

class TextureStreams : public Fixture {
 protected:
  // Draws the texture bound to unit 0 over the whole window and reads the pixel showing texel
  // (x, y) of a w x h texture, image row 0 at the top.
  uint32_t Texel(int w, int h, int x, int y) {
    TGLProgram* p = Program();
    const uint32_t white = rgba_word(255, 255, 255, 255);
    const Vertex quad[4] = {vtx(0, 0, white, 0, 1), vtx(kW, 0, white, 1, 1), vtx(0, kH, white, 0, 0),
                            vtx(kW, kH, white, 1, 0)};
    TGLAttribBuffer buf;
    buf.Upload(quad, sizeof quad, GL_STATIC_DRAW);
    buf.Register(ATTRIB_POSITION, qvx_attrib_format(QVX_GL_FLOAT, 2), 0)
        .Register(ATTRIB_COLOR, qvx_attrib_format(QVX_GL_UBYTE, 4), 8)
        .Register(ATTRIB_TEXCOORD, qvx_attrib_format(QVX_GL_FLOAT, 2), 12);
    buf.BindTo(p, sizeof(Vertex));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    Clear();
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    p->DisableArrayMode();
    const int px = (int)((x + 0.5) * kW / w), py = kH - 1 - (int)((y + 0.5) * kH / h);
    return gl_read_pixel(px, py);
  }
};

}  // namespace

TEST_F(TextureStreams, QViStreamUploadsAndDropsThePixels) {
  // The 2 x 2 GREY file of 50 bytes.
  const std::vector<uint8_t> file = qvi_file("GREY", 2, 2, 2, {10, 20, 30, 40});
  ASSERT_EQ(file.size(), 50u);
  MemoryStream ms(file);
  TGLTexture2D tex;
  ASSERT_EQ(tex.LoadFromStream(ms.stream, nullptr, nullptr), 1) << log.dump();
  // Format and size stay known; the pixels are gone.
  EXPECT_EQ(tex.image.pixel_format, QVX_FOURCC('G', 'R', 'E', 'Y'));
  EXPECT_EQ(tex.image.planes[0].size.width, 2);
  EXPECT_EQ(tex.image.planes[0].size.height, 2);
  EXPECT_EQ(tex.image.flags & QVX_IMAGE_OWNS_BUFFER, 0);
  EXPECT_EQ(tex.image.planes[0].data, nullptr);  // the offset of plane 0

  glActiveTexture(GL_TEXTURE0);
  tex.Bind();
  const uint8_t want[4] = {10, 20, 30, 40};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(Texel(2, 2, i % 2, i / 2), rgba_word(want[i], want[i], want[i], 255)) << i;
  EXPECT_EQ(log.size(), 0u) << log.dump();
}

TEST_F(TextureStreams, KeptImageDataOfAnOddWidthGreyImage) {
  // 5 x 3 GREY: rows of 5 bytes, no multiple of the default unpack alignment.
  std::vector<uint8_t> pixels(15);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (uint8_t)(13 * i + 7);
  MemoryStream ms(qvi_file("GREY", 5, 3, 5, pixels));
  TGLTexture2D tex;
  tex.SetKeepImageData(true);
  EXPECT_EQ(tex.flags & QVX_TEXTURE_KEEP_IMAGE, QVX_TEXTURE_KEEP_IMAGE);
  ASSERT_EQ(tex.LoadFromStream(ms.stream, nullptr, nullptr), 1) << log.dump();
  ASSERT_NE(tex.image.planes[0].data, nullptr);
  EXPECT_EQ(tex.image.flags & QVX_IMAGE_OWNS_BUFFER, QVX_IMAGE_OWNS_BUFFER);
  EXPECT_EQ(memcmp(tex.image.planes[0].data, pixels.data(), pixels.size()), 0);

  // A copy of the texture holds a buffer of its own (and shares the GL name).
  TGLTexture2D copy(tex);
  EXPECT_NE(copy.image.planes[0].data, tex.image.planes[0].data);
  EXPECT_EQ(memcmp(copy.image.planes[0].data, pixels.data(), pixels.size()), 0);
  EXPECT_EQ(copy.GetHandle(), tex.GetHandle());

  glActiveTexture(GL_TEXTURE0);
  tex.Bind();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const uint8_t v = pixels[(size_t)(y * 5 + x)];
      EXPECT_EQ(Texel(5, 3, x, y), rgba_word(v, v, v, 255)) << x << "," << y;
    }
  Dump("qvi-grey-5x3");

  // Loading again replaces the kept image; turning keeping off drops the pixels after upload.
  tex.SetKeepImageData(false);
  MemoryStream again(qvi_file("GREY", 3, 1, 3, {1, 2, 3}));
  ASSERT_EQ(tex.LoadFromStream(again.stream, nullptr, nullptr), 1);
  EXPECT_EQ(tex.image.planes[0].size.width, 3);
  EXPECT_EQ(tex.image.flags & QVX_IMAGE_OWNS_BUFFER, 0);
  EXPECT_EQ(log.size(), 0u) << log.dump();
}

TEST_F(TextureStreams, StreamsThatGiveNoTexture) {
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;  // logged at '!' or 'X'
  } cases[] = {
      {"unsupported pixel format", qvi_file("BGRA", 1, 1, 4, {1, 2, 3, 4}),
       "Pixel format BGRA is not supported"},
      {"not an image", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, nullptr},
      {"empty stream", {}, nullptr},
      {"truncated header", {'Q', 'V', 'i', 0, 40, 1, 'G', 'R'}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    MemoryStream ms(c.bytes);
    TGLTexture2D tex;
    EXPECT_EQ(tex.LoadFromStream(ms.stream, nullptr, nullptr), 0);
    EXPECT_EQ(tex.image.flags & QVX_IMAGE_OWNS_BUFFER, 0);
    if (c.message) {
      EXPECT_TRUE(log.contains('!', c.message)) << log.dump();
    }
  }
  TGLTexture2D tex;
  EXPECT_EQ(tex.LoadFromStream(nullptr, nullptr, nullptr), 0);
}

namespace {

// A registered image format that carries one extra chunk before a 1 x 1 RGBA pixel:
// "FAKE", the chunk's 4-byte length, its bytes, then the pixel.
int64_t load_fake(QVX_IMAGE* image, QVX_STREAM* stream, QVX_IMAGE_CHUNK_CB cb, void* user) {
  uint8_t head[8];
  if (stream->ops->read(stream->ctx, head, 8) != 8 || memcmp(head, "FAKE", 4) != 0) return 0;
  uint32_t n = 0;
  memcpy(&n, head + 4, 4);
  std::vector<uint8_t> chunk(n);
  if (stream->ops->read(stream->ctx, chunk.data(), n) != n) return 0;
  if (cb) cb(user, QVX_FOURCC('m', 'e', 's', 'h'), n, chunk.data());
  uint8_t* px = static_cast<uint8_t*>(malloc(4));
  if (stream->ops->read(stream->ctx, px, 4) != 4) {
    free(px);
    return 0;
  }
  QVX_IMAGE_Init(image, 1, 1, QVX_FOURCC('R', 'G', 'B', 'A'), px);
  image->flags |= QVX_IMAGE_OWNS_BUFFER;
  return 12 + n;
}

struct Chunks {
  std::vector<std::string> seen;
  static int On(void* user, uint32_t type, uint32_t length, const void* data) {
    auto* self = static_cast<Chunks*>(user);
    char t[5] = {(char)type, (char)(type >> 8), (char)(type >> 16), (char)(type >> 24), 0};
    self->seen.push_back(std::string(t) + ":" + std::string(static_cast<const char*>(data), length));
    return 0;
  }
};

}  // namespace

TEST_F(TextureStreams, RegisteredFormatsHandTheirChunksToTheCallback) {
  ASSERT_NE(QVX_IMAGE_RegisterImageFormat("fake", load_fake, nullptr), 0xFFFFFFFFu);
  std::vector<uint8_t> file = {'F', 'A', 'K', 'E', 5, 0, 0, 0, '{', '"', 'a', '"', '}', 200, 100, 50, 255};
  MemoryStream ms(file);
  Chunks chunks;
  TGLTexture2D tex;
  tex.SetKeepImageData(true);
  ASSERT_EQ(tex.LoadFromStream(ms.stream, &Chunks::On, &chunks), 1) << log.dump();
  ASSERT_EQ(chunks.seen.size(), 1u);
  EXPECT_EQ(chunks.seen[0], "mesh:{\"a\"}");
  EXPECT_EQ(tex.image.pixel_format, QVX_FOURCC('R', 'G', 'B', 'A'));
  glActiveTexture(GL_TEXTURE0);
  tex.Bind();
  EXPECT_EQ(Texel(1, 1, 0, 0), rgba_word(200, 100, 50, 255));
}

TEST_F(TextureStreams, FilesLoadIntoTwoDimensionalAndCubeTextures) {
  const std::string path = qvx_test::test_path("grey-2x2.qvi");
  const std::vector<uint8_t> file = qvi_file("GREY", 2, 2, 2, {10, 20, 30, 40});
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(file.data(), 1, file.size(), f), file.size());
  fclose(f);

  TGLTexture2D tex;
  EXPECT_EQ(tex.LoadFromFile(path.c_str(), GL_TEXTURE_2D), 1) << log.dump();
  glActiveTexture(GL_TEXTURE0);
  tex.Bind();
  EXPECT_EQ(Texel(2, 2, 1, 1), rgba_word(40, 40, 40, 255));

  TGLTexture3D cube;
  EXPECT_EQ(cube.LoadFromFile(path.c_str(), 3), 1) << log.dump();
  EXPECT_EQ(cube.image.planes[0].size.width, 2);

  EXPECT_EQ(tex.LoadFromFile((path + ".missing").c_str(), GL_TEXTURE_2D), 0);
  EXPECT_EQ(tex.LoadFromFile(nullptr, GL_TEXTURE_2D), 0);
  remove(path.c_str());
}
