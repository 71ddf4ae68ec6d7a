// Texture uploads from image records, drawn through a frame-buffer object and read back.
#include <string>

#include "gl_fixture.h"
#include "test_dir.h"

using namespace gltest;

namespace {

// Draws uploaded textures and compares what comes back with the source pixels. A test builds an
// image record, uploads it through SetImage, binds the texture on unit 0 and lets DrawScaled
// render it into a frame buffer of its own; ExpectShowsImage then maps each pixel back to its
// texel. DrawScaled samples whatever unit 0 holds with the filters that texture has, so binding
// and use_nearest must come before it. Other tests query GL state, return values and the log
// instead, mainly for refused uploads.
class Textures : public Fixture {
 protected:
  // Draws the texture bound to unit 0 as a quad of scale x scale pixels per texel into a new
  // frame buffer, with image row 0 at the top, and answers the frame buffer's pixels
  // (bottom-up rows).
  std::vector<uint8_t> DrawScaled(int w, int h, int scale, const std::string& png) {
    TGLFrameBufferObject fbo;
    const int fw = w * scale, fh = h * scale;
    // The size is held in 16 bits, so w * scale and h * scale must stay within 32767.
    EXPECT_EQ(fbo.SetSize(tag_size2_i16{(int16_t)fw, (int16_t)fh}, 0), (GLenum)GL_FRAMEBUFFER_COMPLETE);
    fbo.Bind();
    glViewport(0, 0, fw, fh);
    // A pixel the quad fails to cover reads back as 1, 2, 3, 4 rather than as undefined memory.
    Clear(rgba_word(1, 2, 3, 4));
    TGLProgram* p = Program();
    tag_mat4_t proj = pixel_projection(fw, fh);
    p->Uniform("uProjection", 1, &proj);
    const uint32_t white = rgba_word(255, 255, 255, 255);
    // v runs against y: the vertices at y = 0 get v = 1, the last image row, and those at y = fh
    // get v = 0. That puts image row 0 in the last row of the bottom-up read.
    const Vertex quad[4] = {vtx(0, 0, white, 0, 1), vtx((float)fw, 0, white, 1, 1),
                            vtx(0, (float)fh, white, 0, 0), vtx((float)fw, (float)fh, white, 1, 0)};
    TGLAttribBuffer buf;
    buf.Upload(quad, sizeof quad, GL_STATIC_DRAW);
    // The offsets follow Vertex: two position floats fill bytes 0 to 7, four colour bytes 8 to 11,
    // and the texture coordinates start at 12. BindTo is expected to answer 3, one for each
    // attribute registered here.
    buf.Register(ATTRIB_POSITION, qvx_attrib_format(QVX_GL_FLOAT, 2), 0)
        .Register(ATTRIB_COLOR, qvx_attrib_format(QVX_GL_UBYTE, 4), 8)
        .Register(ATTRIB_TEXCOORD, qvx_attrib_format(QVX_GL_FLOAT, 2), 12);
    EXPECT_EQ(buf.BindTo(p, sizeof(Vertex)), 3);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    p->DisableArrayMode();
    // The read has to happen while the frame buffer is still bound; after Release it would no
    // longer read this drawing.
    std::vector<uint8_t> px = gl_read_rgba(0, 0, fw, fh);
    png_write_rgba_bottom_up(qvx_test::test_path(png + ".png"), fw, fh, px.data(), 4);
    fbo.Release();
    // Later draws and reads on the window rely on its full viewport, which the small frame buffer
    // replaced above.
    glViewport(0, 0, kW, kH);
    return px;
  }

  // Every drawn pixel against the source texel it shows.
  void ExpectShowsImage(const std::vector<uint8_t>& px, const TestImage& ti, int scale) {
    const int w = ti.width(), h = ti.height(), fw = w * scale, fh = h * scale;
    int bad = 0;
    // Both loops stop after five mismatches, so a wholly wrong upload doesn't flood the output.
    for (int y = 0; y < fh && bad < 5; ++y)
      for (int x = 0; x < fw && bad < 5; ++x) {
        const uint8_t* p = &px[(size_t)(y * fw + x) * 4];
        const uint32_t got = rgba_word(p[0], p[1], p[2], p[3]);
        // The rows in px are bottom-up, so y is flipped before dividing. With h = 3 and scale = 4,
        // fh is 12: y = 0 gives 11 / 4 = 2, the last image row, and y = 11 gives row 0.
        const int ix = x / scale, iy = (fh - 1 - y) / scale;
        const uint32_t want = ti.expected_rgba(ix, iy);
        if (got != want) {
          ++bad;
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") shows " << std::hex << got << ", texel ("
                        << std::dec << ix << ", " << iy << ") is " << std::hex << want;
        }
      }
  }
};

// Works on the 2-D texture bound to the active unit, so bind first. SetImage leaves 2-D textures
// with linear filters, which would blend neighbouring texels and spoil an exact comparison.
void use_nearest() {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

}  // namespace

TEST_F(Textures, UploadedImagesReadBackAsTheirPixels) {
  // Odd widths give rows that are no multiple of 4 bytes; padded rows come with a row stride
  // that one unpack alignment describes, or with one that needs the rows repacked.
  const struct {
    const char* what;
    int w, h;
    const char* fourcc;
    // Bytes from one row to the next. A 5-pixel RGB row has 15 bytes, which the unpack alignments
    // 1, 2, 4 and 8 round to 15, 16, 16 and 16: stride 16 can be described to GL, stride 20
    // cannot.
    int stride;
  } cases[] = {
      {"grey-odd", 5, 3, "GREY", 0},     {"gray-1px", 1, 1, "GRAY", 0},      {"y8-odd", 7, 4, "Y8  ", 0},
      {"ya-odd", 3, 5, "YA  ", 0},       {"rgb-odd", 5, 4, "RGB ", 0},       {"rgb3", 2, 2, "RGB3", 0},
      {"rgb8", 3, 1, "RGB8", 0},         {"rgba", 3, 3, "RGBA", 0},          {"rgb4", 2, 3, "RGB4", 0},
      {"grey-pad8", 5, 3, "GREY", 8},    {"grey-pad4", 5, 3, "GREY", 8},     {"rgb-pad16", 5, 2, "RGB ", 16},
      {"grey-stride6", 5, 3, "GREY", 6}, {"rgb-stride20", 5, 3, "RGB ", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestImage ti(c.w, c.h, c.fourcc, c.stride);
    TGLTexture2D tex;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);  // the GL default, as others leave it
    ASSERT_EQ(tex.SetImage(&ti.img, -1), 1) << log.dump();
    GLint align = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
    EXPECT_EQ(align, 4);  // put back after the upload
    glActiveTexture(GL_TEXTURE0);
    tex.Bind();
    use_nearest();
    ExpectShowsImage(DrawScaled(c.w, c.h, 4, std::string("texture-") + c.what), ti, 4);
  }
  // The log is not cleared between cases, so a message from any of them fails here.
  EXPECT_EQ(log.size(), 0u) << log.dump();
}

TEST_F(Textures, TwoDimensionalUploadsBuildMipmapsAndCubeFacesClampWithout) {
  TestImage ti(8, 4, "RGBA");
  TGLTexture2D tex;
  ASSERT_EQ(tex.SetImage(&ti.img, -1), 1);
  GLint v = 0;
  tex.Bind();
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &v);
  EXPECT_EQ(v, GL_LINEAR_MIPMAP_LINEAR);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &v);
  EXPECT_EQ(v, GL_LINEAR);
  // The smallest mipmap level exists: a 1 x 1 draw of the whole texture samples it and shows
  // the mean of the pattern (an incomplete texture would read black).
  glActiveTexture(GL_TEXTURE0);
  tex.Bind();
  // The size given is that of the drawing, not of the texture. Squeezing 8 x 4 texels into one
  // pixel selects level 3 of the chain 8 x 4, 4 x 2, 2 x 1, 1 x 1.
  std::vector<uint8_t> px = DrawScaled(1, 1, 1, "mipmap-1x1");
  for (int c = 0; c < 4; ++c) {
    int sum = 0;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) sum += (int)((ti.expected_rgba(x, y) >> (8 * c)) & 0xFF);
    // The mean covers 8 * 4 = 32 texels; the tolerance of 4 leaves room for rounding at each
    // mipmap reduction.
    EXPECT_NEAR(px[(size_t)c], sum / 32.0, 4.0) << "channel " << c;
  }

  // A cube face (square) given as a target of a 2-D texture object.
  TestImage square(4, 4, "RGBA");
  TGLTexture2D face;
  // GL numbers the face targets consecutively as +X, -X, +Y, -Y, +Z, -Z, so an offset of 2 is the
  // +Y face.
  ASSERT_EQ(face.SetImage(&square.img, GL_TEXTURE_CUBE_MAP_POSITIVE_X + 2), 1);
  // The name became a cube map with its first upload, so its parameters are read through the cube
  // target; GL refuses to bind a name to a target of another kind.
  glBindTexture(GL_TEXTURE_CUBE_MAP, face.GetHandle());
  glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, &v);
  EXPECT_EQ(v, GL_LINEAR);
  glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, &v);
  EXPECT_EQ(v, GL_CLAMP_TO_EDGE);
  glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, &v);
  EXPECT_EQ(v, GL_CLAMP_TO_EDGE);
  EXPECT_EQ(log.size(), 0u) << log.dump();
}

TEST_F(Textures, CubeMapFacesAreSampledInTheirDirections) {
  TGLProgram p;
  ASSERT_EQ(p.Build("attribute vec2 aPosition; void main() { gl_Position = vec4(aPosition, 0.0, 1.0); }",
                    "precision mediump float; uniform samplerCube uCube; uniform vec3 uDir;"
                    "void main() { gl_FragColor = textureCube(uCube, uDir); }"),
            1)
      << log.dump();
  const uint32_t colours[6] = {rgba_word(255, 0, 0, 255),   rgba_word(0, 255, 0, 255),
                               rgba_word(0, 0, 255, 255),   rgba_word(255, 255, 0, 255),
                               rgba_word(0, 255, 255, 255), rgba_word(255, 0, 255, 255)};
  // Same order as the face indices passed to SetImage, so dirs[f] points at the middle of the face
  // filled with colours[f].
  const tag_vec3_f32 dirs[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  TGLTexture3D cube;
  // All six faces are loaded before the first draw, because a cube map with missing faces is
  // incomplete and cannot be sampled properly.
  for (int f = 0; f < 6; ++f) {
    std::vector<uint32_t> px(4 * 4, colours[f]);
    QVX_IMAGE img{};
    QVX_IMAGE_Init(&img, 4, 4, QVX_FOURCC('R', 'G', 'B', 'A'), px.data());
    ASSERT_EQ(cube.SetImage(&img, f), 1);
  }
  glActiveTexture(GL_TEXTURE0);
  cube.Bind();
  p.Uniform("uCube", 0);
  const tag_vec2_f32 quad[4] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  p.Attribute(p.LocationOfAttribType(ATTRIB_POSITION), quad, 0);
  for (int f = 0; f < 6; ++f) {
    SCOPED_TRACE(f);
    // The direction is constant over the whole quad, so every pixel samples the same spot and
    // reading the centre one is enough.
    p.Uniform("uDir", 1, &dirs[f]);
    Clear();
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    EXPECT_EQ(gl_read_pixel(kW / 2, kH / 2), colours[f]);
  }
  p.DisableArrayMode();
  EXPECT_EQ(log.size(), 0u) << log.dump();
}

TEST_F(Textures, PixelFormatsThatCannotBeUploaded) {
  const struct {
    const char* fourcc;
    // The expected answer of get_gl_format; 0 marks a refused code, which must also be logged by
    // name. Codes are compared with case, so "grey" is refused although "GREY" is accepted.
    GLenum format;
  } table[] = {
      {"Y8  ", GL_LUMINANCE},
      {"GRAY", GL_LUMINANCE},
      {"GREY", GL_LUMINANCE},
      {"YA  ", GL_LUMINANCE_ALPHA},
      {"RGB ", GL_RGB},
      {"RGB3", GL_RGB},
      {"RGB8", GL_RGB},
      {"RGB4", GL_RGBA},
      {"RGBA", GL_RGBA},
      {"NV12", 0},
      {"BGRA", 0},
      {"YUYV", 0},
      {"grey", 0},
  };
  for (const auto& e : table) {
    SCOPED_TRACE(e.fourcc);
    log.clear();
    const uint32_t code = QVX_FOURCC(e.fourcc[0], e.fourcc[1], e.fourcc[2], e.fourcc[3]);
    EXPECT_EQ(get_gl_format(code), e.format);
    if (e.format) {
      EXPECT_EQ(log.size(), 0u);
    } else {
      EXPECT_TRUE(log.contains('!', std::string("Pixel format ") + e.fourcc + " is not supported"))
          << log.dump();
    }
  }

  // A two-plane YUV image: refused before any GL call, so not even a texture name is made.
  std::vector<uint8_t> nv12(4 * 2 * 3 / 2, 0x80);
  QVX_IMAGE img{};
  QVX_IMAGE_Init(&img, 4, 2, QVX_FOURCC('N', 'V', '1', '2'), nv12.data());
  TGLTexture2D tex;
  TGLTexture3D cube;
  log.clear();
  EXPECT_EQ(tex.SetImage(&img, -1), 0);
  EXPECT_EQ(cube.SetImage(&img, 0), 0);
  EXPECT_EQ(tex.GetNameHolders(), 0);
  EXPECT_EQ(cube.GetNameHolders(), 0);
  EXPECT_TRUE(log.contains('!', "Pixel format NV12 is not supported")) << log.dump();
  EXPECT_EQ(tex.SetImage(nullptr, -1), 0);
}

TEST_F(Textures, RowsReachingPastTheBufferAreRefused) {
  // A record that claims more pixels than its buffer holds (as a corrupt file header can):
  // the upload must not read past the buffer.
  const struct {
    const char* what;
    int w, h, stride;
    // The last row needs its pixels but not its padding, so the least size is stride * (h - 1) + w
    // for one-byte pixels: 8 * 2 + 5 = 21 for stride 8, and 6 * 2 + 5 = 17 for stride 6. One byte
    // less must be refused.
    uint32_t buffer;
    int answer;
  } cases[] = {
      {"exact", 5, 3, 5, 15, 1},
      {"last row short", 5, 3, 5, 14, 0},
      {"padded rows, last row unpadded", 5, 3, 8, 21, 1},
      {"padded rows, buffer too short", 5, 3, 8, 20, 0},
      {"repacked rows", 5, 3, 6, 17, 1},
      {"repacked rows, buffer too short", 5, 3, 6, 16, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    std::vector<uint8_t> px((size_t)c.buffer, 7);
    QVX_IMAGE img{};
    QVX_IMAGE_Init(&img, (uint32_t)c.w, (uint32_t)c.h, QVX_FOURCC('G', 'R', 'E', 'Y'), px.data());
    // Stride and buffer size are set after QVX_IMAGE_Init so that the record makes exactly the
    // claim under test.
    img.planes[0].stride.y = (int16_t)c.stride;
    img.buffer_size = c.buffer;
    TGLTexture2D tex;
    EXPECT_EQ(tex.SetImage(&img, -1), c.answer);
    // The message is tied to the answer both ways: a refusal must log it, and an accepted upload
    // must not.
    EXPECT_EQ(log.contains_text('!', "needs"), c.answer == 0) << log.dump();
  }
}

TEST_F(Textures, ImageTextureNamesBindOnTheRequestedUnit) {
  TestImage ti(2, 2, "RGBA");
  TGLTexture2D tex;
  ASSERT_EQ(tex.SetImage(&ti.img, -1), 1);
  // Works on a copy of the record, so the texture name set below stays out of ti.img.
  QVX_IMAGE img = ti.img;
  EXPECT_EQ(QVX_IMAGE_GetTextureName(&img), 0);
  EXPECT_EQ(QVX_IMAGE_BindTextures(&img, 0), 0);  // no texture with the image yet
  QVX_IMAGE_SetTextureName(&img, (int32_t)tex.GetHandle());
  EXPECT_EQ(QVX_IMAGE_GetTextureName(&img), (int32_t)tex.GetHandle());
  glActiveTexture(GL_TEXTURE0);
  // Unit 0 is emptied and made active first, so the checks below can only pass if the call itself
  // switches to unit 1 and binds there.
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(QVX_IMAGE_BindTextures(&img, 1), 1);
  GLint unit = 0, bound = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
  // GL answers this query for the active unit, which is why the unit is checked alongside it.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(unit, GL_TEXTURE1);
  EXPECT_EQ((GLuint)bound, tex.GetHandle());
  glActiveTexture(GL_TEXTURE0);
  EXPECT_EQ(QVX_IMAGE_BindTextures(nullptr, 0), 0);
  EXPECT_EQ(log.size(), 0u) << log.dump();
}

TEST_F(Textures, FrameBufferObjectsWithAndWithoutDepth) {
  for (int option : {0, QVX_FBO_DEPTH}) {
    SCOPED_TRACE(option);
    TGLFrameBufferObject fbo;
    ASSERT_EQ(fbo.SetSize(tag_size2_i16{16, 8}, option), (GLenum)GL_FRAMEBUFFER_COMPLETE);
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);  // SetSize leaves the previous binding
    EXPECT_EQ(fbo.GetSize().width, 16);
    EXPECT_EQ(fbo.GetSize().height, 8);
    fbo.Bind();
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ((GLuint)bound, fbo.GetFrameBuffer());
    GLint depth_bits = -1;
    // GL reports the depth bits of the bound frame buffer, so this must come between Bind and
    // Release.
    glGetIntegerv(GL_DEPTH_BITS, &depth_bits);
    if (option & QVX_FBO_DEPTH)
      EXPECT_GE(depth_bits, 16);
    else
      EXPECT_EQ(depth_bits, 0);
    glViewport(0, 0, 16, 8);
    Clear(rgba_word(10, 20, 30, 40));
    fbo.Release();
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    // The colour texture holds what was drawn: show it on the window.
    glViewport(0, 0, kW, kH);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, fbo.GetHandle());
    // The texture is 16 x 8 but shown on 4 x 4 pixels; since it has a single colour, scaling
    // cannot change the result and one pixel is enough.
    std::vector<uint8_t> px = DrawScaled(1, 1, 4, "fbo-texture");
    EXPECT_EQ(rgba_word(px[0], px[1], px[2], px[3]), rgba_word(10, 20, 30, 40));
    // Resizing keeps the names.
    const GLuint tex = fbo.GetHandle(), fb = fbo.GetFrameBuffer();
    ASSERT_EQ(fbo.SetSize(tag_size2_i16{4, 4}, option), (GLenum)GL_FRAMEBUFFER_COMPLETE);
    EXPECT_EQ(fbo.GetHandle(), tex);
    EXPECT_EQ(fbo.GetFrameBuffer(), fb);
  }
  EXPECT_EQ(log.size(), 0u) << log.dump();
}

namespace {

TEST_F(Textures, RefusedUploadsKeepThePreviousImage) {
  TestImage first(2, 2, "RGBA");
  TGLTexture2D tex;
  ASSERT_EQ(tex.SetImage(&first.img, -1), 1);
  GLint limit = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
  // The upload below is refused for its size only where the limit is under 20000; elsewhere the
  // test stops here.
  ASSERT_LT(limit, 20000);
  std::vector<uint8_t> wide((size_t)20000 * 2, 9);
  QVX_IMAGE big{};
  QVX_IMAGE_Init(&big, 1, 1, QVX_FOURCC('G', 'R', 'E', 'Y'), wide.data());
  // The record is consistent in itself: 20000 * 1 + 20000 = 40000 bytes, exactly the buffer's
  // size. The refusal must therefore come from the GL size limit and not from the buffer check.
  big.planes[0].size = {20000, 2};
  big.planes[0].stride.y = 20000;
  big.buffer_size = (uint32_t)wide.size();
  log.clear();
  EXPECT_EQ(tex.SetImage(&big, -1), 0);
  EXPECT_TRUE(log.contains_text('!', "is larger than the")) << log.dump();
  // a stream that is no image leaves the texture alone too
  void* junk = svec_from_array("not an image", 12, 1);
  QVX_STREAM* s = new_memory_stream(&junk);
  EXPECT_EQ(tex.LoadFromStream(s, nullptr, nullptr), 0);
  // The stream goes before the bytes it was made over.
  delete_stream(s);
  svec_free(&junk);
  // Both the record and the GL pixels must still be those of the first upload; checking the size
  // alone would miss a texture that had been overwritten.
  EXPECT_EQ(tex.image.planes[0].size.width, 2);
  EXPECT_EQ(tex.image.planes[0].size.height, 2);
  glActiveTexture(GL_TEXTURE0);
  tex.Bind();
  use_nearest();
  ExpectShowsImage(DrawScaled(2, 2, 4, "texture-kept-after-refusal"), first, 4);
}

}  // namespace
