/*
 * Describes pixel buffers as image records and keeps the table of external image formats. A size
 * and a four-character code are tried against three table-driven format families in turn; the one
 * that knows the code yields the buffer size and fills in the planes. These planes lie in one
 * block that starts at plane 0, which is why release and the pointer-to-offset change work from
 * plane 0 and the ownership flag. Format handlers are appended to a global table and searched in
 * registration order, by name for saving and by trial for loading.
 */
#include "image/qvx_image.h"

#include <cstdlib>
#include <cstring>

#include "image/image_registry.h"
#include "stream.h"
#include "system/qvx_system.h"

// Slots below the count are filled, and their order decides which handler is asked first.
QVX_IMAGE_FORMAT qvx_image_formats[QVX_IMAGE_FORMAT_SLOTS];
int32_t qvx_image_format_count = 0;

namespace {

uint32_t fcc(const char* s) { return QVX_FOURCC(s[0], s[1], s[2], s[3]); }

// Blank-padded code of up to four channel letters.
uint32_t channel_id(const char* text) {
  char b[4] = {' ', ' ', ' ', ' '};
  for (int i = 0; i < 4 && text[i]; ++i) b[i] = text[i];
  return QVX_FOURCC(b[0], b[1], b[2], b[3]);
}

// Bytes per pixel of a channel text: upper-case letters and '-' count one each; a lower-case
// letter counts one and covers the letter after it (a chroma pair shared by two pixels).
uint32_t channel_bytes(const char* text) {
  uint32_t n = 0;
  // "Yuv" gives 2: 'Y' counts one, 'u' counts one and skips 'v'. "RGB-" gives 4.
  for (const char* p = text; *p; ++p) {
    ++n;
    if (*p >= 'a' && *p <= 'z' && p[1]) ++p;
  }
  return n;
}

// The codes are accepted spellings of one layout; the record receives the stored one, so "Y8  "
// becomes "GREY". Unused code entries are null.
struct Packed {
  const char* codes[4];
  const char* stored;
  const char* channels;
};
const Packed kPacked[] = {
    {{"GRAY", "GREY", "Y8  ", "Y08 "}, "GREY", "Y"},
    {{"YA  "}, "YA  ", "YA"},
    {{"YUYV", "YUY2"}, "YUYV", "Yuv"},
    {{"UYVY"}, "UYVY", "uvY"},
    {{"RGB3", "RGB8", "RGB "}, "RGB3", "RGB"},
    {{"BGR3", "BGR8", "BGR "}, "BGR3", "BGR"},
    {{"RGB4"}, "RGB4", "RGB-"},
    {{"BGR4"}, "BGR4", "BGR-"},
    {{"RGBA", "AB24"}, "RGBA", "RGBA"},
    {{"BGRA", "AR24"}, "BGRA", "BGRA"},
    {{"ARGB", "BA24"}, "ARGB", "ARGB"},
    {{"ABGR", "RA24"}, "ABGR", "ABGR"},
};

struct TwoPlane {
  const char* codes[2];
  const char* chroma;
  bool full_height;  // chroma rows for every luma row (4:2:2)
};
const TwoPlane kTwoPlane[] = {
    {{"NV12", "NM12"}, "UV", false},
    {{"NV21", "NM21"}, "VU", false},
    {{"NV16", "NM16"}, "UV", true},
    {{"NV61", "NM61"}, "VU", true},
};

struct ThreePlane {
  const char* codes[2];
  const char* stored;
  const char* channels;
  bool full_height;
};
// YU12 and YV12 share one geometry; the channel text names the planes in memory order, so only the
// ids of planes 1 and 2 differ.
const ThreePlane kThreePlane[] = {
    {{"I420", "YU12"}, "YU12", "YUV", false},
    {{"YV12"}, "YV12", "YVU", false},
    {{"I422", "Y422"}, "I422", "YUV", true},
};

bool matches(const char* const* codes, int n, uint32_t code) {
  // A null entry ends a row that has fewer codes than the array holds.
  for (int i = 0; i < n && codes[i]; ++i)
    if (fcc(codes[i]) == code) return true;
  return false;
}

void log_unknown(uint32_t code) {
  QVX_LOG('X', "Unknown format %c%c%c%c", char(code & 0xFF), char(code >> 8 & 0xFF), char(code >> 16 & 0xFF),
          char(code >> 24 & 0xFF));
}

// The casts narrow to 16 bits, so callers check describable() first.
void set_plane(QVX_PXL_PLANE& p, uint32_t id, uint32_t w, uint32_t h, uint32_t px, uint32_t row,
               uint8_t* data) {
  p.id = id;
  p.size.width = int16_t(w);
  p.size.height = int16_t(h);
  p.stride.x = int16_t(px);
  p.stride.y = int16_t(row);
  p.data = data;
}

// The record's 16-bit fields hold sizes and steps up to 32767.
bool describable(uint32_t w, uint32_t h, uint32_t row) { return w <= 32767 && h <= 32767 && row <= 32767; }

// Slot "abc" takes "abc", "abc 90" and "abc-x" but not "abcd", so a format may carry options after
// its name. Case matters.
bool name_matches(const char* slot, const char* format) {
  size_t n = strlen(slot);
  if (strncmp(format, slot, n) != 0) return false;
  char next = format[n];
  return next == 0 || next == ' ' || next == '-';
}

}  // namespace

uint32_t GetImageBufferSize(uint32_t width, uint32_t height, uint32_t fourcc) {
  static const char* const k1[] = {"GRAY", "Y8  "};
  static const char* const k2[] = {"YUY2", "YUYV", "UYVY", "NV16", "NV61",
                                   "NM16", "NM61", "YA  ", "I422", "Y422"};
  static const char* const k3[] = {"RGB8", "BGR8", "RGB3", "BGR3", "RGB ", "BGR "};
  static const char* const k4[] = {"BGRA", "RGBA", "AR24", "AB24", "RGB4", "BGR4"};
  static const char* const k15[] = {"YV12", "NV12", "NM12", "YU12", "I420", "NM21", "NV21"};
  // The product is 64-bit so that 3 * px cannot wrap before the halving: 40000 x 40000 gives 4.8e9
  // there, and 2.4e9 after it fits 32 bits.
  uint64_t px = uint64_t(width) * height;
  auto in = [&](const char* const* list, int n) {
    for (int i = 0; i < n; ++i)
      if (fcc(list[i]) == fourcc) return true;
    return false;
  };
  if (in(k1, 2)) return uint32_t(px);
  if (in(k2, 10)) return uint32_t(2 * px);
  if (in(k3, 6)) return uint32_t(3 * px);
  if (in(k4, 6)) return uint32_t(4 * px);
  if (in(k15, 7)) return uint32_t(3 * px / 2);
  // An unknown code is logged and sized at one byte per pixel, so a nonzero result does not prove
  // that the code is known.
  log_unknown(fourcc);
  return uint32_t(px);
}

namespace {

// What one family of formats makes of a four-character code: the buffer size, whether the
// code is one of the family's, and whether the record can describe the planes (only then
// are they set, on a record that is given).
struct Layout {
  uint64_t size = 0;
  bool known = false;
  bool fits = true;
};

Layout packed_layout(QVX_IMAGE* image, uint32_t w, uint32_t h, uint32_t fourcc, uint8_t* buf) {
  Layout l;
  for (const auto& f : kPacked) {
    if (!matches(f.codes, 4, fourcc)) continue;
    const uint32_t b = channel_bytes(f.channels);
    // RGB3 at 640 x 480 has b = 3, a row step of 1920 and a size of 921600. The row step is
    // usually the tightest limit: at 4 bytes per pixel, width 8191 still fits and 8192 does not.
    l = {uint64_t(b) * w * h, true, describable(w, h, b * w)};
    if (image && l.fits) {
      image->pixel_format = fcc(f.stored);
      image->plane_count = 1;
      set_plane(image->planes[0], channel_id(f.channels), w, h, b, b * w, buf);
    }
    break;
  }
  return l;
}

Layout two_plane_layout(QVX_IMAGE* image, uint32_t w, uint32_t h, uint32_t fourcc, uint8_t* buf) {
  const uint64_t wh = uint64_t(w) * h;
  Layout l;
  for (const auto& f : kTwoPlane) {
    if (!matches(f.codes, 2, fourcc)) continue;
    const uint32_t ch = f.full_height ? h : h / 2;
    // NV12 at 640 x 480 takes 460800 bytes: 307200 of luma, then 240 chroma rows of 640 bytes,
    // each holding 320 two-byte pairs.
    l = {f.full_height ? 2 * wh : 3 * wh / 2, true, describable(w, h, w)};
    if (image && l.fits) {
      // The caller's code is kept here, so NM12 stays NM12, while the other two families store one
      // fixed spelling.
      image->pixel_format = fourcc;
      image->plane_count = 2;
      set_plane(image->planes[0], channel_id("Y"), w, h, 1, w, buf);
      // Without a buffer the chroma pointer stays null too, instead of becoming a bare offset.
      set_plane(image->planes[1], channel_id(f.chroma), w / 2, ch, 2, w, buf ? buf + wh : nullptr);
    }
    break;
  }
  return l;
}

Layout three_plane_layout(QVX_IMAGE* image, uint32_t w, uint32_t h, uint32_t fourcc, uint8_t* buf) {
  const uint64_t wh = uint64_t(w) * h;
  Layout l;
  for (const auto& f : kThreePlane) {
    if (!matches(f.codes, 2, fourcc)) continue;
    const uint32_t ch = f.full_height ? h : h / 2;
    // chroma offsets as the format defines them: w h / 4 (4:2:0) or w h / 2 (4:2:2) apart
    const uint64_t second = f.full_height ? wh / 2 : wh / 4;
    // YU12 at 640 x 480 puts the second plane at 307200 and the third at 384000, ending at 460800.
    l = {f.full_height ? 2 * wh : 3 * wh / 2, true, describable(w, h, w)};
    if (image && l.fits) {
      image->pixel_format = fcc(f.stored);
      image->plane_count = 3;
      // The zero in id[1] ends the text, so channel_id() pads the single letter with blanks.
      char id[2] = {0, 0};
      id[0] = f.channels[0];
      set_plane(image->planes[0], channel_id(id), w, h, 1, w, buf);
      id[0] = f.channels[1];
      set_plane(image->planes[1], channel_id(id), w / 2, ch, 1, w / 2, buf ? buf + wh : nullptr);
      id[0] = f.channels[2];
      set_plane(image->planes[2], channel_id(id), w / 2, ch, 1, w / 2, buf ? buf + wh + second : nullptr);
    }
    break;
  }
  return l;
}

}  // namespace

// A null image makes this a pure size query. A given record is wiped first, ownership flag
// included, so a buffer it owns must be released beforehand. The new record does not own the
// buffer passed in.
uint32_t QVX_IMAGE_Init(QVX_IMAGE* image, uint32_t width, uint32_t height, uint32_t fourcc, void* buffer) {
  const uint32_t w = width, h = height;
  uint8_t* buf = static_cast<uint8_t*>(buffer);
  if (image) {
    memset(image, 0, sizeof *image);
    image->codec = QVX_CODEC_RAW;
  }
  // A family that does not know the code leaves the record untouched, so the next one starts from
  // the wiped state.
  Layout l = packed_layout(image, w, h, fourcc, buf);
  if (!l.known) l = two_plane_layout(image, w, h, fourcc, buf);
  if (!l.known) l = three_plane_layout(image, w, h, fourcc, buf);
  if (!l.known) {
    log_unknown(fourcc);
    return uint32_t(uint64_t(w) * h);
  }
  if (!l.fits) {
    // The planes could not be described: leave the record without planes rather than with
    // wrapped sizes or steps that would send readers outside the buffer.
    QVX_LOG('X', "Image of %u x %u is too large for the image record", w, h);
    // The size is still returned, but plane_count and buffer_size stay 0; callers must look at the
    // record to tell this case apart.
    return uint32_t(l.size);
  }
  if (image) image->buffer_size = uint32_t(l.size);
  return uint32_t(l.size);
}

void QVX_IMAGE_Free(QVX_IMAGE* image) {
  // Borrowed buffers are left alone. Clearing the flag and pointers below makes a second call do
  // nothing.
  if (!image || !(image->flags & QVX_IMAGE_OWNS_BUFFER)) return;
  free(image->planes[0].data);
  for (auto& p : image->planes) p.data = nullptr;
  image->flags &= uint8_t(~QVX_IMAGE_OWNS_BUFFER);
}

void QVX_IMAGE_DataToOffset(QVX_IMAGE* image) {
  if (!image) return;
  // The base is saved first because the loop's first step turns plane 0 into offset 0.
  uint8_t* base = image->planes[0].data;
  int n = image->plane_count > 4 ? 4 : image->plane_count;
  for (int i = 0; i < n; ++i)
    image->planes[i].data = reinterpret_cast<uint8_t*>(uintptr_t(image->planes[i].data) - uintptr_t(base));
  // An owned block is freed here, so its pixels are gone afterwards and only the layout remains; a
  // borrowed buffer stays with its owner.
  if (image->flags & QVX_IMAGE_OWNS_BUFFER) {
    free(base);
    image->flags &= uint8_t(~QVX_IMAGE_OWNS_BUFFER);
  }
}

// Returns the slot index, or 0xFFFFFFFF when the table is full. Names are not checked for
// duplicates, and either handler may be null, in which case the matching search skips the slot.
uint32_t QVX_IMAGE_RegisterImageFormat(const char* name, QVX_IMAGE_LOAD_FUNC load, QVX_IMAGE_SAVE_FUNC save) {
  int32_t n = qvx_image_format_count;
  if (n < 0 || n >= QVX_IMAGE_FORMAT_SLOTS) return 0xFFFFFFFFu;
  QVX_IMAGE_FORMAT& slot = qvx_image_formats[n];
  memset(slot.name, 0, sizeof slot.name);
  // At most nine characters are kept, and it is this shortened name that formats are compared
  // with.
  if (name) strncpy(slot.name, name, 9);
  slot.load = load;
  slot.save = save;
  qvx_image_format_count = n + 1;
  return uint32_t(n);
}

int64_t image_registry_save(const QVX_IMAGE* image, QVX_STREAM* stream, const char* format,
                            const QVX_IMAGE_CHUNK* chunks, int count) {
  if (!format) return 0;
  int32_t n = qvx_image_format_count;
  if (n > QVX_IMAGE_FORMAT_SLOTS) n = QVX_IMAGE_FORMAT_SLOTS;
  for (int32_t i = 0; i < n; ++i) {
    const QVX_IMAGE_FORMAT& slot = qvx_image_formats[i];
    // The first matching slot decides: its result is returned even when it is 0, and later slots
    // of the same name are not asked.
    if (slot.save && name_matches(slot.name, format)) return slot.save(image, stream, format, chunks, count);
  }
  return 0;
}

int64_t image_registry_load(QVX_IMAGE* image, QVX_STREAM* stream, int64_t start, QVX_IMAGE_CHUNK_CB callback,
                            void* user) {
  int32_t n = qvx_image_format_count;
  if (n > QVX_IMAGE_FORMAT_SLOTS) n = QVX_IMAGE_FORMAT_SLOTS;
  QVX_LOG('i', "Trying external handlers (%d)", n);
  for (int32_t i = 0; i < n; ++i) {
    const QVX_IMAGE_FORMAT& slot = qvx_image_formats[i];
    if (!slot.load) continue;
    // Each handler must start at the image's first byte, but the caller's magic check and any
    // handler that gave up have moved the stream. The caller makes sure that seek exists.
    stream->ops->seek(stream->ctx, start, 0);
    int64_t r = slot.load(image, stream, callback, user);
    // Zero or a negative result means the handler did not take the stream, so the next one is
    // tried.
    if (r > 0) return r;
  }
  return 0;
}
