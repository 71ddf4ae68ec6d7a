#include "image/qvi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chars.h"
#include "codec.h"
#include "image/image_registry.h"
#include "json.h"
#include "json_strict.h"
#include "stream.h"
#include "stream_io.h"
#include "svec.h"
#include "system/qvx_system.h"
#include "var.h"
#include "varconv.h"

namespace {

constexpr uint8_t kMagic[4] = {'Q', 'V', 'i', 0};

inline bool usable(QVX_STREAM* s) { return s && s->ops && s->ops->read; }

inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }
inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void put64(uint8_t* p, uint64_t v) {
  put32(p, uint32_t(v));
  put32(p + 4, uint32_t(v >> 32));
}

inline uint64_t plane_offset(const QVX_PXL_PLANE& p) { return uint64_t(uintptr_t(p.data)); }

// An LZ4 block never decodes to more than 255 bytes per input byte: the longest output per
// byte is a match-length extension byte (255 more bytes of match).
constexpr uint64_t kLz4MaxExpansion = 255;

// The payload reader behind QVX_IMAGE_LoadDataFromStream; zeroed says the buffer already
// holds zeros, so a short raw payload needs no clearing (the loader's fresh calloc block:
// untouched pages cost no memory).
int64_t read_payload(QVX_IMAGE* image, QVX_STREAM* stream, int64_t size, bool zeroed);

// The header length: one leading byte whose leading 1-bits count the bytes that follow.
int64_t GetBoxSize(QVX_STREAM* s, uint64_t* size) {
  uint8_t b[9] = {};
  if (qvx_io::read_full(s, b, 1) != 1) {
    QVX_LOG('X', "Cannot read varilength leading byte");
    return QVI_ERR_INVALID;
  }
  uint64_t trail = get_varilength_trailbytes(b[0]);
  if (trail && qvx_io::read_full(s, b + 1, trail) != trail) {
    QVX_LOG('X', "Cannot read varilength data");
    return QVI_ERR_INVALID;
  }
  uint64_t v = decode_varilength(b);
  if (int64_t(v) < 0) return QVI_ERR_INVALID;
  *size = v;
  return 0;
}

// The end of a plane's last pixel as a buffer offset (sizes and strides are positive).
uint64_t plane_end(const QVX_PXL_PLANE& p) {
  return plane_offset(p) + uint64_t(p.size.height - 1) * uint64_t(p.stride.y) +
         uint64_t(p.size.width) * uint64_t(p.stride.x);
}

// Why a header read from a file cannot describe planes inside its buffer, or null. Offsets
// are still offsets here: nothing becomes a pointer before this holds.
const char* unsound(const QVX_IMAGE& img) {
  if (img.plane_count < 1 || img.plane_count > 4) return "plane count";
  if (img.buffer_size == 0) return "buffer size";
  for (int i = 0; i < img.plane_count; ++i) {
    const QVX_PXL_PLANE& p = img.planes[i];
    if (p.size.width < 1 || p.size.height < 1) return "plane size";
    if (p.stride.x < 1 || p.stride.y < 1) return "plane stride";
    uint64_t off = plane_offset(p);
    if (i == 0 && off != 0) return "first plane offset";
    if (off >= img.buffer_size) return "plane offset";
    if (plane_end(p) > img.buffer_size) return "plane extent";
  }
  return nullptr;
}

// Bytes of the buffer the planes reach: where the plane that ends last ends.
uint64_t planes_need(const QVX_IMAGE& img) {
  uint64_t need = 0;
  for (int i = 0; i < img.plane_count && i < 4; ++i)
    if (plane_end(img.planes[i]) > need) need = plane_end(img.planes[i]);
  return need;
}

void clear_record(QVX_IMAGE* img) { memset(img, 0, sizeof *img); }

void set_blank_id(QVX_PXL_PLANE& p) { p.id = QVX_FOURCC(' ', ' ', ' ', ' '); }

// Binary header: fixed part, then 24 bytes per plane.
int64_t fill_from_binary(QVX_IMAGE* img, const uint8_t* h, uint64_t n) {
  if (n < 16) return QVI_ERR_INVALID;
  clear_record(img);
  img->pixel_format = le32(h);
  img->codec = le32(h + 4);
  img->buffer_size = le32(h + 8);
  img->plane_count = h[12];
  if (img->plane_count < 1 || img->plane_count > 4) return QVI_ERR_INVALID;
  if (n < 16 + 24 * uint64_t(img->plane_count)) return QVI_ERR_INVALID;
  for (int i = 0; i < img->plane_count; ++i) {
    const uint8_t* r = h + 16 + 24 * i;
    QVX_PXL_PLANE& p = img->planes[i];
    uint32_t size = le32(r);
    int64_t row = int32_t(le32(r + 4));
    uint64_t off = le64(r + 8);
    uint32_t w = size & 0xFFFF, ht = size >> 16;
    set_blank_id(p);
    if (w < 1 || w > 32767 || ht < 1 || ht > 32767 || row < 1 || row > 32767) return QVI_ERR_INVALID;
    p.size.width = int16_t(w);
    p.size.height = int16_t(ht);
    p.stride.y = int16_t(row);
    p.stride.x = int16_t(row / w);
    if (off > 0xFFFFFFFFull) return QVI_ERR_INVALID;
    p.data = reinterpret_cast<uint8_t*>(uintptr_t(off));
  }
  return 0;
}

bool json_int(const var_t* v, int64_t* out) {
  switch (var_get_type(*v)) {
    case VAR_TAG_U8:
    case VAR_TAG_I8:
    case VAR_TAG_U16:
    case VAR_TAG_I16:
    case VAR_TAG_U32:
    case VAR_TAG_I32:
    case VAR_TAG_U48:
    case VAR_TAG_I48:
    case VAR_TAG_U64:
    case VAR_TAG_I64:
      return var_to_i64p(v, out);
    default:
      return false;
  }
}

bool json_range(const var_t* v, int64_t lo, int64_t hi, int64_t* out) {
  return v && json_int(v, out) && *out >= lo && *out <= hi;
}

// A four-character code: a text of 1 to 4 characters (blank padded) or its number.
bool json_fourcc(const var_t* v, uint32_t* out) {
  const char* text = nullptr;
  uint32_t t = var_get_type(*v);
  if (t == VAR_TAG_SSTR || t == VAR_TAG_BSTR || t == VAR_TAG_USTR) {
    if (!var_to_char(v, &text) || !text) return false;
    size_t n = strlen(text);
    if (n < 1 || n > 4) return false;
    *out = fourcc_strn_(text, n);
    return true;
  }
  int64_t n;
  if (!json_range(v, 0, 0xFFFFFFFFll, &n)) return false;
  *out = uint32_t(n);
  return true;
}

// A pair [a, b] of integers in lo .. hi.
bool json_pair(const var_t* v, int64_t lo, int64_t hi, int64_t* a, int64_t* b) {
  if (!v || var_get_type(*v) != VAR_TAG_ARR || var_get_count(v) != 2) return false;
  return json_range(var_get_value_at_index(v, 0), lo, hi, a) &&
         json_range(var_get_value_at_index(v, 1), lo, hi, b);
}

// Only the members the writer produces are accepted: a header that names anything else
// (flags, pointers, a wider plane count) is not a QVi header.
bool only_keys(const var_t* obj, const char* const* keys, int n) {
  int64_t count = var_get_count(obj);
  for (int64_t i = 0; i < count; ++i) {
    const var_member* m = var_get_key_at_index(obj, i);
    if (!m || !m->key) return false;
    bool known = false;
    for (int k = 0; k < n && !known; ++k) known = strcmp(m->key, keys[k]) == 0;
    if (!known) return false;
  }
  return true;
}

int64_t fill_from_json(QVX_IMAGE* img, const char* text, uint64_t n) {
  clear_record(img);
  // one closed object and nothing after it: the relaxed reader would also take a text that
  // stops inside its containers
  var_t doc = var_json_strict_(text, n, false);
  int64_t result = QVI_ERR_INVALID;
  static const char* const kTop[] = {"pf", "bsz", "c", "pc", "pl"};
  static const char* const kPlane[] = {"sz", "d", "ofs"};
  do {
    if (var_get_type(doc) != VAR_TAG_OBJ || !only_keys(&doc, kTop, 5)) break;
    const var_t* pf = var_find_rawkey(&doc, "pf", 2);
    const var_t* bsz = var_find_rawkey(&doc, "bsz", 3);
    const var_t* c = var_find_rawkey(&doc, "c", 1);
    const var_t* pc = var_find_rawkey(&doc, "pc", 2);
    const var_t* pl = var_find_rawkey(&doc, "pl", 2);
    int64_t v;
    if (!pf || !json_fourcc(pf, &img->pixel_format)) break;
    if (!json_range(bsz, 1, 0xFFFFFFFFll, &v)) break;
    img->buffer_size = uint32_t(v);
    img->codec = QVX_CODEC_RAW;
    if (c && !json_fourcc(c, &img->codec)) break;
    if (!pl || var_get_type(*pl) != VAR_TAG_ARR) break;
    int64_t planes = var_get_count(pl);
    if (planes < 1 || planes > 4) break;
    if (pc && (!json_int(pc, &v) || v != planes)) break;
    img->plane_count = uint8_t(planes);
    bool ok = true;
    for (int64_t i = 0; i < planes && ok; ++i) {
      const var_t* e = var_get_value_at_index(pl, i);
      QVX_PXL_PLANE& p = img->planes[i];
      int64_t w, h, x, y, off;
      ok = e && var_get_type(*e) == VAR_TAG_OBJ && only_keys(e, kPlane, 3) &&
           json_pair(var_find_rawkey(e, "sz", 2), 1, 32767, &w, &h) &&
           json_pair(var_find_rawkey(e, "d", 1), 1, 32767, &x, &y) &&
           json_range(var_find_rawkey(e, "ofs", 3), 0, 0xFFFFFFFFll, &off);
      if (!ok) break;
      set_blank_id(p);
      p.size = {int16_t(w), int16_t(h)};
      p.stride = {int16_t(x), int16_t(y)};
      p.data = reinterpret_cast<uint8_t*>(uintptr_t(off));
    }
    if (ok) result = 0;
  } while (false);
  var_free(&doc);
  return result;
}

// --- writing ---

bool printable_code(uint32_t c) {
  for (int i = 0; i < 4; ++i) {
    char ch = char(c >> (8 * i) & 0xFF);
    if (ch < 0x20 || ch > 0x7E || ch == '"' || ch == '\\') return false;
  }
  return true;
}

void append_code(ustr* t, uint32_t c) {
  if (printable_code(c))
    ustr_cat_printf(t, "\"%c%c%c%c\"", char(c & 0xFF), char(c >> 8 & 0xFF), char(c >> 16 & 0xFF),
                    char(c >> 24));
  else
    ustr_cat_printf(t, "%u", c);
}

bool is_container_name(const char* format) {
  if (!format) return true;
  if (strncmp(format, "qvi", 3) != 0) return false;
  return format[3] == 0 || format[3] == ' ' || format[3] == '-';
}

// The record with plane offsets in place of pointers, checked like a header read from a file;
// false (logged) when its planes do not lie inside its own buffer.
bool relative_record(const QVX_IMAGE* img, bool binary, QVX_IMAGE* rel) {
  *rel = *img;
  const uint8_t* base = img->planes[0].data;
  if (!base || img->plane_count < 1 || img->plane_count > 4) {
    QVX_LOG('X', "Cannot save image: no pixel buffer");
    return false;
  }
  for (int i = 0; i < img->plane_count; ++i) {
    const uint8_t* d = img->planes[i].data;
    rel->planes[i].data = reinterpret_cast<uint8_t*>(d >= base ? uintptr_t(d - base) : UINTPTR_MAX);
  }
  // the binary header carries only the row step: a reader takes row / width as pixel step,
  // so the planes must still fit the buffer with that step
  if (binary)
    for (int i = 0; i < rel->plane_count; ++i)
      if (rel->planes[i].size.width > 0)
        rel->planes[i].stride.x = int16_t(rel->planes[i].stride.y / rel->planes[i].size.width);
  if (const char* why = unsound(*rel)) {
    QVX_LOG('X', "Cannot save image: invalid %s", why);
    return false;
  }
  return true;
}

// The payload as written: LZ4 only when asked for and when it actually shrinks the buffer.
struct Payload {
  uint32_t codec = QVX_CODEC_RAW;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint8_t* packed = nullptr;
  Payload(const QVX_IMAGE* img) : data(img->planes[0].data), size(img->buffer_size) {
    if (img->codec != QVX_CODEC_LZ4) return;
    const uint32_t bound = compress(QVX_CODEC_LZ4, nullptr, 0, data, size);
    packed = bound ? static_cast<uint8_t*>(malloc(bound)) : nullptr;
    const uint32_t n = packed ? compress(QVX_CODEC_LZ4, packed, bound, data, size) : 0;
    if (n > 0 && n < size) {
      codec = QVX_CODEC_LZ4;
      data = packed;
      size = n;
    }
  }
  ~Payload() { free(packed); }
  Payload(const Payload&) = delete;
  Payload& operator=(const Payload&) = delete;
};

// Fixed part, then 24 bytes per plane; the header's length.
uint64_t binary_header(const QVX_IMAGE* img, const QVX_IMAGE& rel, uint32_t codec, uint8_t* bin) {
  put32(bin, img->pixel_format);
  put32(bin + 4, codec);
  put32(bin + 8, img->buffer_size);
  bin[12] = img->plane_count;
  for (int i = 0; i < img->plane_count; ++i) {
    const QVX_PXL_PLANE& p = rel.planes[i];
    uint8_t* r = bin + 16 + 24 * i;
    put32(r, uint32_t(uint16_t(p.size.width)) | uint32_t(uint16_t(p.size.height)) << 16);
    put32(r + 4, uint32_t(int32_t(p.stride.y)));
    put64(r + 8, plane_offset(p));
  }
  return 16 + 24 * uint64_t(img->plane_count);
}

ustr json_header(const QVX_IMAGE* img, const QVX_IMAGE& rel, uint32_t codec) {
  ustr text = nullptr;
  ustr_cat_printf(&text, "{\"pf\":");
  append_code(&text, img->pixel_format);
  ustr_cat_printf(&text, ",\"bsz\":%u,\"c\":", img->buffer_size);
  append_code(&text, codec);
  ustr_cat_printf(&text, ",\"pl\":[");
  for (int i = 0; i < img->plane_count; ++i) {
    const QVX_PXL_PLANE& p = rel.planes[i];
    ustr_cat_printf(&text, "%s{\"sz\":[%d,%d],\"d\":[%d,%d],\"ofs\":%llu}", i ? "," : "", p.size.width,
                    p.size.height, img->planes[i].stride.x, p.stride.y, (unsigned long long)plane_offset(p));
  }
  ustr_cat_printf(&text, "]}");
  return text;
}

int64_t write_container(const QVX_IMAGE* img, QVX_STREAM* stream, bool binary) {
  if (!stream || !stream->ops || !stream->ops->write) return 0;
  // The record must describe planes inside its own buffer before anything is written.
  QVX_IMAGE rel;
  if (!relative_record(img, binary, &rel)) return 0;
  const Payload payload(img);
  uint8_t bin[QVI_MAX_HEADER] = {};
  ustr text = binary ? nullptr : json_header(img, rel, payload.codec);
  const uint64_t header_size = binary ? binary_header(img, rel, payload.codec, bin) : svec_length(text);
  const uint8_t* header = binary ? bin : reinterpret_cast<const uint8_t*>(text);
  const uint8_t box = binary ? QVI_BOX_HEADER : QVI_BOX_JSON_HEADER;

  qvx_io::Writer w{stream};
  w.put(kMagic, 4);
  w.varilength(header_size);
  w.put(&box, 1);
  w.put(header, header_size);
  w.put(payload.data, payload.size);
  svec_free(&text);
  if (!w.done()) {
    QVX_LOG('X', "Cannot write QVi stream");
    return 0;
  }
  return int64_t(w.total);
}

}  // namespace

int64_t QVX_IMAGE_LoadHeaderFromStream(QVX_IMAGE* image, QVX_STREAM* stream) {
  if (!image || !usable(stream)) return QVI_ERR_NO_STREAM;
  uint8_t magic[4];
  if (qvx_io::read_full(stream, magic, 4) != 4) {
    QVX_LOG('X', "Invalid QVi file format");
    return 0;
  }
  if (memcmp(magic, kMagic, 4) != 0) return QVI_ERR_NOT_QVI;
  uint64_t n = 0;
  if (int64_t r = GetBoxSize(stream, &n); r < 0) return r;
  uint8_t type;
  if (qvx_io::read_full(stream, &type, 1) != 1) {
    QVX_LOG('X', "Cannot read box type");
    return 0;
  }
  if (type != QVI_BOX_HEADER && type != QVI_BOX_JSON_HEADER) {
    QVX_LOG('X', "Invalid box type 0x%x", type);
    return QVI_ERR_BOX_TYPE;
  }
  // the header is read into a buffer of its largest sound size
  const uint64_t limit = type == QVI_BOX_HEADER ? QVI_MAX_HEADER : QVI_MAX_JSON_HEADER;
  if (n > limit) {
    QVX_LOG('X', "Invalid QVi header length %llu", (unsigned long long)n);
    return QVI_ERR_INVALID;
  }
  char h[QVI_MAX_JSON_HEADER];
  if (qvx_io::read_full(stream, h, n) != n) {
    QVX_LOG('X', "Cannot read QVi v0.1 header");
    return 0;
  }
  int64_t r = type == QVI_BOX_HEADER ? fill_from_binary(image, reinterpret_cast<uint8_t*>(h), n)
                                     : fill_from_json(image, h, n);
  const char* why = r == 0 ? unsound(*image) : "header";
  if (why) {
    QVX_LOG('X', "Invalid QVi %s", why);
    clear_record(image);
    return QVI_ERR_INVALID;
  }
  return int64_t(n);
}

int64_t QVX_IMAGE_LoadDataFromStream(QVX_IMAGE* image, QVX_STREAM* stream, int64_t size) {
  if (!image || !usable(stream) || !image->planes[0].data) return -1;
  return read_payload(image, stream, size, false);
}

namespace {

// Decodes an LZ4 payload into the whole buffer; anything but the whole buffer is a damaged
// payload.
bool decode_lz4(QVX_IMAGE* image, const uint8_t* packed, uint64_t n) {
  const int32_t out =
      decompress(QVX_CODEC_LZ4, image->planes[0].data, image->buffer_size, packed, uint32_t(n));
  if (out >= 0 && uint32_t(out) == image->buffer_size) return true;
  QVX_LOG('X', "Cannot decode QVi LZ4 stream: %d of %u bytes", out, image->buffer_size);
  return false;
}

// A raw payload must cover the planes; the buffer beyond them (padding) may be left to zeros.
bool covers_planes(const QVX_IMAGE& image, uint64_t payload) {
  const uint64_t need = planes_need(image);
  if (payload >= need) return true;
  QVX_LOG('X', "Cannot read QVi RAW stream: %llu bytes, the planes need %llu", (unsigned long long)payload,
          (unsigned long long)need);
  return false;
}

int64_t read_payload(QVX_IMAGE* image, QVX_STREAM* stream, int64_t size, bool zeroed) {
  const bool to_end = size == -1;
  if (to_end) size = qvx_io::remaining(stream);
  if (size < 0 || size > int64_t(image->buffer_size)) {
    QVX_LOG('X', "Invalid data size %lld", (long long)size);
    return -1;
  }
  if (image->codec == QVX_CODEC_LZ4) {
    uint8_t* block = qvx_io::read_block(stream, uint64_t(size));
    if (!block) {
      QVX_LOG('X', "Cannot read QVi LZ4 stream: req: %lli", (long long)size);
      return -1;
    }
    const bool decoded = decode_lz4(image, block, uint64_t(size));
    free(block);
    return decoded ? size : -1;
  }
  if (to_end && !covers_planes(*image, uint64_t(size))) return QVI_ERR_INVALID;
  if (size != int64_t(image->buffer_size))
    QVX_LOG(' ', "Warning! buffer size mismatch: capa=%u, actual=%lli", image->buffer_size, (long long)size);
  uint8_t* dst = image->planes[0].data;
  if (!qvx_io::read_exact(stream, dst, uint64_t(size))) {
    QVX_LOG('X', "Cannot read QVi RAW stream");
    return -1;
  }
  // the part the payload does not cover holds zeros, never stale memory
  if (!zeroed) memset(dst + size, 0, size_t(image->buffer_size - uint64_t(size)));
  return size;
}

// Whether the payload at hand can back the claimed buffer before it is allocated: raw bytes
// must cover the planes, and the claim may reach beyond them by no more than the payload
// holds; an LZ4 payload must be able to expand to the whole buffer (255 bytes per byte).
bool payload_backs_claim(const QVX_IMAGE& image, uint64_t payload) {
  if (image.codec == QVX_CODEC_LZ4) {
    if (image.buffer_size <= kLz4MaxExpansion * payload) return true;
    QVX_LOG('X', "Cannot decode QVi LZ4 stream: %llu bytes cannot expand to %u", (unsigned long long)payload,
            image.buffer_size);
    return false;
  }
  if (!covers_planes(image, payload)) return false;
  if (image.buffer_size <= planes_need(image) + payload) return true;
  QVX_LOG('X', "Invalid QVi buffer size %u for %llu payload bytes", image.buffer_size,
          (unsigned long long)payload);
  return false;
}

// The block becomes the image's buffer; offsets become pointers only inside it (checked by
// the header reader against buffer_size).
void adopt_buffer(QVX_IMAGE* image, uint8_t* block) {
  for (int i = image->plane_count - 1; i >= 1; --i)
    image->planes[i].data = block + plane_offset(image->planes[i]);
  image->planes[0].data = block;
  image->flags |= QVX_IMAGE_OWNS_BUFFER;
}

// A stream that tells its size: the claim is checked against the payload before the buffer
// is allocated, then the payload is read into it.
int64_t load_sized_payload(QVX_IMAGE* image, QVX_STREAM* stream, int64_t payload) {
  if (payload > int64_t(image->buffer_size)) {
    QVX_LOG('X', "Invalid data size %lld", (long long)payload);
    return -1;
  }
  if (!payload_backs_claim(*image, uint64_t(payload))) return QVI_ERR_INVALID;
  // untouched pages of a fresh calloc block cost no memory
  auto* block = static_cast<uint8_t*>(calloc(1, image->buffer_size));
  if (!block) return -1;
  adopt_buffer(image, block);
  return read_payload(image, stream, payload, true);
}

// A stream that cannot tell its size: the payload is read as it arrives (no more than the
// buffer, or an LZ4 block for it, can take), and the claim is checked against what came.
int64_t load_streamed_payload(QVX_IMAGE* image, QVX_STREAM* stream) {
  const bool lz4 = image->codec == QVX_CODEC_LZ4;
  // the LZ4 block bound: the longest block a buffer of this size compresses to
  const uint64_t cap =
      lz4 ? uint64_t(image->buffer_size) + image->buffer_size / 255 + 16 : image->buffer_size;
  uint64_t got = 0;
  uint8_t* bytes = qvx_io::read_up_to(stream, cap, &got);
  if (!bytes) return -1;
  if (!payload_backs_claim(*image, got) || (lz4 && got > image->buffer_size)) {
    free(bytes);
    return QVI_ERR_INVALID;
  }
  if (!lz4) {
    auto* block = static_cast<uint8_t*>(realloc(bytes, image->buffer_size));
    if (!block) {
      free(bytes);
      return -1;
    }
    memset(block + got, 0, size_t(image->buffer_size - got));
    adopt_buffer(image, block);
    if (got != image->buffer_size)
      QVX_LOG(' ', "Warning! buffer size mismatch: capa=%u, actual=%llu", image->buffer_size,
              (unsigned long long)got);
    return int64_t(got);
  }
  auto* block = static_cast<uint8_t*>(malloc(image->buffer_size));
  if (block) adopt_buffer(image, block);
  const bool decoded = block && decode_lz4(image, bytes, got);
  free(bytes);
  return decoded ? int64_t(got) : -1;
}

}  // namespace

int64_t QVX_IMAGE_LoadFromStream(QVX_IMAGE* image, QVX_STREAM* stream, QVX_IMAGE_CHUNK_CB callback,
                                 void* user) {
  if (!image || !usable(stream)) return 0;
  const bool seekable = stream->ops->seek && stream->ops->tell;
  const int64_t start = seekable ? stream->ops->tell(stream->ctx) : -1;
  const int64_t h = QVX_IMAGE_LoadHeaderFromStream(image, stream);
  if (h > 0) {
    const int64_t payload = qvx_io::remaining(stream);
    const int64_t d =
        payload >= 0 ? load_sized_payload(image, stream, payload) : load_streamed_payload(image, stream);
    if (d >= 0) return h + d;
    QVX_IMAGE_Free(image);
    clear_record(image);
    QVX_LOG('X', "Cannot load image from stream");
    return 0;
  }
  if (h == QVI_ERR_NOT_QVI && qvx_image_format_count > 0 && seekable && start >= 0)
    return image_registry_load(image, stream, start, callback, user);
  QVX_LOG('X', "Cannot load image from stream");
  return 0;
}

int64_t QVX_IMAGE_SaveToStream(const QVX_IMAGE* image, QVX_STREAM* stream, const char* format,
                               const QVX_IMAGE_CHUNK* chunks, int count) {
  if (!image || !stream) return 0;
  if (chunks && count <= 0) count = int(svec_length(chunks));
  if (is_container_name(format)) return write_container(image, stream, !format || strstr(format, "-v2"));
  const int64_t n = image_registry_save(image, stream, format, chunks, count);
  return n > 0 && qvx_io::flush(stream) ? n : 0;
}

int64_t QVX_IMAGE_Attach(const QVX_IMAGE* image, QVX_STREAM* stream) {
  if (!image || !stream || !stream->ops || !stream->ops->write) return 0;
  int pc = image->plane_count > 4 ? 4 : image->plane_count;
  const uint8_t head[2] = {0x2C, 0x02};
  const uint8_t len = uint8_t(offsetof(QVX_IMAGE, planes) + sizeof(QVX_PXL_PLANE) * pc + 1);
  qvx_io::Writer w{stream};
  w.put(head, 2);
  w.put(image, len - 1u);
  w.put(&len, 1);
  w.put(kMagic, 4);
  return w.done() ? int64_t(w.total) : 0;
}
