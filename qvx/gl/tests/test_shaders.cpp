// Shaders and programs: compiling, linking, attribute analysis, uniforms, binaries.
#include <string>

#include "gl_fixture.h"

#include <GLES2/gl2ext.h>

using namespace gltest;

namespace {

class Shaders : public Fixture {};

const char* kTrivialFragment = "precision mediump float; void main() { gl_FragColor = vec4(1.0); }";

}  // namespace

TEST_F(Shaders, CompileFailureLogsTheCompilerText) {
  TGLVertexShader vs;
  ASSERT_EQ(vs.SetSource("attribute vec4 p; void main() { gl_Position = p; }"), 1);
  EXPECT_EQ(vs.flags & QVX_SHADER_COMPILED, QVX_SHADER_COMPILED);
  EXPECT_EQ(vs.GetIntParam(GL_SHADER_TYPE), GL_VERTEX_SHADER);

  // The same shader object recompiled with a broken source: 0, the flag cleared, the log says why.
  EXPECT_EQ(vs.SetSource("void main() { gl_Position = undeclared_thing; }"), 0);
  EXPECT_EQ(vs.flags & QVX_SHADER_COMPILED, 0u);
  ASSERT_EQ(log.size(), 1u) << log.dump();
  const auto r = log.records()[0];
  EXPECT_EQ(r.level, '!');
  EXPECT_EQ(r.function, "SetSource");
  EXPECT_EQ(r.message.rfind("Error compiling shader: ", 0), 0u) << r.message;
  EXPECT_NE(r.message.find("undeclared_thing"), std::string::npos) << r.message;
  // The log ends with the compiler's text, not with its terminating zero.
  EXPECT_NE(r.message.back(), '\0');

  // A length limits the source: the broken tail is not seen.
  log.clear();
  const std::string src = "attribute vec4 p; void main() { gl_Position = p; } this is not GLSL";
  EXPECT_EQ(vs.SetSource(src.c_str(), (int)src.find(" this")), 1) << log.dump();
  EXPECT_EQ(vs.SetSource(src.c_str(), -1), 0);
}

TEST_F(Shaders, LinkFailureLogsTheLinkerText) {
  TGLVertexShader vs;
  TGLFragmentShader fs;
  ASSERT_EQ(vs.SetSource("attribute vec4 p; void main() { gl_Position = p; }"), 1);
  // The fragment shader reads a varying the vertex shader never writes.
  ASSERT_EQ(fs.SetSource(
                "precision mediump float; varying vec4 vMissing; void main() { gl_FragColor = vMissing; }"),
            1);
  TGLProgram p(&vs, &fs);
  EXPECT_EQ(p.Link(), 0);
  ASSERT_TRUE(log.contains_text('!', "Error linking program: ")) << log.dump();
  bool has_text = false;
  for (const auto& r : log.records())
    if (r.message.rfind("Error linking program: ", 0) == 0)
      has_text = r.message.size() > strlen("Error linking program: ") && r.function == "Link";
  EXPECT_TRUE(has_text) << log.dump();
  EXPECT_EQ(p.GetAttribCount(), 0);

  // Fix the fragment shader and link again: the shaders are attached once only.
  log.clear();
  ASSERT_EQ(fs.SetSource(kTrivialFragment), 1);
  EXPECT_EQ(p.Link(), 1) << log.dump();
  EXPECT_EQ(p.GetIntParam(GL_ATTACHED_SHADERS), 2);
  EXPECT_EQ(log.size(), 0u) << log.dump();

  // The program does not own these shaders: they outlive it.
  GLuint vname = vs.GetHandle();
  { TGLProgram other(p); }
  EXPECT_TRUE(glIsShader(vname));
}

TEST_F(Shaders, ProgramMayOutliveTheShaderObjectsItWasLinkedFrom) {
  auto vs = std::make_unique<TGLVertexShader>();
  auto fs = std::make_unique<TGLFragmentShader>();
  ASSERT_EQ(vs->SetSource("attribute vec4 p; void main() { gl_Position = p; }"), 1);
  ASSERT_EQ(fs->SetSource(kTrivialFragment), 1);
  const GLuint vname = vs->GetHandle();
  GLuint pname = 0;
  {
    TGLProgram p(vs.get(), fs.get());
    ASSERT_EQ(p.Link(), 1);
    pname = p.GetHandle();
    vs.reset();  // the shader objects go first (their GL shaders stay while attached)
    fs.reset();
    EXPECT_TRUE(glIsShader(vname));
  }
  // Destroying the program detached and freed everything without touching the dead objects.
  EXPECT_FALSE(glIsProgram(pname));
  EXPECT_FALSE(glIsShader(vname));
  EXPECT_EQ(log.size(), 0u) << log.dump();
}

TEST_F(Shaders, BuildReportsShadersThatDoNotCompile) {
  TGLProgram p;
  EXPECT_EQ(p.Build("void main() { gl_Position = nothing; }", kTrivialFragment), 0);
  EXPECT_TRUE(log.contains_text('!', "Error compiling shader: ")) << log.dump();
  EXPECT_TRUE(log.contains_text('!', "Error linking program: ")) << log.dump();
}

// One table for both: what AttribTypeOfName makes of a name, and what Analyze stores for the
// location of an attribute of that name in a linked program.
TEST_F(Shaders, AttribTypesOfNamesAndOfProgramLocations) {
  const struct {
    const char* name;
    int code;
  } table[] = {
      {"in_position", 10}, {"aTexCoord", 40}, {"aTexCoord1", 41}, {"aNormal2", 22},
      {"a_uv", 40},        {"aColor12", 51},  {"aTangent", 30},   {"aJoint", 60},
      {"aWeight3", 71},    {"aVertex", 10},   {"a_vtx", 10},      {"aTxc", 40},
      {"aCol", 50},        {"aNor", 20},      {"aCoord", 0},      {"aFoo7", 0},
  };
  std::string vs = "";
  std::string sum = "vec4 s = vec4(0.0)";
  for (const auto& e : table) {
    vs += std::string("attribute vec4 ") + e.name + ";\n";
    sum += std::string(" + ") + e.name;
  }
  vs += "void main() { " + sum + "; gl_Position = s; }\n";
  GLint max_attribs = 0;
  glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &max_attribs);
  ASSERT_GE(max_attribs, (GLint)(sizeof table / sizeof table[0]));

  TGLProgram p;
  ASSERT_EQ(p.Build(vs.c_str(), kTrivialFragment), 1) << log.dump();
  ASSERT_EQ(p.GetAttribCount(), (int)(sizeof table / sizeof table[0]));
  for (const auto& e : table) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(AttribTypeOfName(e.name), e.code);
    GLint loc = glGetAttribLocation(p.GetHandle(), e.name);
    ASSERT_GE(loc, 0);
    EXPECT_EQ(p.attrib_types[loc], e.code);
    if (e.code) {
      int first = p.LocationOfAttribType(e.code);
      ASSERT_GE(first, 0);
      EXPECT_LE(first, loc);
      EXPECT_EQ(p.attrib_types[first], e.code);
    }
  }
  EXPECT_EQ(p.LocationOfAttribType(99), -1);
  EXPECT_EQ(log.size(), 0u) << log.dump();

  // Names alone: case, limits and the search order.
  const struct {
    const char* name;
    int length;
    int code;
  } names[] = {
      {"POSITION", -1, 10},   {"aNormal2xyz", 7, 20}, {"aNormal2xyz", -1, 22}, {"", -1, 0},
      {"colorcoord", -1, 50}, {"texcolor", -1, 50},   {"coordtex", -1, 40},    {"uv9", 2, 40},
      {"a2position", -1, 10}, {"vtxColor", -1, 50},   {"aPos", -1, 0},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    EXPECT_EQ(AttribTypeOfName(n.name, n.length), n.code);
  }
  EXPECT_EQ(AttribTypeOfName(nullptr), 0);
}

TEST_F(Shaders, AnalyzeSkipsLocationsOutsideTheTable) {
  TGLVertexShader vs;
  TGLFragmentShader fs;
  ASSERT_EQ(vs.SetSource("attribute vec4 aPosition; attribute vec4 aColor;"
                         "void main() { gl_Position = aPosition + aColor; }"),
            1);
  ASSERT_EQ(fs.SetSource(kTrivialFragment), 1);
  TGLProgram p(&vs, &fs);
  glBindAttribLocation(p.GetHandle(), 7, "aPosition");  // beyond the two active attributes
  ASSERT_EQ(p.Link(), 1);
  EXPECT_EQ(p.GetAttribCount(), 2);
  EXPECT_TRUE(log.contains_text('!', "location 7 is out of range")) << log.dump();
  EXPECT_EQ(p.LocationOfAttribType(ATTRIB_POSITION), -1);
  EXPECT_GE(p.LocationOfAttribType(ATTRIB_COLOR), 0);
}

TEST_F(Shaders, UniformsAndConstantAttributesReachTheShader) {
  TGLProgram p;
  ASSERT_EQ(p.Build("attribute vec2 aPosition; attribute vec4 aColor; uniform vec2 uOffset; varying vec4 v;"
                    "void main() { v = aColor; gl_Position = vec4(aPosition + uOffset, 0.0, 1.0); }",
                    "precision mediump float; varying vec4 v; uniform vec4 uTint; uniform vec3 uAdd;"
                    "void main() { gl_FragColor = v * uTint + vec4(uAdd, 0.0); }"),
            1)
      << log.dump();
  const tag_vec2_f32 offset = {0.5f, 0.5f};
  const tag_vec4_f32 tint = {1.0f, 0.5f, 1.0f, 1.0f};
  const tag_vec3_f32 add = {0.0f, 0.0f, 0.25f};
  EXPECT_GE(p.Uniform("uOffset", 1, &offset), 0);
  EXPECT_GE(p.Uniform("uTint", 1, &tint), 0);
  EXPECT_GE(p.Uniform("uAdd", 1, &add), 0);
  EXPECT_EQ(p.Uniform("uNotThere", 1, &tint), -1);  // skipped without a GL error
  EXPECT_EQ(p.Uniform("uNotThere", 3), -1);

  // Constant colour (a byte colour is divided by 255); the positions come from a client array.
  const int color = p.LocationOfAttribType(ATTRIB_COLOR);
  const int pos = p.LocationOfAttribType(ATTRIB_POSITION);
  ASSERT_GE(color, 0);
  ASSERT_GE(pos, 0);
  p.Attribute(color, tag_vec4_u8{255, 255, 0, 255});
  TGLAttribBuffer bound;  // a bound array buffer must not turn the client pointer into an offset
  bound.Bind(GL_ARRAY_BUFFER);
  const tag_vec2_f32 quad[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
  p.Attribute(pos, quad, (int)sizeof(tag_vec2_f32));
  Clear();
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  Dump("uniforms");
  // The quad covers (0, 0)..(1, 1) in clip space: the upper right quarter of the window.
  EXPECT_LE(rgba_distance(gl_read_pixel(3 * kW / 4, 3 * kH / 4), rgba_word(255, 128, 64, 255)), 1);
  EXPECT_EQ(gl_read_pixel(kW / 4, kH / 4), 0u);
  p.DisableArrayMode();
  GLint enabled = 1;
  glGetVertexAttribiv((GLuint)pos, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  EXPECT_EQ(enabled, 0);
  EXPECT_EQ(log.size(), 0u) << log.dump();
}

TEST_F(Shaders, ProgramBinaryLengthAndBytes) {
  TGLProgram p;
  ASSERT_EQ(p.Build(kVertexSource, kFragmentSource), 1);
  GLint formats = 0;
  glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS_OES, &formats);
  while (glGetError() != GL_NO_ERROR) {
  }
  log.clear();
  const int length = p.SaveBinary(nullptr, 0, nullptr);
  if (formats <= 0) {
    // No binary formats: whatever the driver answers, nothing is written anywhere.
    GTEST_SKIP() << "driver offers no program binary formats";
  }
  ASSERT_GT(length, 0) << log.dump();
  EXPECT_EQ(p.SaveBinary(nullptr, 100, nullptr), length);  // no destination: the length only
  std::vector<uint8_t> bin((size_t)length + 16, 0xCD);
  GLenum fmt = 0;
  EXPECT_EQ(p.SaveBinary(bin.data(), length, &fmt), length);
  EXPECT_NE(fmt, 0u);
  EXPECT_EQ(bin[(size_t)length], 0xCD);                          // nothing beyond the given size
  EXPECT_EQ(p.SaveBinary(bin.data(), length, nullptr), length);  // the format may be left out
  EXPECT_EQ(log.size(), 0u) << log.dump();
}
