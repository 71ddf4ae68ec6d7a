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

}  // namespace

uint64_t ustr_read_stream(ustr* s, QVX_STREAM* stream) {
  if (!s || !stream || !stream->ops || !stream->ops->read || !stream->ops->seek) return 0;
  const int64_t size = stream_get_size(stream);
  if (size == 0) return 0;
  svec_free(s);
  if (size < 0) return 0;  // a stream that cannot tell its size cannot be read whole
  // The whole stream, whatever the position was.
  if (stream->ops->seek(stream->ctx, 0, 0) != 0) return 0;
  uint8_t head[4] = {};
  const uint64_t got = size < 4 ? uint64_t(size) : 4;
  if (!qvx_io::read_exact(stream, head, got)) return 0;
  uint64_t skip = 0;
  const mark m = find_mark(head, got, &skip);
  if (int64_t(skip) == size) return 0;
  if (stream->ops->seek(stream->ctx, int64_t(skip), 0) != 0) return 0;

  const uint64_t bytes = uint64_t(size) - skip;
  ustr raw = static_cast<ustr>(svec_alloc(bytes, 1));
  if (!raw) return 0;
  if (!qvx_io::read_exact(stream, raw, bytes)) {
    svec_free(&raw);
    return 0;
  }

  switch (m) {
    case mark::utf8:
      *s = raw;
      break;
    case mark::none:
      if (strn_chkcp(raw, bytes, nullptr) == QVX_CP_UTF8) {
        *s = raw;
      } else {
        *s = ustr_from_strn(raw, bytes);
        svec_free(&raw);
      }
      break;
    case mark::utf16be:
    case mark::utf16le: {
      const uint64_t units = bytes / 2;
      if (m == mark::utf16be) swap_utf16_byteorder(raw, units);
      // 3 bytes per unit at most, 4 per surrogate pair
      const uint64_t room = bytes * 2;
      ustr out = static_cast<ustr>(svec_alloc(room, 1));
      if (out) {
        const char16_t* src = reinterpret_cast<const char16_t*>(raw);
        const uint64_t n = u16strnp_to_u8strn(&src, units, out, room);
        svec_set_length(&out, n <= room ? n : 0, 1);
      }
      svec_free(&raw);
      *s = out;
      break;
    }
    case mark::utf32be:
    case mark::utf32le: {
      const uint64_t units = bytes / 4;
      if (m == mark::utf32be) swap_utf32_byteorder(raw, units);
      const uint64_t room = bytes;
      ustr out = room ? static_cast<ustr>(svec_alloc(room, 1)) : nullptr;
      if (out) {
        const char32_t* src = reinterpret_cast<const char32_t*>(raw);
        const uint64_t n = u32strnp_to_u8strn(&src, units, out, room);
        svec_set_length(&out, n <= room ? n : 0, 1);
      }
      svec_free(&raw);
      *s = out;
      break;
    }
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
