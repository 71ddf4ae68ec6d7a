/*
 * Plays recorded camera pictures through the capture interface. A grab takes the current list
 * entry, decodes it into a BGRA mosaic and the matching run of four tiles, and hands out a counted
 * pointer into one of them; the upload then derives the RGBA twins and fills the device's texture.
 * List, buffers and tile size live in one process-wide state, so open devices share every load. A
 * device must be open before anything loads, and a grab must precede the upload because it selects
 * the upload source. Host exports replace the list, choose the entry and copy out one camera's
 * tile.
 */
#include "driver/qv_cap_file.h"

#include <GLES2/gl2.h>
#include <imgui.h>
#include <stb/stb_image.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "chars.h"
#include "host/qvsvm_api.h"
#include "host/qvsvm_boundary.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_file_bounds.h"
#include "image/qvx_image.h"
#include "stream.h"
#include "system/qvx_system.h"
#include "tool/vrel/src/vrel_png_chunks.h"

namespace {

struct CapDevice {
  QV_IMAGE format;
  // Set by cap_grab and read by cap_upload; it points into a shared RGBA buffer that the device
  // does not own.
  uint8_t* upload_source;
  GLuint texture;
  int32_t index;  // 0..3, from the id's last character
};

// A counted handle, not a copy: data points into the shared BGRA buffers, so the next load changes
// the pixels of frames still held.
struct CapFrame {
  uint8_t* data;
  std::atomic<int32_t> refs;
  CapDevice* device;
};

CapFileState g_state;

// The core mutex while one exists: the host's calls and the loop's loads exclude each other.
struct CoreLock {
  // The pointer is read once and kept, so the destructor unlocks the same core that was locked
  // even if g_core changes in between.
  CoreLock() : core(g_core.load()) {
    if (core) core->mutex.lock();
  }
  ~CoreLock() {
    if (core) core->mutex.unlock();
  }
  TQVSVM* core;
};

int32_t W() { return g_state.tile_width; }
int32_t H() { return g_state.tile_height; }
// The factors are widened before multiplying, so a large tile does not overflow 32 bits.
uint64_t tile_bytes() { return (uint64_t)W() * (uint64_t)H() * 4; }
// Height in the upper 16 bits, width in the lower: 1280x960 gives 960 * 65536 + 1280 = 62915840.
int32_t packed_tile() { return H() << 16 | W(); }

int32_t device_width(const CapDevice* d) { return d->format.planes[0].size.width; }
int32_t device_height(const CapDevice* d) { return d->format.planes[0].size.height; }
bool mosaic_sized(const CapDevice* d) { return device_width(d) == 4 * W(); }

// Maps a known mosaic width to the width of one of its four tiles, 5120 to 1280 for example. A
// width outside the table counts as a tile width itself, so 1280 stays 1280.
int32_t tile_width_of(int32_t width) {
  static const int32_t kMosaics[][2] = {{2560, 640},  {2880, 720},  {3200, 800},
                                        {4096, 1024}, {5120, 1280}, {7680, 1920}};
  for (const auto& m : kMosaics)
    if (m[0] == width) return m[1];
  return width;
}

// The pointers go back to null because cap_open and cap_grab test mosaic_bgra to learn whether
// buffers exist.
void free_buffers() {
  for (uint8_t** b : {&g_state.mosaic_bgra, &g_state.tiles_bgra, &g_state.mosaic_rgba, &g_state.tiles_rgba}) {
    free(*b);
    *b = nullptr;
  }
}

// All four buffers or none: callers test just mosaic_bgra and rely on the other three existing
// with it. They start zeroed, so a frame grabbed before a successful load is black.
bool allocate_buffers() {
  free_buffers();
  const size_t n = (size_t)cap_file_buffer_size();
  for (uint8_t** b : {&g_state.mosaic_bgra, &g_state.tiles_bgra, &g_state.mosaic_rgba, &g_state.tiles_rgba}) {
    *b = static_cast<uint8_t*>(calloc(n, 1));
    if (!*b) {
      free_buffers();
      return false;
    }
  }
  return true;
}

uint8_t* tile_of(uint8_t* tiles, int32_t t) { return tiles + (uint64_t)t * tile_bytes(); }

// A = the tiles of B side by side; B = the tiles of A one after another.
void mosaic_from_tiles() { v_to_h(g_state.mosaic_bgra, g_state.tiles_bgra, packed_tile(), 4, 4); }
void tiles_from_mosaic() { h_to_v(g_state.tiles_bgra, g_state.mosaic_bgra, packed_tile(), 4, 4); }

// Exchanges bytes 0 and 2 of each pixel. The exchange is its own inverse, so it serves decoded
// RGBA to BGRA as well as BGRA to RGBA for the textures.
void swap_red_blue(uint8_t* dst, const uint8_t* src, uint64_t pixels) {
  bgra_to_rgba(reinterpret_cast<uint32_t*>(dst), reinterpret_cast<const uint32_t*>(src), (int)pixels);
  if (pixels & 1) {  // the converter takes pixels in pairs
    // With 3 pixels the last one starts at byte 8. Its four bytes are read before any is written.
    const uint64_t last = (pixels - 1) * 4;
    const uint8_t b = src[last], g = src[last + 1], r = src[last + 2], a = src[last + 3];
    dst[last] = r, dst[last + 1] = g, dst[last + 2] = b, dst[last + 3] = a;
  }
}

// Reads up to size bytes of a raw file into dst; false when the file does not open. A short
// read is logged and keeps the bytes read.
bool read_raw(const char* path, uint8_t* dst, uint64_t size, uint64_t offset = 0) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  size_t got = 0;
  // A failed seek leaves got at 0 and so ends as a short read.
  if (offset == 0 || fseeko(f, (off_t)offset, SEEK_SET) == 0) got = fread(dst, 1, (size_t)size, f);
  fclose(f);
  if (got != size) QVX_LOG('!', "Cannot read image data from file: %d/%d bytes read", (int)got, (int)size);
  // A short read answers false as well. The mosaic and per-camera image loaders ignore that and
  // show the partial picture, while the raw capture loader gives the entry up.
  return got == size;
}

// "cam%d_%d.png" with 2 becomes "cam2_%d.png" and "%%" becomes "%"; other sequences such as "%s"
// pass through unchanged.
std::string formatted(const char* pattern, int i) {
  // The pattern is the list's own text: only its one %d is formatted, nothing else is read.
  std::string out;
  bool used = false;
  for (const char* p = pattern; *p; ++p) {
    if (*p == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else if (*p == '%' && p[1] == 'd' && !used) {
      out += std::to_string(i);
      used = true;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// --- the kinds of entry ---

void load_mosaic_file(const char* path) {
  if (LoadConventionalImage(path, 4 * W(), H()) == 1) {
    swap_red_blue(g_state.mosaic_bgra, g_state.decoded, (uint64_t)4 * W() * H());
  } else {
    // Opening the file first separates a missing file, which leaves the pictures alone, from a
    // short one, whose bytes still go on into the tiles.
    FILE* f = fopen(path, "rb");
    if (!f) return;
    fclose(f);
    read_raw(path, g_state.mosaic_bgra, cap_file_buffer_size());
  }
  tiles_from_mosaic();
}

void load_entry(const char* entry) {
  if (!entry || !*entry) return;
  // The whole entry is resolved, with any ",frame" suffix still attached; that works because the
  // base directory is just put in front. The text is freed below.
  char* path = ResolveCapturePath(entry);
  if (!path) return;
  // The comma is tested before the percent sign because a raw entry such as "cam%d.raw,3" holds
  // both.
  if (strchr(entry, ','))
    LoadNv12IntegratedRaw(path);
  else if (strchr(entry, '%'))
    Load1280x960BGR4x4(path);
  else
    load_mosaic_file(path);
  qv::rcm_free(&path);
}

// --- the driver operations ---

void* cap_open(const char* dev_id, const QV_IMAGE* format, qv::qv_var_t) {
  if (!format || format->planes[0].size.width <= 0 || format->planes[0].size.height <= 0) return nullptr;
  // Devices of 5120x960 and 1280x960 agree here: both give a 1280x960 tile and can be open
  // together.
  const int32_t w = tile_width_of(format->planes[0].size.width), h = format->planes[0].size.height;
  if (g_state.devices > 0 && (w != W() || h != H())) {
    QVX_LOG('!', "Tile size %dx%d differs from the open devices' %dx%d", (int)w, (int)h, (int)W(), (int)H());
    return nullptr;
  }
  // Buffers outlive the devices, so reopening at the same size keeps the pictures already loaded.
  // A new size can get here just when no device is open, so no device points into the buffers
  // being replaced.
  if (!g_state.mosaic_bgra || w != W() || h != H()) {
    g_state.tile_width = w;
    g_state.tile_height = h;
    g_state.loaded = -1;  // the buffers are new: load the entry again
    if (!allocate_buffers()) return nullptr;
  }
  // LoadCaptureRawData counts frames by the tile size and refuses to until this is set.
  g_state.tile_set = true;
  auto* d = new CapDevice{};
  d->format = *format;
  d->format.plane_count = std::clamp(format->plane_count, 0, 4);
  for (int i = d->format.plane_count; i < 4; ++i) d->format.planes[i] = QV_PXL_PLANE{};
  // Needs a current GL context, as do the close and upload operations.
  glGenTextures(1, &d->texture);
  ++g_state.devices;
  const size_t n = dev_id ? strlen(dev_id) : 0;
  // "cam2" gives 2 and "cam7" is held to 3; a null or empty id gives 0.
  d->index = n ? std::clamp(dev_id[n - 1] - '0', 0, 3) : 0;
  return d;
}

// Frames keep a bare pointer to their device, so they must not be read or uploaded after the
// close. The shared buffers stay for the next open.
void cap_close(void* handle) {
  auto* d = static_cast<CapDevice*>(handle);
  if (!d) return;
  glDeleteTextures(1, &d->texture);
  --g_state.devices;
  delete d;
}

int cap_set(void* handle, const char* key, const void* value) {
  if (!key) return 0;
  const char* text = static_cast<const char*>(value);
  // This frees the device, so the handle is dead once the call returns 1; the other keys answer 0
  // whether or not they were handled.
  if (strcmp(key, "state") == 0 && text && strcmp(text, "closed") == 0) {
    cap_close(handle);
    return 1;
  }
  if (strcmp(key, "base") == 0) {
    // cap_grab builds paths from the base under the same lock and must not see it half replaced.
    CoreLock lock;
    qv::rcm_free(&g_state.base);
    qv::rcm_strdup(&g_state.base, text ? text : "");
  }
  if (!handle && strcmp(key, "show") == 0 && text && strcmp(text, "ui") == 0) DrawCaptureControls();
  return 0;
}

// The first device to grab after a change of entry loads it for all four cameras; later grabs find
// loaded equal to current and just take their part of the result.
void* cap_grab(void* handle) {
  CoreLock lock;
  // An empty list returns before loaded is updated, so the next grab looks for the list file
  // again.
  if (g_state.loaded == -1) read_file_list();
  const int32_t count = qv::rcm_length(g_state.list);
  if (count == 0) return nullptr;
  // With 5 entries, 7 becomes 4 and -1 becomes 0. Storing the result back makes playback rest on
  // the last entry and lets "Prev" step from there at once.
  const int32_t current = std::clamp(g_state.current.load(), 0, count - 1);
  g_state.current.store(current);
  if (current != g_state.loaded && g_state.mosaic_bgra) {
    load_entry(g_state.list[current]);
    // Marked as loaded even when the load failed, so a bad entry is not retried on each grab.
    g_state.loaded = current;
    // One texture upload is due per open device.
    g_state.pending_uploads = g_state.devices;
  }
  auto* d = static_cast<CapDevice*>(handle);
  if (!d || !g_state.mosaic_bgra) return nullptr;
  // A mosaic-sized device gets the start of the mosaic, others the tile at their index; the upload
  // source is the same place in the RGBA twin.
  const bool whole = mosaic_sized(d);
  d->upload_source = whole ? g_state.mosaic_rgba : tile_of(g_state.tiles_rgba, d->index);
  return new CapFrame{whole ? g_state.mosaic_bgra : tile_of(g_state.tiles_bgra, d->index), {1}, d};
}

// The frame as it is: BGRA in one plane (the configured format only sizes raw captures and
// names the dumps' codec).
int cap_get_image(void* frame, QV_IMAGE* image) {
  auto* f = static_cast<CapFrame*>(frame);
  if (!f || !image) return 0;
  // The image counts as a second holder of the frame and must be given back through release_image.
  ++f->refs;
  const int32_t w = device_width(f->device), h = device_height(f->device);
  *image = QV_IMAGE{};
  image->pixel_format = fourcc_strn_("BGRA", 4);
  image->buffer_size = w * h * 4;
  image->plane_count = 1;
  image->planes[0] = {{(int16_t)w, (int16_t)h}, w * 4, f->data};
  image->codec = f->device->format.codec;  // how the configuration has its dumps stored
  return 1;
}

// Serves as both release operations, since frame and image share one count: it goes 1, 2 with an
// image, and the second release deletes. The pixels belong to the shared state and stay.
void cap_release(void* frame) {
  auto* f = static_cast<CapFrame*>(frame);
  if (f && --f->refs == 0) delete f;
}

int cap_upload(void* frame, GLuint* texture) {
  auto* f = static_cast<CapFrame*>(frame);
  if (!f) return 1;
  CapDevice* d = f->device;
  // With an output pointer the caller gets the texture name and binds it; without one the texture
  // is bound here.
  if (texture)
    *texture = d->texture;
  else
    glBindTexture(GL_TEXTURE_2D, d->texture);
  // The counter counts uploads, not devices, so it relies on each open device uploading once after
  // a load.
  if (g_state.pending_uploads > 0) {
    const uint64_t pixels = (uint64_t)4 * W() * H();
    // Both RGBA buffers must be refreshed before glTexImage2D, because upload_source may point
    // into either.
    swap_red_blue(g_state.mosaic_rgba, g_state.mosaic_bgra, pixels);
    h_to_v(g_state.tiles_rgba, g_state.mosaic_rgba, packed_tile(), 4, 4);
    glBindTexture(GL_TEXTURE_2D, d->texture);
    // Just level 0 is supplied, and GL's default minifying filter expects mipmaps, so without this
    // the texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, device_width(d), device_height(d), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 d->upload_source);
    --g_state.pending_uploads;
  }
  return 1;
}

// --- integrated raw captures ---

struct RawFormat {
  uint32_t code;  // fourcc of the frame's bytes
  // Size of one frame in the file, and so also the distance between consecutive frames.
  uint64_t bytes;
};

bool is_code(uint32_t code, const char* text) { return code == fourcc_strn_(text, 4); }

void log_unsupported(uint32_t code) {
  QVX_LOG('!', "unsupport fourcc code : %c,%c,%c,%c", (char)(code & 0xFF), (char)(code >> 8 & 0xFF),
          (char)(code >> 16 & 0xFF), (char)(code >> 24));
}

// Frame size of camera d: from the entry's fourcc and the device's size, else from the
// device format. Without a device the camera is taken as an NV12 tile. False: unknown format.
bool raw_format_of(int d, bool has_fourcc, uint32_t fourcc, RawFormat* out) {
  bool fx, fy;
  // The cast requires that the camera's capture handle came from cap_open. The flip flags are not
  // used for sizing.
  const auto* dev = static_cast<const CapDevice*>(GetCameraCaptureFlip(d, &fx, &fy));
  const uint64_t w = dev ? (uint64_t)std::max<int>(device_width(dev), 0) : (uint64_t)W();
  const uint64_t h = dev ? (uint64_t)std::max<int>(device_height(dev), 0) : (uint64_t)H();
  uint32_t code = has_fourcc ? fourcc : dev ? dev->format.pixel_format : fourcc_strn_("NV12", 4);
  out->code = code;
  if (is_code(code, "NV12")) {
    if (has_fourcc || !dev) {
      // At 1280x960 this is 1228800 + 614400 = 1843200 bytes.
      out->bytes = w * h + w * h / 2;
      return true;
    }
    const QV_PXL_PLANE* p = dev->format.planes;
    if (dev->format.plane_count != 2) {
      log_unsupported(code);
      return false;
    }
    // The second plane counts twice: 480 rows of 640 bytes add 614400, the same as w * h / 2 at
    // 1280x960.
    out->bytes =
        (uint64_t)std::max<int>(p[0].size.height, 0) * (uint64_t)std::max(p[0].bytes_per_line, 0) +
        2 * (uint64_t)std::max<int>(p[1].size.height, 0) * (uint64_t)std::max(p[1].bytes_per_line, 0);
    return true;
  }
  const uint64_t bpp = is_code(code, "BGR3") || is_code(code, "RGB3")   ? 3
                       : is_code(code, "RGBA") || is_code(code, "RGB4") ? 4
                                                                        : 0;
  if (bpp == 0) {
    log_unsupported(code);
    return false;
  }
  // A row length from the device format covers padded rows, but it describes the device's own
  // pixel format, so an entry with its own fourcc ignores it.
  const int32_t row = dev && !has_fourcc ? dev->format.planes[0].bytes_per_line : 0;
  out->bytes = row > 0 ? h * (uint64_t)row : w * h * bpp;
  return true;
}

// One camera's frame, W x H pixels of the tile, to BGRA.
void frame_to_bgra(uint8_t* dst, const uint8_t* src, uint32_t code) {
  const uint64_t pixels = (uint64_t)W() * H();
  if (is_code(code, "NV12")) {
    nv12_to_bgra(dst, src, packed_tile(), 0);
    return;
  }
  const bool three = is_code(code, "BGR3") || is_code(code, "RGB3");
  const bool rgb_order = !is_code(code, "BGR3");
  for (uint64_t i = 0; i < pixels; ++i) {
    const uint8_t* s = src + i * (three ? 3 : 4);
    uint8_t* o = dst + i * 4;
    o[0] = rgb_order ? s[2] : s[0];
    o[1] = s[1];
    o[2] = rgb_order ? s[0] : s[2];
    // Three-byte formats carry no alpha and become opaque.
    o[3] = three ? 255 : s[3];
  }
}

struct RawEntry {
  std::string pattern;
  uint64_t frame = 0;
  bool has_fourcc = false;
  uint32_t fourcc = 0;
};

// "cam%d.raw,3,BGR3" gives the pattern "cam%d.raw", frame 3 and the fourcc BGR3. Without a second
// comma has_fourcc stays false and the format comes from the device.
RawEntry split_raw_entry(const char* entry) {
  RawEntry e;
  const char* c1 = strchr(entry, ',');
  e.pattern.assign(entry, c1 ? (size_t)(c1 - entry) : strlen(entry));
  if (!c1) return e;
  const char* c2 = strchr(c1 + 1, ',');
  const long frame = atol(std::string(c1 + 1, c2 ? (size_t)(c2 - c1 - 1) : strlen(c1 + 1)).c_str());
  // Negative numbers and text that is no number select frame 0.
  e.frame = frame > 0 ? (uint64_t)frame : 0;
  if (c2) {
    e.has_fourcc = true;
    e.fourcc = fourcc_strn_(c2 + 1, strlen(c2 + 1));
  }
  return e;
}

}  // namespace

// --- state and paths ---

CapFileState& cap_file_state() { return g_state; }

uint64_t cap_file_buffer_size() { return (uint64_t)W() * (uint64_t)H() * 16; }

char* ResolveCapturePath(const char* name) {
  if (!name || !*name) return nullptr;
  char* out = nullptr;
  // name[1] can be read because name[0] is not the terminator.
  const bool anchored = name[0] == '.' || name[0] == '/' || name[0] == '\\' || (name[1] == ':');
  if (anchored) {
    qv::rcm_strdup(&out, name);
    return out;
  }
  if (!g_state.base) qv::rcm_strdup(&g_state.base, "./");
  const int32_t n = qv::rcm_length(g_state.base);
  // An empty base (a core without a base directory) leaves names relative to the working
  // directory rather than turning them into paths below "/".
  if (n == 0) {
    qv::rcm_strdup(&out, name);
    return out;
  }
  // The separator goes into the stored base itself, so it is added once and later calls find it
  // there.
  if (g_state.base[n - 1] != '/' && g_state.base[n - 1] != '\\') qv::rcm_cat_printf(&g_state.base, "/");
  qv::rcm_printf(&out, "%s%s", g_state.base, name);
  return out;
}

int32_t read_file_list() {
  char* path = ResolveCapturePath("cap_file.list");
  FILE* f = path ? fopen(path, "r") : nullptr;
  if (!f) {
    QVX_LOG('!', "Cannot find list file: %s", path ? path : "");
    qv::rcm_free(&path);
    return qv::rcm_length(g_state.list);
  }
  qv::rcm_free(&path);
  char line[4097];
  while (fgets(line, sizeof line, f)) {
    // Trailing spaces, tabs and line ends are cut; the cast keeps bytes above 127, as in UTF-8
    // names, from counting as negative. A blank line still becomes an empty entry, which
    // load_entry skips, so list indexes keep matching line numbers.
    size_t n = strlen(line);
    const bool whole = n > 0 && line[n - 1] == '\n';
    while (n > 0 && (unsigned char)line[n - 1] < '!') --n;
    auto** slot =
        static_cast<char**>(qv::rcm_insert(&g_state.list, qv::rcm_length(g_state.list), 1, sizeof(char*)));
    if (slot) *slot = qv::rcm_strndup(line, n);
    // the rest of a line longer than the buffer is no entry of its own
    if (!whole && !feof(f)) {
      int c;
      while ((c = fgetc(f)) != EOF && c != '\n') {
      }
    }
  }
  fclose(f);
  return qv::rcm_length(g_state.list);
}

namespace {

// The whole file, or nothing (after a line) when it cannot be opened or read or is above the
// bound of a capture picture.
bool read_file_bytes(const char* path, std::vector<uint8_t>* bytes) {
  uint64_t size = 0;
  // The block comes from the C heap and is released with free once its bytes are copied.
  uint8_t* block = file_read_bounded(path, kMaxCaptureFileBytes, "capture picture", &size);
  if (!block) return false;
  bytes->assign(block, block + size);
  free(block);
  return true;
}

void log_size_mismatch(const char* path, int32_t required_width, int32_t required_height, int w, int h) {
  QVX_LOG('!', "Cannot load file image %s: sizes are mismatching. needed:%dx%d, read:%dx%d)", path,
          (int)required_width, (int)required_height, w, h);
}

bool size_mismatches(int32_t required_width, int32_t required_height, int w, int h) {
  return (required_width && required_width != w) || (required_height && required_height != h);
}

}  // namespace

int LoadConventionalImage(const char* path, int32_t required_width, int32_t required_height) {
  const char* dot = path ? strrchr(path, '.') : nullptr;
  // Leaves before touching the decoded picture, so a raw file does not discard the last one.
  if (!dot || (strcasecmp(dot, ".png") != 0 && strcasecmp(dot, ".bmp") != 0 && strcasecmp(dot, ".jpg") != 0))
    return -1;
  stbi_image_free(g_state.decoded);
  g_state.decoded = nullptr;
  g_state.decoded_width = g_state.decoded_height = 0;
  std::vector<uint8_t> bytes;
  // The stb calls take the length as an int, so a larger file is treated like one that did not
  // open.
  const bool opened = read_file_bytes(path, &bytes) && bytes.size() <= (size_t)0x7FFFFFFF;
  const int size = (int)bytes.size();
  int w = 0, h = 0, channels = 0;
  const char* reason = nullptr;
  if (!opened) {
    reason = "can't fopen";
  } else if (!png_chunks_inside(bytes.data(), size)) {
    reason = "PNG chunk longer than the file";
  } else if (!stbi_info_from_memory(bytes.data(), size, &w, &h, &channels)) {
    reason = stbi_failure_reason();
  } else if (size_mismatches(required_width, required_height, w, h)) {
    // sizes are known before decoding: a picture of the wrong size costs no pixel buffer
    log_size_mismatch(path, required_width, required_height, w, h);
    return 0;
  } else if (!(g_state.decoded = stbi_load_from_memory(bytes.data(), size, &w, &h, &channels, 4))) {
    // Asking for 4 channels makes the result RGBA whatever the file holds; channels reports the
    // file's own count.
    reason = stbi_failure_reason();
  }
  if (!g_state.decoded) {
    QVX_LOG('!', "Cannot load file image %s", path);
    QVX_LOG('!', "\tSTB Reason: %s", reason ? reason : "unknown");
    return 0;
  }
  g_state.decoded_width = w;
  g_state.decoded_height = h;
  // Checked again on the size the decoder reports, because callers copy the required size out of
  // decoded. After a mismatch decoded is still set, so callers must test for 1 and not for a
  // picture.
  if (size_mismatches(required_width, required_height, w, h)) {
    log_size_mismatch(path, required_width, required_height, w, h);
    return 0;
  }
  return 1;
}

bool Load1280x960BGR4x4(const char* pattern) {
  for (int i = 0; i < 4; ++i) {
    const std::string name = formatted(pattern, i);
    uint8_t* tile = tile_of(g_state.tiles_bgra, i);
    // Each camera chooses for itself between image and raw BGRA, so the four files may be of
    // different kinds.
    if (LoadConventionalImage(name.c_str(), W(), H()) == 1) {
      swap_red_blue(tile, g_state.decoded, (uint64_t)W() * H());
      continue;
    }
    FILE* f = fopen(name.c_str(), "rb");
    if (!f) {
      tiles_from_mosaic();  // the tiles read so far go: the previous pictures stay whole
      return false;
    }
    fclose(f);
    read_raw(name.c_str(), tile, tile_bytes());
  }
  // The mosaic is rebuilt once all four tiles are in; until then it holds the previous pictures
  // for the way back.
  mosaic_from_tiles();
  return true;
}

void LoadNv12IntegratedRaw(const char* entry) {
  const RawEntry e = split_raw_entry(entry);
  RawFormat formats[4];
  for (int d = 0; d < 4; ++d) {
    // All four sizes are checked before a tile is written, so an unsuitable format changes
    // nothing.
    if (!raw_format_of(d, e.has_fourcc, e.fourcc, &formats[d])) return;
    // A 1280x960 tile has 4915200 bytes; an NV12 frame of 1843200 fits.
    if (formats[d].bytes == 0 || formats[d].bytes > tile_bytes()) {
      QVX_LOG('!', "Frame of camera %d (%llu bytes) does not fit its tile of %llu bytes", d,
              (unsigned long long)formats[d].bytes, (unsigned long long)tile_bytes());
      return;
    }
  }
  std::vector<uint8_t> frame;
  for (int d = 0; d < 4; ++d) {
    // Cleared for each camera, so bytes past a smaller frame are zero and not left from the camera
    // before.
    frame.assign((size_t)tile_bytes(), 0);
    const std::string path = formatted(e.pattern.c_str(), d);
    // Frames are numbered from 0: frame 2 of 1843200 bytes starts at byte 3686400.
    const uint64_t offset = e.frame * formats[d].bytes;
    if (!read_raw(path.c_str(), frame.data(), formats[d].bytes, offset)) {
      tiles_from_mosaic();  // the previous pictures stay whole
      return;
    }
    frame_to_bgra(tile_of(g_state.tiles_bgra, d), frame.data(), formats[d].code);
  }
  mosaic_from_tiles();
}

void AdvanceCapturePlay() {
  // There is no upper limit here; the next cap_grab holds the index to the list.
  if (g_state.play) g_state.current.store(g_state.current.load() + 1);
}

void DrawCaptureControls() {
  int index = g_state.current.load();
  ImGui::SetNextItemWidth(100);
  // The range 0 to 48 limits the dragging. The buttons may step outside it, even to -1, and
  // cap_grab corrects that.
  ImGui::DragInt("VCap", &index, 1.0f, 0, 48);
  if (ImGui::Button("Prev")) --index;
  ImGui::SameLine();
  if (ImGui::Button("Next")) ++index;
  ImGui::SameLine();
  ImGui::Checkbox("Play", &g_state.play);
  // Stored before the play step, which reads current and would otherwise have its advance
  // overwritten.
  g_state.current.store(index);
  AdvanceCapturePlay();
}

int init_interface_of_cap_file(QV_CAPTURE_INTERFACE* iface) {
  iface->open = cap_open;
  iface->set = cap_set;
  iface->close = cap_close;
  iface->grab = cap_grab;
  iface->get_image = cap_get_image;
  iface->release_image = cap_release;
  iface->upload = cap_upload;
  iface->release_frame = cap_release;
  return 1;
}

// --- host exports ---

namespace {

int32_t LoadCaptureRawData(const char* directory) {
  CoreLock lock;
  // The texts are freed before the array that holds their pointers.
  for (int32_t i = 0; i < qv::rcm_length(g_state.list); ++i) qv::rcm_free(&g_state.list[i]);
  qv::rcm_free(&g_state.list);
  std::string dir = directory ? directory : "";
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  // Bytes of one NV12 frame: at 1280x960 a file of 5529600 bytes holds 3 frames.
  const uint64_t frame = (uint64_t)W() * H() * 3 / 2;
  struct stat st {};
  int32_t count = 0;
  // Camera 0's file stands for all four. Before a device sets the tile size it is 1x1, one byte
  // per frame by this formula, and the count would be meaningless.
  if (g_state.tile_set && frame > 0 && stat((dir + "ical.cap.d-0.raw").c_str(), &st) == 0)
    count = (int32_t)std::min<uint64_t>((uint64_t)st.st_size / frame, INT32_MAX);
  for (int32_t i = 0; i < count; ++i) {
    auto** slot =
        static_cast<char**>(qv::rcm_insert(&g_state.list, qv::rcm_length(g_state.list), 1, sizeof(char*)));
    if (!slot) break;
    *slot = nullptr;
    // The doubled percent sign leaves a "%d" in the entry for formatted to fill with the camera
    // number, as in "ical.cap.d-%d.raw,0".
    qv::rcm_printf(slot, "%sical.cap.d-%%d.raw,%d", dir.c_str(), (int)i);
  }
  // Makes the next grab load afresh; it also reads the list file, whose entries follow these.
  g_state.loaded = -1;
  return count;
}

// The outputs are written just on success; a refused call leaves buffer, sizes and format
// untouched.
int32_t RetrieveFrame(uint32_t camera, void* buffer, int32_t length, int32_t* width, int32_t* height,
                      uint32_t* pixel_format) {
  if (camera > 3) return 34;
  std::vector<uint8_t> tile;
  bool flip_x = false, flip_y = false;
  int32_t w = 0, h = 0;
  {
    CoreLock lock;
    if (!GetCameraCaptureFlip((int)camera, &flip_x, &flip_y)) return 19;
    if (!buffer || !width || !height || !pixel_format) return 22;
    if (length < 0 || (uint64_t)length < tile_bytes()) return 119;
    if (!g_state.mosaic_bgra) return 19;
    w = W();
    h = H();
    // The tile is copied out under the lock and flipped after it is released, so a new load cannot
    // mix two pictures and the lock is held briefly.
    tile.resize((size_t)tile_bytes());
    // One mosaic row holds four tile rows. At width 1280 a tile row is 5120 bytes, so row 1 of
    // camera 2 starts at 20480 + 10240 = 30720.
    const uint64_t row = (uint64_t)w * 4;
    for (int32_t y = 0; y < h; ++y)
      memcpy(tile.data() + y * row, g_state.mosaic_bgra + y * row * 4 + camera * row, (size_t)row);
  }
  auto* out = static_cast<uint8_t*>(buffer);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = tile.data() + (uint64_t)y * w * 4;
    // With flip_y at height 960, row 0 goes to row 959.
    uint8_t* dst = out + (uint64_t)(flip_y ? h - 1 - y : y) * w * 4;
    if (!flip_x) {
      memcpy(dst, src, (size_t)w * 4);
      continue;
    }
    // Mirrored by whole four-byte pixels, so the channel order survives: at width 1280, pixel 0
    // lands at 1279.
    for (int32_t x = 0; x < w; ++x) memcpy(dst + (uint64_t)(w - 1 - x) * 4, src + (uint64_t)x * 4, 4);
  }
  *width = w;
  *height = h;
  *pixel_format = fourcc_strn_("BGRA", 4);
  return 0;
}

}  // namespace

QVS_API int32_t qvsLoadCaptureRawData(const char* directory) {
  return AtHostBoundary("qvsLoadCaptureRawData", 0, [&] { return LoadCaptureRawData(directory); });
}

// Needs no lock because current is atomic. Any index is accepted; the next grab brings it into
// range and loads the entry.
QVS_API int32_t qvsSetCaptureRawData(int32_t index) {
  g_state.current.store(index);
  return 0;
}

QVS_API int32_t qvsRetrieveFrame(uint32_t camera, void* buffer, int32_t length, int32_t* width,
                                 int32_t* height, uint32_t* pixel_format) {
  // 12: out of memory, as the tile copy's allocation is the one step that can throw
  return AtHostBoundary("qvsRetrieveFrame", 12,
                        [&] { return RetrieveFrame(camera, buffer, length, width, height, pixel_format); });
}
