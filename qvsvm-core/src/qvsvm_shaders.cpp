/*
 * Compiles the GLSL programs held here as strings and caches their GL names per EGL context.
 * GetBuiltinShaderProgram matches the name against kBuiltins, takes the current context's record
 * from g_programs and returns the cached program or builds one through a temporary TGLProgram. An
 * entry's position in kBuiltins is also its slot in the record. g_programs is shared by all
 * contexts and has no lock, so calls must not overlap between threads.
 */
#include "qvsvm_shaders.h"

#include <cstring>
#include <vector>

#include "qvsvm_glctx.h"
#include "qvx_gles2.h"

namespace {

// Compiles to highp unless text placed in front of the source has already defined QVP, so one
// source can serve several precisions.
#define QVP_DEFINE "#ifndef QVP\n#   define QVP highp\n#endif\n"
// Has to stand first in a fragment source: GLSL ES accepts #extension only before the first token
// that is not a preprocessor line, such as the precision statement.
#define SAMPLER_DEFINE                               \
  "#ifdef USE_EXTERNAL_TEXTURE\n"                    \
  "#extension GL_OES_EGL_image_external : require\n" \
  "#   define QV_SAMPLER_2D samplerExternalOES\n"    \
  "#else\n"                                          \
  "#   define QV_SAMPLER_2D sampler2D\n"             \
  "#endif\n"

// Passes the camera-space position on unnormalized, because the lens curve is not linear: the
// fragment stage evaluates it from the interpolated position, so even large triangles follow the
// lens. The "#version" text sits in a GLSL comment and has no effect.
const char* const kCamVertex = "// #version 100\n" QVP_DEFINE
                               "attribute QVP vec4 in_position;\n"
                               "attribute QVP vec4 in_color;\n"
                               "uniform QVP mat4 uProjection;\n"
                               "uniform QVP mat4 uCameraPosition;\n"
                               "varying QVP vec4 out_position;\n"
                               "varying QVP vec4 out_color;\n"
                               "void main() {\n"
                               "    out_position = uCameraPosition * in_position;\n"
                               "    out_color = in_color;\n"
                               "    gl_Position = uProjection * in_position;\n"
                               "}\n";

// The curve has no constant term: with powers (a, a², a³, a⁴) an angle of 0.5 gives (0.5, 0.25,
// 0.125, 0.0625), and uCrv = (1, 0, 0, 0) returns r = 0.5. uMapA scales that radius per axis and
// uMapB is the image point of the optical axis. normalize covers all four components, so a
// non-zero w from uCameraPosition would shift the angle.
const char* const kCamFragment = SAMPLER_DEFINE QVP_DEFINE
    "precision QVP float;\n"
    "uniform QV_SAMPLER_2D uTexture0;\n"
    "uniform QVP vec2 uMapA;\n"
    "uniform QVP vec2 uMapB;\n"
    "uniform QVP vec4 uCrv;\n"
    "const QVP vec4 uAxis = vec4(0.0, 0.0, 1.0, 0.0);\n"
    "varying QVP vec4 out_position;\n"
    "varying QVP vec4 out_color;\n"
    "void main() {\n"
    "    QVP float angle = acos(dot(uAxis, normalize(out_position)));\n"
    "    QVP float angle2 = angle * angle;\n"
    "    QVP vec4 va4 = vec4(angle, angle2, angle * angle2, angle2 * angle2);\n"
    "    QVP float r = dot(va4, uCrv);\n"
    "    QVP vec2 tc = r * (normalize(out_position.xy) * uMapA) + uMapB;\n"
    "    gl_FragColor = texture2D(uTexture0, tc) * out_color;\n"
    "}\n";

// Here the lens result becomes the vertex position, with "angle" reused for the radius. Edges
// between vertices stay straight, so the mesh must be fine enough to follow the lens curve.
const char* const kToCamVertex =
    "// #version 100\n" QVP_DEFINE
    "attribute QVP vec4 aPosition;\n"
    "attribute QVP vec4 aColor;\n"
    "attribute QVP vec2 aTexCoord;\n"
    "uniform QVP mat4 uCameraPosition;\n"
    "uniform QVP mat4 uProjection;\n"
    "uniform QVP vec2 uMapA;\n"
    "uniform QVP vec2 uMapB;\n"
    "uniform QVP vec4 uCrv;\n"
    "const QVP vec4 uAxis = vec4(0.0, 0.0, 1.0, 0.0);\n"
    "varying QVP vec4 vColor;\n"
    "varying QVP vec2 vTexCoord;\n"
    "void main() {\n"
    "    QVP vec4 local_pos = uCameraPosition * aPosition;\n"
    "    QVP float angle = acos(dot(uAxis, normalize(local_pos)));\n"
    "    QVP float angle2 = angle * angle;\n"
    "    QVP vec4 va4 = vec4(angle, angle2, angle * angle2, angle2 * angle2);\n"
    "    angle = dot(va4, uCrv);\n"
    "    gl_Position = uProjection * vec4(normalize(local_pos.xy) * angle * uMapA + uMapB, 0.0, 1.0);\n"
    "    vColor = aColor;\n"
    "    vTexCoord = aTexCoord;\n"
    "}\n";

// uGlobalColor has to be set before drawing: GL starts uniforms at zero, which would make the
// output transparent black.
const char* const kToCamFragment = SAMPLER_DEFINE QVP_DEFINE
    "precision QVP float;\n"
    "uniform QV_SAMPLER_2D uTexture0;\n"
    "uniform QVP vec4 uGlobalColor;\n"
    "varying QVP vec4 vColor;\n"
    "varying QVP vec2 vTexCoord;\n"
    "void main() {\n"
    "    gl_FragColor = texture2D(uTexture0, vTexCoord) * vColor * uGlobalColor;\n"
    "}\n";

// The tint is multiplied in per vertex; as it is constant over a draw, interpolation gives the
// same colour as a product per fragment.
const char* const kGeneralVertex = "// #version 100\n" QVP_DEFINE
                                   "attribute QVP vec4 aPosition;\n"
                                   "attribute QVP vec4 aColor;\n"
                                   "attribute QVP vec2 aTexCoord;\n"
                                   "uniform QVP mat4 uProjection;\n"
                                   "uniform QVP vec4 uGlobalColor;\n"
                                   "varying QVP vec4 vColor;\n"
                                   "varying QVP vec2 vTexCoord;\n"
                                   "void main() {\n"
                                   "    vColor = aColor * uGlobalColor;\n"
                                   "    vTexCoord = aTexCoord;\n"
                                   "    gl_Position = uProjection * aPosition;\n"
                                   "}\n";

const char* const kGeneralFragment = SAMPLER_DEFINE QVP_DEFINE
    "precision QVP float;\n"
    "uniform QV_SAMPLER_2D uTexture0;\n"
    "varying QVP vec4 vColor;\n"
    "varying QVP vec2 vTexCoord;\n"
    "void main() {\n"
    "    gl_FragColor = texture2D(uTexture0, vTexCoord) * vColor;\n"
    "}\n";

// This pair has no tint and samples a plain sampler2D, so USE_EXTERNAL_TEXTURE does not affect it.
const char* const kFboVertex = QVP_DEFINE
    "attribute QVP vec4 aPosition;\n"
    "attribute QVP vec4 aColor;\n"
    "attribute QVP vec2 aTexCoord;\n"
    "uniform QVP mat4 uProjection;\n"
    "varying QVP vec4 vColor;\n"
    "varying QVP vec2 vTexCoord;\n"
    "void main() {\n"
    "    vColor = aColor;\n"
    "    vTexCoord = aTexCoord;\n"
    "    gl_Position = uProjection * aPosition;\n"
    "}\n";

const char* const kFboFragment = QVP_DEFINE
    "precision QVP float;\n"
    "uniform sampler2D uTexture0;\n"
    "varying QVP vec4 vColor;\n"
    "varying QVP vec2 vTexCoord;\n"
    "void main() {\n"
    "    gl_FragColor = texture2D(uTexture0, vTexCoord) * vColor;\n"
    "}\n";

struct builtin {
  const char* name;
  const char* vertex;
  const char* fragment;
};

const builtin kBuiltins[] = {
    {"cam", kCamVertex, kCamFragment},
    {"tocam", kToCamVertex, kToCamFragment},
    {"general", kGeneralVertex, kGeneralFragment},
    {"fbo", kFboVertex, kFboFragment},
};
constexpr int kCount = sizeof kBuiltins / sizeof kBuiltins[0];

// The names built in one context.
struct context_programs {
  EGLContext context;
  // Indexed like kBuiltins; 0 means not built yet or failed to build.
  GLuint names[kCount];
};

std::vector<context_programs> g_programs;

// The pointer leads into g_programs and holds only until the next record is added, which may move
// the vector's storage.
context_programs* programs_of_current_context() {
  const EGLContext current = eglGetCurrentContext();
  for (context_programs& p : g_programs)
    if (p.context == current) return &p;
  g_programs.push_back(context_programs{current, {0, 0, 0, 0}});
  return &g_programs.back();
}

// Returns 0 on failure, which leaves the caller's slot empty so that the next request tries again.
GLuint build(const builtin& b) {
  TGLProgram program;
  if (program.Build(b.vertex, b.fragment) != 1) return 0;
  const GLuint name = program.GetHandle();
  program.SetHandle(0);  // the program outlives its wrapper
  return name;
}

}  // namespace

uint32_t GetBuiltinShaderProgram(const char* name) {
  if (!name) return 0;
  for (int i = 0; i < kCount; ++i) {
    if (strcmp(name, kBuiltins[i].name) != 0) continue;
    // Looked up only after the name has matched, so an unknown name adds no record.
    context_programs* p = programs_of_current_context();
    // a context made where a destroyed one stood may reuse its handle, not its programs
    if (p->names[i] && !glIsProgram(p->names[i])) p->names[i] = 0;
    if (!p->names[i]) p->names[i] = build(kBuiltins[i]);
    return p->names[i];
  }
  return 0;
}
