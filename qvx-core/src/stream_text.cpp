// Whole streams and files as UTF-8 strings.
#include <cstring>

#include "stream.h"
#include "stream_io.h"
#include "svec.h"
#include "ustr.h"

namespace {

enum class mark { none, utf8, utf16le, utf16be, utf32le, utf32be };

mark find_mark(const uint8_t* b, uint64_t n, uint64_t* skip) {
  *skip = 0;
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return *skip = 3, mark::utf8;
  if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    if (n >= 4 && b[2] == 0 && b[3] == 0) return *skip = 4, mark::utf32le;
    return *skip = 2, mark::utf16le;
  }
  if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) return *skip = 2, mark::utf16be;
  if (n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF) return *skip = 4, mark::utf32be;
  return mark::none;
}

// The bytes after the mark as UTF-8; raw is consumed. Unmarked text that is not UTF-8 is
// taken as ANSI.
ustr plain_text(ustr raw, uint64_t bytes, bool marked) {
  if (marked || strn_chkcp(raw, bytes, nullptr) == QVX_CP_UTF8) return raw;
  ustr out = ustr_from_strn(raw, bytes);
  svec_free(&raw);
  return out;
}

// UTF-16 units in the given order as UTF-8; raw is consumed.
ustr utf16_text(ustr raw, uint64_t bytes, bool big_endian) {
  const uint64_t units = bytes / 2;
  if (big_endian) swap_utf16_byteorder(raw, units);
  // 3 bytes per unit at most, 4 per surrogate pair
  const uint64_t room = bytes * 2;
  ustr out = static_cast<ustr>(svec_alloc(room, 1));
  if (out) {
    const char16_t* src = reinterpret_cast<const char16_t*>(raw);
    const uint64_t n = u16strnp_to_u8strn(&src, units, out, room);
    svec_set_length(&out, n <= room ? n : 0, 1);
  }
  svec_free(&raw);
  return out;
}

// UTF-32 units in the given order as UTF-8; raw is consumed.
ustr utf32_text(ustr raw, uint64_t bytes, bool big_endian) {
  const uint64_t units = bytes / 4;
  if (big_endian) swap_utf32_byteorder(raw, units);
  const uint64_t room = bytes;
  ustr out = room ? static_cast<ustr>(svec_alloc(room, 1)) : nullptr;
  if (out) {
    const char32_t* src = reinterpret_cast<const char32_t*>(raw);
    const uint64_t n = u32strnp_to_u8strn(&src, units, out, room);
    svec_set_length(&out, n <= room ? n : 0, 1);
  }
  svec_free(&raw);
  return out;
}

// The whole stream after its byte-order mark, which goes to *m; null when a read failed, the
// stream holds only the mark or memory ran out.
ustr read_after_mark(QVX_STREAM* stream, int64_t size, mark* m) {
  // The whole stream, whatever the position was.
  if (stream->ops->seek(stream->ctx, 0, 0) != 0) return nullptr;
  uint8_t head[4] = {};
  const uint64_t got = size < 4 ? uint64_t(size) : 4;
  if (!qvx_io::read_exact(stream, head, got)) return nullptr;
  uint64_t skip = 0;
  *m = find_mark(head, got, &skip);
  if (int64_t(skip) == size) return nullptr;
  if (stream->ops->seek(stream->ctx, int64_t(skip), 0) != 0) return nullptr;
  const uint64_t bytes = uint64_t(size) - skip;
  ustr raw = static_cast<ustr>(svec_alloc(bytes, 1));
  if (raw && !qvx_io::read_exact(stream, raw, bytes)) svec_free(&raw);
  return raw;
}

}  // namespace

uint64_t ustr_read_stream(ustr* s, QVX_STREAM* stream) {
  if (!s || !stream || !stream->ops || !stream->ops->read || !stream->ops->seek) return 0;
  const int64_t size = stream_get_size(stream);
  if (size == 0) return 0;
  svec_free(s);
  if (size < 0) return 0;  // a stream that cannot tell its size cannot be read whole
  mark m = mark::none;
  ustr raw = read_after_mark(stream, size, &m);
  if (!raw) return 0;
  const uint64_t bytes = svec_length(raw);
  switch (m) {
    case mark::none:
    case mark::utf8:
      *s = plain_text(raw, bytes, m == mark::utf8);
      break;
    case mark::utf16be:
    case mark::utf16le:
      *s = utf16_text(raw, bytes, m == mark::utf16be);
      break;
    case mark::utf32be:
    case mark::utf32le:
      *s = utf32_text(raw, bytes, m == mark::utf32be);
      break;
  }
  return svec_length(*s);
}

ustr ustr_from_file(const char* path) {
  QVX_STREAM st;
  if (!stream_open_file(&st, path, "rb")) return nullptr;
  ustr s = nullptr;
  ustr_read_stream(&s, &st);
  st.ops->close(st.ctx);
  return s;
}
