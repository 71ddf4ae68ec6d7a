// Custom images on PNG files written by a standard-library script: the default grid by the
// image's shape, a "mesh" chunk's grids kept, grids kept over a reload, the errors; and the
// core's own "png" decoder with its chunk walk underneath.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "gl_fixture.h"
#include "render/qvsvm_texture_map.h"
#include "render/qvsvm_util_topview.h"
#include "stream.h"
#include "svec.h"
#include "vrel_png.h"

namespace {

using qvsvm_test::WritePng;

int32_t IntAt(qv::qv_var_t* value, const char* path) {
  qv::qv_var_t* v = qv::var_at_rawpath(value, path, -1);
  int32_t out = -9999;
  if (!v || !qv::var_get_i32(&out, *v)) return -9999;
  return out;
}

std::vector<int> BoxOf(const TGlyph* glyph) {
  return {glyph->box.left, glyph->box.top, glyph->box.right, glyph->box.bottom};
}

class CustomImage : public gltest::SizedFixture<16, 16> {
 protected:
  void SetUp() override {
    SizedFixture::SetUp();
    dir = qvsvm_test::FreshDir();
  }
  void TearDown() override {
    ReleaseCustomImage(&record);
    SizedFixture::TearDown();
  }
  std::string dir;
  CustomImageRecord record;
};

}  // namespace

// Wider than high: x 0..W, y 0..H, axis 1; otherwise (a square too) y runs from H to 0, axis 0.
TEST_F(CustomImage, DefaultGridFollowsTheShape) {
  struct Case {
    int w, h;
    int y0, y1, axis;
  };
  const Case cases[] = {{1024, 768, 0, 768, 1}, {600, 800, 800, 0, 0}, {64, 64, 64, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    ReleaseCustomImage(&record);
    const std::string path = dir + "/" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png";
    WritePng(path, c.w, c.h);
    Prepare(&record, path.c_str());
    ASSERT_NE(record.texture, nullptr);
    ASSERT_NE(record.glyph, nullptr);
    EXPECT_EQ(record.texture->image.planes[0].size.width, c.w);
    EXPECT_EQ(record.texture->image.planes[0].size.height, c.h);
    const uint8_t* kept = record.texture->image.planes[0].data;  // a packed record's member
    EXPECT_NE(kept, nullptr) << "the decoded image is kept";
    EXPECT_EQ(record.glyph->texture, record.texture);
    EXPECT_EQ(IntAt(&record.grids, "grids.Default.x[0]"), 0);
    EXPECT_EQ(IntAt(&record.grids, "grids.Default.x[1]"), c.w);
    EXPECT_EQ(IntAt(&record.grids, "grids.Default.y[0]"), c.y0);
    EXPECT_EQ(IntAt(&record.grids, "grids.Default.y[1]"), c.y1);
    EXPECT_EQ(IntAt(&record.grids, "grids.Default.axis"), c.axis);
    EXPECT_EQ(BoxOf(record.glyph), (std::vector<int>{0, c.y0, c.w, c.y1}));
    EXPECT_EQ((record.glyph->flags & QVX_GLYPH_SWAP_AXIS) != 0, c.axis == 1);
  }
}

// The file's "mesh" chunk gives the grids; a second Prepare (another file) reloads the texture
// and leaves them; "png" stays one registry entry however often images load.
TEST_F(CustomImage, MeshChunkGridsAreKeptOverAReload) {
  const std::string meshed = dir + "/meshed.png", plain = dir + "/plain.png";
  WritePng(meshed, 40, 20, "--chunk mesh '{\"grids\":{\"Car\":{\"x\":[4,36],\"y\":[2,18],\"axis\":0}}}'");
  WritePng(plain, 30, 50);
  Prepare(&record, meshed.c_str());
  const int32_t formats = qvx_image_format_count;
  ASSERT_NE(record.glyph, nullptr);
  EXPECT_EQ(IntAt(&record.grids, "grids.Car.x[1]"), 36);
  EXPECT_EQ(qv::var_at_rawpath(&record.grids, "grids.Default", -1), nullptr) << "no default grid";
  EXPECT_EQ(BoxOf(record.glyph), (std::vector<int>{4, 2, 36, 18}));
  EXPECT_EQ(record.glyph->flags & QVX_GLYPH_SWAP_AXIS, 0u);

  TGLTexture2D* texture = record.texture;
  const qv::qv_var_t grids = record.grids;
  Prepare(&record, plain.c_str());
  EXPECT_EQ(record.texture, texture);
  EXPECT_EQ(record.texture->image.planes[0].size.width, 30) << "the texture was loaded again";
  EXPECT_EQ(record.grids, grids) << "the grids stay";
  EXPECT_EQ(BoxOf(record.glyph), (std::vector<int>{4, 2, 36, 18}));
  Prepare(&record, meshed.c_str());
  EXPECT_EQ(qvx_image_format_count, formats);
}

// A chunk with a bad CRC ends the walk: the good "mesh" chunk behind it is never seen, so the
// image gets the default grid.
TEST_F(CustomImage, BadCrcEndsTheChunkWalk) {
  const std::string path = dir + "/bad.png";
  WritePng(path, 20, 10,
           "--bad-crc tEXt broken --chunk mesh '{\"grids\":{\"Car\":{\"x\":[1,2],\"y\":[1,2]}}}'");
  Prepare(&record, path.c_str());
  ASSERT_NE(record.glyph, nullptr);
  EXPECT_EQ(IntAt(&record.grids, "grids.Default.x[1]"), 20);
  EXPECT_EQ(qv::var_at_rawpath(&record.grids, "grids.Car", -1), nullptr);
}

TEST_F(CustomImage, Failures) {
  const std::string missing = dir + "/missing.png";
  try {
    Prepare(&record, missing.c_str());
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "File not found: " + missing);
  }
  EXPECT_EQ(record.texture, nullptr) << "the record is unchanged";

  // a file that is no image: the texture stays without one, no glyph, no grids
  const std::string junk = dir + "/junk.png";
  qvsvm_test::WriteFile(junk, "not an image at all");
  Prepare(&record, junk.c_str());
  ASSERT_NE(record.texture, nullptr);
  EXPECT_EQ(record.texture->image.planes[0].size.width, 0);
  EXPECT_EQ(record.glyph, nullptr);
  EXPECT_EQ(record.grids, qv::QV_UNDEFINED);

  // a first grid that is no object: logged, the glyph keeps the mapping it had
  const std::string odd = dir + "/odd.png", good = dir + "/good.png";
  WritePng(good, 8, 4);
  WritePng(odd, 8, 4, "--chunk mesh '{\"grids\":[5]}'");
  ReleaseCustomImage(&record);
  Prepare(&record, good.c_str());
  ASSERT_EQ(BoxOf(record.glyph), (std::vector<int>{0, 0, 8, 4}));
  qv::var_release(&record.grids);
  record.grids = qv::var_parse_json("{grids:{A:[1,2]}}", -1);
  qvx_test::LogCapture log;
  Prepare(&record, good.c_str());
  EXPECT_TRUE(log.contains('!', "Invalid grid type")) << log.dump();
  EXPECT_EQ(BoxOf(record.glyph), (std::vector<int>{0, 0, 8, 4}));
  ReleaseCustomImage(&record);
  log.clear();
  Prepare(&record, odd.c_str());
  EXPECT_TRUE(log.contains('!', "Invalid grid type")) << "from the file's own chunk";
}

// --- the core's "png" decoder ---------------------------------------------------------------

namespace {

struct SeenChunk {
  std::string type, text;
};

int Collect(void* user, uint32_t fourcc, uint32_t length, const void* data) {
  auto* seen = static_cast<std::vector<SeenChunk>*>(user);
  seen->push_back({std::string(reinterpret_cast<const char*>(&fourcc), 4),
                   std::string(static_cast<const char*>(data), length)});
  return 1;
}

std::vector<SeenChunk> Decode(const std::string& path, QVX_IMAGE* image) {
  std::vector<SeenChunk> seen;
  QVX_STREAM* s = new_file_stream(path.c_str(), "rb");
  EXPECT_NE(s, nullptr);
  if (!s) return seen;
  EXPECT_GT(png_decode_image(image, s, Collect, &seen), 0);
  delete_stream(s);
  return seen;
}

}  // namespace

// Ancillary chunks before and after IDAT reach the callback in file order with their text;
// critical chunks never do. The pixels are RGBA, rows top to bottom.
TEST(CorePngDecoder, HandsTheAncillaryChunksOverInFileOrder) {
  const std::string dir = qvsvm_test::FreshDir();
  const std::string path = dir + "/chunks.png";
  WritePng(path, 3, 2, "--chunk mesh '{}' --after tEXt note");
  QVX_IMAGE image{};
  const std::vector<SeenChunk> seen = Decode(path, &image);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].type, "mesh");
  EXPECT_EQ(seen[0].text, std::string("{}\0", 3));
  EXPECT_EQ(seen[1].type, "tEXt");
  EXPECT_EQ(seen[1].text, std::string("note\0", 5));
  const uint8_t* pixels = image.planes[0].data;  // a packed record's member
  ASSERT_NE(pixels, nullptr);
  const uint32_t format = image.pixel_format;
  EXPECT_EQ(format, QVX_FOURCC('R', 'G', 'B', 'A'));
  const uint8_t* px = pixels + image.planes[0].stride.y;
  EXPECT_EQ((std::vector<int>{px[4], px[5], px[6], px[7]}), (std::vector<int>{1, 1, 128, 255}));
  QVX_IMAGE_Free(&image);

  // a walk that stops at the callback's 0, and a chunk claiming more bytes than the data holds
  std::string bytes = qvsvm_test::ReadFile(path);
  int calls = 0;
  auto stop = [](void* user, uint32_t, uint32_t, const void*) {
    ++*static_cast<int*>(user);
    return 0;
  };
  png_walk_chunks(reinterpret_cast<const uint8_t*>(bytes.data()), (int)bytes.size(), stop, &calls);
  EXPECT_EQ(calls, 1);
  std::vector<SeenChunk> seen_cut;
  png_walk_chunks(reinterpret_cast<const uint8_t*>(bytes.data()), 8 + 25 + 10, Collect, &seen_cut);
  EXPECT_TRUE(seen_cut.empty()) << "the mesh chunk runs past the data";
}

// Other formats stb decodes are pictures too, but one without pixels is a failure that leaves
// the image untouched.
TEST(CorePngDecoder, APictureWithoutPixelsIsAFailure) {
  const struct {
    const char* name;
    std::string bytes;
    int64_t result;
  } cases[] = {
      {"grey PNM 2 x 1", std::string("P5\n2 1\n255\n\x10\x20", 13), 13},
      {"PNM stating no size", "P5mesh{\"grids\":{}}", 0},
      {"PNM of 0 x 0", "P5\n0 0\n255\n", 0},
  };
  for (const auto& c : cases) {
    void* bytes = nullptr;
    QVX_STREAM* s = new_memory_stream(&bytes);
    s->ops->write(s->ctx, c.bytes.data(), c.bytes.size());
    s->ops->seek(s->ctx, 0, 0);
    QVX_IMAGE image{};
    EXPECT_EQ(png_decode_image(&image, s, nullptr, nullptr), c.result) << c.name;
    const QVX_PXL_PLANE plane = image.planes[0];  // a packed record: copied, not referred to
    const int width = plane.size.width, height = plane.size.height;
    const uint8_t* pixels = plane.data;
    if (c.result > 0) {
      EXPECT_EQ((std::vector<int>{width, height}), (std::vector<int>{2, 1})) << c.name;
    } else {
      EXPECT_EQ(pixels, nullptr) << c.name;
    }
    QVX_IMAGE_Free(&image);
    delete_stream(s);
    svec_free(&bytes);
  }
}

// The core's grid into a glyph: the rendering library's rules over the core's own values.
TEST(CoreGlyphFromGrid, TagsFitsAndRefusals) {
  TGLTexture2D texture;
  texture.image.planes[0].size = {100, 50};
  struct Case {
    const char* json;
    bool ok;
    std::vector<int> box;
  };
  const Case cases[] = {
      {"{x:[10,90],y:[5,45]}", true, {10, 5, 90, 45}},
      {"{x:[0,10,90,100],x_tag:['b','','','b'],y:[0,50]}", true, {10, 0, 90, 50}},
      {"{x:[10,90],x_tag:['f','f'],y:[5,45],axis:1}", true, {10, 5, 90, 45}},
      {"{x:[1,2,3],y:[0,50]}", false, {}},
      {"{x:[1],y:[0,50]}", false, {}},
      {"[1,2]", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    qv::qv_var_t grid = qv::var_parse_json(c.json, -1);
    TGlyph glyph(&texture);
    EXPECT_EQ(qv::LoadGlyphFromVariant(&glyph, &grid), c.ok);
    if (c.ok) EXPECT_EQ(BoxOf(&glyph), c.box);
    qv::var_release(&grid);
  }
  // dims scale the glyph: 80 pixels wide to 400 target units
  qv::qv_var_t grid = qv::var_parse_json("{x:[10,90],y:[5,45],dims:[400,80]}", -1);
  TGlyph glyph(&texture);
  ASSERT_TRUE(qv::LoadGlyphFromVariant(&glyph, &grid));
  EXPECT_FLOAT_EQ(glyph.scale_x, 5.0f);
  EXPECT_FLOAT_EQ(glyph.scale_y, 2.0f);
  qv::var_release(&grid);
}

// A "mesh" chunk replaces the value; other chunks and text that is no JSON leave it.
TEST(CoreTextureMapChunk, ParsesTheMeshIntoTheValue) {
  qv::qv_var_t value = qv::QV_UNDEFINED;
  const char other[] = "{a:1}";
  EXPECT_EQ(qv::OnTextureMapChunk(&value, QVX_FOURCC('t', 'E', 'X', 't'), sizeof other, other), 1);
  EXPECT_EQ(value, qv::QV_UNDEFINED);
  const char junk[] = "{unclosed";
  EXPECT_EQ(qv::OnTextureMapChunk(&value, QVX_FOURCC('m', 'e', 's', 'h'), sizeof junk, junk), 0);
  EXPECT_EQ(value, qv::QV_UNDEFINED);
  const char mesh[] = "{grids:{A:{x:[0,1]}}}";
  EXPECT_EQ(qv::OnTextureMapChunk(&value, QVX_FOURCC('m', 'e', 's', 'h'), sizeof mesh, mesh), 0);
  EXPECT_EQ(IntAt(&value, "grids.A.x[1]"), 1);
  const char again[] = "{grids:{B:{x:[0,2]}}}";
  qv::OnTextureMapChunk(&value, QVX_FOURCC('m', 'e', 's', 'h'), sizeof again, again);
  EXPECT_EQ(IntAt(&value, "grids.B.x[1]"), 2) << "the earlier value was replaced (and released)";
  qv::var_release(&value);
}
