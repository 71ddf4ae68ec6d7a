// Glyph boxes (quads and nine-patch frames from a texture atlas) and the glyph batch.
#include <string>

#include "gl_fixture.h"

using namespace gltest;

namespace {

// An atlas of the given size whose image record only carries the size (no GL upload), which
// is all the glyph geometry reads.
struct SizedAtlas {
  TGLTexture2D tex;
  SizedAtlas(int w, int h) {
    tex.image.planes[0].size.width = (int16_t)w;
    tex.image.planes[0].size.height = (int16_t)h;
  }
};

struct Pos {
  float x, y;
};

std::vector<Pos> positions(TGlyph& g, tag_vec2_f32 p0, tag_vec2_f32 p1, int* count) {
  Vertex out[16];
  memset(out, 0, sizeof out);
  *count = g.GenerateVertices(out, p0, p1);
  std::vector<Pos> p;
  for (int i = 0; i < *count; ++i) p.push_back({out[i].x, out[i].y});
  return p;
}

void expect_grid(const std::vector<Pos>& p, const float (&X)[4], const float (&Y)[4]) {
  ASSERT_EQ(p.size(), 16u);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      EXPECT_FLOAT_EQ(p[(size_t)(r * 4 + c)].x, X[c]) << "row " << r << " column " << c;
      EXPECT_FLOAT_EQ(p[(size_t)(r * 4 + c)].y, Y[r]) << "row " << r << " column " << c;
    }
}

}  // namespace

TEST(Glyph, QuadCornersAndTextureCoordinates) {
  SizedAtlas atlas(64, 32);
  TGlyph g(&atlas.tex);
  g.SetBoundary(16, 8, 48, 24);
  EXPECT_FLOAT_EQ(g.box_tc[0], 0.25f);
  EXPECT_FLOAT_EQ(g.box_tc[1], 0.25f);
  EXPECT_FLOAT_EQ(g.box_tc[2], 0.75f);
  EXPECT_FLOAT_EQ(g.box_tc[3], 0.75f);

  int n = 0;
  std::vector<Pos> p = positions(g, {10, 20}, {110, 70}, &n);
  ASSERT_EQ(n, 4);
  const Pos want[4] = {{10, 20}, {110, 20}, {10, 70}, {110, 70}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(p[(size_t)i].x, want[i].x);
    EXPECT_FLOAT_EQ(p[(size_t)i].y, want[i].y);
  }
  ASSERT_EQ(g.GetTexCoordCount(), 4);
  const tag_vec2_f32 tc[4] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(g.tex_coords[i].x, tc[i].x);
    EXPECT_FLOAT_EQ(g.tex_coords[i].y, tc[i].y);
  }

  // A fit rectangle 4 pixels inside the box: the box reaches 4 target units past the corners.
  g.FitTo(tag_rect_i16{20, 12, 44, 20});
  p = positions(g, {10, 20}, {110, 70}, &n);
  ASSERT_EQ(n, 4);
  EXPECT_FLOAT_EQ(p[0].x, 6);
  EXPECT_FLOAT_EQ(p[0].y, 16);
  EXPECT_FLOAT_EQ(p[3].x, 114);
  EXPECT_FLOAT_EQ(p[3].y, 74);
  // The same with twice the scale and the corners given the other way round in x.
  g.scale_x = g.scale_y = 2;
  p = positions(g, {110, 20}, {10, 70}, &n);
  EXPECT_FLOAT_EQ(p[0].x, 118);
  EXPECT_FLOAT_EQ(p[0].y, 12);
  EXPECT_FLOAT_EQ(p[3].x, 2);
  EXPECT_FLOAT_EQ(p[3].y, 78);

  // The box mirrored in x with the mirrored fit: the offsets apply in the mirrored direction,
  // so the corners reach out by the same 4 units; only the texture coordinates flip.
  TGlyph m(&atlas.tex);
  m.SetBoundary(48, 8, 16, 24);
  m.FitTo(tag_rect_i16{44, 12, 20, 20});
  p = positions(m, {10, 20}, {110, 70}, &n);
  ASSERT_EQ(n, 4);
  EXPECT_FLOAT_EQ(p[0].x, 6);
  EXPECT_FLOAT_EQ(p[0].y, 16);
  EXPECT_FLOAT_EQ(p[3].x, 114);
  EXPECT_FLOAT_EQ(p[3].y, 74);
  EXPECT_FLOAT_EQ(m.tex_coords[0].x, 0.75f);
  EXPECT_FLOAT_EQ(m.tex_coords[3].x, 0.25f);

  // Corners that share an x or a y give nothing.
  qvx_test::LogCapture log;
  EXPECT_EQ(positions(g, {10, 20}, {10, 70}, &n).size(), 0u);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(positions(g, {10, 20}, {40, 20}, &n).size(), 0u);
  EXPECT_TRUE(log.contains('!', "p0.x != p1.x && p0.y != p1.y")) << log.dump();
}

TEST(Glyph, NinePatchGridFollowsTheBorderInEveryOrientation) {
  SizedAtlas atlas(64, 64);
  const struct {
    const char* what;
    tag_rect_i16 box, inner;
    tag_vec2_f32 p0, p1;
    bool swap;
    float X[4], Y[4];
  } cases[] = {
      {"plain",
       {16, 16, 48, 48},
       {24, 20, 40, 44},
       {10, 20},
       {110, 70},
       false,
       {10, 18, 102, 110},
       {20, 24, 66, 70}},
      // mirrored box: the offsets apply in the mirrored direction, so the frame looks the same
      {"mirrored in x",
       {48, 16, 16, 48},
       {40, 20, 24, 44},
       {10, 20},
       {110, 70},
       false,
       {10, 18, 102, 110},
       {20, 24, 66, 70}},
      {"corners reversed in y",
       {16, 16, 48, 48},
       {24, 20, 40, 44},
       {10, 70},
       {110, 20},
       false,
       {10, 18, 102, 110},
       {70, 66, 24, 20}},
      // swapped axes: x takes the top/bottom border, y the left/right one
      {"swapped",
       {16, 16, 48, 48},
       {24, 20, 40, 44},
       {10, 20},
       {110, 70},
       true,
       {10, 14, 106, 110},
       {20, 28, 62, 70}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TGlyph g(&atlas.tex);
    g.SetBoundary(c.box);
    g.SetBorder(c.inner, false);
    g.SetSwapAxis(c.swap);
    int n = 0;
    std::vector<Pos> p = positions(g, c.p0, c.p1, &n);
    ASSERT_EQ(n, 16);
    expect_grid(p, c.X, c.Y);
    // Texture coordinates: the box and border edges, row by row.
    ASSERT_EQ(g.GetTexCoordCount(), 16);
    const float s[4] = {c.box.left / 64.0f, c.inner.left / 64.0f, c.inner.right / 64.0f, c.box.right / 64.0f};
    const float t[4] = {c.box.top / 64.0f, c.inner.top / 64.0f, c.inner.bottom / 64.0f, c.box.bottom / 64.0f};
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(g.tex_coords[r * 4 + k].x, s[k]);
        EXPECT_FLOAT_EQ(g.tex_coords[r * 4 + k].y, t[r]);
      }
  }
}

TEST(Glyph, CopiesOwnTheirRectangles) {
  SizedAtlas atlas(32, 32);
  TGlyph a(&atlas.tex);
  a.SetBoundary(0, 0, 16, 16);
  a.SetBorder(tag_rect_i16{4, 4, 12, 12}, true);
  a.FitTo(tag_rect_i16{2, 2, 14, 14});
  a.BuildTexCoords();
  TGlyph b(a);
  TGlyph c;
  c = a;
  a.SetBorder(tag_rect_i16{8, 8, 8, 8}, false);
  EXPECT_FLOAT_EQ(b.border[0], 4 / 32.0f);
  EXPECT_FLOAT_EQ(c.border[0], 4 / 32.0f);
  EXPECT_EQ(b.flags & QVX_GLYPH_NO_CENTRE, QVX_GLYPH_NO_CENTRE);
  EXPECT_EQ(a.flags & QVX_GLYPH_NO_CENTRE, 0u);
  EXPECT_EQ(b.GetTexCoordCount(), 16);
  EXPECT_NE(b.tex_coords, a.tex_coords);
  EXPECT_NE(b.fit, a.fit);
}

namespace {

class GlyphBatch : public Fixture {
 protected:
  // A 16 x 16 nine-patch atlas: 4-pixel corners in red, green, blue and yellow (top left, top
  // right, bottom left, bottom right, in image rows from the top), grey edges, white centre.
  void MakeAtlas() {
    std::vector<uint32_t> px(16 * 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const bool left = x < 4, right = x >= 12, top = y < 4, bottom = y >= 12;
        uint32_t c = rgba_word(255, 255, 255, 255);
        if (left || right || top || bottom) c = rgba_word(128, 128, 128, 255);
        if (top && left) c = kTL;
        if (top && right) c = kTR;
        if (bottom && left) c = kBL;
        if (bottom && right) c = kBR;
        px[(size_t)(y * 16 + x)] = c;
      }
    QVX_IMAGE img{};
    QVX_IMAGE_Init(&img, 16, 16, QVX_FOURCC('R', 'G', 'B', 'A'), px.data());
    ASSERT_EQ(atlas.SetImage(&img, -1), 1);
  }

  void Draw(TGLGlyphBatch& batch) {
    if (batch.binder.dirty) {
      batch.vertices.Upload(GL_STATIC_DRAW);
      batch.binder.dirty = 0;
    }
    glActiveTexture(GL_TEXTURE0);
    atlas.Bind();
    DrawCommandList(&batch.commands);
  }

  void Bind(TGLGlyphBatch& batch) {
    ASSERT_NE(batch.binder.AddBinding("aPosition", qvx_attrib_format(QVX_GL_FLOAT, 2), 0), nullptr);
    ASSERT_NE(batch.binder.AddBinding("aColor", qvx_attrib_format(QVX_GL_UBYTE, 4), 8), nullptr);
    ASSERT_NE(batch.binder.AddBinding("aTexCoord", qvx_attrib_format(QVX_GL_FLOAT, 2), 12), nullptr);
  }

  static constexpr uint32_t kTL = 0xFF0000FFu, kTR = 0xFF00FF00u, kBL = 0xFFFF0000u, kBR = 0xFF00FFFFu;
  static constexpr uint32_t kWhite = 0xFFFFFFFFu, kGrey = 0xFF808080u;
  TGLTexture2D atlas;
};

constexpr uint32_t GlyphBatch::kTL, GlyphBatch::kTR, GlyphBatch::kBL, GlyphBatch::kBR, GlyphBatch::kWhite,
    GlyphBatch::kGrey;

}  // namespace

TEST_F(GlyphBatch, NinePatchKeepsItsCornersAndStretchesTheCentre) {
  MakeAtlas();
  TGlyph frame(&atlas);
  frame.SetBoundary(0, 0, 16, 16);
  frame.SetBorder(tag_rect_i16{4, 4, 12, 12}, false);
  TGlyph hollow(frame);
  hollow.SetBorder(tag_rect_i16{4, 4, 12, 12}, true);
  TGlyph turned(frame);
  turned.SetSwapAxis(true);

  const struct {
    const char* what;
    TGlyph* glyph;
    int indices;
    uint32_t tl, tr, bl, br, centre;
  } cases[] = {
      {"nine-patch", &frame, 54, kTL, kTR, kBL, kBR, kWhite},
      {"without centre", &hollow, 48, kTL, kTR, kBL, kBR, 0},
      // a quarter turn mirrors the atlas over its diagonal: top right and bottom left trade
      {"swapped axes", &turned, 54, kTL, kBL, kTR, kBR, kWhite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TGLGlyphBatch batch(Program());
    Bind(batch);
    EXPECT_EQ(batch.binder.dirty, 1);
    // Screen y grows upwards: the first corner is the upper left one, so atlas row 0 is on top.
    ASSERT_EQ(batch.AddGlyph(c.glyph, tag_vec2_f32{8, 56}, tag_vec2_f32{56, 8}, kWhite), 1);
    EXPECT_EQ(batch.GetVertexCount(), 16);
    ASSERT_EQ(batch.commands.GetCount(), 1);
    EXPECT_EQ(batch.commands.GetCommand(0)->count, c.indices);
    Clear();
    Draw(batch);
    Dump(std::string("glyph-") + c.what);
    // Corner patches are 4 pixels at scale 1; sample inside them, on the edges and centre.
    EXPECT_EQ(gl_read_pixel(10, 53), c.tl);
    EXPECT_EQ(gl_read_pixel(53, 53), c.tr);
    EXPECT_EQ(gl_read_pixel(10, 10), c.bl);
    EXPECT_EQ(gl_read_pixel(53, 10), c.br);
    EXPECT_EQ(gl_read_pixel(32, 32), c.centre);
    EXPECT_EQ(gl_read_pixel(20, 32), c.centre);
    EXPECT_EQ(gl_read_pixel(10, 32), kGrey);
    EXPECT_EQ(gl_read_pixel(32, 53), kGrey);
    EXPECT_EQ(gl_read_pixel(4, 4), 0u);  // outside the target
  }
  EXPECT_EQ(log.size(), 0u) << log.dump();
}

TEST_F(GlyphBatch, ManyGlyphsShareOneBufferWithOneCommandEach) {
  MakeAtlas();
  TGlyph corner(&atlas);
  corner.SetBoundary(0, 0, 4, 4);  // the red corner as a plain quad
  TGlyph turned(&atlas);
  turned.SetBoundary(12, 0, 16, 16);  // right column: green on top, grey, yellow below
  turned.SetSwapAxis(true);
  TGlyph nine(&atlas);
  nine.SetBoundary(0, 0, 16, 16);
  nine.SetBorder(tag_rect_i16{4, 4, 12, 12}, true);

  TGLGlyphBatch batch(Program());
  Bind(batch);
  ASSERT_EQ(batch.AddGlyph(&corner, {2, 62}, {10, 54}, kWhite), 1);
  ASSERT_EQ(batch.AddGlyph(&corner, {12, 62}, {20, 54}, rgba_word(255, 255, 255, 128)), 1);
  ASSERT_EQ(batch.AddGlyph(&nine, {24, 40}, {62, 2}, kWhite), 1);
  ASSERT_EQ(batch.AddGlyph(&turned, {2, 20}, {18, 16}, kWhite), 1);
  EXPECT_EQ(batch.AddGlyph(&corner, {2, 2}, {2, 8}, kWhite), 0);  // no area: nothing added
  EXPECT_EQ(batch.GetVertexCount(), 4 + 4 + 16 + 4);
  ASSERT_EQ(batch.commands.GetCount(), 4);
  const int counts[4] = {6, 6, 48, 6};
  const int bases[4] = {0, 4, 8, 24};
  for (int i = 0; i < 4; ++i) {
    const QVX_RENDER_COMMAND* c = batch.commands.GetCommand(i);
    EXPECT_EQ(c->command, (uint32_t)GL_TRIANGLES);
    EXPECT_EQ(c->type, (uint32_t)GL_UNSIGNED_SHORT);
    EXPECT_EQ(c->count, counts[i]);
    EXPECT_EQ(c->enable, nullptr);
    EXPECT_EQ(c->indice[0], bases[i]);  // every table starts at vertex 0 of its glyph
  }
  // The plain quad's table, offset by its first vertex.
  const uint16_t quad[6] = {0, 2, 1, 2, 3, 1};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(batch.commands.GetCommand(1)->indice[k], 4 + quad[k]);
  // Swapped axes on a quad: vertices 1 and 2 trade texture coordinates.
  const auto* v = static_cast<const QVX_GLYPH_VERTEX*>(batch.vertices.GetLocalData());
  const QVX_GLYPH_VERTEX* t = v + 24;
  EXPECT_FLOAT_EQ(t[1].s, turned.tex_coords[2].x);
  EXPECT_FLOAT_EQ(t[1].t, turned.tex_coords[2].y);
  EXPECT_FLOAT_EQ(t[2].s, turned.tex_coords[1].x);
  EXPECT_FLOAT_EQ(t[2].t, turned.tex_coords[1].y);
  EXPECT_EQ(memcmp(v[4].rgba, "\xFF\xFF\xFF\x80", 4), 0);

  Clear();
  Draw(batch);
  Dump("glyph-batch");
  EXPECT_EQ(batch.binder.dirty, 0);
  EXPECT_EQ(gl_read_pixel(6, 58), kTL);
  EXPECT_LE(rgba_distance(gl_read_pixel(16, 58), rgba_word(255, 0, 0, 128)), 1);
  EXPECT_EQ(gl_read_pixel(43, 21), 0u);   // hollow centre
  EXPECT_EQ(gl_read_pixel(26, 38), kTL);  // nine-patch corners
  EXPECT_EQ(gl_read_pixel(60, 4), kBR);
  // The turned column lies along x: green at its left end, yellow at its right end.
  EXPECT_EQ(gl_read_pixel(3, 18), kTR);
  EXPECT_EQ(gl_read_pixel(17, 18), kBR);

  batch.Clear();
  EXPECT_EQ(batch.GetVertexCount(), 0);
  EXPECT_EQ(batch.commands.GetCount(), 0);
  EXPECT_EQ(batch.binder.dirty, 1);
  EXPECT_EQ(log.size(), 0u) << log.dump();
}
