#include "qvx_gles2.h"

#include <EGL/egl.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "image/qvi.h"
#include "qvx_gl_array.h"
#include "qvx_gl_errors.h"
#include "system/qvx_system.h"

namespace arr = qvx_gl_arr;

// ---------------------------------------------------------------------------------------------
// GL call bracketing
// ---------------------------------------------------------------------------------------------

namespace {

// An unknown code reads "(null)", as printf shows a null text.
const char* gl_error_text(GLenum code) {
  const char* name = qvx_gl_errors::GlErrorName(code);
  return name ? name : "(null)";
}

void gl_check_before(const char* file, const char* function, int line) {
  GLenum e = glGetError();
  if (e != GL_NO_ERROR)
    log_line('!', file, function, line, "Previous GL error detected - %s", gl_error_text(e));
}

// True when the call took.
bool gl_check_after(const char* file, const char* function, int line, const char* call) {
  GLenum e = glGetError();
  if (e == GL_NO_ERROR) return true;
  log_line('!', file, function, line, "gl_assert! %s failed: %s", call, gl_error_text(e));
  return false;
}

}  // namespace

// GL_CALL_AS logs under a given call text where the code's own wording differs from it.
#define GL_CALL_AS(text, ...)                           \
  do {                                                  \
    gl_check_before(__FILE__, __func__, __LINE__);      \
    __VA_ARGS__;                                        \
    gl_check_after(__FILE__, __func__, __LINE__, text); \
  } while (0)
#define GL_CALL(...) GL_CALL_AS(#__VA_ARGS__, __VA_ARGS__)
// The same, reported under the name of the public operation a helper serves.
#define GL_CALL_IN(function, ...)                               \
  do {                                                          \
    gl_check_before(__FILE__, function, __LINE__);              \
    __VA_ARGS__;                                                \
    gl_check_after(__FILE__, function, __LINE__, #__VA_ARGS__); \
  } while (0)

#define GL_CALL_IN_AS(function, text, ...)              \
  do {                                                  \
    gl_check_before(__FILE__, function, __LINE__);      \
    __VA_ARGS__;                                        \
    gl_check_after(__FILE__, function, __LINE__, text); \
  } while (0)

#define GL_WARN(function, ...) log_line('!', __FILE__, function, __LINE__, __VA_ARGS__)

// ---------------------------------------------------------------------------------------------
// Names and formats
// ---------------------------------------------------------------------------------------------

int AttribTypeOfName(const char* name, int length) {
  if (!name) return ATTRIB_UNKNOWN;
  size_t n = 0;
  while ((length < 0 || (int)n < length) && name[n]) ++n;
  std::string lower(name, n);
  for (char& c : lower) c = (char)tolower((unsigned char)c);

  static const struct {
    const char* word;
    int code;
  } words[] = {
      {"position", ATTRIB_POSITION}, {"normal", ATTRIB_NORMAL},   {"tangent", ATTRIB_TANGENT},
      {"color", ATTRIB_COLOR},       {"coord", ATTRIB_TEXCOORD},  {"joint", ATTRIB_JOINT},
      {"weight", ATTRIB_WEIGHT},     {"vertex", ATTRIB_POSITION}, {"vtx", ATTRIB_POSITION},
      {"uv", ATTRIB_TEXCOORD},       {"txc", ATTRIB_TEXCOORD},    {"col", ATTRIB_COLOR},
      {"nor", ATTRIB_NORMAL},
  };
  int code = ATTRIB_UNKNOWN;
  size_t end = 0;
  for (const auto& w : words) {
    size_t at = lower.find(w.word);
    if (at == std::string::npos) continue;
    if (w.code == ATTRIB_TEXCOORD && !strcmp(w.word, "coord") && lower.find("tex") == std::string::npos)
      continue;
    code = w.code;
    end = at + strlen(w.word);
    break;
  }
  if (code == ATTRIB_UNKNOWN) return code;
  for (size_t i = end; i < lower.size(); ++i)
    if (lower[i] >= '0' && lower[i] <= '9') code |= lower[i] - '0';
  return code;
}

static uint32_t fourcc_of(const char* s) { return QVX_FOURCC(s[0], s[1], s[2], s[3]); }

GLenum get_gl_format(uint32_t fourcc) {
  static const struct {
    const char* code;
    GLenum format;
  } formats[] = {
      {"Y8  ", GL_LUMINANCE}, {"GRAY", GL_LUMINANCE}, {"GREY", GL_LUMINANCE}, {"YA  ", GL_LUMINANCE_ALPHA},
      {"RGB ", GL_RGB},       {"RGB3", GL_RGB},       {"RGB8", GL_RGB},       {"RGB4", GL_RGBA},
      {"RGBA", GL_RGBA},
  };
  for (const auto& f : formats)
    if (fourcc_of(f.code) == fourcc) return f.format;
  GL_WARN("get_gl_format", "Pixel format %c%c%c%c is not supported", (char)(fourcc & 0xFF),
          (char)((fourcc >> 8) & 0xFF), (char)((fourcc >> 16) & 0xFF), (char)((fourcc >> 24) & 0xFF));
  return 0;
}

static int bytes_per_pixel(GLenum format) {
  switch (format) {
    case GL_LUMINANCE:
      return 1;
    case GL_LUMINANCE_ALPHA:
      return 2;
    case GL_RGB:
      return 3;
    default:
      return 4;
  }
}

// ---------------------------------------------------------------------------------------------
// TGLObject: one GL name, shared between copies
// ---------------------------------------------------------------------------------------------

struct TGLNameShare {
  std::atomic<int> holders;
};

TGLObject::TGLObject() : handle(0), share_(nullptr) {}

TGLObject::TGLObject(const TGLObject& other) : handle(0), share_(nullptr) { ShareName(other); }

TGLObject& TGLObject::operator=(const TGLObject& other) {
  if (this == &other || SharesNameWith(other)) return *this;
  LeaveName();
  handle = 0;
  ShareName(other);
  return *this;
}

TGLObject::~TGLObject() { LeaveName(); }

GLuint TGLObject::GetHandle() { return handle; }

bool TGLObject::SharesNameWith(const TGLObject& other) const {
  return handle && handle == other.handle && share_ && share_ == other.share_;
}

int TGLObject::GetNameHolders() const {
  if (!handle) return 0;
  return share_ ? share_->holders.load() : 1;
}

bool TGLObject::LeaveName() {
  if (!share_) return handle != 0;
  bool last = share_->holders.fetch_sub(1) == 1;
  if (last) delete share_;
  share_ = nullptr;
  return last;
}

void TGLObject::OwnName(GLuint name) {
  LeaveName();
  handle = name;
}

void TGLObject::ShareName(const TGLObject& other) {
  handle = other.handle;
  share_ = nullptr;
  if (!other.handle) return;
  if (!other.share_) other.share_ = new TGLNameShare{{1}};
  other.share_->holders.fetch_add(1);
  share_ = other.share_;
}

// ---------------------------------------------------------------------------------------------
// Textures
// ---------------------------------------------------------------------------------------------

// A private copy of an image record: an owned pixel buffer is duplicated and the planes moved
// onto the copy, so two records never free one buffer.
static void copy_image(QVX_IMAGE* dst, const QVX_IMAGE* src) {
  *dst = *src;
  if (!(src->flags & QVX_IMAGE_OWNS_BUFFER) || !src->planes[0].data) return;
  const uint8_t* base = static_cast<const uint8_t*>(src->planes[0].data);
  uint8_t* copy = static_cast<uint8_t*>(malloc(src->buffer_size ? src->buffer_size : 1));
  if (!copy) {
    dst->flags &= (uint8_t)~QVX_IMAGE_OWNS_BUFFER;
    for (auto& p : dst->planes) p.data = nullptr;
    return;
  }
  memcpy(copy, base, src->buffer_size);
  for (int i = 0; i < 4; ++i)
    if (src->planes[i].data)
      dst->planes[i].data = copy + (static_cast<const uint8_t*>(src->planes[i].data) - base);
}

TQVTexture::TQVTexture() : flags(0) { memset(&image, 0, sizeof image); }

// The record is its pending load's until the load has ended.
static void wait_pending(const TQVTexture& t) {
  if (t.pending_load.valid()) t.pending_load.wait();
}

TQVTexture::TQVTexture(const TQVTexture& other) : TGLObject(other), flags(other.flags) {
  wait_pending(other);
  copy_image(&image, &other.image);
}

TQVTexture& TQVTexture::operator=(const TQVTexture& other) {
  if (this == &other) return *this;
  wait_pending(other);
  wait_pending(*this);
  pending_load = {};
  if (!SharesNameWith(other)) {
    if (handle && LeaveName()) GL_CALL(glDeleteTextures(1, &handle));
    handle = 0;
    TGLObject::operator=(other);
  }
  flags = other.flags;
  QVX_IMAGE_Free(&image);
  copy_image(&image, &other.image);
  return *this;
}

TQVTexture::~TQVTexture() {
  pending_load = {};  // waits for its task, which writes the record freed below
  if (handle && LeaveName()) GL_CALL(glDeleteTextures(1, &handle));
  handle = 0;
  QVX_IMAGE_Free(&image);
}

GLuint TQVTexture::GetHandle() {
  if (!handle) GL_CALL(glGenTextures(1, &handle));
  return handle;
}

void TQVTexture::RememberImage(const QVX_IMAGE* img) {
  if (img == &image) return;
  QVX_IMAGE_Free(&image);
  image = *img;
  image.flags &= (uint8_t)~QVX_IMAGE_OWNS_BUFFER;  // the caller's pixels stay the caller's
  QVX_IMAGE_DataToOffset(&image);
}

void TQVTexture::SetKeepImageData(bool keep) {
  if (keep)
    flags |= QVX_TEXTURE_KEEP_IMAGE;
  else
    flags &= ~QVX_TEXTURE_KEEP_IMAGE;
}

int TQVTexture::LoadFromFile(const char* path, int target) {
  if (!path) return 0;
  QVX_STREAM* stream = new_file_stream(path, "rb");
  if (!stream) return 0;
  int r = LoadFromStream(stream, target, nullptr, nullptr);
  delete_stream(stream);
  return r;
}

int TQVTexture::PreLoadFromFile(const char* path) {
  pending_load = {};
  QVX_IMAGE_Free(&image);  // a kept buffer; the decode replaces the record
  std::string copied = path ? path : "";
  pending_load = std::async(std::launch::async, [this, copied] {
    QVX_STREAM* stream = new_file_stream(copied.c_str(), "rb");
    if (!stream) return 0;
    const int r = (int)std::min<int64_t>(QVX_IMAGE_LoadFromStream(&image, stream, nullptr, nullptr), INT_MAX);
    delete_stream(stream);
    return r;
  });
  return 1;
}

int FinishTexturePreload(TQVTexture* texture) {
  if (!texture || !texture->pending_load.valid()) return 0;
  const int loaded = std::move(texture->pending_load).get();
  QVX_IMAGE& image = texture->image;
  const int r = loaded >= 1 ? texture->SetImage(&image, GL_TEXTURE_2D) : 0;
  if (r) {
    QVX_IMAGE_DataToOffset(&image);  // frees an owned buffer; the sizes stay for the glyphs
  } else {
    QVX_IMAGE_Free(&image);
    memset(&image, 0, sizeof image);
  }
  return r;
}

int LoadImageToTexture(TQVTexture* texture, const char* path, int target) {
  if (!texture) return 0;
  FinishTexturePreload(texture);
  return texture->LoadFromFile(path, target);
}

int TQVTexture::LoadFromStream(QVX_STREAM* stream, int target, QVX_IMAGE_CHUNK_CB cb, void* user) {
  // decoded aside: a stream that fails, or an upload GL refuses, leaves the texture as it was
  QVX_IMAGE decoded{};
  if (!stream || QVX_IMAGE_LoadFromStream(&decoded, stream, cb, user) <= 0) return 0;
  const int r = SetImage(&decoded, target);  // remembers the record without its pixels
  if (r && (flags & QVX_TEXTURE_KEEP_IMAGE)) {
    QVX_IMAGE_Free(&image);
    image = decoded;  // the pixels and their ownership
  } else {
    QVX_IMAGE_Free(&decoded);
  }
  return r;
}

namespace {

// Rows of plane 0 ready for glTexImage2D: the unpack alignment that matches the plane's row
// stride, or a tightly packed copy when no alignment does (ES 2 has no row length setting).
// Rows that would reach past the image's buffer are refused (ok false, logged).
struct upload_rows {
  const void* data = nullptr;
  GLint alignment = 1;
  bool ok = true;
  std::vector<uint8_t> packed;

  upload_rows(const QVX_IMAGE* img, GLenum format) {
    const QVX_PXL_PLANE& plane = img->planes[0];
    data = plane.data;
    const int64_t w = plane.size.width, h = plane.size.height;
    const int64_t tight = w * bytes_per_pixel(format);
    int64_t stride = plane.stride.y;
    if (!data || w <= 0 || h <= 0) return;
    if (stride == 0) stride = tight;
    if (stride > 0 && stride < tight)
      stride = tight;  // overlapping rows cannot be meant: take them as tightly packed
    for (GLint a : {1, 2, 4, 8}) {
      if ((tight + a - 1) / a * a == stride) {
        alignment = a;
        // GL reads whole rows except for the last one, which ends after its pixels.
        fits(img, stride * (h - 1) + tight, w, h);
        return;
      }
    }
    // A mirrored plane (negative row step) reads rows below its data pointer; in a buffer the
    // record owns, plane 0 starts the buffer, so nothing lies there.
    const int64_t span = (stride < 0 ? -stride : stride) * (h - 1) + tight;
    if (stride > 0 && !fits(img, span, w, h)) return;
    if (stride < 0 && (img->flags & QVX_IMAGE_OWNS_BUFFER) && h > 1 && !fits(img, INT32_MAX + span, w, h))
      return;
    packed.resize((size_t)(tight * h));
    const uint8_t* src = plane.data;
    for (int64_t r = 0; r < h; ++r) memcpy(&packed[(size_t)(r * tight)], src + r * stride, (size_t)tight);
    data = packed.data();
  }

  bool fits(const QVX_IMAGE* img, int64_t bytes, int64_t w, int64_t h) {
    if (img->buffer_size == 0 || bytes <= (int64_t)img->buffer_size) return true;
    GL_WARN("SetImage", "Pixel data of %lldx%lld needs %lld bytes, the buffer has %u", (long long)w,
            (long long)h, (long long)bytes, img->buffer_size);
    ok = false;
    return false;
  }
};

// Uploads one face with the unpack alignment its rows need, then puts the caller's back;
// false when GL refused the upload.
bool tex_image_aligned(GLenum face, const char* call_text, GLenum fmt, tag_size2_i16 sz,
                       const upload_rows& rows) {
  GLint previous_alignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &previous_alignment);
  GL_CALL_IN("SetImage", glPixelStorei(GL_UNPACK_ALIGNMENT, rows.alignment));
  gl_check_before(__FILE__, "SetImage", __LINE__);
  glTexImage2D(face, 0, fmt, sz.width, sz.height, 0, fmt, GL_UNSIGNED_BYTE, rows.data);
  const bool took = gl_check_after(__FILE__, "SetImage", __LINE__, call_text);
  GL_CALL_IN("SetImage", glPixelStorei(GL_UNPACK_ALIGNMENT, previous_alignment));
  return took;
}

// GL's largest texture side for the kind of texture bound.
bool fits_gl_limit(GLenum bound, tag_size2_i16 sz) {
  GLint limit = 0;
  glGetIntegerv(bound == GL_TEXTURE_CUBE_MAP ? GL_MAX_CUBE_MAP_TEXTURE_SIZE : GL_MAX_TEXTURE_SIZE, &limit);
  if (limit <= 0 || (sz.width <= limit && sz.height <= limit)) return true;
  GL_WARN("SetImage", "Image of %dx%d is larger than the %d GL takes for a texture", sz.width, sz.height,
          (int)limit);
  return false;
}

// Plane 0 of the image into one face of the texture: bound to `bound`, uploaded to `face`.
// False (logged) for a size beyond GL's limit, rows past the image's buffer or an upload GL
// refused; the texture then keeps what it held.
bool upload_face(GLuint handle, GLenum bound, GLenum face, GLenum fmt, const QVX_IMAGE* img,
                 const char* call_text) {
  GL_CALL_IN("SetImage", glBindTexture(bound, handle));
  const tag_size2_i16 sz = img->planes[0].size;
  if (!fits_gl_limit(bound, sz)) return false;
  upload_rows rows(img, fmt);
  return rows.ok && tex_image_aligned(face, call_text, fmt, sz, rows);
}

// Linear filtering, clamped edges: what every cube face is sampled with.
void set_cube_parameters() {
  GL_CALL_IN("SetImage", glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR));
  GL_CALL_IN("SetImage", glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR));
  GL_CALL_IN("SetImage", glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE));
  GL_CALL_IN("SetImage", glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE));
}

}  // namespace

TGLTexture2D::TGLTexture2D() = default;
TGLTexture2D::TGLTexture2D(const TGLTexture2D& other) = default;
TGLTexture2D& TGLTexture2D::operator=(const TGLTexture2D& other) = default;
TGLTexture2D::~TGLTexture2D() = default;

int TGLTexture2D::SetImage(const QVX_IMAGE* img, int target) {
  if (!img) return 0;
  GLenum fmt = get_gl_format(img->pixel_format);
  if (!fmt) return 0;  // before any GL call
  if (target == -1) target = GL_TEXTURE_2D;
  const GLenum bound = (target == GL_TEXTURE_2D) ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP;
  if (!upload_face(
          GetHandle(), bound, target, fmt, img,
          "glTexImage2D(target, 0, fmt, sz.width, sz.height, 0, fmt, GL_UNSIGNED_BYTE, img->planes[0].data)"))
    return 0;
  if (bound == GL_TEXTURE_2D) {
    GL_CALL(glTexParameteri(bound, GL_TEXTURE_MAG_FILTER, GL_LINEAR));
    GL_CALL(glTexParameteri(bound, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR));
    GL_CALL(glGenerateMipmap(bound));
  } else {
    set_cube_parameters();
  }
  RememberImage(img);
  return 1;
}

int TGLTexture2D::LoadFromStream(QVX_STREAM* stream, QVX_IMAGE_CHUNK_CB cb, void* user) {
  return TQVTexture::LoadFromStream(stream, GL_TEXTURE_2D, cb, user);
}

void TGLTexture2D::Bind() { GL_CALL(glBindTexture(GL_TEXTURE_2D, GetHandle())); }

TGLTexture3D::TGLTexture3D() = default;
TGLTexture3D::TGLTexture3D(const TGLTexture3D& other) = default;
TGLTexture3D& TGLTexture3D::operator=(const TGLTexture3D& other) = default;
TGLTexture3D::~TGLTexture3D() = default;

int TGLTexture3D::SetImage(const QVX_IMAGE* img, int target) {
  if (!img) return 0;
  GLenum fmt = get_gl_format(img->pixel_format);
  if (!fmt) return 0;
  if (!upload_face(
          GetHandle(), GL_TEXTURE_CUBE_MAP, GL_TEXTURE_CUBE_MAP_POSITIVE_X + target, fmt, img,
          "glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + target, 0, fmt, sz.width, sz.height, 0, fmt, "
          "GL_UNSIGNED_BYTE, img->planes[0].data)"))
    return 0;
  set_cube_parameters();
  RememberImage(img);
  return 1;
}

void TGLTexture3D::Bind() { GL_CALL(glBindTexture(GL_TEXTURE_CUBE_MAP, GetHandle())); }

void QVX_IMAGE_SetTextureName(QVX_IMAGE* img, int32_t name) {
  if (img) memcpy(img->planes[0].reserved, &name, sizeof name);
}

int32_t QVX_IMAGE_GetTextureName(const QVX_IMAGE* img) {
  int32_t name = 0;
  if (img) memcpy(&name, img->planes[0].reserved, sizeof name);
  return name;
}

int QVX_IMAGE_BindTextures(const QVX_IMAGE* img, int unit) {
  int32_t name = QVX_IMAGE_GetTextureName(img);
  if (name == 0 || name == INT32_MIN) return 0;
  if (unit >= 0) GL_CALL(glActiveTexture(GL_TEXTURE0 + unit));
  if (name > 0)
    GL_CALL(glBindTexture(GL_TEXTURE_2D, (GLuint)name));
  else
    GL_CALL(glBindTexture(GL_TEXTURE_EXTERNAL_OES, (GLuint)-name));
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Shaders
// ---------------------------------------------------------------------------------------------

TGLShader::TGLShader(GLenum type) : flags(0) {
  GLuint name = 0;
  GL_CALL(name = glCreateShader(type));
  OwnName(name);
}

TGLShader::TGLShader(const TGLShader& other) : TGLObject(other), flags(other.flags) {}

TGLShader& TGLShader::operator=(const TGLShader& other) {
  if (this == &other) return *this;
  if (!SharesNameWith(other)) {
    if (handle && LeaveName()) GL_CALL(glDeleteShader(handle));
    handle = 0;
    TGLObject::operator=(other);
  }
  flags = other.flags;
  return *this;
}

TGLShader::~TGLShader() {
  if (handle && LeaveName()) GL_CALL(glDeleteShader(handle));
  handle = 0;
}

GLint TGLShader::GetIntParam(GLenum pname) {
  GLint info = 0;
  GL_CALL(glGetShaderiv(handle, pname, &info));
  return info;
}

int TGLShader::SetSource(const char* code, int length) {
  if (!handle || !code) return 0;
  GLuint shader = handle;
  const GLint len = length;
  GL_CALL_AS("glShaderSource(shader, 1, &code, (length == -1) ? NULL : &length)",
             glShaderSource(shader, 1, &code, (length == -1) ? nullptr : &len));
  GL_CALL(glCompileShader(shader));
  if (GetIntParam(GL_COMPILE_STATUS)) {
    flags |= QVX_SHADER_COMPILED;
    return 1;
  }
  flags &= ~QVX_SHADER_COMPILED;
  std::string info;
  GLint n = GetIntParam(GL_INFO_LOG_LENGTH);
  if (n >= 2) {
    std::vector<char> buf((size_t)n, 0);
    GLsizei got = 0;
    GL_CALL(glGetShaderInfoLog(shader, n, &got, buf.data()));
    info.assign(buf.data(), (size_t)(got > 0 && got < n ? got : n - 1));
  }
  GL_WARN("SetSource", "Error compiling shader: %s", info.c_str());
  return 0;
}

TGLVertexShader::TGLVertexShader() : TGLShader(GL_VERTEX_SHADER) {}
TGLFragmentShader::TGLFragmentShader() : TGLShader(GL_FRAGMENT_SHADER) {}

// ---------------------------------------------------------------------------------------------
// Programs
// ---------------------------------------------------------------------------------------------

static bool shader_attached(GLuint program, GLuint shader) {
  GLint count = 0;
  glGetProgramiv(program, GL_ATTACHED_SHADERS, &count);
  if (count <= 0) return false;
  std::vector<GLuint> names((size_t)count);
  glGetAttachedShaders(program, count, nullptr, names.data());
  for (GLuint n : names)
    if (n == shader) return true;
  return false;
}

TGLProgram::TGLProgram()
    : shaders{nullptr, nullptr}, attrib_types(nullptr), location_data(nullptr), owns_shaders_(false) {}

TGLProgram::TGLProgram(TGLShader* vertex, TGLShader* fragment)
    : shaders{vertex, fragment}, attrib_types(nullptr), location_data(nullptr), owns_shaders_(false) {}

TGLProgram::TGLProgram(const TGLProgram& other)
    : TGLObject(other),
      shaders{other.shaders[0], other.shaders[1]},
      attrib_types(nullptr),
      location_data(nullptr),
      owns_shaders_(other.owns_shaders_) {
  if (owns_shaders_)
    for (auto& s : shaders)
      if (s) s = new TGLShader(*s);
  attrib_types = arr::copy_of(other.attrib_types);
  // Per-location data belongs to one program object; a copy starts without.
  if (arr::length(other.location_data) > 0) {
    location_data = arr::resize(&location_data, arr::length(other.location_data));
    if (location_data) memset(location_data, 0, (size_t)arr::size(location_data));
  }
}

TGLProgram& TGLProgram::operator=(const TGLProgram& other) {
  if (this == &other) return *this;
  TGLProgram copy(other);
  DropProgram();
  DropOwnedShaders();
  TGLObject::operator=(copy);
  shaders[0] = copy.shaders[0];
  shaders[1] = copy.shaders[1];
  owns_shaders_ = copy.owns_shaders_;
  copy.shaders[0] = copy.shaders[1] = nullptr;
  copy.owns_shaders_ = false;
  std::swap(attrib_types, copy.attrib_types);
  std::swap(location_data, copy.location_data);
  return *this;
}

TGLProgram::~TGLProgram() {
  DropProgram();
  DropOwnedShaders();
}

void TGLProgram::DropProgram() {
  if (handle && LeaveName()) {
    // Detach by the names GL reports: the caller's shader objects may already be gone.
    GLint count = 0;
    glGetProgramiv(handle, GL_ATTACHED_SHADERS, &count);
    std::vector<GLuint> attached((size_t)(count > 0 ? count : 0));
    if (count > 0) glGetAttachedShaders(handle, count, nullptr, attached.data());
    // Reported as the destructor's, whichever of destruction or assignment drops the name.
    for (GLuint shader : attached)
      GL_CALL_IN_AS("~TGLProgram", "glDetachShader(handle, shaders[i]->GetHandle())",
                    glDetachShader(handle, shader));
    GL_CALL_IN("~TGLProgram", glDeleteProgram(handle));
  }
  handle = 0;
  arr::release(&attrib_types);
  for (int64_t i = arr::length(location_data) - 1; i >= 0; --i) free(location_data[i]);
  arr::release(&location_data);
}

void TGLProgram::DropOwnedShaders() {
  if (owns_shaders_)
    for (auto& s : shaders) delete s;
  if (owns_shaders_) shaders[0] = shaders[1] = nullptr;
  owns_shaders_ = false;
}

GLuint TGLProgram::GetHandle() {
  if (!handle) {
    GLuint name = 0;
    GL_CALL(name = glCreateProgram());
    OwnName(name);
  }
  return handle;
}

void TGLProgram::SetHandle(GLuint name) {
  LeaveName();  // the old program stays alive: whoever took its name owns it now
  handle = name;
}

GLint TGLProgram::GetIntParam(GLenum pname) {
  GLint info = 0;
  GL_CALL(glGetProgramiv(GetHandle(), pname, &info));
  return info;
}

int TGLProgram::Link() {
  GLuint program = GetHandle();
  for (int i = 0; i < 2; ++i)
    if (shaders[i] && !shader_attached(program, shaders[i]->GetHandle()))
      GL_CALL(glAttachShader(program, shaders[i]->GetHandle()));
  GL_CALL(glLinkProgram(program));
  if (GetIntParam(GL_LINK_STATUS)) {
    Analyze();
    return 1;
  }
  std::string info;
  GLint n = GetIntParam(GL_INFO_LOG_LENGTH);
  if (n >= 2) {
    std::vector<char> buf((size_t)n, 0);
    GLsizei got = 0;
    GL_CALL(glGetProgramInfoLog(program, n, &got, buf.data()));
    info.assign(buf.data(), (size_t)(got > 0 && got < n ? got : n - 1));
  }
  GL_WARN("Link", "Error linking program: %s", info.c_str());
  return 0;
}

int TGLProgram::Build(const char* vertex_source, const char* fragment_source, const char*) {
  DropOwnedShaders();
  shaders[0] = new TGLVertexShader();
  shaders[1] = new TGLFragmentShader();
  owns_shaders_ = true;
  int ok_v = shaders[0]->SetSource(vertex_source, -1);
  int ok_f = shaders[1]->SetSource(fragment_source, -1);
  int linked = Link();
  return ok_v && ok_f && linked;
}

int TGLProgram::Analyze() {
  GLuint program = GetHandle();
  GLint n = GetIntParam(GL_ACTIVE_ATTRIBUTES);
  GLint m = GetIntParam(GL_ACTIVE_ATTRIBUTE_MAX_LENGTH);
  if (n < 0) n = 0;
  for (int64_t i = arr::length(location_data) - 1; i >= 0; --i) free(location_data[i]);
  arr::resize(&attrib_types, n);
  arr::resize(&location_data, n);
  if (attrib_types) memset(attrib_types, 0, (size_t)arr::size(attrib_types));
  if (location_data) memset(location_data, 0, (size_t)arr::size(location_data));
  std::vector<char> name((size_t)(m > 0 ? m : 1) + 1, 0);
  for (GLint i = 0; i < n; ++i) {
    GLsizei len = 0;
    GLint size = 0;
    GLenum type = 0;
    name[0] = 0;
    GL_CALL(
        glGetActiveAttrib(program, (GLuint)i, (GLsizei)(name.size() - 1), &len, &size, &type, name.data()));
    GLint loc = -1;
    GL_CALL(loc = glGetAttribLocation(program, name.data()));
    if (loc < 0 || loc >= n || !attrib_types) {
      GL_WARN("Analyze", "Attribute #%d location %d is out of range", i, loc);
      continue;
    }
    attrib_types[loc] = (uint8_t)AttribTypeOfName(name.data(), len);
  }
  return n;
}

int TGLProgram::GetAttribCount() const { return (int)arr::length(attrib_types); }

int TGLProgram::SaveBinary(void* dst, int dst_size, GLenum* bin_format) {
  static const PFNGLGETPROGRAMBINARYOESPROC get_binary =
      reinterpret_cast<PFNGLGETPROGRAMBINARYOESPROC>(eglGetProcAddress("glGetProgramBinaryOES"));
  if (!get_binary) return 0;
  if (!dst || dst_size == 0) return GetIntParam(GL_PROGRAM_BINARY_LENGTH_OES);
  GLsizei length = 0;
  GLenum local_format = 0;
  GL_CALL_AS("glGetProgramBinaryOES(GetHandle(), dst_size, &length, bin_format, dst)",
             get_binary(GetHandle(), dst_size, &length, bin_format ? bin_format : &local_format, dst));
  return length;
}

int TGLProgram::LoadBinary(const void* data, int length, GLenum bin_format) {
  // resolved once for the process
  static const PFNGLPROGRAMBINARYOESPROC load_binary =
      reinterpret_cast<PFNGLPROGRAMBINARYOESPROC>(eglGetProcAddress("glProgramBinaryOES"));
  if (!load_binary || !data || length <= 0) {
    GL_WARN("LoadBinary", "no program binary to load");
    return 0;
  }
  GL_CALL_AS("glProgramBinaryOES(GetHandle(), bin_format, data, length)",
             load_binary(GetHandle(), bin_format, data, length));
  if (!GetIntParam(GL_LINK_STATUS)) {
    GL_WARN("LoadBinary", "the driver refused the program binary (format 0x%x, %d bytes)", bin_format,
            length);
    return 0;
  }
  Analyze();
  return 1;
}

void TGLProgram::Use() { GL_CALL(glUseProgram(GetHandle())); }

GLint TGLProgram::GetUniformLocation(const char* name) {
  if (!name) return -1;
  GLint loc = -1;
  GL_CALL(loc = glGetUniformLocation(GetHandle(), name));
  return loc;
}

// The setters share one shape: find the location, skip what the program lacks, make the
// program current, then set the value.
template <class Set>
static GLint set_uniform(TGLProgram* program, const char* name, bool have_value, Set&& set) {
  GLint loc = program->GetUniformLocation(name);
  if (loc < 0 || !have_value) return -1;
  program->Use();
  set(loc);
  return loc;
}

GLint TGLProgram::Uniform(const char* name, int value) {
  return set_uniform(this, name, true,
                     [&](GLint loc) { GL_CALL_IN("Uniform", glUniform1iv(loc, 1, &value)); });
}

GLint TGLProgram::Uniform(const char* name, int count, const tag_mat4_t* m) {
  return set_uniform(this, name, m != nullptr, [&](GLint loc) {
    GL_CALL_IN("Uniform", glUniformMatrix4fv(loc, count, GL_FALSE, m->m));
  });
}

GLint TGLProgram::Uniform(const char* name, int count, const tag_vec2_f32* v) {
  return set_uniform(this, name, v != nullptr,
                     [&](GLint loc) { GL_CALL_IN("Uniform", glUniform2fv(loc, count, &v->x)); });
}

GLint TGLProgram::Uniform(const char* name, int count, const tag_vec3_f32* v) {
  return set_uniform(this, name, v != nullptr,
                     [&](GLint loc) { GL_CALL_IN("Uniform", glUniform3fv(loc, count, &v->x)); });
}

GLint TGLProgram::Uniform(const char* name, int count, const tag_vec4_f32* v) {
  return Uniform(GetUniformLocation(name), count, v);
}

GLint TGLProgram::Uniform(GLint location, int count, const tag_vec4_f32* v) {
  if (location < 0 || !v) return -1;
  Use();
  GL_CALL(glUniform4fv(location, count, &v->x));
  return location;
}

int TGLProgram::LocationOfAttribType(int attrib_type) const {
  int64_t n = arr::length(attrib_types);
  for (int64_t i = 0; i < n; ++i)
    if (attrib_types[i] == attrib_type) return (int)i;
  return -1;
}

void TGLProgram::Attribute(int location, const tag_vec4_f32& v) {
  if (location < 0) return;
  GL_CALL(glDisableVertexAttribArray((GLuint)location));
  GL_CALL(glVertexAttrib4fv((GLuint)location, &v.x));
}

void TGLProgram::Attribute(int location, const tag_vec2_f32& v) {
  if (location < 0) return;
  GL_CALL(glDisableVertexAttribArray((GLuint)location));
  GL_CALL(glVertexAttrib2fv((GLuint)location, &v.x));
}

void TGLProgram::Attribute(int location, const tag_vec4_u8& colour) {
  const tag_vec4_f32 v = {colour.x / 255.0f, colour.y / 255.0f, colour.z / 255.0f, colour.w / 255.0f};
  Attribute(location, v);
}

void TGLProgram::Attribute(int location, const tag_vec2_f32* array, int stride) {
  if (location < 0) return;
  // A client-side pointer is an offset while a buffer is bound to GL_ARRAY_BUFFER.
  GL_CALL(glBindBuffer(GL_ARRAY_BUFFER, 0));
  GL_CALL(glVertexAttribPointer((GLuint)location, 2, GL_FLOAT, GL_FALSE, stride, array));
  GL_CALL(glEnableVertexAttribArray((GLuint)location));
}

void TGLProgram::DisableArrayMode(int location) {
  if (location >= 0) {
    GL_CALL(glDisableVertexAttribArray((GLuint)location));
    return;
  }
  int64_t n = arr::length(attrib_types);
  for (int64_t i = 0; i < n; ++i) GL_CALL(glDisableVertexAttribArray((GLuint)i));
}

// ---------------------------------------------------------------------------------------------
// Frame-buffer object
// ---------------------------------------------------------------------------------------------

struct TGLFrameBufferNames {
  std::atomic<int> holders{1};
  GLuint framebuffer = 0;
  GLuint texture = 0;
  GLuint depth = 0;
  tag_size2_i16 size{0, 0};
};

namespace {

// The name sets of live frame buffer objects, for SizeOfFrameBuffer (GL thread only).
std::vector<TGLFrameBufferNames*>& live_framebuffers() {
  static std::vector<TGLFrameBufferNames*> live;
  return live;
}

void forget_framebuffer(TGLFrameBufferNames* names) {
  std::vector<TGLFrameBufferNames*>& live = live_framebuffers();
  live.erase(std::remove(live.begin(), live.end(), names), live.end());
}

}  // namespace

TGLFrameBufferObject::TGLFrameBufferObject() : names_(nullptr) {}

tag_size2_i16 TGLFrameBufferObject::SizeOfFrameBuffer(GLuint framebuffer) {
  if (framebuffer == 0) return {0, 0};
  for (const TGLFrameBufferNames* n : live_framebuffers())
    if (n->framebuffer == framebuffer) return n->size;
  return {0, 0};
}

TGLFrameBufferObject::TGLFrameBufferObject(const TGLFrameBufferObject& other)
    : TGLObject(), names_(other.names_) {
  if (names_) names_->holders.fetch_add(1);
  handle = names_ ? names_->texture : 0;
}

TGLFrameBufferObject& TGLFrameBufferObject::operator=(const TGLFrameBufferObject& other) {
  if (this == &other || names_ == other.names_) return *this;
  Drop();
  names_ = other.names_;
  if (names_) names_->holders.fetch_add(1);
  handle = names_ ? names_->texture : 0;
  return *this;
}

TGLFrameBufferObject::~TGLFrameBufferObject() { Drop(); }

void TGLFrameBufferObject::Drop() {
  handle = 0;
  if (!names_) return;
  if (names_->holders.fetch_sub(1) == 1) {
    if (names_->framebuffer) GL_CALL(glDeleteFramebuffers(1, &names_->framebuffer));
    if (names_->texture) GL_CALL(glDeleteTextures(1, &names_->texture));
    if (names_->depth) GL_CALL(glDeleteRenderbuffers(1, &names_->depth));
    forget_framebuffer(names_);
    delete names_;
  }
  names_ = nullptr;
}

GLuint TGLFrameBufferObject::GetHandle() { return names_ ? names_->texture : 0; }

GLuint TGLFrameBufferObject::GetFrameBuffer() const { return names_ ? names_->framebuffer : 0; }

tag_size2_i16 TGLFrameBufferObject::GetSize() const { return names_ ? names_->size : tag_size2_i16{0, 0}; }

GLenum TGLFrameBufferObject::SetSize(tag_size2_i16 size, int option) {
  if (size.width <= 0 || size.height <= 0) return GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT;
  if (!names_) {
    names_ = new TGLFrameBufferNames;
    live_framebuffers().push_back(names_);
  }
  TGLFrameBufferNames& n = *names_;
  GLint previous_fbo = 0, previous_tex = 0, previous_rb = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous_fbo);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous_tex);
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &previous_rb);

  if (!n.texture) GL_CALL(glGenTextures(1, &n.texture));
  GL_CALL(glBindTexture(GL_TEXTURE_2D, n.texture));
  GL_CALL(glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, size.width, size.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                       nullptr));
  GL_CALL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR));
  GL_CALL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR));
  GL_CALL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE));
  GL_CALL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE));

  if (option & QVX_FBO_DEPTH) {
    if (!n.depth) GL_CALL(glGenRenderbuffers(1, &n.depth));
    GL_CALL(glBindRenderbuffer(GL_RENDERBUFFER, n.depth));
    GL_CALL(glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, size.width, size.height));
  } else if (n.depth) {
    GL_CALL(glDeleteRenderbuffers(1, &n.depth));
    n.depth = 0;
  }

  if (!n.framebuffer) GL_CALL(glGenFramebuffers(1, &n.framebuffer));
  GL_CALL(glBindFramebuffer(GL_FRAMEBUFFER, n.framebuffer));
  GL_CALL(glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, n.texture, 0));
  GL_CALL(glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, n.depth));
  GLenum status = 0;
  GL_CALL(status = glCheckFramebufferStatus(GL_FRAMEBUFFER));
  n.size = size;
  handle = n.texture;

  glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)previous_fbo);
  glBindTexture(GL_TEXTURE_2D, (GLuint)previous_tex);
  glBindRenderbuffer(GL_RENDERBUFFER, (GLuint)previous_rb);
  return status;
}

void TGLFrameBufferObject::Bind() { GL_CALL(glBindFramebuffer(GL_FRAMEBUFFER, GetFrameBuffer())); }

void TGLFrameBufferObject::Release() { GL_CALL(glBindFramebuffer(GL_FRAMEBUFFER, 0)); }

// ---------------------------------------------------------------------------------------------
// Buffers
// ---------------------------------------------------------------------------------------------

TGLBufferBase::TGLBufferBase() : local_data(nullptr) {}

TGLBufferBase::TGLBufferBase(const TGLBufferBase& other)
    : TGLObject(other), local_data(arr::copy(other.local_data)) {}

TGLBufferBase& TGLBufferBase::operator=(const TGLBufferBase& other) {
  if (this == &other) return *this;
  if (!SharesNameWith(other)) {
    if (handle && LeaveName()) GL_CALL(glDeleteBuffers(1, &handle));
    handle = 0;
    TGLObject::operator=(other);
  }
  void* copy = arr::copy(other.local_data);
  arr::release(&local_data);
  local_data = copy;
  return *this;
}

TGLBufferBase::~TGLBufferBase() {
  if (handle && LeaveName()) GL_CALL(glDeleteBuffers(1, &handle));
  handle = 0;
  arr::release(&local_data);
}

GLuint TGLBufferBase::GetHandle() {
  if (!handle) GL_CALL(glGenBuffers(1, &handle));
  return handle;
}

void TGLBufferBase::Bind(GLenum target) { GL_CALL(glBindBuffer(target, GetHandle())); }

int TGLBufferBase::UploadAs(GLenum target, const void* data, GLsizeiptr size, GLenum usage) {
  Bind(target);
  GL_CALL_IN("Upload", glBufferData(target, size, data, usage));
  return 1;
}

int TGLBufferBase::Upload(GLenum target) {
  return UploadAs(target, local_data, (GLsizeiptr)arr::size(local_data), GL_STATIC_DRAW);
}

int TGLBufferBase::Upload(GLenum target, const void* data, GLsizeiptr size) {
  return UploadAs(target, data, size, GL_STATIC_DRAW);
}

static bool local_elem_size_ok(const void* local, int elem_size, const char* function) {
  if (elem_size <= 0 || elem_size > 0xFFFF) return false;
  if (local && arr::elem_size(local) != elem_size) {
    GL_WARN(function, "Element size %d does not match the local data's %d", elem_size,
            (int)arr::elem_size(local));
    return false;
  }
  return true;
}

void* TGLBufferBase::AppendLocalData(int count, int elem_size) {
  if (count <= 0 || !local_elem_size_ok(local_data, elem_size, "AppendLocalData")) return nullptr;
  int64_t old = arr::length(local_data);
  char* data = static_cast<char*>(arr::resize(&local_data, old + count, (uint16_t)elem_size));
  return data ? data + old * elem_size : nullptr;
}

void* TGLBufferBase::InsertLocalData(int index, int count, int elem_size) {
  if (count <= 0 || !local_elem_size_ok(local_data, elem_size, "InsertLocalData")) return nullptr;
  return arr::insert(&local_data, index, count, (uint16_t)elem_size);
}

int TGLBufferBase::GetLocalLength() const { return (int)arr::length(local_data); }

int64_t TGLBufferBase::GetLocalSize() const { return arr::size(local_data); }

void TGLBufferBase::ReleaseLocalData() { arr::release(&local_data); }

static bool is_buffer_target(GLenum e) { return e == GL_ARRAY_BUFFER || e == GL_ELEMENT_ARRAY_BUFFER; }

TGLAttribBuffer::TGLAttribBuffer() : registers(nullptr) {}

TGLAttribBuffer::TGLAttribBuffer(const TGLAttribBuffer& other)
    : TGLBufferBase(other), registers(arr::copy_of(other.registers)) {}

TGLAttribBuffer& TGLAttribBuffer::operator=(const TGLAttribBuffer& other) {
  if (this == &other) return *this;
  TGLBufferBase::operator=(other);
  uint32_t* copy = arr::copy_of(other.registers);
  arr::release(&registers);
  registers = copy;
  return *this;
}

TGLAttribBuffer::~TGLAttribBuffer() { arr::release(&registers); }

int TGLAttribBuffer::Upload(GLenum usage) {
  if (is_buffer_target(usage)) return TGLBufferBase::Upload(usage);
  return UploadAs(GL_ARRAY_BUFFER, local_data, (GLsizeiptr)arr::size(local_data), usage);
}

int TGLAttribBuffer::Upload(const void* data, GLsizeiptr size, GLenum usage) {
  return UploadAs(GL_ARRAY_BUFFER, data, size, usage);
}

TGLAttribBuffer& TGLAttribBuffer::Register(int attrib_type, uint8_t attrib_format, uint16_t offset) {
  uint32_t* w = arr::append(&registers, 1);
  if (w) *w = qvx_attrib_word(attrib_type, attrib_format, offset);
  return *this;
}

int TGLAttribBuffer::GetRegisterCount() const { return (int)arr::length(registers); }

namespace {

// GL type and normalisation of an attribute component type code; false for codes that are not
// vertex attribute types.
bool gl_type_of(int code, GLenum* type, GLboolean* normalized) {
  switch (code) {
    case QVX_GL_FLOAT:
      *type = GL_FLOAT;
      *normalized = GL_FALSE;
      return true;
    case QVX_GL_UBYTE:
      *type = GL_UNSIGNED_BYTE;
      *normalized = GL_TRUE;
      return true;
    case QVX_GL_USHORT:
      *type = GL_UNSIGNED_SHORT;
      *normalized = GL_TRUE;
      return true;
    case QVX_GL_BYTE:
      *type = GL_BYTE;
      *normalized = GL_TRUE;
      return true;
    case QVX_GL_SHORT:
      *type = GL_SHORT;
      *normalized = GL_TRUE;
      return true;
    case QVX_GL_FIXED:
      *type = GL_FIXED;
      *normalized = GL_FALSE;
      return true;
  }
  return false;
}

bool GetGLTypeInfo(int code, GLenum* type, GLboolean* normalized) {
  if (gl_type_of(code, type, normalized)) return true;
  GL_WARN(__func__, "Unsupported type");
  return false;
}

}  // namespace

int TGLAttribBuffer::BindTo(TGLProgram* program, int stride) {
  if (!program) return 0;
  program->Use();
  GL_CALL(glBindBuffer(GL_ARRAY_BUFFER, GetHandle()));
  int bound = 0;
  int64_t n = arr::length(registers);
  for (int64_t i = 0; i < n; ++i) {
    const uint32_t word = registers[i];
    int loc = program->LocationOfAttribType((int)(word & 0xFF));
    if (loc < 0) continue;
    const uint8_t format = (uint8_t)((word >> 8) & 0xFF);
    GLenum type = 0;
    GLboolean normalized = GL_FALSE;
    if (!GetGLTypeInfo(format & 31, &type, &normalized)) continue;
    const GLint components = ((format >> 5) & 3) + 1;
    const uintptr_t offset = word >> 16;
    GL_CALL(glBindBuffer(GL_ARRAY_BUFFER, GetHandle()));
    program->Use();
    GL_CALL(glEnableVertexAttribArray((GLuint)loc));
    GL_CALL(glVertexAttribPointer((GLuint)loc, components, type, normalized, stride, (const void*)offset));
    ++bound;
  }
  return bound;
}

TGLIndexBuffer::TGLIndexBuffer() = default;
TGLIndexBuffer::TGLIndexBuffer(const TGLIndexBuffer& other) = default;
TGLIndexBuffer& TGLIndexBuffer::operator=(const TGLIndexBuffer& other) = default;
TGLIndexBuffer::~TGLIndexBuffer() = default;

int TGLIndexBuffer::Upload(GLenum usage) {
  if (is_buffer_target(usage)) return TGLBufferBase::Upload(usage);
  return UploadAs(GL_ELEMENT_ARRAY_BUFFER, local_data, (GLsizeiptr)arr::size(local_data), usage);
}

int TGLIndexBuffer::Upload(const void* data, GLsizeiptr size, GLenum usage) {
  return UploadAs(GL_ELEMENT_ARRAY_BUFFER, data, size, usage);
}

// ---------------------------------------------------------------------------------------------
// Attribute binder
// ---------------------------------------------------------------------------------------------

int QVX_BUFFER_INFO::GetBindingCount() const { return (int)arr::length(bindings); }

TGLAttribBinder::TGLAttribBinder() : program(nullptr), infos(nullptr), dirty(0) {}

TGLAttribBinder::TGLAttribBinder(const TGLAttribBinder& other)
    : program(other.program), infos(nullptr), dirty(other.dirty) {
  int64_t n = arr::length(other.infos);
  for (int64_t i = 0; i < n; ++i) {
    QVX_BUFFER_INFO** slot = arr::append(&infos, 1);
    if (!slot) break;
    const QVX_BUFFER_INFO* src = other.infos[i];
    *slot = new QVX_BUFFER_INFO{src->buffer, src->base_offset, src->stride, arr::copy_of(src->bindings)};
  }
}

TGLAttribBinder& TGLAttribBinder::operator=(const TGLAttribBinder& other) {
  if (this == &other) return *this;
  TGLAttribBinder copy(other);
  Clear();
  program = copy.program;
  dirty = copy.dirty;
  std::swap(infos, copy.infos);
  return *this;
}

TGLAttribBinder::~TGLAttribBinder() { Clear(); }

void TGLAttribBinder::Clear() {
  int64_t n = arr::length(infos);
  for (int64_t i = n - 1; i >= 0; --i) {
    arr::release(&infos[i]->bindings);
    delete infos[i];
  }
  arr::release(&infos);
}

void TGLAttribBinder::SetProgram(TGLProgram* p) {
  Clear();
  program = p;
}

QVX_BUFFER_INFO* TGLAttribBinder::SetBuffer(GLuint buffer, int stride) {
  QVX_BUFFER_INFO** slot = arr::append(&infos, 1);
  if (!slot) return nullptr;
  *slot = new QVX_BUFFER_INFO{buffer, 0, (uint32_t)stride, nullptr};
  return *slot;
}

int TGLAttribBinder::GetBufferCount() const { return (int)arr::length(infos); }

QVX_BUFFER_INFO* TGLAttribBinder::GetBuffer(int index) const {
  int64_t n = arr::length(infos);
  if (index < 0) index += (int)n;
  return (index >= 0 && index < n) ? infos[index] : nullptr;
}

QVX_ATTRIB_BINDING* TGLAttribBinder::AddBinding(const char* name, uint8_t attrib_format, int offset,
                                                QVX_BUFFER_INFO* info) {
  if (!info) info = GetBuffer(-1);
  if (!info || !program || !name) return nullptr;
  GLint loc = -1;
  GL_CALL(loc = glGetAttribLocation(program->GetHandle(), name));
  if (loc < 0) {
    GL_WARN("AddBinding", "Invalid attrib loc");
    return nullptr;
  }
  GLenum type = 0;
  GLboolean normalized = GL_FALSE;
  if (!gl_type_of(attrib_format & 31, &type, &normalized)) return nullptr;
  QVX_ATTRIB_BINDING* b = arr::append(&info->bindings, 1);
  if (!b) return nullptr;
  *b = QVX_ATTRIB_BINDING{loc, ((attrib_format >> 5) & 3) + 1, type, (uint8_t)normalized, offset};
  return b;
}

// ---------------------------------------------------------------------------------------------
// Command lists
// ---------------------------------------------------------------------------------------------

TGLCommandList::TGLCommandList() : commands(nullptr), binder(nullptr) {}

TGLCommandList::TGLCommandList(TGLAttribBinder* b) : commands(nullptr), binder(b) {}

TGLCommandList::TGLCommandList(const TGLCommandList& other)
    : commands(arr::copy_of(other.commands)), binder(other.binder) {
  int64_t n = arr::length(commands);
  for (int64_t i = 0; i < n; ++i) commands[i].indice = arr::copy_of(other.commands[i].indice);
}

TGLCommandList& TGLCommandList::operator=(const TGLCommandList& other) {
  if (this == &other) return *this;
  TGLCommandList copy(other);
  Clear();
  binder = copy.binder;
  std::swap(commands, copy.commands);
  return *this;
}

TGLCommandList::~TGLCommandList() { Clear(); }

QVX_RENDER_COMMAND* TGLCommandList::Add(GLenum primitive, const bool* enable) {
  QVX_RENDER_COMMAND* c = arr::append(&commands, 1);
  if (!c) return nullptr;
  memset(c, 0, sizeof *c);
  c->command = primitive;
  c->enable = enable;
  return c;
}

QVX_RENDER_COMMAND* TGLCommandList::Add(GLenum primitive, const uint16_t* indices, int count,
                                        const bool* enable) {
  QVX_RENDER_COMMAND* c = Add(primitive, enable);
  if (!c || count <= 0) return c;
  c->indice = static_cast<uint16_t*>(arr::alloc(count, 2));
  if (c->indice && indices) memcpy(c->indice, indices, (size_t)count * 2);
  c->type = GL_UNSIGNED_SHORT;
  c->count = c->indice ? count : 0;
  return c;
}

void TGLCommandList::Clear() {
  int64_t n = arr::length(commands);
  for (int64_t i = 0; i < n; ++i) arr::release(&commands[i].indice);
  arr::release(&commands);
}

TGLProgram* TGLCommandList::GetProgram() const { return binder ? binder->program : nullptr; }

int TGLCommandList::GetCount() const { return (int)arr::length(commands); }

QVX_RENDER_COMMAND* TGLCommandList::GetCommand(int index) const {
  int64_t n = arr::length(commands);
  if (index < 0) index += (int)n;
  return (index >= 0 && index < n) ? &commands[index] : nullptr;
}

int DrawCommandList(TGLCommandList* list) {
  if (!list) return 1;
  TGLProgram* program = list->GetProgram();
  if (program) {
    program->Use();
    int64_t ni = arr::length(list->binder->infos);
    for (int64_t i = 0; i < ni; ++i) {
      const QVX_BUFFER_INFO* info = list->binder->infos[i];
      GL_CALL(glBindBuffer(GL_ARRAY_BUFFER, info->buffer));
      int64_t nb = arr::length(info->bindings);
      for (int64_t k = 0; k < nb; ++k) {
        const QVX_ATTRIB_BINDING& b = info->bindings[k];
        const uintptr_t offset = (uintptr_t)(info->base_offset + (uint64_t)(int64_t)b.offset);
        GL_CALL(glEnableVertexAttribArray((GLuint)b.location));
        GL_CALL(glVertexAttribPointer((GLuint)b.location, b.components, b.type, b.normalized,
                                      (GLsizei)info->stride, (const void*)offset));
      }
    }
    GL_CALL(glBindBuffer(GL_ARRAY_BUFFER, 0));
  }

  bool element_buffer_bound = false;
  int64_t n = arr::length(list->commands);
  for (int64_t i = 0; i < n; ++i) {
    const QVX_RENDER_COMMAND* c = &list->commands[i];
    if (c->enable && !*c->enable) continue;
    // Client-side indices are drawn with no element buffer bound, or the pointer would be
    // taken as an offset into that buffer; they are 16-bit by definition.
    const bool client = c->indice && arr::length(c->indice) > 0;
    const GLuint element_buffer = client ? 0 : c->buffer_id;
    GL_CALL_AS("glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, c->buffer_id)",
               glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, element_buffer));
    element_buffer_bound = element_buffer != 0;
    if (client) {
      GL_CALL_AS(
          "glDrawElements(c->command, (c->indice) ? rcm_length(c->indice) : c->count, c->type, c->indice)",
          glDrawElements(c->command, (GLsizei)arr::length(c->indice), GL_UNSIGNED_SHORT, c->indice));
    } else if (c->buffer_id) {
      GL_CALL_AS(
          "glDrawElements(c->command, (c->indice) ? rcm_length(c->indice) : c->count, c->type, c->indice)",
          glDrawElements(c->command, c->count, c->type, nullptr));
    } else {
      GL_CALL(glDrawArrays(c->command, c->first, c->count));
    }
  }
  if (element_buffer_bound) GL_CALL(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0));

  if (program) {
    program->Use();
    int64_t ni = arr::length(list->binder->infos);
    for (int64_t i = 0; i < ni; ++i) {
      const QVX_BUFFER_INFO* info = list->binder->infos[i];
      int64_t nb = arr::length(info->bindings);
      for (int64_t k = 0; k < nb; ++k)
        GL_CALL(glDisableVertexAttribArray((GLuint)info->bindings[k].location));
    }
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Glyphs
// ---------------------------------------------------------------------------------------------

static float* copy_rect4(const float* r) {
  if (!r) return nullptr;
  float* c = new float[4];
  memcpy(c, r, 4 * sizeof(float));
  return c;
}

TGlyph::TGlyph()
    : box{0, 0, 0, 0},
      box_tc{0, 0, 0, 0},
      fit(nullptr),
      border(nullptr),
      scale_x(1.0f),
      scale_y(1.0f),
      flags(0),
      tex_coords(nullptr),
      texture(nullptr) {}

TGlyph::TGlyph(TGLTexture2D* tex) : TGlyph() { texture = tex; }

TGlyph::TGlyph(const TGlyph& o)
    : box(o.box),
      box_tc{o.box_tc[0], o.box_tc[1], o.box_tc[2], o.box_tc[3]},
      fit(copy_rect4(o.fit)),
      border(copy_rect4(o.border)),
      scale_x(o.scale_x),
      scale_y(o.scale_y),
      flags(o.flags),
      tex_coords(arr::copy_of(o.tex_coords)),
      texture(o.texture) {}

TGlyph& TGlyph::operator=(const TGlyph& o) {
  if (this == &o) return *this;
  TGlyph copy(o);
  std::swap(box, copy.box);
  std::swap(box_tc, copy.box_tc);
  std::swap(fit, copy.fit);
  std::swap(border, copy.border);
  scale_x = copy.scale_x;
  scale_y = copy.scale_y;
  flags = copy.flags;
  std::swap(tex_coords, copy.tex_coords);
  texture = copy.texture;
  return *this;
}

TGlyph::~TGlyph() {
  delete[] fit;
  delete[] border;
  arr::release(&tex_coords);
}

namespace {

// Texture size in pixels; 1 x 1 without a sized texture, so coordinates stay finite.
void texture_size(const TGLTexture2D* t, float* w, float* h) {
  *w = (t && t->image.planes[0].size.width > 0) ? (float)t->image.planes[0].size.width : 1.0f;
  *h = (t && t->image.planes[0].size.height > 0) ? (float)t->image.planes[0].size.height : 1.0f;
}

void rect_offsets(float* out, const tag_rect_i16& r, const float* box_tc, float w, float h) {
  out[0] = r.left / w - box_tc[0];
  out[1] = r.top / h - box_tc[1];
  out[2] = r.right / w - box_tc[2];
  out[3] = r.bottom / h - box_tc[3];
}

}  // namespace

void TGlyph::SetBoundary(const tag_rect_i16& r) {
  float w, h;
  texture_size(texture, &w, &h);
  box = r;
  box_tc[0] = r.left / w;
  box_tc[1] = r.top / h;
  box_tc[2] = r.right / w;
  box_tc[3] = r.bottom / h;
}

void TGlyph::SetBoundary(int left, int top, int right, int bottom) {
  SetBoundary(tag_rect_i16{(int16_t)left, (int16_t)top, (int16_t)right, (int16_t)bottom});
}

void TGlyph::FitTo(const tag_rect_i16& r) {
  float w, h;
  texture_size(texture, &w, &h);
  if (!fit) fit = new float[4];
  rect_offsets(fit, r, box_tc, w, h);
}

void SetSpriteUvRect(TGlyph* glyph, int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
  if (glyph) glyph->FitTo(tag_rect_i16{x0, y0, x1, y1});
}

void SetSpriteUvRectEx(TGlyph* glyph, int16_t x0, int16_t y0, int16_t x1, int16_t y1, bool flag) {
  if (!glyph) return;
  SetSpriteUvRect(glyph, x0, y0, x1, y1);
  if (flag)
    glyph->flags |= 1u;
  else
    glyph->flags &= ~1u;
}

void TGlyph::SetBorder(const tag_rect_i16& r, bool omit_centre) {
  float w, h;
  texture_size(texture, &w, &h);
  if (!border) border = new float[4];
  rect_offsets(border, r, box_tc, w, h);
  if (omit_centre)
    flags |= QVX_GLYPH_NO_CENTRE;
  else
    flags &= ~QVX_GLYPH_NO_CENTRE;
}

void TGlyph::SetSwapAxis(bool swap) {
  if (swap)
    flags |= QVX_GLYPH_SWAP_AXIS;
  else
    flags &= ~QVX_GLYPH_SWAP_AXIS;
}

void TGlyph::BuildTexCoords() {
  const float s0 = box_tc[0], t0 = box_tc[1], s1 = box_tc[2], t1 = box_tc[3];
  if (!border) {
    tag_vec2_f32* tc = arr::resize(&tex_coords, 4);
    if (!tc) return;
    tc[0] = {s0, t0};
    tc[1] = {s1, t0};
    tc[2] = {s0, t1};
    tc[3] = {s1, t1};
    return;
  }
  const float x[4] = {s0, s0 + border[0], s1 + border[2], s1};
  const float y[4] = {t0, t0 + border[1], t1 + border[3], t1};
  tag_vec2_f32* tc = arr::resize(&tex_coords, 16);
  if (!tc) return;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) tc[r * 4 + c] = {x[c], y[r]};
}

int TGlyph::GetTexCoordCount() const { return (int)arr::length(tex_coords); }

int TGlyph::GenerateVertices(void* out, tag_vec2_f32 p0, tag_vec2_f32 p1) {
  if (!(p0.x != p1.x && p0.y != p1.y)) {
    GL_WARN("GenerateVertices", "p0.x != p1.x && p0.y != p1.y");
    return 0;
  }
  BuildTexCoords();
  if (!out) return 0;
  float W, H;
  texture_size(texture, &W, &H);
  const bool swap = (flags & QVX_GLYPH_SWAP_AXIS) != 0;
  // sx scales texture x and sy texture y; a mirrored box flips them, and so do corners given
  // in descending order along the target axis each one runs on (y for sx when swapped).
  float sx = scale_x, sy = scale_y;
  if (box_tc[0] > box_tc[2]) sx = -sx;
  if (box_tc[1] > box_tc[3]) sy = -sy;
  if ((swap ? p1.y < p0.y : p1.x < p0.x)) sx = -sx;
  if ((swap ? p1.x < p0.x : p1.y < p0.y)) sy = -sy;

  tag_vec2_f32 first = p0, last = p1;
  if (fit) {
    if (!swap) {
      first = {p0.x - W * fit[0] * sx, p0.y - H * fit[1] * sy};
      last = {p1.x - W * fit[2] * sx, p1.y - H * fit[3] * sy};
    } else {
      first = {p0.x - H * fit[1] * sy, p0.y - W * fit[0] * sx};
      last = {p1.x - H * fit[3] * sy, p1.y - W * fit[2] * sx};
    }
  }

  auto put = [out](int i, float x, float y) {
    float xy[2] = {x, y};
    memcpy(static_cast<char*>(out) + (size_t)i * 20, xy, sizeof xy);
  };
  if (!border) {
    put(0, first.x, first.y);
    put(1, last.x, first.y);
    put(2, first.x, last.y);
    put(3, last.x, last.y);
    return 4;
  }
  float X[4], Y[4];
  X[0] = first.x;
  X[3] = last.x;
  Y[0] = first.y;
  Y[3] = last.y;
  if (!swap) {
    X[1] = X[0] + W * border[0] * sx;
    X[2] = X[3] + W * border[2] * sx;
    Y[1] = Y[0] + H * border[1] * sy;
    Y[2] = Y[3] + H * border[3] * sy;
  } else {
    X[1] = X[0] + H * border[1] * sy;
    X[2] = X[3] + H * border[3] * sy;
    Y[1] = Y[0] + W * border[0] * sx;
    Y[2] = Y[3] + W * border[2] * sx;
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) put(r * 4 + c, X[c], Y[r]);
  return 16;
}

// ---------------------------------------------------------------------------------------------
// Glyph batch
// ---------------------------------------------------------------------------------------------

namespace {

const uint16_t quad_indices[6] = {0, 2, 1, 2, 3, 1};
const uint16_t nine_patch_indices[54] = {
    0, 4,  1,  1, 4,  5, 1, 5,  2,  2, 5,  6,  2,  6,  3,  3,  6,  7,  4,  8,  5,  5, 8, 9, 6, 10, 7,
    7, 10, 11, 8, 12, 9, 9, 12, 13, 9, 13, 10, 10, 13, 14, 10, 14, 11, 11, 14, 15, 5, 9, 6, 6, 9,  10,
};

}  // namespace

TGLGlyphBatch::TGLGlyphBatch(TGLProgram* program) : commands(&binder) {
  binder.SetProgram(program);
  binder.SetBuffer(vertices.GetHandle(), (int)sizeof(QVX_GLYPH_VERTEX));
  binder.dirty = 1;
}

TGLGlyphBatch::~TGLGlyphBatch() = default;

int TGLGlyphBatch::GetVertexCount() const { return vertices.GetLocalLength(); }

void TGLGlyphBatch::Clear() {
  vertices.ReleaseLocalData();
  commands.Clear();
  binder.dirty = 1;
}

int TGLGlyphBatch::AddGlyph(TGlyph* glyph, tag_vec2_f32 p0, tag_vec2_f32 p1, uint32_t rgba) {
  if (!glyph || !(p0.x != p1.x && p0.y != p1.y)) return 0;
  const bool nine = glyph->border != nullptr;
  const uint16_t* table = nine ? nine_patch_indices : quad_indices;
  const int table_len = nine ? ((glyph->flags & QVX_GLYPH_NO_CENTRE) ? 48 : 54) : 6;
  const int count = nine ? 16 : 4;
  const int base = vertices.GetLocalLength();
  if (base + count > 65536) return 0;  // 16-bit indices cannot reach further vertices
  auto* v = static_cast<QVX_GLYPH_VERTEX*>(vertices.AppendLocalData(count, (int)sizeof(QVX_GLYPH_VERTEX)));
  if (!v) return 0;
  memset(v, 0, sizeof(QVX_GLYPH_VERTEX) * (size_t)count);
  const int n = glyph->GenerateVertices(v, p0, p1);
  const tag_vec2_f32* tc = glyph->tex_coords;
  const int ntc = glyph->GetTexCoordCount();
  const bool swap = (glyph->flags & QVX_GLYPH_SWAP_AXIS) != 0;
  for (int i = 0; i < n; ++i) {
    memcpy(v[i].rgba, &rgba, 4);
    int src = i;
    if (swap) src = nine ? (i % 4) * 4 + i / 4 : (i == 1 ? 2 : i == 2 ? 1 : i);
    if (src < ntc) {
      v[i].s = tc[src].x;
      v[i].t = tc[src].y;
    }
  }
  QVX_RENDER_COMMAND* c = commands.Add(GL_TRIANGLES, nullptr, table_len, nullptr);
  if (c && c->indice)
    for (int k = 0; k < table_len; ++k) c->indice[k] = (uint16_t)(base + table[k]);
  binder.dirty = 1;
  return 1;
}
