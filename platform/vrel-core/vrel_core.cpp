/*
 * Loads, holds and saves one document made of a picture and its car data. Open and SaveAs either
 * record a request, which CompleteRequest later turns into a path, or ask for the path on the
 * console; both ways end in OpenPath or SavePath, which convert through VREL_ReadTextureMap and
 * VREL_WriteTextureMap. The getters all work on the single static document. Opening a file only
 * marks the GL texture stale; the upload waits for the next GetCarTexture call that has a current
 * context. No state is locked, so calls must stay on one thread.
 */
#include "vrel_core.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/qvi.h"
#include "json.h"
#include "qvx_gui.h"
#include "stream.h"
#include "svec.h"
#include "system/qvx_system.h"
#include "varconv.h"

namespace {

constexpr uint32_t kMeshFourcc = QVX_FOURCC('m', 'e', 's', 'h');
// Texture maps are pictures the decoder limits to 8191 x 32767 RGBA; their files are smaller.
constexpr uint64_t kMaxTextureMapBytes = uint64_t(256) << 20;
constexpr size_t kMaxConsoleLine = 4096;

// --- reading ---

struct MeshChunk {
  // Tells a missing chunk from an empty one: parse_mesh turns the first into an empty object and
  // the second into an error.
  bool found = false;
  std::string bytes;
};

// Every "mesh" chunk is taken; a later one replaces an earlier one.
int take_mesh_chunk(void* user, uint32_t type, uint32_t length, const void* data) {
  if (type != kMeshFourcc) return 1;
  auto* chunk = static_cast<MeshChunk*>(user);
  chunk->found = true;
  // Copied here so that parsing can wait until the decode has finished and the stream is gone.
  chunk->bytes.assign(static_cast<const char*>(data), length);
  return 1;
}

// The chunk's text (the zero byte that ends it left out) as a value; an error value when it
// does not parse.
var_t parse_mesh(const MeshChunk& chunk) {
  if (!chunk.found) return VAR_EMPTY_OBJ;
  size_t n = chunk.bytes.size();
  // Exactly one ending zero is dropped, and text without one is accepted too. The three bytes of
  // "{}" and its zero give n = 2; a second zero would remain and be refused by the memchr check
  // below.
  if (n > 0 && chunk.bytes[n - 1] == '\0') --n;
  if (n == 0 || memchr(chunk.bytes.data(), '\0', n))
    return var_err_code_msg_func_(-507, "Syntax error", nullptr);
  return var_json_(chunk.bytes.data(), n, false);
}

// Whether the PNG's chunk sequence holds a chunk of type "mesh" at all, sound or not: one the
// decoder did not hand over (a bad CRC, cut short) must not open as a plain texture, whose next
// save would drop the data.
bool has_mesh_chunk_header(const uint8_t* data, size_t size) {
  static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (size < 8 || memcmp(data, kSignature, 8) != 0) return false;
  // The loop condition guarantees eight readable bytes for length and type, and keeps size - at -
  // 8 below from wrapping around.
  for (size_t at = 8; at + 8 <= size;) {
    const uint8_t* p = data + at;
    // Tested before the length, so a "mesh" chunk whose data is cut off still counts as present.
    if (memcmp(p + 4, "mesh", 4) == 0) return true;
    if (memcmp(p + 4, "IEND", 4) == 0) return false;
    const uint64_t length = uint64_t(p[0]) << 24 | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | p[3];
    if (length > size - at - 8) return false;
    // Twelve is the length, type and CRC fields of four bytes each. A 13-byte IHDR at offset 8
    // puts the next chunk at 8 + 12 + 13 = 33.
    at += 12 + size_t(length);
  }
  return false;
}

// Copies the data into a new memory stream, rewound so that the decoder starts at the first byte.
// On success the caller deletes the stream and then frees *bytes, which is a separate release.
QVX_STREAM* memory_stream_of(const uint8_t* data, size_t size, void** bytes) {
  QVX_STREAM* s = new_memory_stream(bytes);
  if (!s) return nullptr;
  if (size && s->ops->write(s->ctx, data, size) != size) {
    delete_stream(s);
    return nullptr;
  }
  s->ops->seek(s->ctx, 0, 0);
  return s;
}

// --- GL ---

bool has_current_context() { return eglGetCurrentContext() != EGL_NO_CONTEXT; }

// Expects tightly packed RGBA rows of width * 4 bytes, as no stride is passed. Leaves the texture
// bound.
void upload_rgba(uint32_t name, int width, int height, const void* pixels, GLint wrap, GLint filter) {
  glBindTexture(GL_TEXTURE_2D, name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  // GL's default minifying filter needs mipmaps, and none are uploaded; without this setting the
  // texture would be incomplete and sample as black.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

// --- console ---

// One line of standard input without its line end; false at the end of input before any
// character, or for a line longer than a path can be.
bool read_console_line(std::string* line) {
  line->clear();
  int c;
  bool any = false;
  while ((c = fgetc(stdin)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line->size() >= kMaxConsoleLine) {
      // Swallows the rest of the long line, so that its tail is not taken as the answer to the
      // next prompt. 4096 characters still pass, and a '\r' before the line end counts as one of
      // them.
      while ((c = fgetc(stdin)) != EOF && c != '\n') {
      }
      QVX_LOG('!', "Input line longer than %zu bytes, ignored", kMaxConsoleLine);
      line->clear();
      return false;
    }
    line->push_back(char(c));
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return any;
}

// An empty result stands for an empty line, the end of input and an overlong line alike; Open and
// SaveAs treat it as a cancel. The flush is needed because the prompt has no line end.
std::string ask_console(const char* prompt) {
  fputs(prompt, stdout);
  fflush(stdout);
  std::string line;
  if (!read_console_line(&line)) line.clear();
  return line;
}

// "maps/a.png" gives "maps", "/a.png" gives "/" and a bare "a.png" gives ".", so the result is
// never empty.
std::string folder_of(const std::string& path) {
  const int64_t at = find_last_path_delimiter_raw(path.c_str(), path.size());
  return at < 0 ? std::string(".") : at == 0 ? std::string("/") : path.substr(0, size_t(at));
}

bool is_png_name(const char* name) {
  const size_t n = strlen(name);
  return n > 4 && strcasecmp(name + n - 4, ".png") == 0;
}

}  // namespace

// --- reader and writer ---

bool VREL_ReadTextureMap(const uint8_t* data, size_t size, QVX_IMAGE* image, var_t* mesh, std::string* why) {
  // The outputs *image and *mesh are written only at the very end, once both parts are good; each
  // earlier return frees what was decoded so far.
  void* bytes = nullptr;
  QVX_STREAM* s = memory_stream_of(data, size, &bytes);
  if (!s) {
    *why = "out of memory";
    return false;
  }
  QVX_IMAGE decoded{};
  MeshChunk chunk;
  const int64_t r = QVX_IMAGE_LoadFromStream(&decoded, s, take_mesh_chunk, &chunk);
  delete_stream(s);
  svec_free(&bytes);
  if (r <= 0 || !decoded.planes[0].data) {
    QVX_IMAGE_Free(&decoded);
    *why = "not a picture the image formats decode";
    return false;
  }
  // Refusing here keeps damaged car data from being read as "no car data" and then overwritten by
  // the next save.
  if (!chunk.found && has_mesh_chunk_header(data, size)) {
    QVX_IMAGE_Free(&decoded);
    *why = "its \"mesh\" chunk is damaged";
    return false;
  }
  var_t value = parse_mesh(chunk);
  if (var_tag_of(value) == VAR_TAG_ERR) {
    // The message is copied into *why before the value is freed.
    const char* message = var_get_error_message(&value);
    *why = std::string("its \"mesh\" chunk does not parse: ") + (message ? message : "");
    var_free(&value);
    QVX_IMAGE_Free(&decoded);
    return false;
  }
  *image = decoded;
  *mesh = value;
  return true;
}

std::vector<uint8_t> VREL_WriteTextureMap(const QVX_IMAGE* image, const var_t* mesh) {
  std::vector<uint8_t> out;
  if (!image || !image->planes[0].data) return out;
  ustr text = var_to_json(mesh, 0);
  std::string data = text ? std::string(text, svec_length(text)) : std::string();
  svec_free(&text);
  data.push_back('\0');
  // The chunk only points at the string's buffer, so data must stay alive and unchanged until the
  // save call returns. Its length includes the ending zero.
  const QVX_IMAGE_CHUNK chunk{kMeshFourcc, uint32_t(data.size()), data.data()};
  void* bytes = nullptr;
  QVX_STREAM* s = new_memory_stream(&bytes);
  if (!s) return out;
  const int64_t written = QVX_IMAGE_SaveToStream(image, s, "png", &chunk, 1);
  delete_stream(s);
  const auto* b = static_cast<const uint8_t*>(bytes);
  if (written > 0 && b) out.assign(b, b + svec_length(bytes));
  svec_free(&bytes);
  return out;
}

// --- the document ---

VREL_DATA& GetVRELData() {
  // Built on the first call and destroyed at normal process exit, which runs the destructor that
  // frees pixels and car data.
  static VREL_DATA document;
  return document;
}

var_t* GetCarData() { return &GetVRELData().car_data; }

const QVX_IMAGE* GetCarTextureFormat() { return &GetVRELData().car_image; }

uint64_t GetCarTexture() {
  VREL_DATA& d = GetVRELData();
  const QVX_PXL_PLANE plane = d.car_image.planes[0];
  if (!plane.data || !has_current_context()) return 0;
  if (!d.car_texture) {
    GLuint name = 0;
    glGenTextures(1, &name);
    d.car_texture = name;
    // A fresh name has no pixels yet, so the upload below must run even if the image has not
    // changed.
    d.car_texture_stale = true;
  }
  if (d.car_texture_stale) {
    // Clamping and filters without mipmaps let a picture of any size work: OpenGL ES 2 does not
    // promise repeat or mipmaps for sizes that are not powers of two.
    upload_rgba(d.car_texture, plane.size.width, plane.size.height, plane.data, GL_CLAMP_TO_EDGE, GL_LINEAR);
    d.car_texture_stale = false;
  }
  return d.car_texture;
}

uint64_t GetCheckTexture() {
  VREL_DATA& d = GetVRELData();
  // Once made, the name is returned even when no context is current.
  if (d.check_texture || !has_current_context()) return d.check_texture;
  uint32_t texels[8 * 8];
  // The parity of the cell indexes picks the shade: texel (0,0) gives 0 and the darker grey, (4,0)
  // gives 1 and the lighter, (4,4) gives 2 and the darker again.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) texels[y * 8 + x] = ((x / 4 + y / 4) % 2) ? 0xFF999999u : 0xFF666666u;
  GLuint name = 0;
  glGenTextures(1, &name);
  upload_rgba(name, 8, 8, texels, GL_REPEAT, GL_NEAREST);
  d.check_texture = name;
  return name;
}

void TextureFilterCallback(const ImDrawList*, const ImDrawCmd* command) {
  const auto* state = command ? static_cast<const ImageViewerState*>(command->UserCallbackData) : nullptr;
  if (!state || !state->texture) return;
  // A zoom of exactly 1 stays linear. The filter belongs to the texture, so it lasts until the
  // next call or upload changes it.
  const GLint filter = state->zoom > 1.0f ? GL_NEAREST : GL_LINEAR;
  glBindTexture(GL_TEXTURE_2D, GLuint(state->texture));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

std::vector<VREL_FILE_ENTRY> VREL_ListFolder(const char* folder) {
  std::vector<VREL_FILE_ENTRY> folders, files;
  DIR* dir = folder ? opendir(folder) : nullptr;
  if (!dir) {
    QVX_LOG('!', "Cannot list the folder %s", folder ? folder : "(null)");
    return {};
  }
  while (const dirent* e = readdir(dir)) {
    // Also drops "." and ".." as the system lists them; ".." is put back by hand as the first
    // entry below.
    if (e->d_name[0] == '.') continue;
    const std::string path = std::string(folder) + "/" + e->d_name;
    struct stat st {};
    // stat follows symbolic links, so a link to a folder is listed as a folder, and a dangling
    // link is skipped.
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      folders.push_back({e->d_name, true});
    else if (S_ISREG(st.st_mode) && is_png_name(e->d_name))
      files.push_back({e->d_name, false});
  }
  closedir(dir);
  // Compares bytes, so "Zoo" sorts before "apple".
  const auto by_name = [](const VREL_FILE_ENTRY& a, const VREL_FILE_ENTRY& b) { return a.name < b.name; };
  std::sort(folders.begin(), folders.end(), by_name);
  std::sort(files.begin(), files.end(), by_name);
  // A folder with nothing to show still yields "..", which tells it apart from the empty list of a
  // failed listing.
  std::vector<VREL_FILE_ENTRY> out{{"..", true}};
  out.insert(out.end(), folders.begin(), folders.end());
  out.insert(out.end(), files.begin(), files.end());
  return out;
}

// --- VREL_DATA ---

VREL_DATA::~VREL_DATA() {
  QVX_IMAGE_Free(&car_image);
  var_free(&car_data);
}

void VREL_DATA::RefreshWindowTitle() {
  if (!command) return;
  std::string title = "vrel - ";
  title += file_name.empty() ? "untitled" : extract_file_name_raw(file_name.c_str(), file_name.size());
  // The command consumes the string value; the result belongs to this function and must be freed
  // here.
  var_t result = command("settitle", var_str_(title.c_str(), 1));
  var_free(&result);
}

bool VREL_DATA::OpenPath(const char* path) {
  // Set in advance for the early return on a null or empty path; each later outcome replaces it.
  last_error = "no file named";
  if (!path || !*path) return false;
  uint64_t size = 0;
  // Cleared so that a failure which sets no error code is not reported with a stale one.
  errno = 0;
  uint8_t* bytes = file_read_bounded(path, kMaxTextureMapBytes, "texture map", &size);
  if (!bytes) {
    last_error = errno ? std::string("it cannot be read: ") + strerror(errno) : "it cannot be read";
    return false;
  }
  QVX_IMAGE image{};
  var_t mesh = VAR_NULL;
  std::string why;
  const bool ok = VREL_ReadTextureMap(bytes, size, &image, &mesh, &why);
  free(bytes);
  if (!ok) {
    QVX_LOG('!', "%s is not opened: %s", path, why.c_str());
    last_error = why;
    return false;
  }
  last_error.clear();
  // The old document is released only after the new one has been read in full. The assignments
  // hand over ownership of pixels and car data, so the locals must not be freed.
  QVX_IMAGE_Free(&car_image);
  car_image = image;
  // The GL name is kept and refilled by GetCarTexture; no GL call is made here, so opening works
  // without a context.
  car_texture_stale = true;
  var_free(&car_data);
  car_data = mesh;
  file_name = path;
  QVX_LOG('i', "Opened %s (%d x %d)", path, int(image.planes[0].size.width),
          int(image.planes[0].size.height));
  RefreshWindowTitle();
  return true;
}

bool VREL_DATA::SavePath(const char* path) {
  last_error = "no file named";
  if (!path || !*path) return false;
  if (!car_image.planes[0].data) {
    QVX_LOG('!', "%s is not saved: there is no car texture", path);
    last_error = "there is no car texture";
    return false;
  }
  // The whole file is built in memory first, so a failed encode never touches the disk. When Save
  // is the caller, path points into file_name, which must therefore not change before the write is
  // done.
  const std::vector<uint8_t> bytes = VREL_WriteTextureMap(&car_image, &car_data);
  if (bytes.empty()) {
    QVX_LOG('X', "%s is not saved: the texture does not encode (is the \"png\" format registered?)", path);
    last_error = "the texture does not encode";
    return false;
  }
  errno = 0;
  if (!file_save_bytes(path, bytes.data(), bytes.size())) {
    QVX_LOG('X', "%s is not saved: the file cannot be written", path);
    last_error =
        errno ? std::string("the file cannot be written: ") + strerror(errno) : "the file cannot be written";
    return false;
  }
  last_error.clear();
  file_name = path;
  QVX_LOG('i', "Saved %s", path);
  RefreshWindowTitle();
  return true;
}

bool VREL_DATA::Open() {
  if (native_window) {
    // Only records the wish: true means the request was raised, not that a file was opened. A
    // request still pending is replaced.
    request = VREL_REQUEST_OPEN;
    request_folder = file_name.empty() ? "." : folder_of(file_name);
    return true;
  }
  const std::string path = ask_console("Open texture map: ");
  return !path.empty() && OpenPath(path.c_str());
}

bool VREL_DATA::SaveAs() {
  if (native_window) {
    request = VREL_REQUEST_SAVE_AS;
    request_folder = file_name.empty() ? "." : folder_of(file_name);
    return true;
  }
  const std::string path = ask_console("Save texture map as: ");
  return !path.empty() && SavePath(path.c_str());
}

// For an untitled document with a window, true means only that the save-as request was raised.
bool VREL_DATA::Save() { return file_name.empty() ? SaveAs() : SavePath(file_name.c_str()); }

bool VREL_DATA::CompleteRequest(const char* path) {
  // Remembered and cleared before any work, so the request ends however the open or save turns
  // out. A null or empty path thus acts as a cancel.
  const VREL_FILE_REQUEST_KIND kind = request;
  request = VREL_REQUEST_NONE;
  if (!path || !*path) return false;
  if (kind == VREL_REQUEST_OPEN) return OpenPath(path);
  if (kind == VREL_REQUEST_SAVE_AS) return SavePath(path);
  return false;
}

void VREL_DATA::CancelRequest() { request = VREL_REQUEST_NONE; }
