// Vertex and index buffers, the attribute binder and command lists.
#include <functional>
#include <string>

#include "gl_fixture.h"

using namespace gltest;

namespace {

class Buffers : public Fixture {};

const uint32_t kRed = rgba_word(255, 0, 0, 255), kGreen = rgba_word(0, 255, 0, 255),
               kBlue = rgba_word(0, 0, 255, 255), kYellow = rgba_word(255, 255, 0, 255),
               kCyan = rgba_word(0, 255, 255, 255);

// Quad k of the command-list scene: 8 pixels wide columns, 24 high, in the given colour;
// vertices in strip order (0 1 2 3 = lower left, lower right, upper left, upper right).
void add_quad(TGLAttribBuffer& buf, int k, uint32_t colour) {
  auto* v = static_cast<Vertex*>(buf.AppendLocalData(4, sizeof(Vertex)));
  ASSERT_NE(v, nullptr);
  const float x0 = (float)(k * 12 + 2), x1 = x0 + 8, y0 = 20, y1 = 44;
  v[0] = vtx(x0, y0, colour);
  v[1] = vtx(x1, y0, colour);
  v[2] = vtx(x0, y1, colour);
  v[3] = vtx(x1, y1, colour);
}

uint32_t centre_of_quad(int k) { return gl_read_pixel(k * 12 + 6, 32); }

}  // namespace

TEST(AttribFormats, CodesOfTheBuild) {
  // The component type travels as the value layer's type code of this build.
#ifdef QVX_GL_EMBEDDED
  const int two_floats = 38, three_floats = 70, four_bytes = 104;
#else
  const int two_floats = 45, three_floats = 77, four_bytes = 102;
#endif
  EXPECT_EQ(qvx_attrib_format(QVX_GL_FLOAT, 2), two_floats);
  EXPECT_EQ(qvx_attrib_format(QVX_GL_FLOAT, 3), three_floats);
  EXPECT_EQ(qvx_attrib_format(QVX_GL_UBYTE, 4), four_bytes);
  EXPECT_EQ(qvx_attrib_word(ATTRIB_POSITION, qvx_attrib_format(QVX_GL_FLOAT, 3), 0),
            0x0A | (three_floats << 8));
  EXPECT_EQ(qvx_attrib_word(ATTRIB_COLOR, qvx_attrib_format(QVX_GL_UBYTE, 4), 24),
            (uint32_t)(50 | (four_bytes << 8) | (24 << 16)));
}

TEST_F(Buffers, LocalDataGrowsAndUploadsInOnePiece) {
  TGLIndexBuffer idx;
  auto* a = static_cast<uint16_t*>(idx.AppendLocalData(3, 2));
  ASSERT_NE(a, nullptr);
  a[0] = 1, a[1] = 2, a[2] = 3;
  auto* b = static_cast<uint16_t*>(idx.AppendLocalData(2, 2));
  ASSERT_NE(b, nullptr);
  b[0] = 4, b[1] = 5;
  // Insertion follows the array rules: -1 opens the gap before the last element, an index at
  // or past the length appends.
  auto* g = static_cast<uint16_t*>(idx.InsertLocalData(-1, 2, 2));
  ASSERT_NE(g, nullptr);
  g[0] = 40, g[1] = 41;
  auto* e = static_cast<uint16_t*>(idx.InsertLocalData(100, 1, 2));
  ASSERT_NE(e, nullptr);
  e[0] = 9;
  auto* f = static_cast<uint16_t*>(idx.InsertLocalData(0, 1, 2));
  ASSERT_NE(f, nullptr);
  f[0] = 0;
  const uint16_t want[] = {0, 1, 2, 3, 4, 40, 41, 5, 9};
  ASSERT_EQ(idx.GetLocalLength(), 9);
  EXPECT_EQ(idx.GetLocalSize(), 18);
  EXPECT_EQ(memcmp(idx.GetLocalData(), want, sizeof want), 0);
  // The element size is fixed by the first append.
  EXPECT_EQ(idx.AppendLocalData(1, 4), nullptr);
  EXPECT_EQ(idx.InsertLocalData(0, 1, 1), nullptr);
  EXPECT_EQ(idx.AppendLocalData(0, 2), nullptr);
  EXPECT_EQ(idx.GetLocalLength(), 9);
  log.clear();

  // Per-class upload with a usage; the buffer holds exactly the staged bytes.
  EXPECT_EQ(idx.Upload(GL_DYNAMIC_DRAW), 1);
  GLint size = 0, usage = 0, bound = 0;
  glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
  glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
  EXPECT_EQ(size, 18);
  EXPECT_EQ(usage, GL_DYNAMIC_DRAW);
  EXPECT_EQ((GLuint)bound, idx.GetHandle());

  // A copy stages its own bytes: changing one leaves the other.
  TGLIndexBuffer copy(idx);
  static_cast<uint16_t*>(copy.GetLocalData())[0] = 77;
  EXPECT_EQ(static_cast<uint16_t*>(idx.GetLocalData())[0], 0);
  copy.ReleaseLocalData();
  EXPECT_EQ(copy.GetLocalLength(), 0);
  EXPECT_EQ(idx.GetLocalLength(), 9);

  // The base forms name the target; a target passed to the per-class form means the same.
  TGLAttribBuffer vb;
  ASSERT_NE(vb.AppendLocalData(5, 16), nullptr);
  const struct {
    const char* what;
    std::function<int()> upload;
    GLint size, usage;
  } forms[] = {
      {"base, local data", [&] { return vb.TGLBufferBase::Upload(GL_ARRAY_BUFFER); }, 80, GL_STATIC_DRAW},
      {"base, given bytes", [&] { return vb.Upload(GL_ARRAY_BUFFER, want, (GLsizeiptr)sizeof want); }, 18,
       GL_STATIC_DRAW},
      {"class, usage", [&] { return vb.Upload(GL_STREAM_DRAW); }, 80, GL_STREAM_DRAW},
      {"class, target for usage", [&] { return vb.Upload(GL_ARRAY_BUFFER); }, 80, GL_STATIC_DRAW},
      {"class, given bytes", [&] { return vb.Upload(want, 4, GL_DYNAMIC_DRAW); }, 4, GL_DYNAMIC_DRAW},
  };
  for (const auto& u : forms) {
    SCOPED_TRACE(u.what);
    EXPECT_EQ(u.upload(), 1);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
    EXPECT_EQ(size, u.size);
    EXPECT_EQ(usage, u.usage);
  }
  EXPECT_EQ(log.size(), 0u) << log.dump();
}

TEST_F(Buffers, BindToPointsRegisteredAttributesAtTheProgram) {
  TGLProgram* p = Program();
  TGLAttribBuffer buf;
  add_quad(buf, 2, kYellow);
  buf.Upload(GL_STATIC_DRAW);
  buf.Register(ATTRIB_POSITION, qvx_attrib_format(QVX_GL_FLOAT, 2), 0)
      .Register(ATTRIB_NORMAL, qvx_attrib_format(QVX_GL_FLOAT, 3), 0)  // the program has no normal
      .Register(ATTRIB_TEXCOORD, qvx_attrib_format(1, 2), 12)          // not a vertex attribute type
      .Register(ATTRIB_COLOR, qvx_attrib_format(QVX_GL_UBYTE, 4), 8);
  EXPECT_EQ(buf.GetRegisterCount(), 4);
  EXPECT_EQ(buf.BindTo(p, sizeof(Vertex)), 2);
  EXPECT_TRUE(log.contains('!', "Unsupported type")) << log.dump();
  EXPECT_EQ(log.records()[0].function, "GetGLTypeInfo");
  // The texture coordinate was not bound: give it a constant.
  p->Attribute(p->LocationOfAttribType(ATTRIB_TEXCOORD), tag_vec2_f32{0.5f, 0.5f});
  BindWhite();
  Clear();
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  EXPECT_EQ(centre_of_quad(2), kYellow);
  EXPECT_EQ(centre_of_quad(1), 0u);
  EXPECT_EQ(buf.BindTo(nullptr, 20), 0);
  p->DisableArrayMode();
}

TEST_F(Buffers, CommandListsDrawIndexedAndPlainGeometry) {
  TGLProgram* p = Program();
  BindWhite();

  // Vertex data after a 40-byte prefix that the buffer info's base offset skips.
  TGLAttribBuffer vb;
  ASSERT_NE(vb.AppendLocalData(2, sizeof(Vertex)), nullptr);
  memset(vb.GetLocalData(), 0, 2 * sizeof(Vertex));
  const uint32_t colours[5] = {kRed, kGreen, kBlue, kYellow, kCyan};
  for (int k = 0; k < 5; ++k) add_quad(vb, k, colours[k]);
  vb.Upload(GL_STATIC_DRAW);

  TGLAttribBinder binder;
  binder.SetProgram(p);
  QVX_BUFFER_INFO* info = binder.SetBuffer(vb.GetHandle(), sizeof(Vertex));
  ASSERT_NE(info, nullptr);
  info->base_offset = 2 * sizeof(Vertex);
  ASSERT_NE(binder.AddBinding("aPosition", qvx_attrib_format(QVX_GL_FLOAT, 2), 0), nullptr);
  ASSERT_NE(binder.AddBinding("aColor", qvx_attrib_format(QVX_GL_UBYTE, 4), 8, info), nullptr);
  ASSERT_NE(binder.AddBinding("aTexCoord", qvx_attrib_format(QVX_GL_FLOAT, 2), 12), nullptr);
  EXPECT_EQ(info->GetBindingCount(), 3);
  // A name the program lacks, and a type that is no vertex attribute type, add nothing.
  EXPECT_EQ(binder.AddBinding("aMissing", qvx_attrib_format(QVX_GL_FLOAT, 2), 0), nullptr);
  EXPECT_TRUE(log.contains('!', "Invalid attrib loc")) << log.dump();
  EXPECT_EQ(log.records()[0].function, "AddBinding");
  log.clear();
  EXPECT_EQ(binder.AddBinding("aColor", qvx_attrib_format(2, 4), 8), nullptr);
  EXPECT_EQ(log.size(), 0u) << log.dump();
  EXPECT_EQ(info->GetBindingCount(), 3);
  EXPECT_EQ(binder.GetBuffer(-1), info);  // the info stayed where it was

  // Indices of quad k in strip order as two triangles.
  auto quad_indices = [](int k, uint16_t* out) {
    const uint16_t b = (uint16_t)(4 * k);
    const uint16_t t[6] = {
        b, (uint16_t)(b + 1), (uint16_t)(b + 2), (uint16_t)(b + 2), (uint16_t)(b + 1), (uint16_t)(b + 3)};
    memcpy(out, t, sizeof t);
  };
  TGLIndexBuffer ib;
  quad_indices(2, static_cast<uint16_t*>(ib.AppendLocalData(6, 2)));
  ib.Upload(GL_STATIC_DRAW);

  bool show_third = false;
  TGLCommandList list(&binder);
  EXPECT_EQ(list.GetProgram(), p);
  // quad 0: plain vertices, no indices
  QVX_RENDER_COMMAND* c = list.Add(GL_TRIANGLE_STRIP);
  c->first = 0;
  c->count = 4;
  // quad 1: client-side indices, copied from the caller
  uint16_t idx1[6];
  quad_indices(1, idx1);
  c = list.Add(GL_TRIANGLES, idx1, 6);
  EXPECT_EQ(c->type, (uint32_t)GL_UNSIGNED_SHORT);
  EXPECT_EQ(c->count, 6);
  idx1[0] = 99;  // the command holds its own copy
  // quad 2: indices in a buffer object
  c = list.Add(GL_TRIANGLES);
  c->buffer_id = ib.GetHandle();
  c->type = GL_UNSIGNED_SHORT;
  c->count = 6;
  // quad 3: only while the flag is set
  c = list.Add(GL_TRIANGLE_STRIP, &show_third);
  c->first = 12;
  c->count = 4;
  // quad 4: an index array to be filled by the caller; the stale buffer name beside it must
  // not turn the client pointer into an offset into that buffer
  c = list.Add(GL_TRIANGLES, nullptr, 6);
  quad_indices(4, c->indice);
  c->buffer_id = ib.GetHandle();
  EXPECT_EQ(list.GetCount(), 5);

  for (bool third : {false, true}) {
    SCOPED_TRACE(third);
    show_third = third;
    Clear();
    ib.Bind(GL_ELEMENT_ARRAY_BUFFER);  // left bound by someone else
    EXPECT_EQ(DrawCommandList(&list), 1);
    Dump(third ? "commands-all" : "commands-third-off");
    EXPECT_EQ(centre_of_quad(0), kRed);
    EXPECT_EQ(centre_of_quad(1), kGreen);
    EXPECT_EQ(centre_of_quad(2), kBlue);
    EXPECT_EQ(centre_of_quad(3), third ? kYellow : 0u);
    EXPECT_EQ(centre_of_quad(4), kCyan);
    EXPECT_EQ(gl_read_pixel(32, 8), 0u);  // nothing outside the quads
    GLint bound = -1;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    GLint enabled = 1;
    glGetVertexAttribiv((GLuint)glGetAttribLocation(p->GetHandle(), "aColor"), GL_VERTEX_ATTRIB_ARRAY_ENABLED,
                        &enabled);
    EXPECT_EQ(enabled, 0);
  }

  // A copy draws the same after the original list and binder are gone.
  TGLAttribBinder binder_copy(binder);
  TGLCommandList copy(list);
  copy.binder = &binder_copy;
  list.Clear();
  binder.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  Clear();
  DrawCommandList(&copy);
  EXPECT_EQ(centre_of_quad(1), kGreen);
  EXPECT_EQ(centre_of_quad(4), kCyan);
  EXPECT_EQ(log.size(), 0u) << log.dump();
}

TEST_F(Buffers, CommandListWithoutBinderUsesTheCurrentState) {
  // No binder: the caller has set the program and attributes up; the list only draws.
  TGLProgram* p = Program();
  BindWhite();
  TGLAttribBuffer vb;
  add_quad(vb, 0, kGreen);
  vb.Upload(GL_STATIC_DRAW);
  vb.Register(ATTRIB_POSITION, qvx_attrib_format(QVX_GL_FLOAT, 2), 0)
      .Register(ATTRIB_COLOR, qvx_attrib_format(QVX_GL_UBYTE, 4), 8);
  ASSERT_EQ(vb.BindTo(p, sizeof(Vertex)), 2);
  TGLCommandList list;
  EXPECT_EQ(list.GetProgram(), nullptr);
  QVX_RENDER_COMMAND* c = list.Add(GL_TRIANGLE_STRIP);
  c->count = 4;
  Clear();
  EXPECT_EQ(DrawCommandList(&list), 1);
  EXPECT_EQ(centre_of_quad(0), kGreen);
  EXPECT_EQ(DrawCommandList(nullptr), 1);
  p->DisableArrayMode();
  EXPECT_EQ(log.size(), 0u) << log.dump();
}
