// Start-up steps of the shaders and programs: every shader of "renderer.gles2_0.shader" read
// from its package file (decrypted with the package key), its includes read the same way from
// beside it, prefixed with the shader header and compiled; every program of
// "renderer.gles2_0.program" whose two shaders exist, linked.
#include <cstring>
#include <string>
#include <thread>

#include "codec.h"
#include "host/qvsvm_core.h"
#include "qvx_gles2.h"
#include "startup/qvsvm_shader_include.h"
#include "stream.h"
#include "system/qvx_system.h"

const char* PackageKey();

namespace {

// Shader sources are a few kilobytes; a larger file is no shader and costs no buffer.
constexpr uint64_t kMaxShaderFileBytes = uint64_t(1) << 20;

// Two package files that replaced the 2D program's shaders.
const char* substituted_alias(const char* source, const char* alias) {
  if (!source || !alias) return alias;
  if (strcmp(source, "src/qvsvm_general_2d.vert") == 0 && strcmp(alias, "qvsvm0014.qvs") == 0)
    return "qvsvm0016.qvs";
  if (strcmp(source, "src/qvsvm_general_2d.frag") == 0 && strcmp(alias, "qvsvm0015.qvs") == 0)
    return "qvsvm0017.qvs";
  return alias;
}

// The decrypted text of a package file; false when it cannot be opened or is too large to
// be a shader.
bool read_package_text(const char* path, std::string* text) {
  QVX_STREAM* in = path ? new_file_stream(path, "rb") : nullptr;
  if (!in) return false;
  // a stream that cannot tell its size (a pipe) is no shader file either
  bool ok =
      stream_get_size(in) >= 0 && stream_size_within(in, kMaxShaderFileBytes, path, "shader source") >= 0;
  if (ok) {
    void* bytes = nullptr;
    QVX_STREAM* plain = new_memory_stream(&bytes);
    const uint64_t got = aes_decrypt(plain, PackageKey(), in);
    text->assign(static_cast<const char*>(bytes), (size_t)got);
    delete_stream(plain);
    svec_free(&bytes);
  }
  delete_stream(in);
  return ok;
}

// The shader text of a package file with its includes, each read as the package file of its
// name in the same folder; false when one of them cannot be read, *missing naming it.
bool read_shader_text(const std::string& file, std::string* text, std::string* missing) {
  std::string plain;
  *missing = file;
  if (!read_package_text(file.c_str(), &plain)) return false;
  const size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : file.substr(0, slash + 1);
  const ShaderIncludeReader read = [&folder](const std::string& name, std::string* out) {
    return read_package_text((folder + name + ".qvs").c_str(), out);
  };
  std::string failed;
  if (ExpandShaderIncludes(plain, read, text, &failed)) return true;
  *missing = folder + failed + " (included by " + file + ")";
  return false;
}

char* rcm_text(const char* text) {
  char* out = nullptr;
  if (text) qv::rcm_strdup(&out, text);
  return out;
}

}  // namespace

void TQVSVM::CreateShaders() {
  std::this_thread::yield();
  qv::qv_var_t list = qv::var_find_dotted(root, "renderer.gles2_0.shader", -1);
  if (qv::var_get_type(list) != qv::QV_TYPE_OBJ) return;
  qv::qv_member* m = qv::var_get_obj(list);
  for (int32_t i = 0; i < qv::rcm_length(m); ++i) {
    const char* type = qv::var_as_cstr(qv::var_find_dotted(m[i].value, "type", -1));
    if (!type) continue;
    if (type[0] != 'f' && type[0] != 'v') {
      log_line('!', __FILE__, "Init", __LINE__, "Unknown shader type %c", type[0]);
      continue;
    }
    const char* src = qv::var_as_cstr(qv::var_find_dotted(m[i].value, "src_file", -1));
    const char* alias = substituted_alias(src, qv::var_as_cstr(qv::var_find_dotted(m[i].value, "alias", -1)));
    char* source_path = JoinBasePath(rcm_text(src));
    char* alias_path = JoinBasePath(rcm_text(alias));
    std::string file = alias_path ? alias_path : std::string(source_path ? source_path : "") + ".qvs";
    std::string text, missing;
    if (read_shader_text(file, &text, &missing)) {
      TGLShader* shader = type[0] == 'f' ? static_cast<TGLShader*>(new TGLFragmentShader)
                                         : static_cast<TGLShader*>(new TGLVertexShader);
      shader->SetSource((std::string(shader_header ? shader_header : "") + text).c_str());
      qv::rcm_named_add(&shaders, m[i].key ? m[i].key : "", shader);
    } else {
      // the configured name for the shader's own file, the included file's path for an include
      const char* shown = missing != file ? missing.c_str() : source_path ? source_path : file.c_str();
      log_line('!', __FILE__, "Init", __LINE__, "Cannot open shader source file %s", shown);
    }
    qv::rcm_free(&source_path);
    qv::rcm_free(&alias_path);
  }
}

void TQVSVM::CreatePrograms() {
  qv::qv_var_t list = qv::var_find_dotted(root, "renderer.gles2_0.program", -1);
  if (qv::var_get_type(list) != qv::QV_TYPE_OBJ) return;
  qv::qv_member* m = qv::var_get_obj(list);
  for (int32_t i = 0; i < qv::rcm_length(m); ++i) {
    auto shader = [&](const char* key) -> TGLShader* {
      const char* name = qv::var_as_cstr(qv::var_find_dotted(m[i].value, key, -1));
      qv::rcm_named_entry* e = name ? qv::rcm_named_find(shaders, name) : nullptr;
      return e ? static_cast<TGLShader*>(e->data) : nullptr;
    };
    TGLShader* vertex = shader("vtx");
    TGLShader* fragment = shader("frag");
    if (!vertex || !fragment) continue;
    TGLProgram* program = new TGLProgram(vertex, fragment);
    qv::rcm_named_add(&programs, m[i].key ? m[i].key : "", program);
    program->Link();
  }
}
