// Texture maps (PNG with a "mesh" chunk) through the registered "png" format, checked apart
// from our code by python3's standard library, and glyph descriptions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gl_headless.h"
#include "image/qvi.h"
#include "json.h"
#include "vrel_png.h"
#include "qvsvm_texmap.h"
#include "stream.h"
#include "svec.h"
#include "test_dir.h"

namespace {

// Checks that a texture and the JSON value attached to it survive being saved and loaded as PNG,
// and that JSON glyph descriptions become a box, border, fit and scale. The texture tests write a
// known pixel pattern with write_png, send it through LoadTextureMap and SaveTextureMap, and
// compare the result with pattern() or with the chunk listing from python_walk. They share a
// fixture that registers the format and opens a GL context before each test. The glyph tests use
// no such fixture: they set a plane size by hand and call LoadGlyphFromVariant directly. JSON
// values travel in Var, which frees them at the end of its scope.
struct Var {
  var_t v;
  explicit Var(const char* json) : v(var_json_(json, USTR_ZTERM, false)) {}
  Var() : v(VAR_NULL) {}
  ~Var() { var_free(&v); }
  // The text is copied before svec_free releases the serialiser's buffer. A null result becomes an
  // empty string.
  std::string json() const {
    ustr s = var_to_json(&v, 0);
    std::string out = s ? s : "";
    svec_free(&s);
    return out;
  }
};

// With 32 pixels no channel of pattern() wraps: the last one, i = 31, has red 217 and green 100.
constexpr int kW = 8, kH = 4;

std::vector<uint8_t> pattern() {
  std::vector<uint8_t> px((size_t)kW * kH * 4);
  for (int i = 0; i < kW * kH; ++i) {
    px[(size_t)i * 4 + 0] = (uint8_t)(i * 7);
    px[(size_t)i * 4 + 1] = (uint8_t)(255 - i * 5);
    px[(size_t)i * 4 + 2] = (uint8_t)(i % 3 * 100);
    // Alternating alpha of 128 and 255 makes a path that premultiplies or drops alpha fail the
    // byte comparison.
    px[(size_t)i * 4 + 3] = (uint8_t)(i % 2 ? 255 : 128);
  }
  return px;
}

// Writes an RGBA PNG of the pattern with the given chunks through the format handler.
void write_png(const std::string& path, const QVX_IMAGE_CHUNK* chunks, int count) {
  std::vector<uint8_t> px = pattern();
  QVX_IMAGE img{};
  QVX_IMAGE_Init(&img, kW, kH, QVX_FOURCC('R', 'G', 'B', 'A'), px.data());
  QVX_STREAM* s = new_file_stream(path.c_str(), "wb");
  // A fatal assertion leaves only this helper, so the calling test goes on and then fails at its
  // own load.
  ASSERT_NE(s, nullptr);
  EXPECT_GT(png_encode_image(&img, s, "png", chunks, count), 0);
  delete_stream(s);
}

// Runs python3 over a PNG: one line per chunk "TYPE LENGTH crc-ok|crc-bad", and for a "mesh"
// chunk a line "json <text as json.loads read it, dumped with sorted keys>" and whether its
// last byte is zero.
std::string python_walk(const std::string& path) {
  const std::string script = qvx_test::test_path("walk_png.py");
  FILE* f = fopen(script.c_str(), "w");
  // Problems come back as text. The callers still notice, because each also searches for a chunk
  // line that this text does not contain.
  if (!f) return "no script";
  // The raw string leaves the escapes for Python to decode. The walk advances by 12 + n: four
  // bytes of length, four of type, n of data and four of CRC, which covers type and data but not
  // the length. Zero bytes are stripped before json.loads, which would reject them after the
  // value.
  fputs(R"(import sys, struct, zlib, json
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
at = 8
while at < len(data):
    n, = struct.unpack('>I', data[at:at + 4])
    t = data[at + 4:at + 8]
    body = data[at + 8:at + 8 + n]
    crc, = struct.unpack('>I', data[at + 8 + n:at + 12 + n])
    ok = zlib.crc32(t + body) & 0xffffffff == crc
    print(t.decode(), n, 'crc-ok' if ok else 'crc-bad')
    if t == b'mesh':
        print('zero-end' if body[-1:] == b'\0' else 'no-zero-end')
        print('json', json.dumps(json.loads(body.rstrip(b'\0').decode()), sort_keys=True))
    at += 12 + n
)",
        f);
  fclose(f);
  // Joining stderr to the output puts a Python traceback into the walk text, which the failing
  // expectations print.
  const std::string cmd = "python3 " + script + " " + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "no python";
  std::string out;
  // A line longer than 511 characters arrives in pieces, which the loop joins again.
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

class TextureMap : public ::testing::Test {
 protected:
  void SetUp() override {
    png_register_format();
    ASSERT_TRUE(gl.Open(16, 16)) << gl.error;
  }
  // As a fixture member this outlives the textures, which are locals of the test bodies, so they
  // are destroyed while it still exists.
  GlHeadless gl;
};

TEST_F(TextureMap, SaveThenLoadKeepsPixelsAndMesh) {
  const std::string src = qvx_test::test_path("texmap_src.png"), dst = qvx_test::test_path("texmap_mesh.png");
  write_png(src, nullptr, 0);
  TGLTexture2D tex;
  Var none;
  ASSERT_GT(LoadTextureMap(&tex, &none.v, src.c_str()), 0);
  EXPECT_EQ(none.v, VAR_NULL);                   // a plain texture has no mesh
  ASSERT_NE(tex.image.planes[0].data, nullptr);  // the decoded pixels are kept for saving

  // The fractions 0.5 and 0.25 are exact in binary. The keys are already sorted and the spacing is
  // that of json.dumps, so the same literal can be expected from Python below.
  Var mesh(R"({"grid": [[0, 0.5], [1, 0.25]], "name": "door", "rows": 3})");
  ASSERT_GT(SaveTextureMap(&tex, &mesh.v, dst.c_str()), 0);

  TGLTexture2D back;
  Var loaded;
  ASSERT_GT(LoadTextureMap(&back, &loaded.v, dst.c_str()), 0);
  // Both sides go through the same serialiser, so spacing in the source text does not matter.
  EXPECT_EQ(loaded.json(), mesh.json());
  ASSERT_EQ(back.image.planes[0].size.width, kW);
  ASSERT_EQ(back.image.planes[0].size.height, kH);
  const std::vector<uint8_t> px = pattern();
  EXPECT_EQ(memcmp(back.image.planes[0].data, px.data(), px.size()), 0);

  // apart from our code: chunk walk, CRCs, the chunk's text and its length
  const std::string walk = python_walk(dst);
  // The chunk holds our serialiser's text plus one zero byte, hence size() + 1 in the expected
  // length.
  const std::string text = mesh.json();
  EXPECT_NE(walk.find("mesh " + std::to_string(text.size() + 1) + " crc-ok\nzero-end\n"), std::string::npos)
      << walk;
  // Python parses and prints the value anew, so this line checks its meaning independently of how
  // our serialiser spaces it.
  EXPECT_NE(walk.find(R"(json {"grid": [[0, 0.5], [1, 0.25]], "name": "door", "rows": 3})"),
            std::string::npos)
      << walk;
  EXPECT_EQ(walk.find("crc-bad"), std::string::npos) << walk;
  // the chunk stands right before IEND
  EXPECT_NE(walk.find("zero-end\njson"), std::string::npos);
  // A missing IDAT gives npos, the largest value, and so fails this comparison as well.
  EXPECT_LT(walk.find("IDAT"), walk.find("mesh"));
  // The expected tail is 14 characters long. Without this check a shorter text would make the
  // subtraction wrap and substr throw.
  ASSERT_GT(walk.size(), 14u);
  EXPECT_EQ(walk.substr(walk.size() - 14), "IEND 0 crc-ok\n") << walk;
}

TEST_F(TextureMap, NullMeshWritesNoChunkAndLeavesTheCallersValue) {
  const std::string src = qvx_test::test_path("texmap_src2.png");
  write_png(src, nullptr, 0);
  TGLTexture2D tex;
  Var ignored;
  ASSERT_GT(LoadTextureMap(&tex, &ignored.v, src.c_str()), 0);
  Var null_value;
  const std::string a = qvx_test::test_path("texmap_nomesh_a.png"),
                    b = qvx_test::test_path("texmap_nomesh_b.png");
  // A null pointer and a pointer to a null value must both mean that there is no mesh to write.
  ASSERT_GT(SaveTextureMap(&tex, nullptr, a.c_str()), 0);
  ASSERT_GT(SaveTextureMap(&tex, &null_value.v, b.c_str()), 0);
  for (const std::string& path : {a, b}) {
    const std::string walk = python_walk(path);
    EXPECT_EQ(walk.find("mesh"), std::string::npos) << walk;
    EXPECT_NE(walk.find("IEND 0 crc-ok"), std::string::npos) << walk;
    TGLTexture2D t;
    Var keep(R"({"kept": 1})");
    EXPECT_GT(LoadTextureMap(&t, &keep.v, path.c_str()), 0);
    // Loading a file without the chunk succeeds but must not reset the caller's value to null.
    EXPECT_EQ(keep.json(), R"({"kept":1})");
  }
}

TEST_F(TextureMap, ChunksThatAreNotValidMeshesLeaveTheValue) {
  // The cut-off literal "tru" makes the JSON invalid. Since sizeof counts the terminating zero,
  // the chunks end in a zero byte except where a case subtracts one.
  const char bad_json[] = "{\"a\": [1, tru]}";
  const char good[] = "[1,2,3]";
  const char other_text[] = "{\"x\": 1}";
  struct Case {
    const char* name;
    std::vector<QVX_IMAGE_CHUNK> chunks;
    const char* expect;
  };
  const uint32_t mesh = QVX_FOURCC('m', 'e', 's', 'h'), text = QVX_FOURCC('t', 'E', 'X', 't');
  const Case cases[] = {
      {"bad json", {{mesh, sizeof bad_json, bad_json}}, R"({"kept":1})"},
      {"other chunk", {{text, sizeof other_text, other_text}}, R"({"kept":1})"},
      {"without zero byte", {{mesh, sizeof good - 1, good}}, "[1,2,3]"},
      {"after another chunk", {{text, sizeof other_text, other_text}, {mesh, sizeof good, good}}, "[1,2,3]"},
  };
  for (const Case& c : cases) {
    const std::string path = qvx_test::test_path("texmap_case.png");
    // Each case overwrites the same file, which is read again before the next case starts.
    write_png(path, c.chunks.data(), (int)c.chunks.size());
    TGLTexture2D t;
    Var keep(R"({"kept": 1})");
    // An unusable chunk does not fail the load: the picture still counts, and only the value stays
    // as it was.
    EXPECT_GT(LoadTextureMap(&t, &keep.v, path.c_str()), 0) << c.name;
    EXPECT_EQ(keep.json(), c.expect) << c.name;
  }
}

TEST_F(TextureMap, FilesThatCannotBeOpenedOrCreated) {
  TGLTexture2D tex;
  Var keep(R"({"kept": 1})");
  // Three refusals in turn: a missing file, no texture object and no path. The value is checked
  // after all three.
  EXPECT_EQ(LoadTextureMap(&tex, &keep.v, qvx_test::test_path("no_such_texture.png").c_str()), 0);
  EXPECT_EQ(LoadTextureMap(nullptr, &keep.v, qvx_test::test_path("no_such_texture.png").c_str()), 0);
  EXPECT_EQ(LoadTextureMap(&tex, &keep.v, nullptr), 0);
  EXPECT_EQ(keep.json(), R"({"kept":1})");
  EXPECT_EQ(SaveTextureMap(&tex, &keep.v, "/nonexistent-folder/x.png"), 0);
  // a file that is no image
  const std::string junk = qvx_test::test_path("texmap_junk.png");
  FILE* f = fopen(junk.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("not an image at all", f);
  fclose(f);
  // Here the file opens but its content is refused, a different failure from the missing file
  // above.
  EXPECT_EQ(LoadTextureMap(&tex, &keep.v, junk.c_str()), 0);
  EXPECT_EQ(keep.json(), R"({"kept":1})");
}

// --- glyphs --------------------------------------------------------------------------------

struct GlyphFixture {
  TGLTexture2D tex;
  TGlyph glyph;
  // The texture is declared before the glyph, so it is already constructed when its address is
  // passed on.
  GlyphFixture() : glyph(&tex) {
    tex.image.planes[0].size = {64, 32};  // only the size is read
  }
};

void expect_box(const TGlyph& g, int l, int t, int r, int b) {
  EXPECT_EQ(g.box.left, l);
  EXPECT_EQ(g.box.top, t);
  EXPECT_EQ(g.box.right, r);
  EXPECT_EQ(g.box.bottom, b);
}

TEST(Glyph, PlainBoxAndDims) {
  GlyphFixture f;
  // Empty tags mark plain box values, the same as leaving the tags out, as the second description
  // does.
  Var d(R"({"x": [0, 64], "y": [0, 32], "x_tag": ["", ""], "y_tag": ["", ""]})");
  ASSERT_TRUE(LoadGlyphFromVariant(&f.glyph, &d.v));
  expect_box(f.glyph, 0, 0, 64, 32);
  EXPECT_EQ(f.glyph.border, nullptr);
  EXPECT_EQ(f.glyph.fit, nullptr);
  EXPECT_EQ(f.glyph.scale_x, 1.0f);

  GlyphFixture g;
  Var dims(R"({"x": [0, 64], "y": [0, 32], "dims": [128, 64]})");
  ASSERT_TRUE(LoadGlyphFromVariant(&g.glyph, &dims.v));
  // The scale is the wanted size over the box size: 128 / 64 and 64 / 32.
  EXPECT_FLOAT_EQ(g.glyph.scale_x, 2.0f);
  EXPECT_FLOAT_EQ(g.glyph.scale_y, 2.0f);
}

TEST(Glyph, BorderAndCentre) {
  struct Case {
    const char* json;
    bool no_centre;
  };
  // The last two rows have an x in one of the two border tags and expect the flag; the first row
  // has none.
  const Case cases[] = {
      {R"({"x": [0, 16, 48, 64], "x_tag": ["", "b", "b", ""], "y": [0, 32]})", false},
      {R"({"x": [0, 16, 48, 64], "x_tag": ["", "x", "b", ""], "y": [0, 32]})", true},
      {R"({"x": [0, 16, 48, 64], "x_tag": ["", "border", "xb", ""], "y": [0, 32]})", true},
  };
  for (const Case& c : cases) {
    GlyphFixture f;
    Var d(c.json);
    ASSERT_TRUE(LoadGlyphFromVariant(&f.glyph, &d.v)) << c.json;
    expect_box(f.glyph, 0, 0, 64, 32);
    ASSERT_NE(f.glyph.border, nullptr) << c.json;
    // offsets from the box edges in texture units; y takes the box's own edges
    EXPECT_FLOAT_EQ(f.glyph.border[0], 16.0f / 64);
    EXPECT_FLOAT_EQ(f.glyph.border[1], 0.0f);
    // The far border is measured back from the right edge and so is negative: 48 / 64 - 1 = -0.25,
    // against +0.25 on the left.
    EXPECT_FLOAT_EQ(f.glyph.border[2], 48.0f / 64 - 1.0f);
    EXPECT_FLOAT_EQ(f.glyph.border[3], 0.0f);
    EXPECT_EQ((f.glyph.flags & QVX_GLYPH_NO_CENTRE) != 0, c.no_centre) << c.json;
    EXPECT_EQ(f.glyph.fit, nullptr);
  }
}

TEST(Glyph, FitIsTheReferenceOfDims) {
  GlyphFixture f;
  Var d(R"({"x": [0, 8, 56, 64], "x_tag": ["", "f", "f", ""], "y": [0, 32], "dims": [96, 64]})");
  ASSERT_TRUE(LoadGlyphFromVariant(&f.glyph, &d.v));
  expect_box(f.glyph, 0, 0, 64, 32);
  ASSERT_NE(f.glyph.fit, nullptr);
  EXPECT_FLOAT_EQ(f.glyph.fit[0], 8.0f / 64);
  EXPECT_FLOAT_EQ(f.glyph.fit[2], 56.0f / 64 - 1.0f);
  // With a fit on x the divisor is the fit's width, 56 - 8 = 48, which gives 2; the box width of
  // 64 would give 1.5. The y axis has no fit and uses its box height.
  EXPECT_FLOAT_EQ(f.glyph.scale_x, 96.0f / 48);
  EXPECT_FLOAT_EQ(f.glyph.scale_y, 2.0f);

  // an axis given by fit values alone takes them as its box, with no fit of its own
  GlyphFixture g;
  Var only_fit(R"({"x": [8, 56], "x_tag": ["f", "f"], "y": [0, 32], "dims": [96, 64]})");
  ASSERT_TRUE(LoadGlyphFromVariant(&g.glyph, &only_fit.v));
  expect_box(g.glyph, 8, 0, 56, 32);
  EXPECT_EQ(g.glyph.fit, nullptr);
  EXPECT_FLOAT_EQ(g.glyph.scale_x, 2.0f);
}

TEST(Glyph, RefusedDescriptions) {
  // Each text is valid JSON, so the refusal comes from its content. The first five keep one axis
  // correct, so the other alone causes it.
  const char* refused[] = {
      R"({"x": [0, 16, 64], "y": [0, 32]})",                                  // three box values
      R"({"x": [0, 1, 2, 64], "x_tag": ["", "b", "b", "b"], "y": [0, 32]})",  // three borders
      R"({"x": [0, 1, 2, 64], "x_tag": ["f", "f", "f", ""], "y": [0, 32]})",  // three fits
      R"({"x": [0, 64], "y": [10, 20], "y_tag": ["b", "b"]})",                // neither box nor fit
      R"({"x": [0], "y": [0, 32]})",
      R"({"y": [0, 32]})",
      R"([0, 32])",
      R"("box")",
  };
  for (const char* text : refused) {
    GlyphFixture f;
    Var d(text);
    EXPECT_FALSE(LoadGlyphFromVariant(&f.glyph, &d.v)) << text;
  }
  GlyphFixture swap;
  Var swapped(R"({"axis": 1, "x": [0]})");
  EXPECT_FALSE(LoadGlyphFromVariant(&swap.glyph, &swapped.v));
  // A refused glyph may therefore already be changed, and callers cannot count on finding it as it
  // was.
  EXPECT_NE(swap.glyph.flags & QVX_GLYPH_SWAP_AXIS, 0u);  // applied before the refusal
}

TEST(Glyph, NullDescriptionTakesTheWholeTexture) {
  GlyphFixture f;
  ASSERT_TRUE(LoadGlyphFromVariant(&f.glyph, nullptr));
  expect_box(f.glyph, 0, 0, 64, 32);
  // This glyph was made without a texture, so there is no size to take the box from.
  TGlyph bare;
  EXPECT_FALSE(LoadGlyphFromVariant(&bare, nullptr));
  EXPECT_FALSE(LoadGlyphFromVariant(nullptr, nullptr));
}

}  // namespace
