// GL names of wrapper objects: created lazily, shared by copies, deleted by the last holder;
// and the error bracketing around GL calls.
#include <functional>
#include <memory>

#include "gl_fixture.h"

using namespace gltest;

namespace {

// One kind of wrapper: how to make one with a live GL name, copy it, and ask GL whether a
// name still exists.
struct Kind {
  const char* name;
  std::function<TGLObject*()> make;
  std::function<TGLObject*(TGLObject&)> copy;
  std::function<void(TGLObject&, TGLObject&)> assign;
  std::function<GLuint(TGLObject&)> name_of;
  std::function<bool(GLuint)> alive;
};

template <class T>
Kind kind(
    const char* name, std::function<void(T&)> create, std::function<bool(GLuint)> alive,
    std::function<GLuint(T&)> name_of = [](T& o) { return o.GetHandle(); }) {
  return Kind{name,
              [create] {
                T* o = new T();
                create(*o);
                return o;
              },
              [](TGLObject& o) -> TGLObject* { return new T(static_cast<T&>(o)); },
              [](TGLObject& dst, TGLObject& src) { static_cast<T&>(dst) = static_cast<T&>(src); },
              [name_of](TGLObject& o) { return name_of(static_cast<T&>(o)); },
              alive};
}

std::vector<Kind> kinds() {
  static const uint8_t px[4] = {1, 2, 3, 4};
  return {
      kind<TGLTexture2D>(
          "TGLTexture2D",
          [](TGLTexture2D& t) {
            QVX_IMAGE img{};
            QVX_IMAGE_Init(&img, 1, 1, QVX_FOURCC('R', 'G', 'B', 'A'), (void*)px);
            t.SetImage(&img, -1);
          },
          [](GLuint n) { return glIsTexture(n) == GL_TRUE; }),
      kind<TGLTexture3D>(
          "TGLTexture3D", [](TGLTexture3D& t) { t.Bind(); },
          [](GLuint n) { return glIsTexture(n) == GL_TRUE; }),
      kind<TGLVertexShader>(
          "TGLVertexShader", [](TGLVertexShader&) {}, [](GLuint n) { return glIsShader(n) == GL_TRUE; }),
      kind<TGLProgram>(
          "TGLProgram", [](TGLProgram& p) { p.GetHandle(); },
          [](GLuint n) { return glIsProgram(n) == GL_TRUE; }),
      kind<TGLAttribBuffer>(
          "TGLAttribBuffer", [](TGLAttribBuffer& b) { b.Bind(GL_ARRAY_BUFFER); },
          [](GLuint n) { return glIsBuffer(n) == GL_TRUE; }),
      kind<TGLIndexBuffer>(
          "TGLIndexBuffer", [](TGLIndexBuffer& b) { b.Bind(GL_ELEMENT_ARRAY_BUFFER); },
          [](GLuint n) { return glIsBuffer(n) == GL_TRUE; }),
      kind<TGLFrameBufferObject>(
          "TGLFrameBufferObject",
          [](TGLFrameBufferObject& f) {
            f.SetSize(tag_size2_i16{8, 8}, 0);
          },
          [](GLuint n) { return glIsFramebuffer(n) == GL_TRUE; },
          [](TGLFrameBufferObject& f) { return f.GetFrameBuffer(); }),
  };
}

class Objects : public Fixture {};

}  // namespace

TEST_F(Objects, CopiesShareTheNameAndTheLastOneDeletesIt) {
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<TGLObject> original(k.make());
    const GLuint name = k.name_of(*original);
    ASSERT_NE(name, 0u);
    ASSERT_TRUE(k.alive(name));

    // A copy made and destroyed leaves the original's name alone.
    {
      std::unique_ptr<TGLObject> copy(k.copy(*original));
      EXPECT_EQ(k.name_of(*copy), name);
      EXPECT_EQ(copy->GetHandle(), original->GetHandle());
    }
    EXPECT_TRUE(k.alive(name));

    // Assignment over an object with a name of its own: its old name goes (it was the only
    // holder), the original's stays when the assigned object is destroyed.
    {
      std::unique_ptr<TGLObject> other(k.make());
      const GLuint other_name = k.name_of(*other);
      ASSERT_NE(other_name, name);
      k.assign(*other, *original);
      EXPECT_EQ(k.name_of(*other), name);
      EXPECT_FALSE(k.alive(other_name));
      k.assign(*other, *other);  // self-assignment keeps everything
      EXPECT_EQ(k.name_of(*other), name);
    }
    EXPECT_TRUE(k.alive(name));

    // The original may also go first: the copy keeps the name until it goes too.
    std::unique_ptr<TGLObject> survivor(k.copy(*original));
    original.reset();
    EXPECT_TRUE(k.alive(name));
    survivor.reset();
    EXPECT_FALSE(k.alive(name));
  }
  EXPECT_EQ(log.size(), 0u) << log.dump();
}

TEST_F(Objects, NamesAreCreatedOnFirstUseOnly) {
  TGLTexture2D tex;
  TGLProgram prog;
  TGLAttribBuffer buf;
  TGLIndexBuffer idx;
  TGLFrameBufferObject fbo;
  EXPECT_EQ(tex.GetNameHolders(), 0);
  EXPECT_EQ(prog.GetNameHolders(), 0);
  EXPECT_EQ(buf.GetNameHolders(), 0);
  EXPECT_EQ(fbo.GetHandle(), 0u);
  // Copies made before the name exists get names of their own later.
  TGLTexture2D early_copy(tex);
  GLuint a = tex.GetHandle(), b = early_copy.GetHandle();
  EXPECT_NE(a, 0u);
  EXPECT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(tex.GetHandle(), a);  // stable
  EXPECT_NE(prog.GetHandle(), 0u);
  EXPECT_NE(buf.GetHandle(), 0u);
  EXPECT_NE(idx.GetHandle(), 0u);
  // A shader has its name from construction.
  TGLFragmentShader fs;
  EXPECT_NE(fs.GetHandle(), 0u);
  GLint type = 0;
  glGetShaderiv(fs.GetHandle(), GL_SHADER_TYPE, &type);
  EXPECT_EQ(type, GL_FRAGMENT_SHADER);
  TGLShader copy(fs);
  EXPECT_EQ(fs.GetNameHolders(), 2);
}

TEST_F(Objects, ProgramReleasedByNameOutlivesItsWrapper) {
  GLuint name = 0;
  {
    TGLProgram p;
    ASSERT_EQ(p.Build(kVertexSource, kFragmentSource), 1) << log.dump();
    name = p.GetHandle();
    p.SetHandle(0);
    EXPECT_EQ(p.GetHandle() == name, false);  // GetHandle now makes a fresh program
  }
  ASSERT_TRUE(glIsProgram(name));
  GLint linked = 0;
  glGetProgramiv(name, GL_LINK_STATUS, &linked);
  EXPECT_EQ(linked, GL_TRUE);

  // Still draws: a full-screen quad in the vertex colour.
  TGLProgram user;
  user.SetHandle(name);
  user.Analyze();
  const tag_mat4_t proj = pixel_projection(kW, kH);
  user.Uniform("uProjection", 1, &proj);
  user.Uniform("uTexture0", 0);
  BindWhite();
  Clear();
  const Vertex quad[4] = {vtx(0, 0, rgba_word(0, 255, 0, 255)), vtx(kW, 0, rgba_word(0, 255, 0, 255)),
                          vtx(0, kH, rgba_word(0, 255, 0, 255)), vtx(kW, kH, rgba_word(0, 255, 0, 255))};
  TGLAttribBuffer buf;
  buf.Upload(quad, sizeof quad, GL_STATIC_DRAW);
  buf.Register(ATTRIB_POSITION, qvx_attrib_format(QVX_GL_FLOAT, 2), 0)
      .Register(ATTRIB_COLOR, qvx_attrib_format(QVX_GL_UBYTE, 4), 8);
  EXPECT_EQ(buf.BindTo(&user, sizeof(Vertex)), 2);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  EXPECT_EQ(gl_read_pixel(kW / 2, kH / 2), rgba_word(0, 255, 0, 255));
  user.DisableArrayMode();
  user.SetHandle(0);
  glDeleteProgram(name);
  EXPECT_EQ(log.size(), 0u) << log.dump();
}

TEST_F(Objects, GlErrorsAreLoggedAroundTheCallThatRaisedThem) {
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  ASSERT_GT(max_size, 0);
  ASSERT_LT(max_size, 32767);

  struct Case {
    const char* what;
    std::function<int()> run;  // what the operation answers
    int answer;                // uploads answer their failure, other calls go on
    const char* function;
    const char* message;
  };
  TGLAttribBuffer buf;
  TGLTexture2D tex;
  TGLTexture3D cube;
  TGLFrameBufferObject fbo;
  static uint8_t px[4] = {};
  const std::string too_large = "Image of " + std::to_string(max_size + 1) + "x1 is larger than the " +
                                std::to_string(max_size) + " GL takes for a texture";
  const Case cases[] = {
      {"bad usage", [&] { return buf.Upload((GLenum)0x1234); }, 1, "Upload",
       "gl_assert! glBufferData(target, size, data, usage) failed: GL_INVALID_ENUM"},
      {"texture too large",
       [&] {
         QVX_IMAGE img{};
         QVX_IMAGE_Init(&img, 1, 1, QVX_FOURCC('G', 'R', 'E', 'Y'), px);
         img.planes[0].size.width = (int16_t)(max_size + 1);
         img.buffer_size = 0;  // no buffer size known: nothing to check it against
         img.planes[0].data = nullptr;
         return tex.SetImage(&img, -1);
       },
       0, "SetImage", too_large.c_str()},
      {"cube face GL refuses",
       [&] {
         QVX_IMAGE img{};
         QVX_IMAGE_Init(&img, 2, 1, QVX_FOURCC('G', 'R', 'E', 'Y'), px);  // faces are square
         return cube.SetImage(&img, 0);
       },
       0, "SetImage",
       "gl_assert! glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + target, 0, fmt, sz.width, sz.height, 0, "
       "fmt, "
       "GL_UNSIGNED_BYTE, img->planes[0].data) failed: GL_INVALID_VALUE"},
      {"error left by someone else",
       [&] {
         TGLIndexBuffer fresh;
         glEnable(0x1234);  // raises GL_INVALID_ENUM outside the layer
         return (int)(fresh.GetHandle() != 0);
       },
       1, "GetHandle", "Previous GL error detected - GL_INVALID_ENUM"},
      // Destructors report under their own names, whatever helper does the deleting.
      {"error pending when a program goes",
       [&] {
         {
           TGLProgram doomed;
           doomed.GetHandle();
           glEnable(0x1234);
         }
         return 1;
       },
       1, "~TGLProgram", "Previous GL error detected - GL_INVALID_ENUM"},
      {"error pending when a buffer goes",
       [&] {
         {
           TGLAttribBuffer doomed;
           doomed.GetHandle();
           glEnable(0x1234);
         }
         return 1;
       },
       1, "~TGLBufferBase", "Previous GL error detected - GL_INVALID_ENUM"},
      {"frame buffer of a zero size",
       [&] {
         return (int)fbo.SetSize(tag_size2_i16{0, 4}, 0);
       },
       (int)GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    EXPECT_EQ(c.run(), c.answer);
    if (!c.message) {
      EXPECT_EQ(log.size(), 0u) << log.dump();
      continue;
    }
    bool found = false;
    for (const auto& r : log.records())
      if (r.level == '!' && r.message == c.message) {
        found = true;
        EXPECT_EQ(r.function, c.function);
        EXPECT_NE(r.file.find("qvx_gles2"), std::string::npos);
      }
    EXPECT_TRUE(found) << log.dump();
    while (glGetError() != GL_NO_ERROR) {
    }
  }
}
